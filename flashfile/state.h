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

// The most blocks one parse enters: the size of blockTable. The fuzz build
// makes it small (TAVREL_MAX_BLOCKS), so that its inputs reach it with few
// block files.
#if defined(TAVREL_MAX_BLOCKS)
inline constexpr std::int32_t kMaxBlocks = TAVREL_MAX_BLOCKS;
#else
inline constexpr std::int32_t kMaxBlocks = 1024;
#endif

extern FileType fileType;
// Two names for one number, kept apart because each has one writer: the
// extractor counts the entries it makes into blockCount (through the block
// list it is handed), and the parse entry alone stores its result in
// blockNum, set from blockCount after every ".s19" parse whatever the
// outcome. So they are equal whenever an entry point returns; GetBlockNum
// and a ".hex" parse answer blockNum, the other queries read blockCount.
extern std::int32_t blockNum;
extern std::int32_t blockCount;
extern BlockInfo blockTable[kMaxBlocks];
