/*
 * Converts runs of hex digit pairs to bytes, by SSE2 where build and processor have it, otherwise
 * by table.
 */
#include "srecord/hex_pairs.h"

#include "srecord/hex_digits.h"

namespace hexpairs {

bool ConvertByTable(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    unsigned seen = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned high = hexdigits::Value(digits[2 * i]);
        const unsigned low = hexdigits::Value(digits[2 * i + 1]);
        seen |= high | low;
        // Digit values stay below 0x10, so that bit marks a non-digit: "4G" gives 0x04 | 0x10 =
        // 0x14, and its byte becomes 0xFF while later pairs still convert.
        out[i] = ((high | low) & hexdigits::kNonDigit) != 0
                     ? std::uint8_t{0xFF}
                     : static_cast<std::uint8_t>((high << 4) | low);
    }
    return (seen & hexdigits::kNonDigit) == 0;
}

#if TAVREL_SSE2_PAIRS
bool HaveSse2() noexcept {
#if defined(__x86_64__) || defined(__SSE2__)
    return true;
#else
    return __builtin_cpu_supports("sse2");
#endif
}
#endif

bool Convert(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
#if TAVREL_SSE2_PAIRS
    if (HaveSse2()) {
        return ConvertSse2(digits, count, out);
    }
#endif
    return ConvertByTable(digits, count, out);
}

}  // namespace hexpairs
