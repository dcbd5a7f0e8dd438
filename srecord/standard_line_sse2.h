// FrameStandardLine with the header read in one SSE2 step: the record mark,
// the type, the byte count and the address lie within the first 16
// characters of a line, which are valued and checked for digits at once.
#pragma once

#include "srecord/hex_pairs_sse2.h"
#include "srecord/standard_line.h"

#if defined(_MSC_VER)
#include <stdlib.h>  // _byteswap_ulong, _byteswap_uint64
#endif

#if TAVREL_SSE2_PAIRS

namespace standardline {

// The characters that must be digits, as bits of a mask over the first 16, for
// each `addressBytes`: the byte count and the address, characters 2 to
// 3 + 2 * addressBytes.
inline constexpr unsigned kHeaderDigits[5] = {0, 0, 0x00FC, 0x03FC, 0x0FFC};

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
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())));
    const unsigned wanted = kHeaderDigits[addressBytes];
    if ((digits & wanted) != wanted) {
        return false;
    }
    // Byte k of `bytes` is the pair at character 2k: the type, the count, then
    // the address, most significant byte first.
    const __m128i pairs = hexpairs::sse2::JoinPairs(value);
    const __m128i bytes = _mm_packus_epi16(pairs, pairs);
#if defined(__x86_64__) || defined(_M_X64)
    const auto header = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
    const unsigned byteCount = static_cast<unsigned>(header >> 8) & 0xFF;
    // The type and the count shifted out at the top, what follows the address
    // at the bottom.
#if defined(__GNUC__) || defined(__clang__)
    const std::uint64_t inOrder = __builtin_bswap64(header);
#else
    const std::uint64_t inOrder = _byteswap_uint64(header);
#endif
    const auto address = static_cast<std::uint32_t>((inOrder << 16) >> (64 - 8 * addressBytes));
#else
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    const unsigned byteCount = (low >> 8) & 0xFF;
    const std::uint32_t first = (low >> 16) | (high << 16);  // the address bytes, first lowest
#if defined(__GNUC__) || defined(__clang__)
    const std::uint32_t inOrder = __builtin_bswap32(first);
#else
    const std::uint32_t inOrder = _byteswap_ulong(first);
#endif
    const std::uint32_t address = inOrder >> (8 * (4 - addressBytes));
#endif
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
