#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's programs on a terminal: --version and --help answer there without a display,
# and without a display the programs say so in one line on standard error and exit with 1
# (not Qt's abort).
#   programs_test.sh VANTIX_UPDATE VANTIX_UPDATE_DEMO VERSION
set -uo pipefail
version="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail=0
no() { echo "FAIL: $*" >&2; fail=1; }
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

for program in "$1" "$2"; do
  name="$(basename "$program")"
  out="$("${headless[@]}" "$program" --version 2>"$scratch/err")"
  rc=$?
  [ "$rc" = 0 ] && [ "$out" = "$name $version" ] && [ ! -s "$scratch/err" ] ||
    no "$name --version: rc $rc, '$out'"
  out="$("${headless[@]}" "$program" --help 2>"$scratch/err")"
  rc=$?
  [ "$rc" = 0 ] && [[ "$out" == "usage: $name"* ]] && [ ! -s "$scratch/err" ] ||
    no "$name --help: rc $rc, '$out'"

  # No display, whichever platform Qt would have picked, one it was told to use, and an X
  # display named that is not there.
  for platform in "" xcb wayland unreachable; do
    args=()
    [ "$name" = vantix-update-demo ] && args=(rom)
    case "$platform" in
      "") "${headless[@]}" "$program" "${args[@]}" ;;
      unreachable) "${headless[@]}" DISPLAY=:93 QT_QPA_PLATFORM=xcb "$program" "${args[@]}" ;;
      *) "${headless[@]}" QT_QPA_PLATFORM="$platform" "$program" "${args[@]}" ;;
    esac >"$scratch/out" 2>"$scratch/err"
    rc=$?
    lines="$(wc -l <"$scratch/err")"
    [ "$rc" = 1 ] && [ "$lines" = 1 ] && [ ! -s "$scratch/out" ] &&
      grep -q "^$name: cannot open the window: no display" "$scratch/err" ||
      no "$name without a display (platform '${platform}'): rc $rc, stderr: $(cat "$scratch/err")"
  done
done
exit "$fail"
