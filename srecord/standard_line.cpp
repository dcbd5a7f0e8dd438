#include "srecord/standard_line.h"

#include "srecord/hex_digits.h"

namespace {

constexpr unsigned kNotDigits = 0x100;

// The byte of a pair in bits 0 to 7, and kNotDigits when either character is
// no digit.
inline unsigned PairOrFlag(const char* pair) noexcept {
    const unsigned high = hexdigits::Value(pair[0]);
    const unsigned low = hexdigits::Value(pair[1]);
    return (((high << 4) | low) & 0xFFu) | (((high | low) & hexdigits::kNonDigit) << 4);
}

}  // namespace

bool FrameStandardLine(const char* text, std::size_t available, StandardLine& line) noexcept {
    if (available < 4 || text[0] != 'S') {
        return false;
    }
    const unsigned addressBytes = static_cast<unsigned char>(text[1]) - '0' + 1;
    if (addressBytes < 2 || addressBytes > 4) {
        return false;
    }
    const unsigned byteCount = PairOrFlag(text + 2);
    if ((byteCount & kNotDigits) != 0 || byteCount < addressBytes + 1) {
        return false;
    }
    // The checksum ends at length - 1; the line end follows it.
    const std::size_t length = 2 * std::size_t{byteCount} + 4;
    if (length < available && text[length] == '\n') {
        line.taken = length + 1;
    } else if (length + 1 < available && text[length] == '\r' && text[length + 1] == '\n') {
        line.taken = length + 2;
    } else {
        return false;
    }
    unsigned flags = PairOrFlag(text + length - 2);  // the checksum, only tested for digits
    std::uint32_t address = 0;                       // at most four bytes
    for (unsigned k = 0; k < addressBytes; ++k) {
        const unsigned pair = PairOrFlag(text + 4 + 2 * k);
        flags |= pair;
        address = (address << 8) | (pair & 0xFFu);
    }
    if ((flags & kNotDigits) != 0) {
        return false;
    }
    line.address = address;
    line.dataLength = byteCount - addressBytes - 1;
    line.dataText = text + 4 + 2 * addressBytes;
    return true;
}
