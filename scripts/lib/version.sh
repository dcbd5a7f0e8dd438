# Sourced from the repository's root after scripts/build: sets `version` to the
# project's one version number, that of project() in CMakeLists.txt, as the
# win64 build (which makes flashblocks.exe and the package) configured it.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt 2>/dev/null)"
[ -n "$version" ] || { echo "$(basename "$0"): no project version in build/win64/CMakeCache.txt" >&2; exit 1; }
