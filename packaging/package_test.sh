#!/usr/bin/env bash
# Builds both Debian packages from a build directory and checks them as an installed system
# would see them: the files each holds, the control data, the files' times, lintian (no
# warning, the hardening included), the AppStream metadata, the manual pages, and the
# installed tool itself.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
# A failing step names itself on standard error.
source "$(dirname "$0")/../scripts/report_failed_step.sh"
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The installed tool, when it reaches its dialog, takes an update lock of this run's own.
export VELQUIN_LOCK_DIR=$work

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
tool_deb=$(echo "$work"/out/velquin_*.deb)
sim_deb=$(echo "$work"/out/velquin-simulator_*.deb)
for deb in "$tool_deb" "$sim_deb"; do
  [ -f "$deb" ] || { echo "FAIL: no package $deb" >&2; ls "$work/out" >&2; exit 1; }
done

# The files (not directories) a package holds, with symbolic links as "path -> target".
files_of() {
  dpkg-deb -c "$1" | awk '$6 !~ /\/$/ { sub(/^\./, "", $6); $1 = $2 = $3 = $4 = $5 = ""; print }' |
    sed 's/^ *//' | sort
}

expect_files() {  # package, expected list (one a line)
  local actual
  actual=$(files_of "$1")
  if [ "$actual" != "$(sort <<<"$2")" ]; then
    fail "$(basename "$1") holds other files than expected:"
    diff <(sort <<<"$2") <(echo "$actual") >&2 || true
  fi
}

icons=""
for size in 16 32 48 64 128 256; do
  icons+="/usr/share/icons/hicolor/${size}x${size}/apps/velquin.png"$'\n'
done
expect_files "$tool_deb" "/usr/bin/velquin -> ../lib/velquin/velquin
/usr/bin/velquinctl -> ../lib/velquin/velquinctl
/usr/lib/tmpfiles.d/velquin.conf
/usr/lib/velquin/config.ini
/usr/lib/velquin/velquin
/usr/lib/velquin/velquin-dialog.so
/usr/lib/velquin/velquinctl
/usr/share/applications/velquin.desktop
/usr/share/bash-completion/completions/velquin
/usr/share/doc/velquin/README.md
/usr/share/doc/velquin/changelog.gz
/usr/share/doc/velquin/copyright
/usr/share/doc/velquin/real-reader.md
${icons}/usr/share/man/man1/velquin.1.gz
/usr/share/man/man1/velquinctl.1.gz
/usr/share/metainfo/org.velquin.velquin.metainfo.xml"
expect_files "$sim_deb" "/usr/bin/qdsim
/usr/lib/velquin/libQdCRLib.so
/usr/share/bash-completion/completions/qdsim
/usr/share/doc/velquin-simulator/changelog.gz
/usr/share/doc/velquin-simulator/copyright
/usr/share/man/man1/qdsim.1.gz"

# A plain install is the tool alone; the simulated reader comes only on request.
cmake --install "$build" --prefix "$work/plain" >/dev/null
plain=$(cd "$work/plain" && find . ! -type d | sed 's/^\.//' | sort)
[ "$plain" = "$(files_of "$tool_deb" | sed 's/ -> .*//; s|^/usr||')" ] ||
  fail "cmake --install installs other files than the velquin package holds: $plain"
cmake --install "$build" --prefix "$work/plain" --component simulator >/dev/null
[ -f "$work/plain/lib/velquin/libQdCRLib.so" ] || fail "--component simulator installs no reader"

# Control data: dependencies found by dpkg-shlibdeps, no conffile, the simulator says what
# it stands in for.
field() { dpkg-deb -f "$1" "$2"; }
grep -q 'libc6' <<<"$(field "$tool_deb" Depends)" || fail "velquin does not depend on libc6"
grep -q 'libqt6widgets6' <<<"$(field "$tool_deb" Depends)" ||
  fail "velquin does not depend on Qt Widgets (its dialog module needs it)"
# SHA-256 comes from Nettle: velquinctl, the dialog module's update records and qdsim use it,
# and nothing links OpenSSL.
grep -q 'libnettle' <<<"$(field "$tool_deb" Depends)" || fail "velquin misses libnettle"
grep -q 'libnettle' <<<"$(field "$sim_deb" Depends)" || fail "velquin-simulator misses libnettle"
for deb in "$tool_deb" "$sim_deb"; do
  if grep -q 'libssl' <<<"$(field "$deb" Depends)"; then
    fail "$(basename "$deb") depends on OpenSSL: $(field "$deb" Depends)"
  fi
done
grep -q 'stands in for' <<<"$(field "$sim_deb" Description)" ||
  fail "velquin-simulator's description does not say what it stands in for"
for deb in "$tool_deb" "$sim_deb"; do
  if dpkg-deb -I "$deb" conffiles >/dev/null 2>&1; then
    fail "$(basename "$deb") declares conffiles"
  fi
  # Private libraries need no ldconfig, and nothing else needs a maintainer script.
  for script in preinst postinst prerm postrm; do
    if dpkg-deb -I "$deb" "$script" >/dev/null 2>&1; then
      fail "$(basename "$deb") has a $script script"
    fi
  done
