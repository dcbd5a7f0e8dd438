// The extractor's shaped loop: the lines of a run that share the shape of the
// line before them (LineShape: the record mark, the type and the byte count,
// and an LF or a CR-LF after the checksum) are taken at fixed offsets, the
// number of lines the buffer, the block buffer and the address space hold
// bounded once before the loop. Inline, for TakeRun's loop in
// srecord/extract_s19.cpp; what it promises, and the tests that hold it: the
// fast path's contract, level 4, at the top of that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "srecord/hex_pairs_avx2.h"
#include "srecord/hex_pairs_sse2.h"
#include "srecord/record_type.h"
#include "srecord/standard_line_sse2.h"

#if TAVREL_SSE2_PAIRS

namespace shapedrun {

// Where the loop starts and where it stopped: the next line, where its data
// go and the address it must have to continue the block.
struct Cursor {
    char* text;
    std::uint8_t* out;
    std::uint32_t expected;
};

// Lines of `shape` are taken by the loop: it has a line end the loop knows
// (not a CR alone) and at least 8 data bytes, so that the line is longer than
// the 16 characters of its header's step and its data take the vector steps.
inline bool Takes(const LineShape& shape) noexcept {
    return shape.length != 0 && shape.dataLength >= 8;
}

// How many lines of `shape` the loop may take from `text` on: whole lines
// before `end`, data that fit below `last` (the last place a record may start
// in the block buffer; none when `out` is past it), and addresses that stay
// below 2^32 from `expected` on, so that the loop's 32-bit address never
// wraps.
inline std::size_t LinesFor(const LineShape& shape, const char* text, const char* end,
                            const std::uint8_t* out, const std::uint8_t* last,
                            std::uint64_t expected) noexcept {
    if (out > last || expected > 0xFFFFFFFFu) {
        return 0;
    }
    const std::size_t inText = static_cast<std::size_t>(end - text) / shape.taken;
    const std::size_t inBuffer = static_cast<std::size_t>(last - out) / shape.dataLength + 1;
    const std::size_t inSpace =
        static_cast<std::size_t>((0xFFFFFFFFu - static_cast<std::uint32_t>(expected)) /
                                 shape.dataLength) +
        1;
    const std::size_t most = inText < inBuffer ? inText : inBuffer;
    return most < inSpace ? most : inSpace;
}

// A byte mask over the first 16 characters: 0xFF where `digits`
// (standardline::kHeaderDigits) has a bit.
TAVREL_SSE2_INLINE __m128i DigitMask(unsigned digits) noexcept {
    alignas(16) std::uint8_t mask[16];
    for (unsigned k = 0; k < 16; ++k) {
        mask[k] = (digits >> k & 1) != 0 ? 0xFF : 0;
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

// The SSE2 path's steps: the header's pairs joined as the data's are
// (hexpairs::sse2::JoinPairs), one accumulator of non-digits for the header
// and the data.
struct Sse2Steps {
    struct Header {
        __m128i digits;  // DigitMask of the byte count and the address
        unsigned shift;  // what lies behind the address in 32 bits
    };
    using Bad = __m128i;

    TAVREL_SSE2 static Header HeaderFor(const LineShape& shape) noexcept {
        return Header{DigitMask(shape.headerDigits), 8 * (4 - shape.addressBytes)};
    }

    TAVREL_SSE2 static void Clear(Bad& bad) noexcept { bad = _mm_setzero_si128(); }

    // The address of the line at `text`; adds the header's non-digits to `bad`.
    TAVREL_SSE2 static std::uint32_t Address(const char* text, const Header& header,
                                             Bad& bad) noexcept {
        __m128i notDigits = _mm_setzero_si128();
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const __m128i pairs = hexpairs::sse2::JoinPairs(hexpairs::sse2::DigitValues(c, notDigits));
        bad = _mm_or_si128(bad, _mm_and_si128(notDigits, header.digits));
        // Byte k the pair at character 2k; the address from byte 2 on, first
        // byte first.
        const __m128i bytes = _mm_packus_epi16(pairs, pairs);
        const auto first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 2)));
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_bswap32(first) >> header.shift;
#else
        return _byteswap_ulong(first) >> header.shift;
#endif
    }

    TAVREL_SSE2 static void Data(const char* digits, std::size_t count, std::uint8_t* out,
                                 Bad& bad) noexcept {
        hexpairs::sse2::Steps(digits, count, out, bad);
    }

    TAVREL_SSE2 static bool Clean(const Bad& bad) noexcept {
        return hexpairs::sse2::NoneBad(bad);
    }
};

#if TAVREL_AVX2_PAIRS
// The AVX2 path's steps: the header's pairs joined in one step as the data's
// are (a multiply-add by kVector.pairWeights) and its address bytes gathered in
// order by one shuffle; records of 32 data bytes or more in 32-pair steps,
// shorter ones in the SSE2 steps, all into one accumulator of non-digits.
struct Avx2Steps {
    struct Header {
        __m128i digits;  // DigitMask of the byte count and the address
        __m128i order;   // the address bytes, last first, then zeros
    };
    struct Bad {
        __m256i wide;    // the 32-pair steps'
        __m128i narrow;  // the header's and the SSE2 steps'
    };

