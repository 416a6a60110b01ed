#!/usr/bin/env bash
# The playbook update-readers.yml on a fleet of 13 hosts, all this machine
# (ansible_connection=local), each with a simulated reader and an update lock of its own,
# driven through velquin_environment and velquinctl as any inventory would:
#   run 1: every host's recap line and its reader afterwards;
#   run 2: nothing changes;
#   run 3: with the failing host in the first batch and velquin_max_fail_percentage 0, the
#          later batches are not touched.
# Usage: fleet_test.sh BUILD_DIR. Exits 77 (skipped) when ansible-playbook is missing.
set -euo pipefail
build=$(cd "${1:?usage: fleet_test.sh BUILD_DIR}" && pwd)
playbook=$(cd "$(dirname "$0")" && pwd)/update-readers.yml
if ! command -v ansible-playbook >/dev/null; then
  echo "skipped: ansible-playbook is not installed (scripts/deps test installs ansible-core)"
  exit 77
fi
source "$(dirname "$0")/../../scripts/report_failed_step.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ansible's own files stay in this run's directory, and no ansible.cfg of the caller counts.
export HOME=$work/home ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp \
  ANSIBLE_REMOTE_TEMP=$work/ansible/remote ANSIBLE_CONFIG=$work/ansible.cfg \
  ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORKS=13 ANSIBLE_PIPELINING=1
mkdir -p "$HOME" "$ANSIBLE_HOME"
: >"$ANSIBLE_CONFIG"

# name: what its reader is. The order is the inventory's, and so the batches'.
hosts=(older-0 older-1 older-2 at-1148-a older-3 rom unplugged at-1148-b write-fails no-ops
  older-4 at-1148-c newer)

qdsim() {  # host, qdsim arguments...
  QDSIM_STATE=$work/$1/reader.state "$build/qdsim" "${@:2}"
}

# A fresh reader for each host; without latency, so that the run takes the tool's own waits.
prepare_host() {  # host
  local host=$1 dir=$work/$1
  rm -rf "$dir"
  mkdir -p "$dir/lock"
  case $host in
    older-0 | older-3) qdsim "$host" reset --scheme 0 --version 1140 --comeback-ms 50 --no-latency ;;
    older-1 | older-4) qdsim "$host" reset --scheme 1 --version 1100 --comeback-ms 50 --no-latency ;;
    at-1148-*) qdsim "$host" reset --scheme 2 --version 1148 --comeback-ms 50 --no-latency ;;
    newer) qdsim "$host" reset --scheme 2 --version 1150 --comeback-ms 50 --no-latency ;;
    *) qdsim "$host" reset --scheme 2 --version 1140 --comeback-ms 50 --no-latency ;;
  esac >/dev/null
  case $host in
    rom)
      # A flash without a valid image: the reader comes up in its ROM code.
      head -c 131072 /dev/zero | tr '\0' '\377' >"$dir/reader.state.flash"
      qdsim "$host" unplug
      qdsim "$host" plug
      ;;
    unplugged) qdsim "$host" unplug ;;
    write-fails)
      for op in QDWriteFlash QDWriteFlash2 QDDmWriteFlashWithRetry; do
        qdsim "$host" fault fail --op "$op" --times always
      done
      ;;
    no-ops)
      # velquinctl beside a device library that lacks most operations.
      cp "$build/velquinctl" "$dir/velquinctl"
      cp "$build/tests/libpartial_library.so" "$dir/libQdCRLib.so"
      ;;
  esac >/dev/null
}

write_inventory() {
  local host program
  {
    echo "[readers]"
    for host in "${hosts[@]}"; do
      program=$build/velquinctl
      [ "$host" = no-ops ] && program=$work/$host/velquinctl
      # A bus that is not there: no host asks the machine's own logind for a shutdown block.
      printf '%s velquinctl=%s velquin_environment='\''{"QDSIM_STATE": "%s", "VELQUIN_LOCK_DIR": "%s", "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=%s"}'\''\n' \
        "$host" "$program" "$work/$host/reader.state" "$work/$host/lock" "$work/no-bus"
    done
    echo "[readers:vars]"
    echo "ansible_connection=local"
    echo "ansible_python_interpreter=\"{{ ansible_playbook_python }}\""
  } >"$work/inventory"
}

run_playbook() {  # name, extra arguments... : the output in $work/NAME.out, the exit code in $status
  status=0
  ansible-playbook -i "$work/inventory" "$playbook" -e "velquin_report=$work/$1.json" "${@:2}" \
    >"$work/$1.out" 2>&1 || status=$?
}

recap() {  # run, host: "changed=N failed=N skipped=N" from the host's recap line, or "absent"
  awk -v host="$2" '/^PLAY RECAP/ { recap = 1; next }
    recap && $1 == host { for (i = 3; i <= NF; i++) if ($i ~ /^(changed|failed|skipped)=/) line = line " " $i }
    END { sub(/^ /, "", line); print (line == "" ? "absent" : line) }' "$work/$1.out"
}

expect_recap() {  # run, host, expected
  local got
  got=$(recap "$1" "$2")
  if [ "$got" != "$3" ]; then
    echo "$1: $2: recap '$got', expected '$3'" >&2
    cat "$work/$1.out" >&2
    return 1
  fi
}

reader() {  # host: code, version, image validity and plugged, on one line
  qdsim "$1" status | awk -F': ' '/^(plugged|code|version|flash image valid):/ { printf "%s%s=%s", sep, $1, $2; sep = ", " }'
}

