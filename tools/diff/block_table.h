// diff's block table: for every block of B what became of it against A, and
// the blocks of B to send again. Known from the blocks' bounds, each block's
// CRC-32 (computed as the parse hands its bytes on) and the ranges where B
// has no byte or another byte than A, marked on B's blocks as the comparison
// finds them: no pass over the bytes of its own, and a pairing of
// O(blocks log blocks).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/diff/model.h"
#include "tools/report/report.h"

namespace tool {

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
};

struct BlockTable {
    std::vector<BlockPair> pairs;       // B's blocks in order, then the removed ones of A
    std::vector<std::int32_t> reflash;  // B's moved, changed and new blocks, in order
};

// Marks B's blocks in which the comparison finds a changed range or one only
// in B, as it hands them on (in address order), then passes them to `next`.
class BlockMarks final : public RangeSink {
public:
    BlockMarks(const Report& b, RangeSink& next);
    void Range(RangeKind kind, const DiffRange& range) override;
    // By B's block index: some address has no byte or another byte in A.
    const std::vector<bool>& Differs() const { return differs_; }

private:
    const Report& b_;
    RangeSink& next_;
    std::vector<std::size_t> order_;   // B's blocks with data by start
    std::size_t pending_ = 0;          // the first of order_ not yet active
    std::vector<std::size_t> active_;  // blocks that a later range may meet
    std::vector<bool> differs_;
};

// The table of B's blocks against A's, from their CRC-32s by block index.
BlockTable PairBlocks(const Report& a, const std::vector<std::uint32_t>& crcA, const Report& b,
                      const std::vector<std::uint32_t>& crcB, const std::vector<bool>& differs);

}  // namespace tool
