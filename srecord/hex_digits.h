// Lookup table of hexadecimal digit values, shared by the pair conversions.
#pragma once

#include <array>
#include <cstdint>

namespace hexdigits {

// Value of a digit character, or kNonDigit.
inline constexpr std::uint8_t kNonDigit = 0x10;

constexpr std::array<std::uint8_t, 256> MakeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& value : table) {
        value = kNonDigit;
    }
    for (int c = '0'; c <= '9'; ++c) {
        table[c] = static_cast<std::uint8_t>(c - '0');
    }
    for (int c = 'a'; c <= 'f'; ++c) {
        table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
        table[c - 'a' + 'A'] = static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return table;
}

inline constexpr std::array<std::uint8_t, 256> kValue = MakeTable();

inline std::uint8_t Value(char c) noexcept {
    return kValue[static_cast<unsigned char>(c)];
}

// Both characters read unconditionally; for callers that know both lie within
// the line.
inline std::uint8_t PairWithin(const char* pair) noexcept {
    const unsigned high = Value(pair[0]);
    const unsigned low = Value(pair[1]);
    return ((high | low) & kNonDigit) != 0 ? std::uint8_t{0xFF}
                                           : static_cast<std::uint8_t>((high << 4) | low);
}

}  // namespace hexdigits