done

# Every file bears the time of the source's last commit, whatever the time of the build.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if commit_time=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
  expected=$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M')
  times=$(TZ=UTC dpkg-deb -c "$tool_deb" | awk '{print $4, $5}' | sort -u)
  [ "$times" = "$expected" ] ||
    fail "the files of $(basename "$tool_deb") bear other times than the commit's ($expected): $times"
fi

# The installed trees.
root="$work/root"
mkdir -p "$root/tool" "$root/both"
dpkg-deb -x "$tool_deb" "$root/tool"
dpkg-deb -x "$sim_deb" "$root/both"
dpkg-deb -x "$tool_deb" "$root/both"
[ ! -s "$root/tool/usr/lib/velquin/config.ini" ] || fail "config.ini is not empty"

# At boot the update lock's directory and file are made as the tool takes them: root's, the
# directory writable by root alone, the file readable by the group plugdev alone (its name is
# looked up in the boot root's /etc/group); and the directory of root's update records, root's
# alone.
if [ "$(id -u)" -eq 0 ] && command -v systemd-tmpfiles >/dev/null; then
  mkdir -p "$work/boot/etc"
  cp /etc/group "$work/boot/etc/group"
  if ! systemd-tmpfiles --create --root="$work/boot" - \
    <"$root/tool/usr/lib/tmpfiles.d/velquin.conf" >"$work/tmpfiles.log" 2>&1; then
    fail "systemd-tmpfiles rejects velquin.conf: $(cat "$work/tmpfiles.log")"
  fi
  made=$(cd "$work/boot" && stat -c '%n %F %a %U %G' run/velquin run/velquin/velquin-update.lock \
    var/lib/velquin var/lib/velquin/records 2>&1)
  [ "$made" = "run/velquin directory 755 root root
run/velquin/velquin-update.lock regular empty file 640 root plugdev
var/lib/velquin directory 755 root root
var/lib/velquin/records directory 700 root root" ] ||
    fail "systemd-tmpfiles makes other than the lock's directory and file and the records' directory: $made"
fi
for size in 16 32 48 64 128 256; do
  icon="$root/tool/usr/share/icons/hicolor/${size}x${size}/apps/velquin.png"
  file "$icon" | grep -q "PNG image data, $size x $size," || fail "$(file "$icon")"
done
for binary in "$root/both/usr/lib/velquin/velquin" "$root/both/usr/lib/velquin/velquin-dialog.so" \
  "$root/both/usr/lib/velquin/libQdCRLib.so" "$root/both/usr/bin/qdsim"; do
  if readelf -S --wide "$binary" | grep -Eq '\.(debug_info|symtab) '; then
    fail "$(basename "$binary") is not stripped"
  fi
done

# lintian: no error, no warning, and no missing hardening (fortify, bindnow, relro, PIE are
# only informational tags); the rest of its notes are shown.
if ! lintian --fail-on error,warning --display-info --tag-display-limit 0 \
  "$tool_deb" "$sim_deb" >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors or warnings"
fi
if grep -q 'hardening-' "$work/lintian.log"; then
  fail "lintian finds hardening missing: $(grep 'hardening-' "$work/lintian.log")"
fi
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/lintian: /' || true

if ! appstreamcli validate --no-net --strict \
  "$root/tool/usr/share/metainfo/org.velquin.velquin.metainfo.xml" >"$work/appstream.log" 2>&1; then
  cat "$work/appstream.log" >&2
  fail "appstreamcli validate rejects the metainfo"
fi

# The manual pages render without a single warning.
for page in "$root/both/usr/share/man/man1/velquin.1.gz" \
  "$root/both/usr/share/man/man1/velquinctl.1.gz" "$root/both/usr/share/man/man1/qdsim.1.gz"; do
  warnings=$(MANWIDTH=80 man -l --warnings=w "$page" 2>&1 >"$work/page.txt") || true
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  grep -q '^NAME' "$work/page.txt" || fail "$(basename "$page") does not render"
done

# The installed tool runs through its link; without the simulator it finds no reader
# library and says which one (no display here, so the dialog itself does not open).
status=0
(cd "$work" && "$root/tool/usr/bin/velquin" -w >/dev/null 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "installed velquin -w exits with $status, not 2"
message=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$root/tool/usr/bin/velquin" 2>&1 >/dev/null) || true
grep -q "cannot load the reader library $root/tool/usr/lib/velquin/libQdCRLib.so" <<<"$message" ||
  fail "velquin without the simulator does not name the missing library: $message"
message=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$root/both/usr/bin/velquin" 2>&1 >/dev/null) || true
if grep -q "reader library" <<<"$message"; then
  fail "velquin with the simulator cannot load it: $message"
fi
grep -q "no display" <<<"$message" || fail "velquin with the simulator did not reach the dialog: $message"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages: $(basename "$tool_deb") $(basename "$sim_deb"): all checks passed"
