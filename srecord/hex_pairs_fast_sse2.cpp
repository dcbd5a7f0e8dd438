// hexpairs::ConvertSse2, out of line, for the dispatch and the tests.
#include "srecord/hex_pairs_sse2.h"

#if TAVREL_SSE2_PAIRS

namespace hexpairs {

TAVREL_SSE2 bool ConvertSse2(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    return sse2::Convert(digits, count, out);
}

}  // namespace hexpairs

#endif  // TAVREL_SSE2_PAIRS
