#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows test launcher (tests/support/wine-run) with stand-ins for wine:
#   - a wine that never starts the program: three attempts, each logged, then 125 and the line
#     that blames wine;
#   - a program that starts and fails: its own status, one attempt, no retry;
#   - a wine that fails once and then starts the program: one logged retry, the program's 0.
set -u
launcher="$(cd "$(dirname "$0")" && pwd)/wine-run"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail=0
no() { echo "FAIL: $*" >&2; fail=1; }

# A stand-in wine that creates the start mark (Z:\a\b -> /a/b) as a started program does.
cat >"$scratch/starts" <<'FAKE'
#!/usr/bin/env bash
mark="${VANTIX_STARTED_MARK#Z:}"
: >"${mark//\\//}"
echo "ran $*"
exit "${FAKE_STATUS:-0}"
FAKE
cat >"$scratch/never" <<'FAKE'
#!/usr/bin/env bash
echo "wine: could not load kernel32.dll, status c0000135" >&2
exit 53
FAKE
cat >"$scratch/once" <<'FAKE'
#!/usr/bin/env bash
if [ ! -e "$FAKE_COUNT" ]; then : >"$FAKE_COUNT"; echo "wine client error" >&2; exit 1; fi
exec "$(dirname "$0")/starts" "$@"
FAKE
chmod +x "$scratch"/starts "$scratch"/never "$scratch"/once
export VANTIX_WINE_START_PAUSE=0

out="$(VANTIX_WINE="$scratch/never" "$launcher" prog.exe --x 2>&1)"
status=$?
[ "$status" -eq 125 ] || no "wine that never starts: status $status, not 125"
[ "$(grep -c 'wine-run: wine did not start prog.exe' <<<"$out")" -eq 3 ] || no "three attempts, each logged: $out"
grep -q "wine's exit status 53, its stderr: wine: could not load kernel32.dll" <<<"$out" ||
  no "wine's status and stderr recorded: $out"
grep -q "failure of wine, not of the test" <<<"$out" || no "blames wine: $out"

out="$(FAKE_STATUS=3 VANTIX_WINE="$scratch/starts" "$launcher" prog.exe --gtest_filter=A 2>&1)"
status=$?
[ "$status" -eq 3 ] || no "program that ran and failed: status $status, not 3"
grep -q "^ran prog.exe --gtest_filter=A$" <<<"$out" || no "the program's output and arguments: $out"
grep -q "did not start" <<<"$out" && no "a program that ran is not retried: $out"
grep -q "wine-run: prog.exe ran and ended with status 3" <<<"$out" || no "the status line: $out"

out="$(FAKE_COUNT="$scratch/count" VANTIX_WINE="$scratch/once" "$launcher" prog.exe 2>&1)"
status=$?
[ "$status" -eq 0 ] || no "a retried start that runs: status $status, not 0"
[ "$(grep -c 'did not start prog.exe (attempt 1 of 3)' <<<"$out")" -eq 1 ] || no "the retry is logged: $out"
[ "$(grep -c '^ran prog.exe$' <<<"$out")" -eq 1 ] || no "the program ran once: $out"

[ "$fail" -eq 0 ] && echo "wine-run: all cases pass"
exit "$fail"
