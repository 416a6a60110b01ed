#!/usr/bin/env bash
# Makes the update records kept in the sources again, from the builds, so that a change of the
# record format is one command:
# - sim/testdata/records/OS-ARCH-flipped-bit-scheme2.jsonl, one per build: velquinctl updates a
#   simulated reader (scheme 2, firmware 1140, no latency) whose flash reads bit 6 of 0x2345
#   flipped every time, with --record; the Windows builds run under the wine of their bitness,
#   in the build's own prefix. The tests of each platform replay the others' records.
# - docs/records/failed-write-scheme2.jsonl, the README's record, with the Linux build: made as
#   a user makes one, `velquinctl update --record FILE` against a reader whose every write
#   fails, with nothing set for the record; only the update lock (and with it the records'
#   directory) is this run's own, so that making it never touches the machine's.
# A Windows build whose wine cannot run here (the 32-bit one on a kernel without 32-bit
# programs) is named and left out.
# Usage: scripts/make_record_fixtures.sh [BUILD_DIR [WINDOWS_BUILD_DIR...]]
#        (default: build build-windows-x64 build-windows-x86)
set -euo pipefail
sources=$(cd "$(dirname "$0")/.." && pwd)
cd "$sources"
build=$(cd "${1:-build}" && pwd)
shift || true
windows_builds=("$@")
[ $# -gt 0 ] || windows_builds=(build-windows-x64 build-windows-x86)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"  # also the update lock's directory
export QDSIM_STATE=$work/reader.state

reader() {
  "$build/qdsim" reset --scheme 2 --version 0x1140 --no-latency --comeback-ms 10 >/dev/null
  "$build/qdsim" fault "$@" >/dev/null
}

# The record FILE, named after the os and arch of its header.
keep() {
  local file=$1 header os arch
  header=$(head -n 1 "$file")
  os=$(sed -E 's/.*"os":"([^"]*)".*/\1/' <<<"$header")
  arch=$(sed -E 's/.*"arch":"([^"]*)".*/\1/' <<<"$header")
  chmod 644 "$file"
  mv "$file" "sim/testdata/records/$os-$arch-flipped-bit-scheme2.jsonl"
  echo "sim/testdata/records/$os-$arch-flipped-bit-scheme2.jsonl"
}

# velquinctl ends with 1 (failed) against these readers; anything else is a broken build.
expect_failed() {
  local code=$1 what=$2
  if [ "$code" != 1 ]; then
    echo "make_record_fixtures: $what ended with $code, not 1 (failed):" >&2
    cat "$work/out.txt" "$work/err.txt" >&2
    exit 1
  fi
}

reader flip-bit --address 0x2345 --bit 6 --times always
code=0
VELQUIN_LOCK_DIR=$work DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
  "$build/velquinctl" update --yes --record "$work/linux.jsonl" >"$work/out.txt" \
  2>"$work/err.txt" || code=$?
expect_failed "$code" "$build/velquinctl"
keep "$work/linux.jsonl"

for windows in "${windows_builds[@]}"; do
  if [ ! -d "$windows" ]; then
    echo "$windows: left out: not built"
    continue
  fi
  windows=$(cd "$windows" && pwd)
  loader=$(sed -n 's/^VELQUIN_WINE_LOADER:FILEPATH=//p' "$windows/CMakeCache.txt")
  bits=32
  [ "${loader##*/}" = wine64 ] && bits=64
  unusable=$(bash cmake/check_wine.sh "$loader" "$bits" || true)
  if [ -n "$unusable" ]; then
    echo "$windows: left out: $unusable"
    continue
  fi
  if [ ! -e "$windows/wine-prefix/.velquin-prefix" ]; then
    echo "make_record_fixtures: $windows has no wine prefix yet: build its target wine_prefix" >&2
    exit 1
  fi
  reader flip-bit --address 0x2345 --bit 6 --times always
  code=0
  env --unset=DISPLAY --unset=WAYLAND_DISPLAY WINEPREFIX="$windows/wine-prefix" \
    WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" LC_ALL=C.UTF-8 \
    QDSIM_STATE="Z:$QDSIM_STATE" VELQUIN_LOCK_DIR="Z:$work" \
    "$loader" "$windows/velquinctl.exe" update --yes --record "Z:$work/windows.jsonl" \
    >"$work/out.txt" 2>"$work/err.txt" || code=$?
  expect_failed "$code" "$windows/velquinctl.exe"
  keep "$work/windows.jsonl"
done

# The README's record, as a user makes it.
reader fail --op QDWriteFlash2 --times always
rm -f docs/records/failed-write-scheme2.jsonl
code=0
VELQUIN_LOCK_DIR=$work "$build/velquinctl" update --yes \
  --record docs/records/failed-write-scheme2.jsonl >"$work/out.txt" 2>"$work/err.txt" || code=$?
expect_failed "$code" "$build/velquinctl"
chmod 644 docs/records/failed-write-scheme2.jsonl
echo docs/records/failed-write-scheme2.jsonl
