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

// The value of the two digits at `pair`, both read unconditionally (for
// callers that know both lie within the line); adds kNonDigit to `seen` when
// either is no digit, and the value is then of no use.
inline unsigned PairValue(const char* pair, unsigned& seen) noexcept {
    const unsigned high = Value(pair[0]);
    const unsigned low = Value(pair[1]);
    seen |= high | low;
    return (high << 4) | low;
}

inline bool AllDigits(unsigned seen) noexcept {
    return (seen & kNonDigit) == 0;
}

}  // namespace hexdigits
