// The extractor's fast path: a data record written exactly as the standard
// writes it is taken without searching for its line end. Inline, so that the
// extractor's loop holds the framing and the conversion in one piece. What
// every framing promises, and the tests that hold it: the fast path's
// contract, level 2, at the top of srecord/extract_s19.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "srecord/hex_digits.h"
#include "srecord/hex_pairs_fast.h"
#include "srecord/record_type.h"

struct StandardLine {
    std::uint64_t address;     // as DecodeSRecordLine gives it
    std::uint32_t dataLength;  // as DecodeSRecordLine gives it
    const char* dataText;      // the 2 * dataLength data digits, not yet checked
    std::size_t taken;         // characters up to and including the line end
};

namespace standardline {

// The rest of the framing once the header is read: `byteCount` and `address`
// were taken from digits. Tests the line end after the checksum, and the
// checksum for digits.
TAVREL_ALWAYS_INLINE bool FrameRest(const char* text, std::size_t available, unsigned addressBytes,
                                    unsigned byteCount, std::uint32_t address,
                                    StandardLine& line) noexcept {
    if (byteCount < addressBytes + 1) {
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
    unsigned seen = 0;
    hexdigits::PairValue(text + length - 2, seen);  // the checksum, only tested for digits
    if (!hexdigits::AllDigits(seen)) {
        return false;
    }
    line.address = address;
    line.dataLength = byteCount - addressBytes - 1;
    line.dataText = text + srecordtype::DataPosition(addressBytes);
    return true;
}

}  // namespace standardline

// Frames the line at the start of `text`, of which `available` characters are
// there, when it has the shape of a standard data record: the letter S, the
// type 1, 2 or 3, digits for the byte count, the address and the checksum, and
// a line end (LF, CR-LF or a CR alone) right after the checksum, all within
// `available`, the character after a CR included. Returns false for any other
// text, which the plain rules then read. A framed line is a standard record
// when its data digits are digits too, as hexpairs::Convert tells.
// Reference for the other framings (the contract's level 2).
TAVREL_ALWAYS_INLINE bool FrameStandardLine(const char* text, std::size_t available,
                                            StandardLine& line) noexcept {
    if (available < 4 || text[0] != 'S') {
        return false;
    }
    const unsigned addressBytes = srecordtype::AddressBytes(text[1]);
    if (addressBytes == 0) {
        return false;
    }
    unsigned seen = 0;
    const unsigned byteCount = hexdigits::PairValue(text + 2, seen);
    if (!hexdigits::AllDigits(seen)) {
        return false;
    }
    // The address lies before the checksum, so within `available` once the
    // line end is found; it is read only then.
    if (!standardline::FrameRest(text, available, addressBytes, byteCount, 0, line)) {
        return false;
    }
    std::uint32_t address = 0;  // at most four bytes
    for (unsigned k = 0; k < addressBytes; ++k) {
        address =
            (address << 8) |
            hexdigits::PairValue(text + srecordtype::kAddressPosition + std::size_t{2} * k, seen);
    }
    if (!hexdigits::AllDigits(seen)) {
        return false;
    }
    line.address = address;
    return true;
}
