// The SSE2 conversion of digit pairs, inline, for the extractor's fast path
// and for hexpairs::ConvertSse2. Sixteen characters are valued at once, as if
// all were digits, and checked for being digits on the side; the values of
// each pair are then joined in a 16-bit lane and the lanes packed into bytes.
// A record with any non-digit is converted again by the table, which gives
// such pairs 0xFF.
#pragma once

#include "srecord/hex_pairs_fast.h"

#if TAVREL_SSE2_PAIRS

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

// GCC and Clang build these functions for SSE2 whatever the target's
// baseline (a target with SSE2 needs no attribute, which would keep them from
// being inlined into plain functions); Visual C++ takes the intrinsics as
// they are.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(__SSE2__)
#define TAVREL_SSE2 __attribute__((target("sse2")))
#define TAVREL_SSE2_INLINE TAVREL_SSE2 inline
#else
#define TAVREL_SSE2
#define TAVREL_SSE2_INLINE TAVREL_ALWAYS_INLINE
#endif

namespace hexpairs {
namespace sse2 {

TAVREL_SSE2_INLINE __m128i Load(const std::uint8_t (&constant)[32]) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(constant));
}

// The value of each of the 16 characters `c` as a digit (0 to 15), right
// where it is a digit; adds to `bad` a non-zero byte for each that is none.
TAVREL_SSE2_INLINE __m128i DigitValues(__m128i c, __m128i& bad) noexcept {
    // '0' to '9' become 0 to 9, and every other byte something above 9 (all
    // arithmetic is unsigned and wraps).
    const __m128i decimal = _mm_sub_epi8(c, Load(kVector.zeroChar));
    // Setting bit 5 folds 'A' to 'F' onto 'a' to 'f' and no other byte onto
    // them; those become 10 to 15, and every other byte something else.
    const __m128i letter =
        _mm_sub_epi8(_mm_or_si128(c, Load(kVector.caseBit)), Load(kVector.letterBase));
    // A digit is a decimal up to 9 or a letter from 10 to 15: what lies above
    // those ranges is left after the saturating subtractions.
    const __m128i overDecimal = _mm_subs_epu8(decimal, Load(kVector.nine));
    const __m128i overLetter =
        _mm_subs_epu8(_mm_sub_epi8(letter, Load(kVector.ten)), Load(kVector.five));
    bad = _mm_or_si128(bad, _mm_min_epu8(overDecimal, overLetter));
    // For a digit, the smaller of the two is its value.
    return _mm_min_epu8(decimal, letter);
}

// Pair k of 16 digit values in the low byte of 16-bit lane k: the first digit
// of the pair in the high nibble.
TAVREL_SSE2_INLINE __m128i JoinPairs(__m128i value) noexcept {
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8));
    return _mm_and_si128(joined, Load(kVector.lowBytes));
}

// The eight pairs of the 16 characters at `digits`, as JoinPairs gives them.
TAVREL_SSE2_INLINE __m128i EightPairs(const char* digits, __m128i& bad) noexcept {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    return JoinPairs(DigitValues(c, bad));
}

// Pairs `at` to `at` + 15.
TAVREL_SSE2_INLINE void Sixteen(const char* digits, std::size_t at, std::uint8_t* out,
                                __m128i& bad) noexcept {
    const __m128i low = EightPairs(digits + 2 * at, bad);
    const __m128i high = EightPairs(digits + 2 * at + 16, bad);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(low, high));
}

// Pairs `at` to `at` + 7.
TAVREL_SSE2_INLINE void Eight(const char* digits, std::size_t at, std::uint8_t* out,
                              __m128i& bad) noexcept {
    const __m128i lanes = EightPairs(digits + 2 * at, bad);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(lanes, lanes));
}

TAVREL_SSE2_INLINE bool NoneBad(__m128i bad) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) == 0xFFFF;
}

// The `count` pairs at `digits`, at least 8, into `out`; adds to `bad` a
// non-zero byte for each non-digit. A count that is no multiple of the step
// ends with one more step that ends at the last pair, converting some pairs a
// second time.
TAVREL_SSE2_INLINE void Steps(const char* digits, std::size_t count, std::uint8_t* out,
                              __m128i& bad) noexcept {
    if (count >= 16) {
        for (std::size_t at = 0; at + 16 <= count; at += 16) {
            Sixteen(digits, at, out, bad);
        }
        if (count % 16 != 0) {
            Sixteen(digits, count - 16, out, bad);
        }
    } else {
        Eight(digits, 0, out, bad);
        Eight(digits, count - 8, out, bad);
    }
}

// hexpairs::ConvertSse2, inline.
TAVREL_SSE2_INLINE bool Convert(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    if (count < 8) {
        return ConvertByTable(digits, count, out);
    }
    __m128i bad = _mm_setzero_si128();
    Steps(digits, count, out, bad);
    if (!NoneBad(bad)) {
        return ConvertByTable(digits, count, out);
    }
    return true;
}

}  // namespace sse2
}  // namespace hexpairs

#endif  // TAVREL_SSE2_PAIRS
