// One side of flashblocks diff: its parse and its block bytes as the parse
// handed them on (a BlockStore, as --check keeps them), read back by block and
// offset; and the
// side as a flash holds it after it is written whole in file order: the
// stretches of addresses whose byte comes from one block, the one given last.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/block_store.h"
#include "tools/common/cover.h"
#include "tools/report/report.h"

namespace tool {

struct Side {
    Report report;
    RunFacts facts;
    BlockStore store;
};

// The bytes compared or read at a time.
inline constexpr std::size_t kChunk = std::size_t{1} << 16;

// Addresses [start, end) whose byte comes from `block`, the last block of the
// file that gives them.
struct Segment {
    std::uint64_t start;
    std::uint64_t end;
    std::int32_t block;
};

// The address ranges of the blocks of `r`, in file order (for SweepCover).
std::vector<AddressRange> BlockRanges(const Report& r);

// A side's segments in address order, disjoint, neighbours of one block joined.
std::vector<Segment> Segments(const Report& r);

// Whether `count` bytes of block `bx` of `x` from `atX` are those of block
// `by` of `y` from `atY`, in `same`; false when a scratch file cannot be read.
bool SameBytes(Side& x, std::int32_t bx, std::uint64_t atX, Side& y, std::int32_t by,
               std::uint64_t atY, std::uint64_t count, bool& same);

// The CRC-32 of block `block`'s bytes, read back, in `crc`; false when the
// scratch file cannot be read.
bool BlockCrc32(Side& s, std::int32_t block, std::uint32_t& crc);

// Whether every byte of block `block` of `b` is the byte that `a`'s segments
// give at its address (a missing address is another byte), in `holds`.
bool HeldBy(Side& a, const std::vector<Segment>& segments, Side& b, std::int32_t block,
            bool& holds);

}  // namespace tool
