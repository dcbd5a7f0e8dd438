// What the record type at position 1 of a line says about its layout: which
// types carry data, how wide each type's address field is, and where the
// count, the fields and the checksum sit.
#pragma once

#include <cstddef>

namespace srecordtype {

// The width of the address field of a data record of type `type` ('1', '2'
// or '3'): 2, 3 or 4 bytes; 0 for every other character, which is no data
// record.
inline unsigned AddressBytes(char type) noexcept {
    const unsigned digit = static_cast<unsigned char>(type) - unsigned{'0'};
    return digit >= 1 && digit <= 3 ? digit + 1 : 0;
}

// True for the types whose data the library reads: 1, 2 and 3.
inline bool CarriesData(char type) noexcept {
    return AddressBytes(type) != 0;
}

// The width of the field behind the count, for every type the standard
// defines: the address of S0 (2 bytes, always 0), S1 to S3 and of the
// start address records S7 (4), S8 (3) and S9 (2); the record count of S5
// (2 bytes) and S6 (3). 0 for S4, which is reserved, and for every character
// that is no record type.
inline unsigned FieldBytes(char type) noexcept {
    switch (type) {
        case '0':
        case '1':
        case '5':
        case '9':
            return 2;
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        default:
            return 0;
    }
}

// S5 and S6 give the number of data records before them in their field.
inline bool IsRecordCount(char type) noexcept {
    return type == '5' || type == '6';
}

// S7, S8 and S9 end the file: they give the start address.
inline bool IsTermination(char type) noexcept {
    return type == '7' || type == '8' || type == '9';
}

// The count, the address field and the data, for `addressBytes`.
inline constexpr unsigned kCountPosition = 2;
inline constexpr unsigned kAddressPosition = 4;
inline constexpr unsigned DataPosition(unsigned addressBytes) noexcept {
    return kAddressPosition + 2 * addressBytes;
}

// The checksum follows the `byteCount` - 1 bytes of address and data; a
// standard line ends right after it, at 2 * `byteCount` + 4 characters.
inline constexpr std::size_t ChecksumPosition(unsigned byteCount) noexcept {
    return kCountPosition + 2 * std::size_t{byteCount};
}

}  // namespace srecordtype
