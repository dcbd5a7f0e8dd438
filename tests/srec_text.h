// Builds S-record lines, and whole files from blocks, for the tests.
#pragma once

#include <algorithm>
#include <cstddef>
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

// How SRecordFile writes a file.
struct FileLayout {
    int type = 3;                // 1, 2 or 3; 0: the narrowest type for each address
    std::size_t perRecord = 32;  // data bytes a record, at most
    const char* lineEnd = "\n";  // after every line
    bool headerAndEnd = true;    // an S0 header first, the type's end record last
};

// The file of `blocks` (anything with a `start` address and its `bytes`):
// each block's bytes from its start, `perRecord` a record; a block without
// bytes is one record without data.
template <typename Block>
std::string SRecordFile(const std::vector<Block>& blocks, const FileLayout& layout = {}) {
    std::string text;
    if (layout.headerAndEnd) {
        text += std::string("S00600004844521B") + layout.lineEnd;
    }
    for (const Block& block : blocks) {
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(layout.perRecord, block.bytes.size() - at);
            const auto address = static_cast<std::uint32_t>(block.start + at);
            const std::vector<std::uint8_t> data(
                block.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                block.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            text += (layout.type == 0 ? NarrowestSRecord(address, data)
                                      : SRecord(layout.type, address, data)) +
                    layout.lineEnd;
            at += n;
        } while (at < block.bytes.size());
    }
    if (layout.headerAndEnd) {
        text +=
            std::string(layout.type == 1 ? "S9030000FC"
                                         : (layout.type == 2 ? "S804000000FB" : "S70500000000FA")) +
            layout.lineEnd;
    }
    return text;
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
