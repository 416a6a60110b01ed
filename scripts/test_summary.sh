# Sourced by scripts/test: the run's count, test preset by test preset, and its summary line.
# The line begins "tests: N passed, 0 failed, N skipped" (what CI reads) and names, after
# "; ", the skipped tests (those CTest skipped, and those that a binary run whole as one test
# skipped inside, from VELQUIN_SKIP_LOG), the restarts the harness recorded in
# VELQUIN_RESTART_LOG (scripts/record_restart.sh), and what was not run.
passed=0
skipped=()
not_run=()

# Counts a test preset's run from CTest's output: the tests that did not run (CTest lists
# them, skipped or disabled) apart from those that passed.
count_tests() {  # preset, CTest's output
  local total names name
  total=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$2")
  mapfile -t names < <(sed -n '/^The following tests did not run:/,/^$/{
    s/^[[:space:]]*[0-9]* - \(.*\) ([A-Za-z]*)$/\1/p}' "$2")
  passed=$((passed + total - ${#names[@]}))
  for name in "${names[@]}"; do skipped+=("$name ($1)"); done
  # The tests skipped inside a binary that ran whole as one test (cmake/wine_run.sh).
  if [ -s "${VELQUIN_SKIP_LOG:-}" ]; then
    mapfile -t names <"$VELQUIN_SKIP_LOG"
    for name in "${names[@]}"; do skipped+=("$name ($1)"); done
    : >"$VELQUIN_SKIP_LOG"
  fi
}

join() {  # items: one line, ", " between them
  local line=$1 item
  shift
  for item in "$@"; do line+=", $item"; done
  echo "$line"
}

summary_line() {
  local restarted line
  line="tests: $passed passed, 0 failed, ${#skipped[@]} skipped"
  [ ${#skipped[@]} -eq 0 ] || line+="; skipped: $(join "${skipped[@]}")"
  mapfile -t restarted < <(sed 's/: .*//' "$VELQUIN_RESTART_LOG")
  line+="; restarts: ${#restarted[@]}"
  [ ${#restarted[@]} -eq 0 ] || line+=" ($(join "${restarted[@]}"))"
  [ ${#not_run[@]} -eq 0 ] || line+="; not run: $(join "${not_run[@]}")"
  echo "$line"
}
