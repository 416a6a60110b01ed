#!/usr/bin/env bash
# background_build.sh against a stand-in cmake: a build's output is shown when it is waited
# for; a failed build ends the run with its status, naming the preset; and a run that stops
# early stops the build with every process it started.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in: "cmake --build --preset P" prints a line, then does what $work/P says.
mkdir "$work/bin"
cat >"$work/bin/cmake" <<STANDIN
#!/usr/bin/env bash
[ "\$1" = --build ] || exit 0
echo "building \$3"
case "\$(cat "$work/\$3")" in
  fail) echo "compiler error in \$3"; exit 3 ;;
  hang) sleep 300 & echo \$! >"$work/compiler.pid"; wait ;;
esac
STANDIN
chmod +x "$work/bin/cmake"

# expect, failures
source "$here/expect.sh"

run() {  # preset, what its build does, what the run does: prints its output and status
  echo "$2" >"$work/$1"
  local status=0 output
  output=$(PATH="$work/bin:$PATH" bash -c '
    set -euo pipefail
    source "$1/background_build.sh"
    trap stop_background_build EXIT
    start_background_build "$2"
    eval "$3"' run "$here" "$1" "$3" 2>&1) || status=$?
  echo "$output"
  echo "status $status"
}

expect "a build that succeeds shows its output and the run goes on" \
  "$(printf 'building asan\ngoes on\nstatus 0')" \
  "$(run asan succeed 'finish_background_build; echo goes on')"

expect "a build that fails ends the run with its status, naming itself after its output" \
  "$(printf 'building tsan\ncompiler error in tsan\nFAIL: the tsan build, made beside the tests before it, ended with status 3\nstatus 3')" \
  "$(run tsan fail 'finish_background_build; echo goes on')"

run fuzz hang "until [ -s $work/compiler.pid ]; do sleep 0.1; done; exit 5" >"$work/stopped"
expect "a run that ends early ends with its own status" "status 5" "$(tail -1 "$work/stopped")"
compiler=$(cat "$work/compiler.pid")
# A process that has ended but is not yet reaped (a zombie) has gone.
running() { ps -o stat= -p "$1" | grep -qv Z; }
for _ in $(seq 50); do running "$compiler" && sleep 0.1; done
if running "$compiler"; then
  kill "$compiler"
  echo "FAIL: the build's compiler outlived the run that stopped early" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "background builds: output shown, failure named, an early end stops the build"
