# Sourced by scripts/test (bash, set -e): a preset's build made in the background, at the
# lowest CPU and disk priority, while the previous preset's tests run. Those tests spend most
# of their time waiting (on the programs they start, the virtual display, wine), and the
# build takes only the cores they leave idle. The build's output is held back and shown when
# the build is waited for; a build that failed ends the run there, naming itself. A run that
# ends early stops a build still going on.

background_pid=
background_preset=
background_log=

start_background_build() {  # preset
  background_preset=$1
  background_log=$(mktemp)
  # A process group of its own, so that stopping it stops its compilers too.
  set -m
  ionice -c 3 nice -n 19 bash -c 'cmake --preset "$1" >/dev/null && cmake --build --preset "$1"' \
    build "$1" </dev/null >"$background_log" 2>&1 &
  background_pid=$!
  set +m
}

finish_background_build() {
  local status=0
  wait "$background_pid" || status=$?
  background_pid=
  cat "$background_log"
  rm -f "$background_log"
  if [ "$status" -ne 0 ]; then
    echo "FAIL: the $background_preset build, made beside the tests before it, ended with status $status" >&2
    exit "$status"
  fi
}

stop_background_build() {
  if [ -n "$background_pid" ]; then
    kill -- "-$background_pid" 2>/dev/null || true
    wait "$background_pid" 2>/dev/null || true
    rm -f "$background_log"
  fi
}
