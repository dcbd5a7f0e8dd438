// Builds S-record lines for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A record of type 1, 2 or 3 with a correct byte count and checksum.
inline std::string SRecord(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    const int addressBytes = type + 1;
    const unsigned count = static_cast<unsigned>(addressBytes + data.size() + 1);
    std::string line = "S" + std::to_string(type);
    char pair[3];
    unsigned sum = count;
    std::snprintf(pair, sizeof pair, "%02X", count);
    line += pair;
    for (int k = addressBytes - 1; k >= 0; --k) {
        const unsigned byte = (address >> (8 * k)) & 0xFF;
        sum += byte;
        std::snprintf(pair, sizeof pair, "%02X", byte);
        line += pair;
    }
    for (const std::uint8_t byte : data) {
        sum += byte;
        std::snprintf(pair, sizeof pair, "%02X", byte);
        line += pair;
    }
    std::snprintf(pair, sizeof pair, "%02X", ~sum & 0xFF);
    return line + pair;
}

// The same record in the narrowest type whose address field holds `address`.
inline std::string NarrowestSRecord(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    return SRecord(address <= 0xFFFF ? 1 : (address <= 0xFFFFFF ? 2 : 3), address, data);
}

// `count` bytes counting up from `first`.
inline std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a,
                                        const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
