/*
 * Compares the bytes of blocks that share addresses and turns the result, with the whole-block
 * results FinishFindings left in the log, into findings. One sweep over the block ranges first
 * notes, for each block, where it departs from the bytes given earlier. A second pass then goes
 * through the blocks in list order, intersects each with the blocks before it and words one
 * overlap or conflict from the noted difference. Block indexes tie it together: the same number
 * picks the range, the stored bytes, the difference and the log's per-block entries.
 */
#include "tools/check/overlap_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/cover.h"
#include "tools/common/format.h"

namespace tool {

namespace {

// At most this many blocks are listed for one overlap.
constexpr std::size_t kListed = 8;

// The first byte of a block that differs from the one given first.
struct Difference {
    bool found = false;
    std::uint64_t address = 0;
    std::uint8_t here = 0;
    std::uint8_t first = 0;
    // Index of the block whose byte was given first; it need not be the first block that this one
    // overlaps.
    std::size_t owner = 0;
};

// The first byte of each block that differs from the one given first, in
// `differences`, compared stretch by stretch of the addresses two or more
// blocks give (the first of them the owner) from the bytes the parse handed
// on; in `any` whether there is such a stretch. False when the bytes could
// not all be read back.
bool FirstDifferences(const std::vector<BlockSpan>& blocks, BlockStore& store,
                      std::vector<Difference>& differences, bool& any) {
    constexpr std::size_t kChunk = 4096;
    std::vector<std::uint8_t> first(kChunk);
    std::vector<std::uint8_t> here(kChunk);
    std::vector<AddressRange> ranges;
    ranges.reserve(blocks.size());
    for (const BlockSpan& b : blocks) {
        // Pushed in block order with none left out, so that the indexes the sweep gives back can
        // be used for `blocks`, `differences` and the store.
        ranges.push_back({b.start, b.end});
    }
    bool read = true;
    SweepCover(ranges, [&](std::uint64_t start, std::uint64_t end,
                           const std::vector<std::size_t>& covering) {
        if (covering.size() < 2) {
            return true;
        }
        any = true;
        const std::size_t owner = covering.front();
        for (std::size_t k = 1; k < covering.size(); ++k) {
            const std::size_t j = covering[k];
            Difference& d = differences[j];
            // A difference found in an earlier stretch ends this loop at once, so a block is read
            // no further than its first difference. A stretch of 5000 bytes is read as 4096 and
            // then 904.
            for (std::uint64_t at = start; at < end && !d.found; at += kChunk) {
                const auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
                // The store is read by offset within a block, so the same address has a different
                // offset in each of the two.
                if (!store.Read(static_cast<std::int32_t>(owner), at - blocks[owner].start,
                                first.data(), count) ||
                    !store.Read(static_cast<std::int32_t>(j), at - blocks[j].start, here.data(),
                                count)) {
                    read = false;
                    return false;
                }
                for (std::size_t m = 0; m < count; ++m) {
                    if (here[m] != first[m]) {
                        d = Difference{true, at + m, here[m], first[m], owner};
                        break;
                    }
                }
            }
        }
        return true;
    });
    return read;
}

// The findings FinishFindings found for block `j` as a whole: the only
// record of its type (mixed-type), a block out of place.
void OutOfPlaceBlock(FindingLog& log, std::size_t j) {
    const BlockSpan& span = log.blocks[j];
    // The list may be shorter than the block list, so the index is checked before it is used.
    if (j < log.loneAmong.size() && log.loneAmong[j] != '\0') {
        const std::string theirs = std::string("S") + log.loneAmong[j];
        const std::string own = std::string("S") + span.type;
        Finding f{};
        f.line = span.line;
        f.hasAddress = true;
        f.address = span.start;
        // The type digit is the second character of the line, after the S.
        f.column = 2;
        f.expected = FindingValue::Text(theirs);
        f.found = FindingValue::Text(own);
        // The count leaves out this record itself: with 100 data records the message says 99.
        f.message = "the only " + own + " record among " + N(log.dataRecords - 1) + " " + theirs +
                    " records, at " + Hex(span.start, 8) + ", which " + theirs +
                    " reaches: likely an " + theirs +
                    " record whose type digit changed (the checksum does not cover it); its data "
                    "landed at " +
                    Hex(span.start, 8) + " to " + Hex(span.end - 1, 8);
        EmitFinding(log, FindingKind::kMixedType, std::move(f));
    }
    if (j >= log.belongsAfter.size() || log.belongsAfter[j] == 0) {
        return;
    }
    Finding f{};
    f.line = span.line;
    f.hasAddress = true;
    f.address = span.start;
    f.expected = FindingValue::Number(log.belongsAfter[j]);
    f.found = FindingValue::Number(span.line);
    f.message = "this record belongs after line " + N(log.belongsAfter[j]) + ": its data, " +
                Hex(span.start, 8) + " to " + Hex(span.end - 1, 8) +
                ", fill exactly the gap between the blocks there, which would otherwise be one";
    EmitFinding(log, FindingKind::kOutOfPlace, std::move(f));
}

}  // namespace

void ReportOverlaps(FindingLog& log, BlockStore& store) {
    try {
        const std::vector<BlockSpan>& blocks = log.blocks;
        std::vector<Difference> differences(blocks.size());
        bool any = false;
        const bool compared = FirstDifferences(blocks, store, differences, any);
        // Lost bytes or runs matter here only when blocks overlap; without an overlap there was
        // nothing to compare and the check is still complete.
        if (any && (store.OutOfMemory() || log.runs.OutOfMemory())) {
            log.incomplete = true;
        }
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            OutOfPlaceBlock(log, j);
            const BlockSpan& span = blocks[j];
            std::size_t found = 0;
            std::string listed;
            std::size_t first = 0;
            std::uint64_t from = 0;
            std::uint64_t to = 0;
            for (std::size_t i = 0; i < j; ++i) {
                // The shared range, its end exclusive: 0x1000 to 0x1100 and 0x10F0 to 0x1200 share
                // 0x10F0 up to 0x1100, shown as 0x10F0 to 0x10FF. Blocks that only touch give a ==
                // b and are passed over.
                const std::uint64_t a = std::max(span.start, blocks[i].start);
                const std::uint64_t b = std::min(span.end, blocks[i].end);
                if (a >= b) {
                    continue;
                }
                // Kept from the earliest block in the list that overlaps, not from the lowest
                // address; it is the finding's address unless a differing byte replaces it.
                if (found == 0) {
                    first = i;
                    from = a;
                    to = b;
                }
                // Counting goes on past the limit while the text stops growing: with 10 overlaps,
                // 8 are listed and the message ends in "and 2 more".
                if (found < kListed) {
                    listed += (found == 0 ? "" : ", ") + N(i) + " (" + Hex(a, 8) + " to " +
                              Hex(b - 1, 8) + ")";
                }
                ++found;
            }
            if (found == 0) {
                continue;
            }
            std::string message =
                found == 1
                    ? "block " + N(j) + " overlaps block " + N(first) + ": " + Hex(from, 8) +
                          " to " + Hex(to - 1, 8) + " given twice"
                    : "block " + N(j) + " overlaps " + N(found) + " earlier blocks: " + listed +
                          (found > kListed ? ", and " + N(found - kListed) + " more" : "");
            Finding f{};
            f.line = span.line;
            f.hasAddress = true;
            f.address = from;
            const Difference& d = differences[j];
            // One failed read clears `compared` for the whole sweep, so each overlapping block is
            // then reported as an overlap whose bytes could not be compared, even where a
            // difference had been noted.
            if (compared && d.found) {
                // A result of 0 only drops the line number from the message; the conflict is still
                // reported.
                const std::uint64_t originLine =
                    LineOfAddress(log, static_cast<std::int32_t>(d.owner), d.address);
                message += "; other bytes, first at " + Hex(d.address, 8) + ": " + Hex(d.here, 2) +
                           " here, " + Hex(d.first, 2) + " in block " + N(d.owner) +
                           (originLine != 0 ? ", line " + N(originLine) : "");
                f.message = std::move(message);
                f.address = d.address;
                f.expected = FindingValue::Number(d.first);
                f.found = FindingValue::Number(d.here);
                EmitFinding(log, FindingKind::kConflict, std::move(f));
                continue;
            }
            message +=
                compared ? "; the bytes agree" : "; its bytes could not be kept for comparing";
            f.message = std::move(message);
            EmitFinding(log, FindingKind::kOverlap, std::move(f));
        }
    } catch (...) {
        // Findings already handed to the sink stay there; the flag tells that the rest may be
        // lacking.
        log.incomplete = true;
    }
}

}  // namespace tool
