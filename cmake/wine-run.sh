#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest: wine-run.sh PROGRAM [ARGS...]
#
# The program's output goes to files first and is copied out afterwards, since
# a wineserver or other Wine helper started by this run can keep a pipe open
# long after the program has ended. The prefix is $WINEPREFIX (the test presets
# put it in build/wine); scripts/test.d/20-windows starts one wineserver for
# the whole run.
set -u
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"

out="$(mktemp "${WINEPREFIX%/}.out.XXXXXX")"
err="$(mktemp "${WINEPREFIX%/}.err.XXXXXX")"
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit "$status"
