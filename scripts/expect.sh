# Sourced by the harness's own tests: expect compares what came with what should have, says
# what differs on standard error and counts it in `failures`; the test ends with
# `[ "$failures" -eq 0 ]`.
failures=0
expect() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1" >&2
    echo "  expected: $2" >&2
    echo "  actual:   $3" >&2
    failures=$((failures + 1))
  fi
}
