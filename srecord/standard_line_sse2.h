// FrameStandardLine with the header read in one SSE2 step: the record mark,
// the type, the byte count and the address lie within the first 16
// characters of a line, which are valued and checked for digits at once.
#pragma once

#include "srecord/hex_pairs_sse2.h"
#include "srecord/standard_line.h"

#if TAVREL_SSE2_PAIRS

namespace standardline {

inline std::uint32_t SwapBytes(std::uint32_t value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap32(value);
#else
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
#endif
}

// FrameStandardLine, for at least 16 `available` characters.
TAVREL_SSE2_INLINE bool FrameSse2(const char* text, std::size_t available,
                                  StandardLine& line) noexcept {
    const unsigned addressBytes = srecordtype::AddressBytes(text[1]);
    if (text[0] != 'S' || addressBytes == 0) {
        return false;
    }
    __m128i bad = _mm_setzero_si128();
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i value = hexpairs::sse2::DigitValues(c, bad);
    // Characters 2 to 3 + 2 * addressBytes: the byte count and the address.
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())));
    const unsigned wanted = ((1u << (4 + 2 * addressBytes)) - 1) & ~3u;
    if ((digits & wanted) != wanted) {
        return false;
    }
    // Byte k of `pairs` is the pair at character 2k: the type, the count, then
    // the address, most significant byte first.
    const __m128i pairs = hexpairs::sse2::JoinPairs(value);
    const __m128i bytes = _mm_packus_epi16(pairs, pairs);
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    const unsigned byteCount = (low >> 8) & 0xFF;
    const std::uint32_t address = SwapBytes((low >> 16) | (high << 16)) >> (8 * (4 - addressBytes));
    return FrameRest(text, available, addressBytes, byteCount, address, line);
}

}  // namespace standardline

#endif  // TAVREL_SSE2_PAIRS

// The framing the extractor takes: the SSE2 one where the processor has SSE2
// and 16 characters are there, FrameStandardLine otherwise. Gives what
// FrameStandardLine gives.
TAVREL_ALWAYS_INLINE bool FrameStandardLineFast(const char* text, std::size_t available, bool sse2,
                                                StandardLine& line) noexcept {
#if TAVREL_SSE2_PAIRS
    if (sse2 && available >= 16) {
        return standardline::FrameSse2(text, available, line);
    }
#else
    (void)sse2;
#endif
    return FrameStandardLine(text, available, line);
}
