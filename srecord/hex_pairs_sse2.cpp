// The SSE2 conversion of digit pairs. Each character is classified and valued
// by range tests on sixteen lanes at once; then the two values of each pair are
// joined in a 16-bit lane, which is forced to 0xFF when either character is no
// digit, and the lanes are packed into bytes.
#include "srecord/hex_pairs.h"

#if TAVREL_SSE2_PAIRS

#include <emmintrin.h>

#define TAVREL_SSE2 __attribute__((target("sse2")))

namespace hexpairs {
namespace {

// The eight pairs of 16 characters, pair k in the low byte of 16-bit lane k.
// Adds to `bad` the lanes whose pair holds a non-digit.
TAVREL_SSE2 inline __m128i EightPairs(const char* digits, __m128i& bad) noexcept {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    const __m128i zero = _mm_setzero_si128();
    // '0' to '9' become 0 to 9; every other byte lands above 9 (unsigned).
    const __m128i decimal = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i isDecimal = _mm_cmpeq_epi8(_mm_subs_epu8(decimal, _mm_set1_epi8(9)), zero);
    // Setting bit 5 folds 'A' to 'F' onto 'a' to 'f' and no other byte onto
    // them; those become 0 to 5, every other byte lands above 5.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_subs_epu8(letter, _mm_set1_epi8(5)), zero);
    const __m128i value =
        _mm_or_si128(_mm_and_si128(isDecimal, decimal),
                     _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Lane k: the first digit of pair k in its low byte, the second in its high byte.
    const __m128i first = _mm_and_si128(value, _mm_set1_epi16(0x00FF));
    const __m128i second = _mm_srli_epi16(value, 8);
    const __m128i byte = _mm_or_si128(_mm_slli_epi16(first, 4), second);
    const __m128i bothDigits =
        _mm_cmpeq_epi16(_mm_or_si128(isDecimal, isLetter), _mm_set1_epi16(-1));
    bad = _mm_or_si128(bad, _mm_andnot_si128(bothDigits, _mm_set1_epi16(-1)));
    return _mm_or_si128(_mm_and_si128(bothDigits, byte),
                        _mm_andnot_si128(bothDigits, _mm_set1_epi16(0x00FF)));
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
    return _mm_movemask_epi8(bad) == 0;
}

}  // namespace hexpairs

#endif  // TAVREL_SSE2_PAIRS
