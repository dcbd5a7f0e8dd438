#!/usr/bin/env bash
# Runs a Windows console program under Wine (cmake/wine-run.sh) and prints its
# stdout and stderr read as Linux output: wine-tool.sh PROGRAM [ARGS...]
#
# The one place where Windows output is read as Linux output is
# scripts/lib/wine_output.py: the runtime's CR LF line ends become LF, the
# block folder ..\Temp (..\\Temp\\ inside a JSON string) becomes ../Temp, as
# the Linux build prints it, and a path that the program resolved on Wine's
# drive Z: (Z:\tmp\my dir\x, Z:\\tmp\\my dir\\x in JSON) becomes the Linux
# path it names (/tmp/my dir/x). Nothing else is changed, so any other
# difference still shows. The tool tests (tests/run_tool.h,
# FLASHBLOCKS_LAUNCHER) run flashblocks.exe through it, and the Wine steps of
# scripts/test.d their programs (wine_tool in scripts/lib/wine.sh). The exit
# status is the program's.
set -u
here="$(cd "$(dirname "$0")" && pwd)"

out="$(mktemp "${TMPDIR:-/tmp}/wine-tool.out.XXXXXX")"
err="$(mktemp "${TMPDIR:-/tmp}/wine-tool.err.XXXXXX")"
trap 'rm -f "$out" "$err"' EXIT
"$here/wine-run.sh" "$@" >"$out" 2>"$err"
status=$?
# The system's python3 (scripts/deps installs it) starts in milliseconds, which
# counts for a wrapper run once a tool call; another one earlier on PATH may
# start ten times slower.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -I -S "$here/../scripts/lib/wine_output.py" "$out" "$err" || exit 125
exit "$status"
