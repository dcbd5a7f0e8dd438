#!/usr/bin/env bash
# Times `flashblocks --check --no-write` against a plain `flashblocks --no-write`
# on the same inputs, in interleaved rounds (bench/alternate), and prints the
# medians, the ratio of the two and the peak resident memory of each. The
# target: --check at most 1.5 times the plain run, memory flat.
#
#   bench/check_vs_plain.sh [ROUNDS]     default 21 counted rounds
#
# Inputs (made with srec_cat once, kept in the cache of scripts/bench): s3, an
# 80 MB S3 file of 32-byte records in one block, and blocks1000, 1,000 blocks
# of 16 KiB. Both end with srec_cat's matching count record and have nothing
# to report, so both runs exit 0. Environment: TAVREL_FLASHBLOCKS (default
# build/linux/tools/flashblocks, built with the linux preset), TAVREL_BENCH_CACHE.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
tool=${TAVREL_FLASHBLOCKS:-$PWD/build/linux/tools/flashblocks}
cache=${TAVREL_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrel-bench}
inputs=$cache/inputs
work=$cache/check-vs-plain
mkdir -p "$inputs" "$work/work"

scripts/deps core >/dev/null
if [ ! -x "$tool" ]; then
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target flashblocks >/dev/null
fi
alternate=$work/alternate
if [ ! -x "$alternate" ] || [ bench/alternate.cpp -nt "$alternate" ]; then
    "${CXX:-c++}" -O2 -std=c++17 -o "$alternate" bench/alternate.cpp
fi

make_input() {
    local name=$1 file=$inputs/$1.s19 ranges="" i
    [ -s "$file" ] && return
    echo "== generating $name" >&2
    case "$name" in
        s3) srec_cat -generate 0 0x2000000 -random -o "$file.tmp" -Motorola -address-length=4 -obs=32 ;;
        blocks1000)
            for ((i = 0; i < 1000; i++)); do ranges+="$((i * 0x8000)) $((i * 0x8000 + 0x4000)) "; done
            # shellcheck disable=SC2086
            srec_cat -generate $ranges -random -o "$file.tmp" -Motorola -address-length=4 -obs=32
            ;;
    esac
    mv "$file.tmp" "$file"
}

printf '%-11s %8s %10s %10s %7s %9s %9s  %s\n' input MB plain_s check_s ratio plain_KiB check_KiB target
status=0
cd "$work/work"
for name in s3 blocks1000; do
    make_input "$name"
    file=$inputs/$name.s19
    "$tool" --check --no-write "$file" >/dev/null || {
        echo "bench/check_vs_plain.sh: $name: --check did not exit 0" >&2
        exit 1
    }
    out=$("$alternate" "$rounds" -- plain "$tool" --no-write "$file" -- check "$tool" --check --no-write "$file")
    plain=$(awk '$1 == "plain" { print $3 }' <<<"$out")
    check=$(awk '$1 == "check" { print $3 }' <<<"$out")
    plainRss=$(awk '$1 == "plain" { print $7 }' <<<"$out")
    checkRss=$(awk '$1 == "check" { print $7 }' <<<"$out")
    ratio=$(awk -v a="$check" -v b="$plain" 'BEGIN { printf "%.2f", a / b }')
    verdict=$(awk -v r="$ratio" -v a="$checkRss" -v b="$plainRss" \
        'BEGIN { print (r <= 1.5 && a <= b + 1024) ? "holds" : "MISSED" }')
    [ "$verdict" = holds ] || status=1
    printf '%-11s %8.1f %10s %10s %7s %9s %9s  %s\n' "$name" \
        "$(awk -v b="$(stat -c %s "$file")" 'BEGIN { print b / 1e6 }')" "$plain" "$check" "$ratio" \
        "$plainRss" "$checkRss" "$verdict (at most 1.5, memory within 1 MiB)"
done
exit "$status"
