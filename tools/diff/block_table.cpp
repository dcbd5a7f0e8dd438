#include "tools/diff/block_table.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "tools/common/format.h"

namespace tool {
namespace {

std::uint64_t End(const ReportBlock& block) {
    return block.start + block.bytes;
}

// A side's blocks with data by start, with the greatest end of each prefix:
// which of them meet an address range, without a walk over all of them.
struct ByStart {
    std::vector<std::size_t> order;
    std::vector<std::uint64_t> reach;  // the greatest end of order[0..i]

    explicit ByStart(const Report& r) {
        for (std::size_t i = 0; i < r.blocks.size(); ++i) {
            if (r.blocks[i].bytes > 0) {
                order.push_back(i);
            }
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return r.blocks[x].start < r.blocks[y].start;
        });
        std::uint64_t most = 0;
        for (const std::size_t i : order) {
            most = std::max(most, End(r.blocks[i]));
            reach.push_back(most);
        }
    }

    // Calls `f(index, shared)` for each block that shares addresses with
    // [start, end), `shared` the number of them.
    template <typename F>
    void Meeting(const Report& r, std::uint64_t start, std::uint64_t end, F f) const {
        auto k = static_cast<std::size_t>(std::lower_bound(order.begin(), order.end(), end,
                                                           [&](std::size_t i, std::uint64_t at) {
                                                               return r.blocks[i].start < at;
                                                           }) -
                                          order.begin());
        while (k > 0 && reach[k - 1] > start) {
            --k;
            const ReportBlock& block = r.blocks[order[k]];
            const std::uint64_t from = std::max(block.start, start);
            const std::uint64_t to = std::min(End(block), end);
            if (from < to) {
                f(order[k], to - from);
            }
        }
    }
};

// By block index: how many of a block's addresses take their byte from it.
std::vector<std::uint64_t> Kept(const Report& r, const std::vector<Segment>& segments) {
    std::vector<std::uint64_t> kept(r.blocks.size(), 0);
    for (const Segment& s : segments) {
        kept[static_cast<std::size_t>(s.block)] += s.end - s.start;
    }
    return kept;
}

}  // namespace

const char* VerdictWord(BlockVerdict verdict) {
    switch (verdict) {
        case BlockVerdict::kSame:
            return "same";
        case BlockVerdict::kMoved:
            return "moved";
        case BlockVerdict::kRegrouped:
            return "regrouped";
        case BlockVerdict::kChanged:
            return "changed";
        case BlockVerdict::kNew:
            return "new";
        case BlockVerdict::kRemoved:
            return "removed";
    }
    return "";
}

