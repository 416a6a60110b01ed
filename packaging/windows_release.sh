#!/usr/bin/env bash
# Makes the Windows release of a Windows build directory: its components installed (stripped),
# velquin.exe signed when VELQUIN_SIGNING_CERTIFICATE and VELQUIN_SIGNING_KEY name a
# certificate and its key (PEM), each component zipped, and SHA256SUMS beside the ZIPs.
# The ZIPs are reproducible: every file bears the time of the last commit (SOURCE_DATE_EPOCH,
# unless it is set; outside a git checkout 1980-01-02), in the ZIP and in the PE headers, with
# the same permissions and no owner, in name order; the signature bears the same time.
# Usage: windows_release.sh BUILD_DIR OUTPUT_DIR <version>-<win32|win64>
set -euo pipefail
build=$(cd "${1:?usage: windows_release.sh BUILD_DIR OUTPUT_DIR VERSION-SYSTEM}" && pwd)
output=${2:?usage: windows_release.sh BUILD_DIR OUTPUT_DIR VERSION-SYSTEM}
suffix=${3:?usage: windows_release.sh BUILD_DIR OUTPUT_DIR VERSION-SYSTEM}
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 315619200)
fi
# The strip of the install writes it, not the time of day, into each file's PE header.
export SOURCE_DATE_EPOCH
certificate=${VELQUIN_SIGNING_CERTIFICATE:-}
key=${VELQUIN_SIGNING_KEY:-}
if { [ -n "$certificate" ] && [ -z "$key" ]; } || { [ -z "$certificate" ] && [ -n "$key" ]; }; then
  echo "windows_release.sh: signing needs both VELQUIN_SIGNING_CERTIFICATE and" \
    "VELQUIN_SIGNING_KEY" >&2
  exit 1
fi

mkdir -p "$output"
output=$(cd "$output" && pwd)
staging=$output/staging
rm -rf "$staging" "$output"/*.zip "$output/SHA256SUMS"
for component in velquin simulator; do
  cmake --install "$build" --component "$component" --prefix "$staging/$component" --strip \
    >/dev/null
done

if [ -n "$certificate" ]; then
  exe=$staging/velquin/velquin.exe
  osslsigncode sign -certs "$certificate" -key "$key" -n Velquin -h sha256 \
    -time "$SOURCE_DATE_EPOCH" -in "$exe" -out "$exe.signed" >/dev/null
  mv "$exe.signed" "$exe"
fi

zips=()
for component in velquin simulator; do
  name=velquin-$suffix.zip
  [ "$component" = simulator ] && name=velquin-simulator-$suffix.zip
  (
    cd "$staging/$component"
    mapfile -t files < <(find . -type f -printf '%P\n' | LC_ALL=C sort)
    chmod 644 "${files[@]}"
    touch -d "@$SOURCE_DATE_EPOCH" "${files[@]}"
    # -X: no owner and no extra times; the times in a ZIP are local ones.
    TZ=UTC zip -q -X -D "$output/$name" "${files[@]}"
  )
  zips+=("$name")
done
rm -rf "$staging"
(cd "$output" && sha256sum "${zips[@]}" >SHA256SUMS)
echo "$output: ${zips[*]} SHA256SUMS"