    TAVREL_AVX2 static Header HeaderFor(const LineShape& shape) noexcept {
        // Pair k of the header lies in the low byte of 16-bit lane k; the
        // address is pairs 2 to 1 + addressBytes.
        alignas(16) std::uint8_t order[16];
        for (unsigned k = 0; k < 16; ++k) {
            order[k] = k < shape.addressBytes
                           ? static_cast<std::uint8_t>(2 * (1 + shape.addressBytes - k))
                           : std::uint8_t{0x80};
        }
        return Header{DigitMask(shape.headerDigits),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(order))};
    }

    TAVREL_AVX2 static void Clear(Bad& bad) noexcept {
        bad.wide = _mm256_setzero_si256();
        bad.narrow = _mm_setzero_si128();
    }

    TAVREL_AVX2 static std::uint32_t Address(const char* text, const Header& header,
                                             Bad& bad) noexcept {
        // The data steps' constants, in the lower halves of their registers.
        using hexpairs::kVector;
        using hexpairs::avx2::Low;
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const __m128i decimal = _mm_sub_epi8(c, Low(kVector.zeroChar));
        const __m128i letter =
            _mm_sub_epi8(_mm_or_si128(c, Low(kVector.caseBit)), Low(kVector.letterBase));
        const __m128i overDecimal = _mm_subs_epu8(decimal, Low(kVector.nine));
        const __m128i overLetter =
            _mm_subs_epu8(_mm_sub_epi8(letter, Low(kVector.ten)), Low(kVector.five));
        const __m128i notDigits = _mm_min_epu8(overDecimal, overLetter);
        bad.narrow = _mm_or_si128(bad.narrow, _mm_and_si128(notDigits, header.digits));
        const __m128i value = _mm_min_epu8(decimal, letter);
        const __m128i pairs = _mm_maddubs_epi16(value, Low(kVector.pairWeights));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(pairs, header.order)));
    }

    TAVREL_AVX2 static void Data(const char* digits, std::size_t count, std::uint8_t* out,
                                 Bad& bad) noexcept {
        if (count >= 32) {
            hexpairs::avx2::Steps(digits, count, out, bad.wide);
        } else {
            hexpairs::sse2::Steps(digits, count, out, bad.narrow);
        }
    }

    TAVREL_AVX2 static bool Clean(const Bad& bad) noexcept {
        const __m256i all = _mm256_or_si256(bad.wide, _mm256_zextsi128_si256(bad.narrow));
        return _mm256_testz_si256(all, all) != 0;
    }
};
#endif

// Takes at most `lines` lines of `shape` from `at` on, each a line whose
// record continues the block: the same first four characters and line end as
// the shape, digits for the address and the data, the address `at.expected`.
// Stops before the first line that is not, which the caller's general loop
// then takes or leaves. `lines` comes from LinesFor, so every line read lies
// whole before the buffer's end, and its data below `last`.
//
// The checksum's two characters are not read: whatever they hold, the plain
// rules give the line the same address and data. A CR, LF or NUL among them
// ends the line after its data, and what is left before the shape's line end
// is at most one character, a line that the plain rules refuse.
template <typename Steps>
TAVREL_ALWAYS_INLINE void TakeShaped(const LineShape& shape, std::size_t lines,
                                     Cursor& at) noexcept {
    const typename Steps::Header header = Steps::HeaderFor(shape);
    const std::uint32_t start = shape.start;
    const std::size_t length = shape.length;
    const std::size_t taken = shape.taken;
    const std::uint32_t dataLength = shape.dataLength;
    const std::size_t dataAt = srecordtype::DataPosition(shape.addressBytes);
    // The line end as the two characters after the checksum: an LF and
    // whatever follows it, or a CR-LF.
    const bool lf = taken == length + 1;
    const std::uint16_t endMask = lf ? 0x00FF : 0xFFFF;
    const std::uint16_t endWord = lf ? std::uint16_t{'\n'} : std::uint16_t{'\r' | '\n' << 8};
    char* text = at.text;
    std::uint8_t* out = at.out;
    std::uint32_t expected = at.expected;
    for (; lines > 0; --lines) {
        std::uint16_t end = 0;
        std::memcpy(&end, text + length, sizeof end);
        if (standardline::FirstFour(text) != start || (end & endMask) != endWord) {
            break;
        }
        typename Steps::Bad bad;
        Steps::Clear(bad);
        const std::uint32_t address = Steps::Address(text, header, bad);
        if (address != expected) {
            break;
        }
        Steps::Data(text + dataAt, dataLength, out, bad);
        if (!Steps::Clean(bad)) {
            break;
        }
        out += dataLength;
        expected += dataLength;
        text += taken;
    }
    at = Cursor{text, out, expected};
}

}  // namespace shapedrun

#endif  // TAVREL_SSE2_PAIRS