bool MakeBlockTable(Side& a, Side& b, const std::vector<Piece>& pieces, std::uint64_t sector,
                    BlockTable& table) {
    const Report& ra = a.report;
    const Report& rb = b.report;
    const std::vector<Segment> segmentsA = Segments(ra);
    const std::vector<std::uint64_t> keptA = Kept(ra, segmentsA);
    // B's blocks where they give B's last byte: a seed where a piece differs
    // (it is sent for its bytes), and A's bytes held there where none does.
    std::vector<bool> seeds(rb.blocks.size(), false);
    std::vector<std::uint64_t> keptB(rb.blocks.size(), 0);
    for (const Piece& p : pieces) {
        const auto j = static_cast<std::size_t>(p.b);
        keptB[j] += p.end - p.start;
        seeds[j] = seeds[j] || !p.equal;
    }
    // A's blocks by start and length, and by length alone: candidates, whose
    // bytes are compared before they count.
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byPlace;
    std::multimap<std::uint64_t, std::size_t> byLength;
    for (std::size_t i = 0; i < ra.blocks.size(); ++i) {
        byPlace.emplace(std::make_pair(ra.blocks[i].start, ra.blocks[i].bytes), i);
        byLength.emplace(ra.blocks[i].bytes, i);
    }
    // The CRC-32s of A's blocks, read back when a moved block may carry them.
    std::vector<std::uint32_t> crcA(ra.blocks.size(), 0);
    std::vector<bool> crcKnown(ra.blocks.size(), false);
    const ByStart aByStart(ra);
    const ByStart bByStart(rb);
    const auto equalBlocks = [&](std::size_t i, std::size_t j, bool& same) {
        return SameBytes(a, static_cast<std::int32_t>(i), 0, b, static_cast<std::int32_t>(j), 0,
                         rb.blocks[j].bytes, same);
    };

    table = BlockTable{};
    table.sector = sector;
    std::vector<bool> paired(ra.blocks.size(), false);
    for (std::size_t j = 0; j < rb.blocks.size(); ++j) {
        const ReportBlock& block = rb.blocks[j];
        BlockPair pair;
        pair.b = block.index;
        // Every byte of its own is A's at its address. Where it gives all of
        // B's last bytes, the pieces tell; else its bytes are read.
        bool holds = block.bytes > 0 && !seeds[j] && keptB[j] == block.bytes;
        if (block.bytes > 0 && !seeds[j] && keptB[j] != block.bytes &&
            !HeldBy(a, segmentsA, b, block.index, holds)) {
            return false;
        }
        // The A block at its start with its bytes: where both give all their
        // addresses' last bytes, its bytes are A's there, which the pieces
        // compared.
        std::int32_t same = -1;
        const auto place = byPlace.equal_range(std::make_pair(block.start, block.bytes));
        for (auto it = place.first; it != place.second && same < 0; ++it) {
            bool equal = holds;
            if (block.bytes == 0) {
                equal = true;
            } else if ((keptA[it->second] != block.bytes || keptB[j] != block.bytes) &&
                       !equalBlocks(it->second, j, equal)) {
                return false;
            }
            same = equal ? static_cast<std::int32_t>(it->second) : -1;
        }
        // The A block it shares most addresses with.
        std::int32_t most = -1;
        std::uint64_t mostShared = 0;
        std::uint64_t shared = 0;
        aByStart.Meeting(ra, block.start, End(block), [&](std::size_t i, std::uint64_t n) {
            shared += n;
            const auto index = ra.blocks[i].index;
            if (n > mostShared || (n == mostShared && index < most)) {
                most = index;
                mostShared = n;
            }
        });
        pair.verdict = BlockVerdict::kNew;
        if (same >= 0) {
            pair.verdict = BlockVerdict::kSame;
            pair.a = same;
        } else if (holds) {
            pair.verdict = BlockVerdict::kRegrouped;
            pair.a = most;
        } else if (block.bytes > 0) {
            // An A block of its length at another start (one at its start
            // was compared above), found by the CRC-32 and proved by the bytes.
            const auto carried = byLength.equal_range(block.bytes);
            std::uint32_t crc = 0;
            bool crcRead = false;
            for (auto it = carried.first; it != carried.second && pair.a < 0; ++it) {
                const std::size_t i = it->second;
                if (ra.blocks[i].start == block.start) {
                    continue;
                }
                if (!crcRead && !BlockCrc32(b, block.index, crc)) {
                    return false;
                }
                crcRead = true;
                if (!crcKnown[i] && !BlockCrc32(a, ra.blocks[i].index, crcA[i])) {
                    return false;
                }
                crcKnown[i] = true;
                bool equal = false;
                if (crcA[i] == crc && !equalBlocks(i, j, equal)) {
                    return false;
                }
                if (equal) {
                    pair.verdict = BlockVerdict::kMoved;
                    pair.a = ra.blocks[i].index;
                }
            }
            if (pair.a < 0 && shared > 0) {
                pair.verdict = BlockVerdict::kChanged;
                pair.a = most;
            }
        }
        if (pair.a >= 0) {
            paired[static_cast<std::size_t>(pair.a)] = true;
        }
        table.pairs.push_back(pair);
    }
    const std::vector<SendReason> reasons = SendReasons(rb, seeds, sector);
    for (std::size_t j = 0; j < rb.blocks.size(); ++j) {
        table.pairs[j].send = reasons[j];
        if (reasons[j] != SendReason::kNone) {
            table.reflash.push_back(rb.blocks[j].index);
        }
    }
    for (std::size_t i = 0; i < ra.blocks.size(); ++i) {
        const ReportBlock& block = ra.blocks[i];
        bool covered = false;
        bByStart.Meeting(rb, block.start, End(block),
                         [&](std::size_t, std::uint64_t) { covered = true; });
        if (!covered && !paired[i]) {
            table.pairs.push_back({block.index, -1, BlockVerdict::kRemoved, SendReason::kNone});
        }
    }
    return true;
}

std::string SendAgainText(const BlockTable& table) {
    if (table.reflash.empty()) {
        return "no block of B";
    }
    const std::size_t count = table.reflash.size();
    std::string text = N(count) + (count == 1 ? " block" : " blocks") + " of B";
    const char* separator = ": ";
    for (const std::int32_t i : table.reflash) {
        const BlockPair& pair = table.pairs[static_cast<std::size_t>(i)];
        text += separator + N(static_cast<std::uint64_t>(i)) + " (" + ReasonWord(pair.send) + ")";
        separator = ", ";
    }
    if (table.sector != 0) {
        text += "; erase sectors of " + N(table.sector) + (table.sector == 1 ? " byte" : " bytes");
    }
    return text;
}

}  // namespace tool
