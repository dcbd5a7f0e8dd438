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
# Wine now and then fails to start a program when many start at once
# ("Application could not be started, or no application associated with the
# specified file. ShellExecuteEx failed: ..."), on stdout or on stderr: that
# launch, and only that, is retried. A program that ran and failed is not.
for attempt in 1 2 3; do
  wine "$@" </dev/null >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || ! grep -q "Application could not be started" "$out" "$err"; then
    break
  fi
  echo "wine-run.sh: Wine could not start $1 (attempt $attempt), starting it again" >>"$err.retries"
  sleep 1
done
[ -f "$err.retries" ] && cat "$err.retries" >&2 && rm -f "$err.retries"
cat "$out"
cat "$err" >&2
exit "$status"
