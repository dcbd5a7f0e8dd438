/*
 * Turns the hex text of a record's data into bytes, with 0xFF for a pair that is not two digits.
 */
#include <cstring>

#include "srecord/hex_digits.h"
#include "srecord/hex_pairs.h"
#include "srecord/srecord.h"

std::uint8_t HexPairToByte(const char* pair) noexcept {
    const unsigned high = hexdigits::Value(pair[0]);
    // Returning here leaves pair[1] unread when the first character already fails, as a
    // terminating NUL does.
    if (high == hexdigits::kNonDigit) {
        return 0xFF;
    }
    const unsigned low = hexdigits::Value(pair[1]);
    if (low == hexdigits::kNonDigit) {
        return 0xFF;
    }
    return static_cast<std::uint8_t>((high << 4) | low);
}

void ConvertRecordData(const char* line, std::size_t length, const SRecordLine& record,
                       std::uint8_t* out) noexcept {
    const auto offset = static_cast<std::size_t>(record.dataText - line);
    // Zero when the data starts at or past the line's end, where the unsigned subtraction would
    // wrap. With length 13 and offset 8, 5 characters hold 2 whole pairs.
    const std::size_t available = length > offset ? length - offset : 0;
    std::size_t whole = available / 2;
    if (whole > record.dataLength) {
        whole = record.dataLength;
    }
    hexpairs::Convert(line + offset, whole, out);
    // A pair cut by the line's end, and every pair beyond it, reads as non-digits.
    if (whole < record.dataLength) {
        std::memset(out + whole, 0xFF, record.dataLength - whole);
    }
}
