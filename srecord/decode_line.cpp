// The line decoder and the conversion of a decoded record's data.
#include <cstring>

#include "srecord/hex_pairs_fast.h"
#include "srecord/record_type.h"
#include "srecord/srecord.h"

namespace {

// The pair at `position`, or 0xFF when it begins at or beyond the line's end.
std::uint8_t PairAt(const char* line, std::size_t length, std::size_t position) noexcept {
    return position < length ? HexPairToByte(line + position) : std::uint8_t{0xFF};
}

}  // namespace

std::int32_t DecodeSRecordLine(const char* line, std::size_t length, SRecordLine& record) noexcept {
    if (length < 6) {
        return -1;
    }
    const std::uint32_t addressBytes = srecordtype::AddressBytes(line[1]);
    if (addressBytes == 0) {
        return -1;
    }
    const std::uint32_t byteCount = HexPairToByte(line + 2);
    // No room for the checksum byte: there is no usable number of data bytes.
    if (byteCount < addressBytes + 1) {
        return -1;
    }
    std::uint64_t address = 0;
    for (std::uint32_t k = 0; k < addressBytes; ++k) {
        address = address * 256 + PairAt(line, length, srecordtype::kAddressPosition + 2 * k);
    }
    record.address = address;
    record.dataLength = byteCount - addressBytes - 1;
    record.dataText = line + srecordtype::DataPosition(addressBytes);
    return 0;
}

std::int32_t DecodeSRecordLine(const char* line, SRecordLine& record) noexcept {
    return DecodeSRecordLine(line, std::strlen(line), record);
}

void ConvertRecordData(const char* line, std::size_t length, const SRecordLine& record,
                       std::uint8_t* out) noexcept {
    const auto offset = static_cast<std::size_t>(record.dataText - line);
    const std::size_t available = length > offset ? length - offset : 0;
    std::size_t whole = available / 2;
    if (whole > record.dataLength) {
        whole = record.dataLength;
    }
    // Pairs within the line by the fast path, which gives each what
    // HexPairToByte gives it.
    hexpairs::Convert(line + offset, whole, out);
    // A pair cut by the line's end, and every pair beyond it, reads as non-digits.
    if (whole < record.dataLength) {
        std::memset(out + whole, 0xFF, record.dataLength - whole);
    }
}
