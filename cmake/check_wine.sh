#!/usr/bin/env bash
# Usage: check_wine.sh <wine loader> <32|64>
# Prints nothing and exits 0 when the loader runs here; otherwise says in one line why the
# Windows programs of that bitness cannot run on this machine, and exits 1. The 32-bit
# loader is itself a 32-bit program, so starting it tells whether the kernel runs 32-bit
# programs at all (bash, unlike a plain exec, does not retry a rejected binary as a script).
set -uo pipefail
loader=$1
bits=$2
package=wine64
[ "$bits" = 32 ] && package=wine32:i386

if [ ! -x "$loader" ]; then
  echo "$loader is missing (./scripts/deps installs $package)"
  exit 1
fi
output=$("$loader" --version 2>&1)
status=$?
if [ $status -eq 126 ]; then
  echo "this kernel cannot run $bits-bit programs ($loader: Exec format error)"
  exit 1
elif [ $status -ne 0 ]; then
  echo "$loader does not start (exit code $status): $(tr '\n' ' ' <<<"$output")"
  exit 1
fi
