// diff's block table: for every block of B what became of it against A, and
// the blocks of B to send again (tools/diff/send_rule.h), each with its
// reason. Known from the blocks' bounds, the pieces of B's addresses the
// comparison found equal to A's or not, and the bytes of both sides read
// back from their scratch files where the pieces do not tell: where an
// address is given more than once, and for a moved block. A CRC-32, read
// back only for a block with a block of A of its length at another start,
// finds the blocks of A that may hold its bytes; the bytes decide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/diff/compare.h"
#include "tools/diff/send_rule.h"

namespace tool {

// Where a block's bytes come from.
enum class BlockVerdict {
    kSame,       // an A block with the same start and the same bytes
    kMoved,      // an A block with the same bytes at another start
    kRegrouped,  // every address holds the same byte in A, in blocks of other bounds
    kChanged,    // some of its addresses have no byte or another byte in A
    kNew,        // none of its addresses has a byte in A
    kRemoved,    // an A block that no block of B covers
};

// "same", "moved", "regrouped", "changed", "new", "removed".
const char* VerdictWord(BlockVerdict verdict);

// One row of the table: `a` and `b` block indexes, -1 for none (`a` for new,
// `b` for removed). A same or moved block names the A block whose bytes it
// carries, a regrouped or changed one the A block it shares most addresses
// with (the first of them on a tie).
struct BlockPair {
    std::int32_t a = -1;
    std::int32_t b = -1;
    BlockVerdict verdict = BlockVerdict::kNew;
    SendReason send = SendReason::kNone;
};

struct BlockTable {
    std::vector<BlockPair> pairs;       // B's blocks in order, then the removed ones of A
    std::vector<std::int32_t> reflash;  // B's blocks to send again, in order
    std::uint64_t sector = 0;           // the erase sector assumed, 0 for none
};

// The table of B's blocks against A's, from CompareData's pieces, with
// erase sectors of `sector` bytes (0 for none): false when a scratch file
// cannot be read back (errno).
bool MakeBlockTable(Side& a, Side& b, const std::vector<Piece>& pieces, std::uint64_t sector,
                    BlockTable& table);

// What to send again, as the text and the page say it: "no block of B" or
// "3 blocks of B: 0 (bytes), 3 (overlap), 4 (sector); erase sectors of 4096
// bytes" (the sectors named where a size is given).
std::string SendAgainText(const BlockTable& table);

}  // namespace tool
