/*
 * Converts hex digit pairs to bytes by the quickest method that the build and processor support.
 * The first conversion probes for AVX2, then SSE2, and keeps the result in one process-wide atomic
 * that later calls reuse. ForcePath can replace that choice. The table loop needs no processor
 * support, and the AVX2 code also falls back on it to place 0xFF bytes when its input holds a
 * non-digit.
 */
#include "srecord/hex_pairs_fast.h"

#include <atomic>

#include "srecord/hex_digits.h"

namespace hexpairs {

namespace {

constexpr VectorConstants MakeVectorConstants() {
    VectorConstants k{};
    for (int i = 0; i < 32; ++i) {
        k.zeroChar[i] = '0';
        k.caseBit[i] = 0x20;
        // With the case bit set, 'C' becomes 'c' (99), and 99 - 87 = 12. 'G' gives 16, which is 6
        // above ten and so over the limit of five.
        k.letterBase[i] = 'a' - 10;
        k.nine[i] = 9;
        k.ten[i] = 10;
        k.five[i] = 5;
        k.lowBytes[i] = i % 2 == 0 ? 0xFF : 0;
        // Weights for the multiply-and-add of each pair: "4F" gives 4 * 16 + 15 * 1 = 79, or 0x4F.
        k.pairWeights[i] = i % 2 == 0 ? 16 : 1;
    }
    return k;
}

}  // namespace

const VectorConstants kVector = MakeVectorConstants();

bool ConvertByTable(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    unsigned seen = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Fresh for each pair, so that one bad pair doesn't turn the bytes after it into 0xFF;
        // `seen` gathers them all for the result.
        unsigned pairSeen = 0;
        const unsigned value = hexdigits::PairValue(digits + 2 * i, pairSeen);
        out[i] =
            hexdigits::AllDigits(pairSeen) ? static_cast<std::uint8_t>(value) : std::uint8_t{0xFF};
        seen |= pairSeen;
    }
    return hexdigits::AllDigits(seen);
}

#if TAVREL_SSE2_PAIRS
bool HaveSse2() noexcept {
#if defined(__x86_64__) || defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    return true;
#else
    return __builtin_cpu_supports("sse2");
#endif
}
#endif

#if TAVREL_AVX2_PAIRS
bool HaveAvx2() noexcept {
    // libgcc's processor model (linked in statically), which counts AVX2 only
    // where the system saves the YMM registers too.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

bool Available(Path path) noexcept {
    switch (path) {
        case Path::kTable:
            return true;
        case Path::kSse2:
#if TAVREL_SSE2_PAIRS
            return HaveSse2();
#else
            return false;
#endif
        case Path::kAvx2:
#if TAVREL_AVX2_PAIRS
            return HaveAvx2();
#else
            return false;
#endif
    }
    return false;
}

namespace {

// -1 until the first conversion of the process, then a Path. Atomic only so
// that two threads that both find it unset write the same value without a race.
std::atomic<int> chosen{-1};

Path Fastest() noexcept {
    for (const Path path : {Path::kAvx2, Path::kSse2}) {
        if (Available(path)) {
            return path;
        }
    }
    return Path::kTable;
}

}  // namespace

Path ChosenPath() noexcept {
    // Relaxed order is enough, as no other data is published through this value.
    int path = chosen.load(std::memory_order_relaxed);
    if (path < 0) {
        path = static_cast<int>(Fastest());
        chosen.store(path, std::memory_order_relaxed);
    }
    return static_cast<Path>(path);
}

bool ForcePath(Path path) noexcept {
    // Refusing here keeps Convert from running instructions the processor lacks; the earlier
    // choice then stands.
    if (!Available(path)) {
        return false;
    }
    chosen.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

bool Convert(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    switch (ChosenPath()) {
#if TAVREL_AVX2_PAIRS
        case Path::kAvx2:
            return ConvertAvx2(digits, count, out);
#endif
#if TAVREL_SSE2_PAIRS
        case Path::kSse2:
            return ConvertSse2(digits, count, out);
#endif
        // Takes kTable, and must remain because the vector cases can be compiled out.
        default:
            return ConvertByTable(digits, count, out);
    }
}

}  // namespace hexpairs
