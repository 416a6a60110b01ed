#!/usr/bin/env bash
# Two builds of one source give the same packages, byte for byte: BUILD_DIR's packages against
# those of a second build of the same files, copied to another folder and built without tests
# in a fresh build directory (so that no path of either reaches the packages), both packed
# with the time of the source's last commit. A difference names the package and shows what
# differs.
# Usage: package_reproducible_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
# A failing step names itself on standard error; quietly shows a step's output if it fails.
source "$(dirname "$0")/../scripts/report_failed_step.sh"
build=$(cd "${1:?usage: package_reproducible_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
source_dir=$(cd "${2:?usage: package_reproducible_test.sh BUILD_DIR SOURCE_DIR}" && pwd)
if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: $source_dir is no git checkout, so it has no commit time"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# The files of the checkout as they are now (committed or not), elsewhere.
mkdir "$work/source"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  tar -C "$source_dir" --null -T - -cf - | tar -C "$work/source" -xf -

# The second build is the one ./scripts/run makes (without tests), checked as such by
# scripts/build-without-tests, with the first build's type and flags.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
quietly "$work/source/scripts/build-without-tests" "$work/build" \
  -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" \
  -DCMAKE_C_FLAGS="$(cache CMAKE_C_FLAGS)"
quietly cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/first"
quietly cpack --config "$work/build/CPackConfig.cmake" -G DEB -B "$work/second"

different=0
for first in "$work"/first/*.deb; do
  name=$(basename "$first")
  second=$work/second/$name
  if [ ! -f "$second" ]; then
    echo "FAIL: the second build made no $name" >&2
    different=1
  elif ! cmp -s "$first" "$second"; then
    echo "FAIL: $name differs between the two builds:" >&2
    diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$second") >&2 || true
    diff <(dpkg-deb --ctrl-tarfile "$first" | tar -xOf - ./md5sums) \
      <(dpkg-deb --ctrl-tarfile "$second" | tar -xOf - ./md5sums) >&2 || true
    different=1
  fi
done
[ "$different" -eq 0 ] || exit 1
echo "reproducible: $(cd "$work/first" && echo *.deb) identical from two builds"