expect_reader() {  # host, expected
  local got
  got=$(reader "$1")
  if [ "$got" != "$2" ]; then
    echo "$1: reader '$got', expected '$2'" >&2
    return 1
  fi
}

outcome() {  # run, host: the outcome the report gives for the host
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["hosts"][sys.argv[2]]["outcome"])' \
    "$work/$1.json" "$2"
}

expect_outcome() {  # run, host, expected
  local got
  got=$(outcome "$1" "$2")
  if [ "$got" != "$3" ]; then
    echo "$1: $2: report says '$got', expected '$3'" >&2
    return 1
  fi
}

updated="plugged=yes, code=flash code, version=1148, flash image valid=yes"
at_1148=$updated
rom_after_failure="plugged=yes, code=ROM code, version=0000, flash image valid=no"

for host in "${hosts[@]}"; do prepare_host "$host"; done
write_inventory
flash_before_no_ops=$(qdsim no-ops status | grep '^flash sha256:')

# Run 1: both batches, whatever fails.
run_playbook first -e velquin_serial=7 -e velquin_max_fail_percentage=100
[ "$status" -ne 0 ]  # two hosts fail
for host in "${hosts[@]}"; do
  case $host in
    older-*)
      expect_recap first "$host" "changed=1 failed=0 skipped=0"
      expect_reader "$host" "$updated"
      expect_outcome first "$host" updated
      ;;
    rom)
      expect_recap first "$host" "changed=1 failed=0 skipped=0"
      expect_reader "$host" "$updated"
      expect_outcome first "$host" updated
      ;;
    at-1148-*)
      expect_recap first "$host" "changed=0 failed=0 skipped=0"
      expect_reader "$host" "$at_1148"
      expect_outcome first "$host" up_to_date
      [ "$(qdsim "$host" status | awk '/^calls logged:/ {print $3}')" -gt 0 ]  # it was asked
      ;;
    unplugged)
      expect_recap first "$host" "changed=0 failed=0 skipped=1"
      expect_reader "$host" "plugged=no, code=flash code, version=1140, flash image valid=yes"
      expect_outcome first "$host" no_reader
      grep -A2 "^ok: \[unplugged\] => {" "$work/first.out" | grep -q '"msg": "no_reader: '
      ;;
    newer)
      expect_recap first "$host" "changed=0 failed=0 skipped=1"
      expect_reader "$host" "plugged=yes, code=flash code, version=1150, flash image valid=yes"
      expect_outcome first "$host" refused_older
      ;;
    write-fails)
      expect_recap first "$host" "changed=1 failed=1 skipped=0"
      expect_reader "$host" "$rom_after_failure"
      expect_outcome first "$host" failed
      ;;
    no-ops)
      expect_recap first "$host" "changed=0 failed=1 skipped=0"
      expect_outcome first "$host" library_unavailable
      # The library that cannot serve never reached the reader.
      [ "$(qdsim no-ops status | grep '^flash sha256:')" = "$flash_before_no_ops" ]
      [ "$(qdsim no-ops status | awk '/^calls logged:/ {print $3}')" -eq 0 ]
      ;;
  esac
done

# Run 2: the same fleet again changes nothing; the two hosts that cannot be updated still fail.
for host in "${hosts[@]}"; do
  qdsim "$host" status | grep '^flash sha256:' >"$work/$host/flash-after-first"
done
run_playbook second -e velquin_serial=7 -e velquin_max_fail_percentage=100
[ "$status" -ne 0 ]
for host in "${hosts[@]}"; do
  case $host in
    write-fails) expect_recap second "$host" "changed=1 failed=1 skipped=0" ;;
    no-ops) expect_recap second "$host" "changed=0 failed=1 skipped=0" ;;
    unplugged | newer) expect_recap second "$host" "changed=0 failed=0 skipped=1" ;;
    *)
      expect_recap second "$host" "changed=0 failed=0 skipped=0"
      qdsim "$host" status | grep '^flash sha256:' | cmp -s - "$work/$host/flash-after-first"
      ;;
  esac
done
if grep -q '"outcome": "updated"' "$work/second.json"; then
  echo "second run: a reader was updated again" >&2
  exit 1
fi

# Run 3: the failing host in the first batch of four stops the rollout there.
hosts=(older-0 write-fails older-1 at-1148-a older-2 older-3 rom unplugged at-1148-b no-ops
  older-4 at-1148-c newer)
for host in "${hosts[@]}"; do prepare_host "$host"; done
write_inventory
run_playbook third -e velquin_serial=4 -e velquin_max_fail_percentage=0
[ "$status" -ne 0 ]
expect_recap third write-fails "changed=1 failed=1 skipped=0"
for host in older-0 older-1; do
  expect_recap third "$host" "changed=1 failed=0 skipped=0"
  expect_reader "$host" "$updated"
done
expect_recap third at-1148-a "changed=0 failed=0 skipped=0"
for host in "${hosts[@]:4}"; do
  expect_recap third "$host" absent
  expect_outcome third "$host" not_reached
  [ "$(qdsim "$host" status | awk '/^calls logged:/ {print $3}')" -eq 0 ]
done
expect_reader older-2 "plugged=yes, code=flash code, version=1140, flash image valid=yes"
expect_reader rom "plugged=yes, code=ROM code, version=0000, flash image valid=no"
echo "fleet of ${#hosts[@]}: three runs as expected"
