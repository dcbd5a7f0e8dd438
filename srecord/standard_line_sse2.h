// FrameStandardLine with the header read in one SSE2 step: the record mark,
// the type, the byte count and the address lie within the first 16
// characters of a line, which are valued and checked for digits at once.
#pragma once

#include <cstring>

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

// The byte count and the address in `bytes`, where byte k is the pair at
// character 2k: the type, the count, then the address, most significant byte
// first.
struct Header {
    unsigned byteCount;
    std::uint32_t address;
};

TAVREL_SSE2_INLINE Header HeaderOf(__m128i bytes, unsigned addressBytes) noexcept {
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
    return Header{byteCount, address};
}

// The first 16 characters at `text` valued as pairs; false unless those of
// `wanted` (kHeaderDigits: the byte count and the address) are digits.
TAVREL_SSE2_INLINE bool HeaderBytes(const char* text, unsigned wanted, __m128i& bytes) noexcept {
    __m128i bad = _mm_setzero_si128();
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i value = hexpairs::sse2::DigitValues(c, bad);
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())));
    if ((digits & wanted) != wanted) {
        return false;
    }
    const __m128i pairs = hexpairs::sse2::JoinPairs(value);
    bytes = _mm_packus_epi16(pairs, pairs);
    return true;
}

// FrameStandardLine, for at least 16 `available` characters.
TAVREL_SSE2_INLINE bool FrameSse2(const char* text, std::size_t available,
                                  StandardLine& line) noexcept {
    const unsigned addressBytes = srecordtype::AddressBytes(text[1]);
    if (text[0] != 'S' || addressBytes == 0) {
        return false;
    }
    __m128i bytes;
    if (!HeaderBytes(text, kHeaderDigits[addressBytes], bytes)) {
        return false;
    }
    const Header header = HeaderOf(bytes, addressBytes);
    return FrameRest(text, available, addressBytes, header.byteCount, header.address, line);
}

}  // namespace standardline

#endif  // TAVREL_SSE2_PAIRS

// What a framed line shares with the lines after it that a writer wrote alike:
// its first four characters (the record mark, the type and the byte count), and
// so its length, and its line end. Lines of one shape are framed without
// reading their type and count again.
struct LineShape {
    std::uint32_t start = 0;  // the first four characters, as they lie in memory
    std::size_t length = 0;   // up to the end of the checksum; 0: no shape
    std::size_t taken = 0;    // with the line end: length + 1 for an LF, + 2 for a CR-LF
    unsigned addressBytes = 0;
    unsigned headerDigits = 0;  // standardline::kHeaderDigits for addressBytes
    std::uint32_t dataLength = 0;
};

namespace standardline {

inline std::uint32_t FirstFour(const char* text) noexcept {
    std::uint32_t four = 0;
    std::memcpy(&four, text, sizeof four);
    return four;
}

}  // namespace standardline

// The shape of `line`, framed at `text`; one that frames nothing where its line
// ends in a CR alone.
inline LineShape ShapeOf(const char* text, const StandardLine& line) noexcept {
    LineShape shape;
    const std::size_t length =
        static_cast<std::size_t>(line.dataText - text) + 2 * std::size_t{line.dataLength} + 2;
    if (line.taken == length + 1 && text[length] != '\n') {
        return shape;
    }
    shape.start = standardline::FirstFour(text);
    shape.length = length;
    shape.taken = line.taken;
    shape.addressBytes = srecordtype::AddressBytes(text[1]);
#if TAVREL_SSE2_PAIRS
    shape.headerDigits = standardline::kHeaderDigits[shape.addressBytes];
#endif
    shape.dataLength = line.dataLength;
    return shape;
}

// Frames the line at `text` as FrameStandardLine does when it has `shape`: the
// same first four characters and the same line end. Returns false for any
// other line, which FrameStandardLine may still frame, and where SSE2 is not
// there.
TAVREL_ALWAYS_INLINE bool FrameLike(const char* text, std::size_t available, bool sse2,
                                    const LineShape& shape, StandardLine& line) noexcept {
#if TAVREL_SSE2_PAIRS
    // 16 characters for the header's step lie within any line of a shape with
    // a line end after them; shorter ones take FrameStandardLine.
    if (!sse2 || shape.length < 16 || shape.taken > available ||
        standardline::FirstFour(text) != shape.start) {
        return false;
    }
    const std::size_t length = shape.length;
    if (shape.taken == length + 1 ? text[length] != '\n'
                                  : text[length] != '\r' || text[length + 1] != '\n') {
        return false;
    }
    unsigned seen = 0;
    hexdigits::PairValue(text + length - 2, seen);  // the checksum, only tested for digits
    __m128i bytes;
    if (!standardline::HeaderBytes(text, shape.headerDigits, bytes) ||
        !hexdigits::AllDigits(seen)) {
        return false;
    }
    line.address = standardline::HeaderOf(bytes, shape.addressBytes).address;
    line.dataText = text + srecordtype::DataPosition(shape.addressBytes);
    line.dataLength = shape.dataLength;
    line.taken = shape.taken;
    return true;
#else
    (void)text;
    (void)available;
    (void)sse2;
    (void)shape;
    (void)line;
    return false;
#endif
}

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
