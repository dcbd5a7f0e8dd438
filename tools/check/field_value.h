// A record's count or address field as the library reads pairs, for the
// tool's observers (findings and summary).
#pragma once

#include <cstddef>
#include <cstdint>

#include "srecord/srecord.h"

namespace tool {

// The value of `pairs` pairs from `from`, most significant first; false when
// the line does not hold them whole.
inline bool FieldValue(const LineSeen& seen, std::size_t from, unsigned pairs,
                       std::uint64_t& value) {
    value = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        if (from + 2 * k + 1 >= seen.decodedLength) {
            return false;
        }
        value = value * 256 + HexPairToByte(seen.text + from + 2 * k);
    }
    return true;
}

}  // namespace tool
