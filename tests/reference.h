// A plain reading of the S-record line layout and of the file's grouping into
// blocks, written for clarity and not for speed: the fuzzers compare the
// library with it, and the unit tests take their digits from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reference {

// Value of a hexadecimal digit, or -1 for any other byte.
inline int Digit(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The byte spelt by the two characters at `position` and `position + 1` of a
// line of `length` characters: 0xFF when either is no digit or lies beyond the
// line's end.
inline unsigned Pair(const unsigned char* line, std::size_t length, std::size_t position) {
    if (position + 1 >= length) {
        return 0xFF;
    }
    const int high = Digit(line[position]);
    const int low = Digit(line[position + 1]);
    if (high < 0 || low < 0) {
        return 0xFF;
    }
    return static_cast<unsigned>(high * 16 + low);
}

struct Record {
    bool accepted = false;
    std::uint64_t address = 0;
    std::uint32_t dataLength = 0;
    std::size_t dataPosition = 0;
};

// A data record of type 1, 2 or 3: the type at position 1, the byte count at
// 2, the address from 4, most significant byte first. A line shorter than 6
// characters, of another type, or whose byte count leaves no room for its
// address and checksum is refused.
inline Record Decode(const unsigned char* line, std::size_t length) {
    Record record;
    if (length < 6) {
        return record;
    }
    unsigned addressBytes = 0;
    if (line[1] == '1') {
        addressBytes = 2;
    } else if (line[1] == '2') {
        addressBytes = 3;
    } else if (line[1] == '3') {
        addressBytes = 4;
    } else {
        return record;
    }
    const unsigned count = Pair(line, length, 2);
    if (count < addressBytes + 1) {
        return record;
    }
    for (unsigned k = 0; k < addressBytes; ++k) {
        record.address = record.address * 256 + Pair(line, length, 4 + 2 * k);
    }
    record.accepted = true;
    record.dataLength = count - addressBytes - 1;
    record.dataPosition = 4 + 2 * addressBytes;
    return record;
}

struct Block {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;
};

struct Parse {
    std::int32_t result = 0;  // the number of blocks, or -600 past one of the limits
    std::vector<Block> blocks;
};

// The blocks of a whole file. A UTF-8 byte order mark at the very start is
// skipped. Lines end at an LF, a CR-LF or a CR alone; a line of more than 1023
// characters is skipped; a line ends at its first NUL. A record joins the
// current block when it starts right after the previous record's last byte and
// that record held data. Reading stops (-600) at the record that would open
// block `maxBlocks` + 1 or carry the bytes of all blocks past `maxAllBytes`;
// the blocks before it stay.
inline Parse Extract(const unsigned char* text, std::size_t size, std::size_t maxBlocks = 1024,
                     std::uint64_t maxAllBytes = 0x7FFFFFFF) {
    Parse parse;
    std::uint64_t allBytes = 0;
    std::uint64_t prevAddress = 0;
    std::uint32_t prevLength = 0;
    std::size_t begin = 0;
    if (size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        begin = 3;
    }
    while (begin < size) {
        const unsigned char* line = text + begin;
        std::size_t length = 0;
        while (begin + length < size && line[length] != '\n' && line[length] != '\r') {
            ++length;
        }
        const std::size_t lineEnd = begin + length;  // its CR or LF, or the end of the text
        begin = lineEnd + 1;
        if (lineEnd + 1 < size && text[lineEnd] == '\r' && text[lineEnd + 1] == '\n') {
            ++begin;
        }
        if (length > 1023) {
            continue;
        }
        if (const void* nul = std::memchr(line, '\0', length)) {
            length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - line);
        }
        const Record record = Decode(line, length);
        if (!record.accepted) {
            continue;
        }
        if (allBytes + record.dataLength > maxAllBytes) {
            parse.result = -600;
            return parse;
        }
        if (record.address != prevAddress + prevLength || prevLength == 0) {
            if (parse.blocks.size() == maxBlocks) {
                parse.result = -600;
                return parse;
            }
            parse.blocks.push_back(Block{record.address, {}});
        }
        for (std::uint32_t i = 0; i < record.dataLength; ++i) {
            parse.blocks.back().bytes.push_back(
                static_cast<std::uint8_t>(Pair(line, length, record.dataPosition + 2 * i)));
        }
        allBytes += record.dataLength;
        prevAddress = record.address;
        prevLength = record.dataLength;
    }
    parse.result = static_cast<std::int32_t>(parse.blocks.size());
    return parse;
}

}  // namespace reference
