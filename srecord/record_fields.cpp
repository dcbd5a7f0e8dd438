// The fields of one line as the standard lays them out, for a checker.
#include <algorithm>

#include "srecord/hex_digits.h"
#include "srecord/hex_pairs_fast.h"
#include "srecord/record_type.h"
#include "srecord/srecord.h"

namespace {

bool IsDigit(char c) noexcept {
    return hexdigits::Value(c) != hexdigits::kNonDigit;
}

}  // namespace

void DescribeRecord(const char* text, std::size_t length, RecordFields& fields) noexcept {
    fields = RecordFields{};
    fields.type = length >= 2 ? text[1] : '\0';
    fields.fieldBytes = srecordtype::FieldBytes(fields.type);
    fields.allDigits = true;
    if (length < srecordtype::kAddressPosition) {
        fields.allDigits = length <= srecordtype::kCountPosition || IsDigit(text[2]);
        return;
    }
    fields.countWhole = true;
    const unsigned byteCount = HexPairToByte(text + srecordtype::kCountPosition);
    fields.byteCount = byteCount;
    fields.dataLength = byteCount > fields.fieldBytes ? byteCount - fields.fieldBytes - 1 : 0;

    // The count, field and data pairs, as far as the line holds them.
    const std::size_t checksumAt = srecordtype::ChecksumPosition(byteCount);
    const std::size_t bodyEnd = std::min(length, checksumAt);
    const std::size_t wholePairs = (bodyEnd - srecordtype::kCountPosition) / 2;
    std::uint8_t bytes[256];
    bool digits = hexpairs::Convert(text + srecordtype::kCountPosition, wholePairs, bytes);
    if (srecordtype::kCountPosition + 2 * wholePairs < bodyEnd) {
        digits = digits && IsDigit(text[bodyEnd - 1]);
    }
    if (length >= checksumAt + 2) {
        fields.checksumDigits = 2;
        fields.checksum = HexPairToByte(text + checksumAt);
        digits = digits && IsDigit(text[checksumAt]) && IsDigit(text[checksumAt + 1]);
        unsigned sum = 0;
        for (std::size_t k = 0; k < wholePairs; ++k) {
            sum += bytes[k];
        }
        fields.expected = static_cast<std::uint8_t>(~sum & 0xFF);
    } else if (length == checksumAt + 1) {
        fields.checksumDigits = 1;
        digits = digits && IsDigit(text[checksumAt]);
    }
    fields.allDigits = digits;
}
