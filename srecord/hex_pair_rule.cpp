// One digit pair by the plain rule, the reference that every faster
// conversion is held to.
#include "srecord/hex_digits.h"
#include "srecord/srecord.h"

std::uint8_t HexPairToByte(const char* pair) noexcept {
    const unsigned high = hexdigits::Value(pair[0]);
    if (high == hexdigits::kNonDigit) {
        return 0xFF;
    }
    const unsigned low = hexdigits::Value(pair[1]);
    if (low == hexdigits::kNonDigit) {
        return 0xFF;
    }
    return static_cast<std::uint8_t>((high << 4) | low);
}
