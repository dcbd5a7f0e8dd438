// The process-wide result of the last parse, shared by the parse entry and
// the block queries. Zero when the library is loaded. The parse entry alone
// writes it (the extractor through the block list it is handed); the queries
// only read it.
#pragma once

#include <cstdint>

#include "srecord/srecord.h"

enum class FileType : std::int32_t {
    None = 0,  // nothing accepted since load, or the last extension was refused
    S19 = 1,
    Hex = 2,
};

// The most blocks one parse enters: the size of blockTable.
inline constexpr std::int32_t kMaxBlocks = 1024;

extern FileType fileType;
extern std::int32_t blockNum;
extern std::int32_t blockCount;
extern BlockInfo blockTable[kMaxBlocks];
