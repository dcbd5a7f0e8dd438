// The SSE2 conversion of digit pairs. Sixteen characters are valued at once,
// as if all were digits, and checked for being digits on the side; the values
// of each pair are then joined in a 16-bit lane and the lanes packed into
// bytes. A record with any non-digit is converted again by the table, which
// gives such pairs 0xFF.
#include "srecord/hex_pairs_fast.h"

#if TAVREL_SSE2_PAIRS

#include <emmintrin.h>

// GCC and Clang build these functions for SSE2 whatever the target's
// baseline; Visual C++ takes the intrinsics as they are.
#if defined(__GNUC__) || defined(__clang__)
#define TAVREL_SSE2 __attribute__((target("sse2")))
#else
#define TAVREL_SSE2
#endif

namespace hexpairs {
namespace {

// The eight pairs of 16 characters, pair k in the low byte of 16-bit lane k,
// right where all 16 are digits. Adds to `bad` a non-zero byte for each
// character that is no digit.
TAVREL_SSE2 inline __m128i EightPairs(const char* digits, __m128i& bad) noexcept {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    // '0' to '9' become 0 to 9, and every other byte something above 9 (all
    // arithmetic is unsigned and wraps).
    const __m128i decimal = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    // Setting bit 5 folds 'A' to 'F' onto 'a' to 'f' and no other byte onto
    // them; those become 10 to 15, and every other byte something else.
    const __m128i letter =
        _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a' - 10));
    // A digit is a decimal up to 9 or a letter from 10 to 15: what lies above
    // those ranges is left after the saturating subtractions.
    const __m128i overDecimal = _mm_subs_epu8(decimal, _mm_set1_epi8(9));
    const __m128i overLetter =
        _mm_subs_epu8(_mm_sub_epi8(letter, _mm_set1_epi8(10)), _mm_set1_epi8(5));
    bad = _mm_or_si128(bad, _mm_min_epu8(overDecimal, overLetter));
    // For a digit, the smaller of the two is its value.
    const __m128i value = _mm_min_epu8(decimal, letter);
    // Lane k: the first digit of pair k in its low byte, the second in its high byte.
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8));
    return _mm_and_si128(joined, _mm_set1_epi16(0x00FF));
}

// Pairs `at` to `at` + 15.
TAVREL_SSE2 inline void Sixteen(const char* digits, std::size_t at, std::uint8_t* out,
                                __m128i& bad) noexcept {
    const __m128i low = EightPairs(digits + 2 * at, bad);
    const __m128i high = EightPairs(digits + 2 * at + 16, bad);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(low, high));
}

// Pairs `at` to `at` + 7.
TAVREL_SSE2 inline void Eight(const char* digits, std::size_t at, std::uint8_t* out,
                              __m128i& bad) noexcept {
    const __m128i lanes = EightPairs(digits + 2 * at, bad);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(lanes, lanes));
}

}  // namespace

TAVREL_SSE2 bool ConvertSse2(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    if (count < 8) {
        return ConvertByTable(digits, count, out);
    }
    // A count that is no multiple of the step ends with one more step that
    // ends at the last pair, converting some pairs a second time.
    __m128i bad = _mm_setzero_si128();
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
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) {
        return ConvertByTable(digits, count, out);
    }
    return true;
}

}  // namespace hexpairs

#endif  // TAVREL_SSE2_PAIRS
