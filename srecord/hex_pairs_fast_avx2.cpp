// hexpairs::ConvertAvx2, out of line, for the dispatch and the tests.
#include "srecord/hex_pairs_avx2.h"

#if TAVREL_AVX2_PAIRS

namespace hexpairs {

TAVREL_AVX2 bool ConvertAvx2(const char* digits, std::size_t count, std::uint8_t* out) noexcept {
    return avx2::Convert(digits, count, out);
}

}  // namespace hexpairs

#endif  // TAVREL_AVX2_PAIRS
