# Sourced by the end-to-end scripts (bash, set -e): a step that fails says so on standard
# error, with the script, the line, its exit status and the line's text, in functions and
# command substitutions too; `quietly` runs a step whose output is only wanted when it fails.

set -o errtrace
trap 'report_failed_step $? "$LINENO"' ERR

# Names the failed step by its line as the script has it (a command as bash last ran it can
# be just the `return` of a function).
report_failed_step() {  # status, line
  local file=${BASH_SOURCE[1]:-$0} where="line $2"
  if [ "${#FUNCNAME[@]}" -gt 2 ]; then
    where+=" in ${FUNCNAME[1]} (called at line ${BASH_LINENO[1]})"
  fi
  echo "${file##*/}: $where: step failed with status $1: $(sed -n "$2{s/^ *//;p}" "$file")" >&2
}

# Runs the command with its output (both streams) held back in a file, and no input; when it
# fails, shows that output under the command and fails with its status. A daemon the command
# leaves behind may keep the file open: it is already unlinked by then.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" </dev/null >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "${0##*/}: $* failed with status $status; its output:" >&2
    sed 's/^/  | /' "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}
