// The AVX2 conversion of digit pairs, inline: the SSE2 steps of
// srecord/hex_pairs_sse2.h on 32 characters at once. Built with GCC and Clang
// for x86 only; called only where the processor has AVX2 (see
// hexpairs::ChosenPath).
#pragma once

#include "srecord/hex_pairs_sse2.h"

#if TAVREL_AVX2_PAIRS

#include <immintrin.h>

#define TAVREL_AVX2 __attribute__((target("avx2")))
#define TAVREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace hexpairs {
namespace avx2 {

TAVREL_AVX2_INLINE __m256i Load(const std::uint8_t (&constant)[32]) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(constant));
}

// The lower half of a constant as Load gives it, for 16-character steps in
// the same loop as the 32-character ones.
TAVREL_AVX2_INLINE __m128i Low(const std::uint8_t (&constant)[32]) noexcept {
    return _mm256_castsi256_si128(Load(constant));
}

// The sixteen pairs of the 32 characters at `digits`, pair k in the low byte of
// 16-bit lane k; adds to `bad` a non-zero byte for each non-digit.
TAVREL_AVX2_INLINE __m256i SixteenPairs(const char* digits, __m256i& bad) noexcept {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits));
    const __m256i decimal = _mm256_sub_epi8(c, Load(kVector.zeroChar));
    const __m256i letter =
        _mm256_sub_epi8(_mm256_or_si256(c, Load(kVector.caseBit)), Load(kVector.letterBase));
    const __m256i overDecimal = _mm256_subs_epu8(decimal, Load(kVector.nine));
    const __m256i overLetter =
        _mm256_subs_epu8(_mm256_sub_epi8(letter, Load(kVector.ten)), Load(kVector.five));
    bad = _mm256_or_si256(bad, _mm256_min_epu8(overDecimal, overLetter));
    const __m256i value = _mm256_min_epu8(decimal, letter);
    // Each pair's first digit times 16 plus its second, in one step.
    return _mm256_maddubs_epi16(value, Load(kVector.pairWeights));
}

// Pairs `at` to `at` + 31.
TAVREL_AVX2_INLINE void ThirtyTwo(const char* digits, std::size_t at, std::uint8_t* out,
                                  __m256i& bad) noexcept {
    const __m256i low = SixteenPairs(digits + 2 * at, bad);
    const __m256i high = SixteenPairs(digits + 2 * at + 32, bad);
    // The pack works within each 128-bit half: put the four quarters in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), packed);
}

// The `count` pairs at `digits`, at least 32, into `out`; adds to `bad` a
// non-zero byte for each non-digit. As in the SSE2 conversion, a last step
// that ends at the last pair. The first step stands alone, as the most common
// records take one or two.
TAVREL_AVX2_INLINE void Steps(const char* digits, std::size_t count, std::uint8_t* out,
                              __m256i& bad) noexcept {
    ThirtyTwo(digits, 0, out, bad);
    if (count > 32) {
        for (std::size_t at = 32; at + 32 <= count; at += 32) {
            ThirtyTwo(digits, at, out, bad);
        }
        if (count % 32 != 0) {
            ThirtyTwo(digits, count - 32, out, bad);
        }
    }
}

// hexpairs::ConvertAvx2, inline.
TAVREL_AVX2_INLINE bool Convert(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    if (count < 32) {
        return sse2::Convert(digits, count, out);
    }
    __m256i bad = _mm256_setzero_si256();
    Steps(digits, count, out, bad);
    if (!_mm256_testz_si256(bad, bad)) {
        return ConvertByTable(digits, count, out);
    }
    return true;
}

}  // namespace avx2
}  // namespace hexpairs

#endif  // TAVREL_AVX2_PAIRS
