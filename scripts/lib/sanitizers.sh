# Sourced from the repository's root: exports ASAN_OPTIONS and UBSAN_OPTIONS as
# the asan test preset in CMakePresets.json sets them for CTest, for the
# programs that run outside CTest (the long-running host).
for name in ASAN_OPTIONS UBSAN_OPTIONS; do
  # The first "NAME": "VALUE" line: only the asan test preset has one.
  value="$(sed -n "s/^ *\"$name\": *\"\([^\"]*\)\".*/\1/p" CMakePresets.json | head -n 1)"
  [ -n "$value" ] || { echo "$(basename "$0"): no $name in CMakePresets.json" >&2; exit 1; }
  export "$name=$value"
done
unset name value
