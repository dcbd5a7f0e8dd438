#include <cstring>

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
    std::uint32_t addressBytes = 0;
    switch (line[1]) {
        case '1':
            addressBytes = 2;
            break;
        case '2':
            addressBytes = 3;
            break;
        case '3':
            addressBytes = 4;
            break;
        default:
            return -1;
    }
    const std::uint32_t byteCount = HexPairToByte(line + 2);
    // No room for the checksum byte: there is no usable number of data bytes.
    if (byteCount < addressBytes + 1) {
        return -1;
    }
    std::uint64_t address = 0;
    for (std::uint32_t k = 0; k < addressBytes; ++k) {
        address = address * 256 + PairAt(line, length, 4 + 2 * k);
    }
    record.address = address;
    record.dataLength = byteCount - addressBytes - 1;
    record.dataText = line + std::size_t{2} * (addressBytes + 2);
    return 0;
}

std::int32_t DecodeSRecordLine(const char* line, SRecordLine& record) noexcept {
    return DecodeSRecordLine(line, std::strlen(line), record);
}
