# Sourced from the repository's root by the steps that run Windows programs
# under Wine (scripts/test.d/20-windows, 25-windows-tool, 26-package). Gives
# them the fail helper, the log folder, windows_path, wine_run and wine_tool, and
# wine_setup, which makes everything ready:
#   wine_setup [GROUP...]   scripts/deps windows (and the groups named), dist/
#                           as scripts/build leaves it, then Wine started
# Everything Wine writes stays in build/: the prefix is build/wine, and one
# wineserver serves the whole run; it is stopped when the sourcing script exits.

step="$(basename "$0")"
fail() { echo "$step: $*" >&2; exit 1; }

logs="$PWD/build/wine-logs"
mkdir -p "$logs"

# Runs one Windows program under Wine, its output through files (cmake/wine-run.sh).
wine_run="$PWD/cmake/wine-run.sh"
# The same, its output read as Linux output: LF line ends, ../Temp for ..\Temp,
# Linux paths for those on Z: (cmake/wine-tool.sh, through
# scripts/lib/wine_output.py, the one place that does so).
wine_tool="$PWD/cmake/wine-tool.sh"

# The Windows form of a path, on Wine's drive Z: (the Unix root).
windows_path() {
  local path
  path="$(realpath "$1")"
  printf 'Z:%s' "${path//\//\\}"
}

stop_wine() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }

wine_setup() {
  scripts/deps windows "$@"
  # dist/ as scripts/build leaves it (nothing to do when it is up to date).
  scripts/build >"$logs/build-$step.txt" 2>&1 || { cat "$logs/build-$step.txt"; fail "scripts/build failed"; }

  export WINEPREFIX="$PWD/build/wine"
  export WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  # Wine's output goes to files, never to a pipe that a Wine helper could keep
  # open. A server that still runs for this prefix serves the run just as well.
  wineserver -p >"$logs/wineserver.txt" 2>&1 || true
  trap stop_wine EXIT
  # The first start creates the prefix.
  wineboot -i >"$logs/wineboot.txt" 2>&1 </dev/null ||
    { cat "$logs/wineboot.txt" >&2; fail "wineboot failed"; }
  # A program of each bitness started once and ended, one after the other,
  # before the tests start many at once: on a new prefix the first starts
  # finish setting it up, and one started meanwhile may fail to start.
  local cmd
  for cmd in 'C:\windows\system32\cmd.exe' 'C:\windows\syswow64\cmd.exe'; do
    wine "$cmd" /c exit 0 >"$logs/first-start.txt" 2>&1 </dev/null ||
      { cat "$logs/first-start.txt" >&2; fail "Wine could not start $cmd on the new prefix"; }
  done
}
