// Motorola S-record reading: the line decoder, the digit-pair conversion and
// the S19 block extractor.
#pragma once

#include <cstddef>
#include <cstdint>

// One decoded data record (types 1, 2 and 3). Owned by the caller; `dataText`
// points into the caller's line buffer.
struct SRecordLine {
    std::uint64_t address;     // load address, at most 32 significant bits
    std::uint32_t dataLength;  // number of data bytes
    const char* dataText;      // first data digit, position 8, 10 or 12 of the line
};

// Two hexadecimal digit characters to one byte; 0xFF when either is not a
// digit. The second character is not read when the first is not a digit, so a
// pair starting at a string's terminating NUL reads nothing beyond it.
std::uint8_t HexPairToByte(const char* pair) noexcept;

// Decodes one NUL-terminated line without its line end. Returns 0 and fills
// `record` for a data record of type 1, 2 or 3; returns -1 and leaves `record`
// untouched otherwise.
std::int32_t DecodeSRecordLine(const char* line, SRecordLine& record) noexcept;

// The same for a line of `length` characters; `line[length]` must be readable
// and must not be a hexadecimal digit (the extractor puts a NUL there).
std::int32_t DecodeSRecordLine(const char* line, std::size_t length, SRecordLine& record) noexcept;

// Writes the `record.dataLength` data bytes of a decoded line to `out`. Every
// pair that does not lie whole within the line's `length` characters gives
// 0xFF, so nothing past the line is read.
void ConvertRecordData(const char* line, std::size_t length, const SRecordLine& record,
                       std::uint8_t* out) noexcept;

// Splits the S-record file at `filePath` into blocks of contiguous records,
// writing block i to ..\Temp\block<i>.bin and entering it into `blockTable`.
// Returns the number of blocks (the new `blockCount`), or -400 when the file
// cannot be opened or read, -600 when it holds more than 1024 blocks, -500
// when a block file could not be created, written or closed.
std::int32_t ExtractS19Blocks(const char* filePath);
