// Process-wide result of the last parse, shared by the parse entry, the S19
// block extractor and the block queries. Zero when the library is loaded.
#pragma once

#include <cstdint>

enum class FileType : std::int32_t {
    None = 0,  // nothing accepted since load, or the last extension was refused
    S19 = 1,
    Hex = 2,
};

// One block of contiguous data.
struct BlockInfo {
    std::uint64_t startAddress;  // address of the block's first byte
    std::uint32_t byteCount;     // data bytes carried by the block's records
};

// Result codes. Counts, lengths and addresses are returned as they are; a
// negative result is one of these.
namespace result {
inline constexpr std::int32_t kNotReadable = -100;       // parse: the read test fails
inline constexpr std::int32_t kNoExtension = -200;       // parse: no "." in the path
inline constexpr std::int32_t kRefusedExtension = -300;  // parse: neither .s19 nor .hex
inline constexpr std::int32_t kCannotRead = -400;        // parse: cannot be opened or read
inline constexpr std::int32_t kBlockFileFailed = -500;   // parse: a block file lost bytes
inline constexpr std::int32_t kTooManyBlocks = -600;     // parse: stopped at block 1025
inline constexpr std::int32_t kInternalError = -700;     // parse: e.g. out of memory
inline constexpr std::int32_t kHexFile = -100;           // query: last file was .hex
inline constexpr std::int32_t kNoS19Data = -1;           // query: no S19 data, or bad index
}  // namespace result

inline constexpr std::int32_t kMaxBlocks = 1024;

extern FileType fileType;
extern std::int32_t blockNum;
extern std::int32_t blockCount;
extern BlockInfo blockTable[kMaxBlocks];
