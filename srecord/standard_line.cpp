#include "srecord/standard_line.h"

#include "srecord/hex_digits.h"
#include "srecord/record_type.h"

namespace {

// The digits of the pairs that make up a line's header and checksum; `seen`
// collects kNonDigit when any character is no digit, and the values are then
// of no use.
struct Pairs {
    unsigned seen = 0;

    unsigned operator()(const char* pair) noexcept { return hexdigits::PairValue(pair, seen); }

    bool AllDigits() const noexcept { return hexdigits::AllDigits(seen); }
};

}  // namespace

bool FrameStandardLine(const char* text, std::size_t available, StandardLine& line) noexcept {
    if (available < 4 || text[0] != 'S') {
        return false;
    }
    const unsigned addressBytes = srecordtype::AddressBytes(text[1]);
    if (addressBytes == 0) {
        return false;
    }
    Pairs pairs;
    const unsigned byteCount = pairs(text + 2);
    if (!pairs.AllDigits() || byteCount < addressBytes + 1) {
        return false;
    }
    // The checksum ends at length - 1; the line end follows it.
    const std::size_t length = 2 * std::size_t{byteCount} + 4;
    // A CR is taken only with the character after it, which tells a CR-LF
    // from a lone CR.
    if (length < available && text[length] == '\n') {
        line.taken = length + 1;
    } else if (length + 1 < available && text[length] == '\r') {
        line.taken = text[length + 1] == '\n' ? length + 2 : length + 1;
    } else {
        return false;
    }
    pairs(text + length - 2);   // the checksum, only tested for digits
    std::uint32_t address = 0;  // at most four bytes
    for (unsigned k = 0; k < addressBytes; ++k) {
        address = (address << 8) | pairs(text + srecordtype::kAddressPosition + std::size_t{2} * k);
    }
    if (!pairs.AllDigits()) {
        return false;
    }
    line.address = address;
    line.dataLength = byteCount - addressBytes - 1;
    line.dataText = text + srecordtype::DataPosition(addressBytes);
    return true;
}
