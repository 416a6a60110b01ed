# Sourced by the harness scripts that run a GoogleTest binary whole, as one CTest test: the
# tests it skipped inside are appended to the run's record (VELQUIN_SKIP_LOG, set by
# scripts/test) as "Suite.Name in <test>", so that the run's summary counts and names them.
# GoogleTest says "[  SKIPPED ] Suite.Name (N ms)" once per skipped test (with the Windows line
# end under wine).
record_skipped_tests() {  # the binary's output (a file), test
  if [ -n "${VELQUIN_SKIP_LOG:-}" ]; then
    tr -d '\r' <"$1" | sed -n "s/^\[  SKIPPED \] \([^ ]*\) ([0-9]* ms)\$/\1 in $2/p" \
      >>"$VELQUIN_SKIP_LOG"
  fi
}
