// What the record type at position 1 of a line says about its layout.
#pragma once

namespace srecordtype {

// The width of the address field of a data record of type `type` ('1', '2'
// or '3'): 2, 3 or 4 bytes; 0 for every other character, which is no data
// record.
inline unsigned AddressBytes(char type) noexcept {
    const unsigned digit = static_cast<unsigned char>(type) - unsigned{'0'};
    return digit >= 1 && digit <= 3 ? digit + 1 : 0;
}

// Where the address field starts and where the data start, for `addressBytes`.
inline constexpr unsigned kAddressPosition = 4;
inline constexpr unsigned DataPosition(unsigned addressBytes) noexcept {
    return kAddressPosition + 2 * addressBytes;
}

}  // namespace srecordtype
