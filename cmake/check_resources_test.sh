#!/bin/bash
# bash check_resources_test.sh <cmake> <CheckCompiledResources.cmake> <source dir>
#   <the build's resource script of velquin> -DWINDRES=... -DIMAGE=... -DINCLUDES=... -DDEFINES=...
# The resource check is shown resources compiled as the build compiles velquin's, from copies
# of the dialog's resource files with one thing wrong each: it must fail, naming the resource
# and the line that differ. From the files as they are, it must pass. Needs no wine: the
# check reads an object file as well as an executable.
set -euo pipefail
cmake=$1 check=$2 source_dir=$3 script=$4
shift 4
check_settings=("$@")
windres_options=()
for setting in "$@"; do
  case $setting in
    -DWINDRES=*) windres=${setting#-DWINDRES=} ;;
    -DINCLUDES=*)
      IFS=';' read -ra directories <<<"${setting#-DINCLUDES=}"
      for directory in "${directories[@]}"; do windres_options+=(-I "$directory"); done ;;
    -DDEFINES=*)
      IFS=';' read -ra definitions <<<"${setting#-DDEFINES=}"
      for definition in "${definitions[@]}"; do windres_options+=(-D "$definition"); done ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Copies the dialog's resource files into <dir>/ui/win32/, which the compile searches before
# the sources.
copy_resource_files() {
  mkdir -p "$1/ui/win32"
  cp "$source_dir"/ui/win32/{velquin_dialog.rc,resource.h,velquin.ico} "$1/ui/win32/"
}

# Compiles <dir>'s copies into <dir>/resources.obj, exiting if that fails.
compile_copies() {
  if ! (cd "$1" && "$windres" -O coff -I "$1" "${windres_options[@]}" -i "$script" \
          -o "$1/resources.obj"); then
    echo "FAIL: windres cannot compile the copies in $1"
    exit 1
  fi
}

# Runs the check on <dir>/resources.obj; its output, with CMake's line breaks and indentation
# squeezed to single spaces, goes to <dir>/output.
run_check() {
  local result=0
  "$cmake" -DRESOURCES="$1/resources.obj" "${check_settings[@]}" -DWORK_DIR="$1/check" \
    -P "$check" >"$1/raw_output" 2>&1 || result=$?
  tr -s '\n ' '  ' <"$1/raw_output" >"$1/output"
  return $result
}

# expect_failure <case> <file under ui/win32> <how: text FROM TO | byte OFFSET> <names>...
# Mutates the copy of the file; the check must fail and its message hold every one of <names>.
expect_failure() {
  local name=$1 file=$2 how=$3
  local dir="$work/${name// /_}"
  copy_resource_files "$dir"
  local copy="$dir/ui/win32/$file"
  if [[ $how == text ]]; then
    FROM=$4 TO=$5 perl -0pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/' "$copy"
    shift 5
  else
    local byte
    byte=$(od -An -tu1 -j"$4" -N1 "$copy")
    printf %b "\\x$(printf %02x $((255 - byte)))" | dd of="$copy" bs=1 seek="$4" conv=notrunc status=none
    shift 4
  fi
  if cmp -s "$copy" "$source_dir/ui/win32/$file"; then
    echo "FAIL $name: the mutation left $file as it was"
    failures=$((failures + 1))
    return
  fi
  compile_copies "$dir"
  if run_check "$dir"; then
    echo "FAIL $name: the check passed"
    cat "$dir/raw_output"
    failures=$((failures + 1))
    return
  fi
  local expected
  for expected in "$@"; do
    if ! grep -qF -- "$expected" "$dir/output"; then
      echo "FAIL $name: the check's message does not name '$expected':"
      cat "$dir/raw_output"
      failures=$((failures + 1))
      return
    fi
  done
  echo "ok   $name"
}

# The picture's bytes start after the icon file's header (6 bytes), its one directory entry
# (16) and the bitmap's header (40): byte 100 is in its colour table.
#              case          file               how                                        names
expect_failure "control id"  velquin_dialog.rc  text 'IDC_START, 75' '1002, 75' \
  'resource dialog 102 is not what its sources compile to' 'PUSHBUTTON "START", 1002, 75'
expect_failure "style"       velquin_dialog.rc  text 'WS_BORDER, 7' 'WS_BORDER | WS_TABSTOP, 7' \
  'resource dialog 102 is not what its sources compile to' '"MSCTLS_PROGRESS32", 0x50810000'
expect_failure "string"      velquin_dialog.rc  text '"&About Tarnwick..."' '"&About Tarnwick.."' \
  'resource stringtable 7 is not what its sources compile to' '101, "&About Tarnwick.."'
expect_failure "icon"        velquin.ico        byte 100 \
  'resource icon 1 is not what its sources compile to'

# The files as they are.
copy_resource_files "$work/unchanged"
compile_copies "$work/unchanged"
if run_check "$work/unchanged"; then
  echo "ok   unchanged"
else
  echo "FAIL unchanged: the check failed"
  cat "$work/unchanged/raw_output"
  failures=$((failures + 1))
fi

exit $((failures > 0))
