#!/usr/bin/env bash
# The bash completions offer what the commands take: velquin's four switches, and every
# command, option and value of qdsim, checked against qdsim's own help and against what
# qdsim accepts.
# Usage: completion_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# A failing step names itself on standard error.
source "$here/../scripts/report_failed_step.sh"
qdsim=$(cd "${1:?usage: completion_test.sh BUILD_DIR}" && pwd)/qdsim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QDSIM_STATE=$work/reader.state

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The candidates bash offers for the last word of a command line, one a line, sorted.
offered() {
  bash -c 'source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "_${COMP_WORDS[0]}"; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$here/bash-completion/$1" "$@" | sed '/^$/d' | sort
}

# Words (separated by spaces or line breaks) sorted on one line.
normalized() {
  tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

expect_offered() {  # expected words, command line...
  local expected actual
  expected=$(normalized <<<"$1")
  shift
  actual=$(offered "$@" | normalized)
  [ "$actual" = "$expected" ] || fail "'$*': offers [$actual], expected [$expected]"
}

# Every word of `needles` is among `haystack` (both one a line).
expect_all_offered() {  # what, needles, command line...
  local what=$1 needles=$2
  shift 2
  local have
  have=$(offered "$@")
  local word
  for word in $needles; do
    grep -qxF -- "$word" <<<"$have" || fail "'$*' does not offer the $what $word"
  done
}

# velquin: its four switches, only as the first argument.
expect_offered "-h -w -showver -checkflash" velquin ""
expect_offered "-showver" velquin -sh
expect_offered "-h" velquin -h
expect_offered "" velquin -w ""

# qdsim: exactly the commands its help lists, and the options that help names.
help=$("$qdsim" --help)
commands=$(sed -n '/^commands:/,/^$/p' <<<"$help" | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "qdsim --help lists no commands"
offered_commands=$(offered qdsim "" | grep -v '^-' | normalized)
[ "$(normalized <<<"$commands")" = "$offered_commands" ] ||
  fail "qdsim offers the commands [$offered_commands], its help lists [$(normalized <<<"$commands")]"
expect_all_offered option "$(grep -o -- '--[a-z][a-z-]*' <<<"$help" || true) --help" qdsim ""
expect_offered "status" qdsim --state "$work/other.state" st

# A command's help may mention the global --state, which goes before the command.
for command in $commands; do
  options=$("$qdsim" "$command" --help | grep -o -- '--[a-z][a-z-]*' | grep -vx -- --state |
    sort -u || true)
  if [ "$command" = fault ]; then
    expect_all_offered "$command option" "$options" qdsim fault fail --
  else
    expect_all_offered "$command option" "$options" qdsim "$command" --
  fi
done

# Fault kinds: every word of the fault help that qdsim takes as a kind is offered, and
# every offered kind is one it takes.
is_kind() {
  local answer
  answer=$("$qdsim" fault "$1" 2>&1 || true)
  ! grep -q "unknown fault kind" <<<"$answer"
}
kinds=$(offered qdsim fault "" | grep -v '^-')
for word in $("$qdsim" fault --help | grep -o '[A-Za-z][a-z-]*[a-z]' | sort -u); do
  if is_kind "$word"; then
    grep -qxF "$word" <<<"$kinds" || fail "the fault kind $word is not offered"
  fi
done
for kind in $kinds; do
  is_kind "$kind" || fail "qdsim rejects the offered kind $kind"
done

# Operations: the library's 23 (the fault kind fail watches any of them).
operations=$(grep -o 'X(QD[A-Za-z0-9]*)' "$here/../reader/qdcrlib.h" | sed 's/X(\(.*\))/\1/' | sort)
[ "$(wc -l <<<"$operations")" -eq 23 ] || fail "reader/qdcrlib.h does not list 23 operations"
[ "$(offered qdsim fault fail --op "")" = "$operations" ] ||
  fail "--op offers other names than the library's operations"
"$qdsim" fault fail --op "$(tail -1 <<<"$operations")" || fail "qdsim rejects --op"

# Values.
expect_offered "0 1 2" qdsim reset --scheme ""
expect_offered "vkt disk" qdsim reset --discovery ""
expect_offered "reader,other" qdsim reset --disks reader,o
disks=$(offered qdsim reset --disks "" | tr '\n' ',' | sed 's/,$//')
"$qdsim" reset --disks "$disks" || fail "qdsim rejects --disks $disks"
expect_offered "always" qdsim fault fail --times ""
expect_offered "" qdsim reset --version ""
expect_offered "" qdsim replay --speed ""

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "completions: all checks passed"
