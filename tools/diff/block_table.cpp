#include "tools/diff/block_table.h"

#include <algorithm>
#include <map>
#include <tuple>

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

BlockMarks::BlockMarks(const Report& b, RangeSink& next)
    : b_(b), next_(next), order_(ByStart(b).order), differs_(b.blocks.size(), false) {}

void BlockMarks::Range(RangeKind kind, const DiffRange& range) {
    if (kind == RangeKind::kChanged || kind == RangeKind::kOnlyB) {
        // The ranges come in address order: a block becomes active when a
        // range reaches its start, and leaves when it is marked or a range
        // begins past its end.
        while (pending_ < order_.size() && b_.blocks[order_[pending_]].start <= range.last) {
            active_.push_back(order_[pending_++]);
        }
        std::size_t kept = 0;
        for (const std::size_t i : active_) {
            const ReportBlock& block = b_.blocks[i];
            if (End(block) > range.start) {
                if (block.start <= range.last) {
                    differs_[i] = true;
                } else {
                    active_[kept++] = i;
                }
            }
        }
        active_.resize(kept);
    }
    next_.Range(kind, range);
}

BlockTable PairBlocks(const Report& a, const std::vector<std::uint32_t>& crcA, const Report& b,
                      const std::vector<std::uint32_t>& crcB, const std::vector<bool>& differs) {
    const auto crc = [](const std::vector<std::uint32_t>& crcs, std::size_t i) {
        return i < crcs.size() ? crcs[i] : 0u;
    };
    // A's blocks by their bytes (length and CRC-32), and by start as well.
    std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::size_t> byBytes;
    std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>, std::size_t> byPlace;
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        const ReportBlock& block = a.blocks[i];
        byBytes.emplace(std::make_pair(block.bytes, crc(crcA, i)), i);
        byPlace.emplace(std::make_tuple(block.start, block.bytes, crc(crcA, i)), i);
    }
    const ByStart aByStart(a);
    const ByStart bByStart(b);

    BlockTable table;
    std::vector<bool> paired(a.blocks.size(), false);
    for (std::size_t j = 0; j < b.blocks.size(); ++j) {
        const ReportBlock& block = b.blocks[j];
        BlockPair pair;
        pair.b = block.index;
        const auto place = byPlace.find(std::make_tuple(block.start, block.bytes, crc(crcB, j)));
        // The A block it shares most addresses with.
        std::int32_t most = -1;
        std::uint64_t mostShared = 0;
        std::uint64_t shared = 0;
        aByStart.Meeting(a, block.start, End(block), [&](std::size_t i, std::uint64_t n) {
            shared += n;
            const auto index = a.blocks[i].index;
            if (n > mostShared || (n == mostShared && index < most)) {
                most = index;
                mostShared = n;
            }
        });
        // Without a match, a block is new.
        pair.verdict = BlockVerdict::kNew;
        if (place != byPlace.end()) {
            pair.verdict = BlockVerdict::kSame;
            pair.a = a.blocks[place->second].index;
        } else if (block.bytes > 0) {
            const auto carried = byBytes.find(std::make_pair(block.bytes, crc(crcB, j)));
            if (j < differs.size() && !differs[j]) {
                pair.verdict = BlockVerdict::kRegrouped;
                pair.a = most;
            } else if (carried != byBytes.end()) {
                pair.verdict = BlockVerdict::kMoved;
                pair.a = a.blocks[carried->second].index;
            } else if (shared > 0) {
                pair.verdict = BlockVerdict::kChanged;
                pair.a = most;
            }
        }
        if (pair.a >= 0) {
            paired[static_cast<std::size_t>(pair.a)] = true;
        }
        if (pair.verdict == BlockVerdict::kMoved || pair.verdict == BlockVerdict::kChanged ||
            pair.verdict == BlockVerdict::kNew) {
            table.reflash.push_back(block.index);
        }
        table.pairs.push_back(pair);
    }
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        const ReportBlock& block = a.blocks[i];
        bool covered = false;
        bByStart.Meeting(b, block.start, End(block),
                         [&](std::size_t, std::uint64_t) { covered = true; });
        if (!covered && !paired[i]) {
            table.pairs.push_back({block.index, -1, BlockVerdict::kRemoved});
        }
    }
    return table;
}

}  // namespace tool
