// The fields of one line as the standard lays them out, for a checker.
#include <algorithm>
#include <cstring>

#include "srecord/hex_digits.h"
#include "srecord/hex_pairs_fast.h"
#include "srecord/record_type.h"
#include "srecord/srecord.h"

namespace {

bool IsDigit(char c) noexcept {
    return hexdigits::Value(c) != hexdigits::kNonDigit;
}

// The sum of `count` bytes at `bytes`, which has room up to the next multiple
// of 8: eight bytes a step, as two sums of four 16-bit lanes.
unsigned SumOfBytes(std::uint8_t* bytes, std::size_t count) noexcept {
    const std::size_t words = (count + 7) / 8;
    std::memset(bytes + count, 0, words * 8 - count);
    constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFu;
    std::uint64_t lanes = 0;  // at most 32 words of at most 2 * 255 a lane
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + 8 * w, 8);
        lanes += (word & kLanes) + ((word >> 8) & kLanes);
    }
    return static_cast<unsigned>((lanes * 0x0001000100010001u) >> 48);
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
    std::uint8_t bytes[256 + 8];
    bool digits = hexpairs::Convert(text + srecordtype::kCountPosition, wholePairs, bytes);
    if (srecordtype::kCountPosition + 2 * wholePairs < bodyEnd) {
        digits = digits && IsDigit(text[bodyEnd - 1]);
    }
    if (length >= checksumAt + 2) {
        fields.checksumDigits = 2;
        fields.checksum = HexPairToByte(text + checksumAt);
        digits = digits && IsDigit(text[checksumAt]) && IsDigit(text[checksumAt + 1]);
        fields.expected = static_cast<std::uint8_t>(~SumOfBytes(bytes, wholePairs) & 0xFF);
    } else if (length == checksumAt + 1) {
        fields.checksumDigits = 1;
        digits = digits && IsDigit(text[checksumAt]);
    }
    fields.allDigits = digits;
}
