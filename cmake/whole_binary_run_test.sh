#!/usr/bin/env bash
# whole_binary_run.sh passes on the binary's status, or the signal that ended it, and names the
# tests it skipped in the run's record, once each, with the binary.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/fake_test" <<'BINARY'
#!/usr/bin/env bash
echo "[ RUN      ] Suite.Skips"
echo "[  SKIPPED ] Suite.Skips (0 ms)"
echo "[ RUN      ] Suite.AlsoSkips"
echo "[  SKIPPED ] Suite.AlsoSkips (12 ms)"
echo "[  SKIPPED ] 2 tests, listed below:"
echo "[  SKIPPED ] Suite.Skips"
case $1 in
  exit) exit 3 ;;
  signal) kill -SEGV $$ ;;
esac
BINARY
chmod +x "$work/fake_test"

# expect, failures
source "$(dirname "$0")/../scripts/expect.sh"

for case in "pass 0" "exit 3" "signal 139"; do
  read -r how expected <<<"$case"
  : >"$work/skips"
  status=0
  VELQUIN_SKIP_LOG=$work/skips bash "$(dirname "$0")/whole_binary_run.sh" "$work/fake_test" "$how" \
    >"$work/out" 2>&1 || status=$?
  expect "$how: the binary's status is passed on" "$expected" "$status"
  expect "$how: the skipped tests are recorded once each" \
    "$(printf 'Suite.Skips in fake_test\nSuite.AlsoSkips in fake_test')" "$(cat "$work/skips")"
  expect "$how: the binary's output is shown" "[ RUN      ] Suite.AlsoSkips" \
    "$(grep -Fx "[ RUN      ] Suite.AlsoSkips" "$work/out")"
done
[ "$failures" -eq 0 ] || exit 1
echo "whole_binary_run.sh: statuses passed on, skipped tests recorded, output shown"
