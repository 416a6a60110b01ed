#!/usr/bin/env bash
# Makes the Windows release of a Windows build directory with cpack and checks what each ZIP
# holds, file by file: the tool's without the simulated reader, the simulator's with it.
# Usage: windows_release_test.sh BUILD_DIR <version>-<win32|win64>
set -euo pipefail
build=${1:?usage: windows_release_test.sh BUILD_DIR VERSION-SYSTEM}
suffix=${2:?usage: windows_release_test.sh BUILD_DIR VERSION-SYSTEM}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack did not make the release" >&2
  exit 1
fi

failures=0
check() {  # zip file, expected entries (sorted, one a line)
  local zip=$work/out/$1
  if [ ! -f "$zip" ]; then
    echo "FAIL: no $1 (made: $(cd "$work/out" && ls *.zip 2>/dev/null | tr '\n' ' '))" >&2
    failures=$((failures + 1))
    return
  fi
  local listed
  listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
  echo "$1:"
  sed 's/^/  /' <<<"$listed"
  if [ "$listed" != "$2" ]; then
    echo "FAIL: $1 holds other files than these:" >&2
    sed 's/^/  /' <<<"$2" >&2
    failures=$((failures + 1))
  fi
}

check "velquin-$suffix.zip" "$(printf '%s\n' LICENSE README.md docs/dialog-windows.png \
  docs/dialog.png docs/interactive.md docs/real-reader.md velquin.exe velquinctl.exe | sort)"
check "velquin-simulator-$suffix.zip" "$(printf '%s\n' QdCRLib.dll qdsim.exe | sort)"

# The tool in the ZIP is the build's, stripped: a GUI program of the build's machine.
mkdir -p "$work/tool"
(cd "$work/tool" && cmake -E tar xf "$work/out/velquin-$suffix.zip")
file "$work/tool/velquin.exe" | grep -q 'PE32.* (GUI)' ||
  { echo "FAIL: $(file "$work/tool/velquin.exe")" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
