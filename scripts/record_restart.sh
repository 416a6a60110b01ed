# Sourced by the harness scripts that may start a program again: each restart is said on
# standard error and, when the run keeps a record (VELQUIN_RESTART_LOG, set by scripts/test),
# appended to it as "<test>: <reason>", so that the run's summary counts and names it.
record_restart() {  # test, reason
  echo "restart of $1: $2" >&2
  if [ -n "${VELQUIN_RESTART_LOG:-}" ]; then
    echo "$1: $2" >>"$VELQUIN_RESTART_LOG"
  fi
}
