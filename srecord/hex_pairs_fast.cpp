#include "srecord/hex_pairs_fast.h"

#include "srecord/hex_digits.h"

namespace hexpairs {

bool ConvertByTable(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    unsigned seen = 0;
    for (std::size_t i = 0; i < count; ++i) {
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

bool Convert(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
#if TAVREL_SSE2_PAIRS
    if (HaveSse2()) {
        return ConvertSse2(digits, count, out);
    }
#endif
    return ConvertByTable(digits, count, out);
}

}  // namespace hexpairs
