// CRC-32 as zlib computes it, bit by bit: the tests' own reading of the
// hashes the tool prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Eight lower-case hexadecimal digits, as --hash crc32 prints them.
inline std::string Crc32Hex(const std::vector<std::uint8_t>& bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(Crc32(bytes)));
    return text;
}
