#!/usr/bin/env bash
# Runs a Windows console program under Wine (cmake/wine-run.sh) and prints its
# stdout and stderr read as Linux output: wine-tool.sh PROGRAM [ARGS...]
#
# The one place where Windows output is read as Linux output: the runtime's
# CR LF line ends become LF, and the block folder ..\Temp (..\\Temp\\ inside a
# JSON string) becomes ../Temp, as the Linux build prints it, and a path that
# the program resolved on Wine's drive Z: (Z:\tmp\x, Z:\\tmp\\x in JSON)
# becomes the Linux path it names (/tmp/x). Nothing else is changed, so any
# other difference still shows. The tool tests
# (tests/run_tool.h, FLASHBLOCKS_LAUNCHER) run flashblocks.exe through it, and
# the Wine steps of scripts/test.d their programs (wine_tool in
# scripts/lib/wine.sh). The exit status is the program's.
set -u
here="$(cd "$(dirname "$0")" && pwd)"

as_linux_output() {
  sed -e 's/\r$//' \
    -e 's#\.\.\\\\Temp\\\\#../Temp/#g' \
    -e 's#\.\.\\Temp\\#../Temp/#g' \
    -e 's#\.\.\\Temp#../Temp#g' |
    perl -pe 's{Z:((?:\\{1,2}[^\\\s:"]+)+)}{my $p = $1; $p =~ s/\\{1,2}/\//g; $p}ge'
}

out="$(mktemp "${TMPDIR:-/tmp}/wine-tool.out.XXXXXX")"
err="$(mktemp "${TMPDIR:-/tmp}/wine-tool.err.XXXXXX")"
trap 'rm -f "$out" "$err"' EXIT
"$here/wine-run.sh" "$@" >"$out" 2>"$err"
status=$?
as_linux_output <"$out"
as_linux_output <"$err" >&2
exit "$status"
