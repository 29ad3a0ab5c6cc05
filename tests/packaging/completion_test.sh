#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of vantix-update-cli offers the words the program knows at each place.
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/pad.dat" "$scratch/notes.txt"
fail=0
offers() {
  local expected="$1"
  shift
  COMP_WORDS=(vantix-update-cli "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _vantix_update_cli
  local got="${COMPREPLY[*]}"
  [ "$got" = "$expected" ] || { echo "FAIL: '$*' offers '$got', not '$expected'" >&2; fail=1; }
}
offers "update" up
offers "sample-image" sam
offers "rom rom-0183" --emulate ro
offers "jl jl-boot jl-normal" --emulate j
offers "zh" --lang z
offers "--allow-older --allow-reinstall --all" update x.dat --al
offers "--wait" update x.dat --all --w
offers "--device" info x.dat --d
offers "$scratch/pad.dat" update "$scratch/"p
offers "$scratch/pad.dat" info "$scratch/pad"
exit $fail
