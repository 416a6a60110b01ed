#!/usr/bin/env bash
# Makes the Windows release of a Windows build directory (packaging/windows_release.sh) and
# checks it as an administrator would meet it: what each ZIP holds, file by file (the tool's
# without the simulated reader, the simulator's with its warning as its README's first line),
# the texts with Windows line ends, SHA256SUMS, and the same bytes from a second making after
# the build's files got new times, under another time zone and umask. Then, with a throw-away
# self-signed certificate, velquin.exe in the ZIP bears a signature that verifies against it,
# again the same bytes twice; without one it bears none.
# Usage: windows_release_test.sh BUILD_DIR <version>-<win32|win64>
set -euo pipefail
build=${1:?usage: windows_release_test.sh BUILD_DIR VERSION-SYSTEM}
suffix=${2:?usage: windows_release_test.sh BUILD_DIR VERSION-SYSTEM}
release=$(dirname "$0")/windows_release.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool=velquin-$suffix.zip
simulator=velquin-simulator-$suffix.zip

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

make_release() {  # output folder, [environment...]
  local out=$1
  shift
  if ! env "$@" bash "$release" "$build" "$out" "$suffix" >"$work/release.log" 2>&1; then
    cat "$work/release.log" >&2
    echo "FAIL: the release was not made" >&2
    exit 1
  fi
}

# The second making: the build's files touched as a rebuild would, another zone and umask.
make_again() {  # output folder, [environment...]
  touch "$build/velquin.exe" "$build/QdCRLib.dll" "$build/qdsim.exe"
  (umask 077 && make_release "$@" TZ=Pacific/Kiritimati)
}

same_bytes() {  # what, first folder, second folder
  local name
  for name in "$tool" "$simulator" SHA256SUMS; do
    cmp -s "$2/$name" "$3/$name" || fail "$1: $name differs between two makings"
  done
}

unpack() {  # zip, folder
  mkdir -p "$2"
  (cd "$2" && cmake -E tar xf "$1")
}

make_release "$work/first"
make_again "$work/second"
same_bytes "unsigned" "$work/first" "$work/second"

check_files() {  # zip, expected entries (sorted, one a line)
  local listed
  listed=$(cmake -E tar tf "$work/first/$1" | sort)
  echo "$1:"
  sed 's/^/  /' <<<"$listed"
  [ "$listed" = "$2" ] || fail "$1 holds other files than: $(tr '\n' ' ' <<<"$2")"
}
check_files "$tool" "$(printf '%s\n' LICENSE.txt README.txt velquin.exe velquinctl.exe)"
check_files "$simulator" "$(printf '%s\n' QdCRLib.dll README-SIMULATOR.txt qdsim.exe)"

unpack "$work/first/$tool" "$work/tool"
unpack "$work/first/$simulator" "$work/simulator"
for text in tool/README.txt tool/LICENSE.txt simulator/README-SIMULATOR.txt; do
  # Every line ends in CR LF.
  lines=$(wc -l <"$work/$text")
  crlf=$(grep -c $'\r$' "$work/$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] ||
    fail "$text: $crlf of $lines lines end in CR LF"
done
first_line=$(head -1 "$work/simulator/README-SIMULATOR.txt" | tr -d '\r')
[ "$first_line" = "This QdCRLib.dll is a simulated card reader: it must never go beside a real installation of Velquin." ] ||
  fail "README-SIMULATOR.txt begins: $first_line"
file "$work/tool/velquin.exe" | grep -q 'PE32.* (GUI)' || fail "$(file "$work/tool/velquin.exe")"
(cd "$work/first" && sha256sum --check --strict SHA256SUMS) >"$work/sums.log" 2>&1 ||
  fail "SHA256SUMS does not match: $(cat "$work/sums.log")"
[ "$(awk '{print $2}' "$work/first/SHA256SUMS" | sort | tr '\n' ' ')" = \
  "$(printf '%s\n' "$tool" "$simulator" | sort | tr '\n' ' ')" ] ||
  fail "SHA256SUMS lists: $(awk '{print $2}' "$work/first/SHA256SUMS" | tr '\n' ' ')"
if osslsigncode verify -in "$work/tool/velquin.exe" >"$work/verify.log" 2>&1; then
  fail "velquin.exe bears a signature without a certificate given"
fi

# Signed with a certificate made here for this run alone.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Velquin release test" \
  -keyout "$work/key.pem" -out "$work/certificate.pem" >/dev/null 2>&1
signing=(VELQUIN_SIGNING_CERTIFICATE="$work/certificate.pem" VELQUIN_SIGNING_KEY="$work/key.pem")
make_release "$work/signed" "${signing[@]}"
make_again "$work/signed-again" "${signing[@]}"
same_bytes "signed" "$work/signed" "$work/signed-again"
unpack "$work/signed/$tool" "$work/signed-tool"
if osslsigncode verify -CAfile "$work/certificate.pem" -in "$work/signed-tool/velquin.exe" \
  >"$work/verify.log" 2>&1; then
  echo "signed: $(grep -m1 'Signature verification' "$work/verify.log")"
else
  fail "the signed velquin.exe does not verify: $(cat "$work/verify.log")"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the release: both ZIPs and SHA256SUMS the same bytes twice, signed and unsigned"
