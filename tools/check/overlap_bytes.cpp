#include "tools/check/overlap_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/format.h"

namespace tool {

namespace {

// At most this many blocks are listed for one overlap.
constexpr std::size_t kListed = 8;

// A range that a fixed set of blocks covers, two or more: `owner` is the
// first of them, whose bytes the later ones are compared with.
struct Piece {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t owner;
};

// The first byte of a block that differs from the one given first.
struct Difference {
    bool found = false;
    std::uint64_t address = 0;
    std::uint8_t here = 0;
    std::uint8_t first = 0;
    std::size_t owner = 0;
};

// The ranges that two or more blocks cover, each split where the set of
// blocks covering it changes.
std::vector<Piece> Pieces(const std::vector<BlockSpan>& blocks, const std::vector<bool>& involved) {
    std::vector<std::uint64_t> edges;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (involved[i]) {
            edges.push_back(blocks[i].start);
            edges.push_back(blocks[i].end);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<Piece> pieces;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const std::uint64_t a = edges[e];
        const std::uint64_t b = edges[e + 1];
        std::size_t covering = 0;
        std::size_t owner = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (involved[i] && blocks[i].start <= a && blocks[i].end >= b) {
                owner = covering == 0 ? i : owner;
                ++covering;
            }
        }
        if (covering >= 2) {
            pieces.push_back({a, b, owner});
        }
    }
    return pieces;
}

// The first byte of each block that differs from the one given first,
// compared piece by piece from the bytes the parse handed on; false when
// they could not all be read back.
bool FirstDifferences(const std::vector<BlockSpan>& blocks, const std::vector<bool>& involved,
                      const std::vector<Piece>& pieces, BlockStore& store,
                      std::vector<Difference>& differences) {
    constexpr std::size_t kChunk = 4096;
    std::vector<std::uint8_t> first(kChunk);
    std::vector<std::uint8_t> here(kChunk);
    for (const Piece& p : pieces) {
        const BlockSpan& owner = blocks[p.owner];
        for (std::size_t j = p.owner + 1; j < blocks.size(); ++j) {
            Difference& d = differences[j];
            if (!involved[j] || d.found || blocks[j].start > p.start || blocks[j].end < p.end) {
                continue;
            }
            for (std::uint64_t at = p.start; at < p.end && !d.found; at += kChunk) {
                const auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, p.end - at));
                if (!store.Read(static_cast<std::int32_t>(p.owner), at - owner.start, first.data(),
                                count) ||
                    !store.Read(static_cast<std::int32_t>(j), at - blocks[j].start, here.data(),
                                count)) {
                    return false;
                }
                for (std::size_t k = 0; k < count; ++k) {
                    if (here[k] != first[k]) {
                        d = Difference{true, at + k, here[k], first[k], p.owner};
                        break;
                    }
                }
            }
        }
    }
    return true;
}

// The findings FinishFindings found for block `j` as a whole: the only
// record of its type (mixed-type), a block out of place.
void OutOfPlaceBlock(FindingLog& log, std::size_t j) {
    const BlockSpan& span = log.blocks[j];
    if (j < log.loneAmong.size() && log.loneAmong[j] != '\0') {
        const std::string theirs = std::string("S") + log.loneAmong[j];
        const std::string own = std::string("S") + span.type;
        Finding f{};
        f.line = span.line;
        f.hasAddress = true;
        f.address = span.start;
        f.column = 2;
        f.expected = FindingValue::Text(theirs);
        f.found = FindingValue::Text(own);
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
        // Which earlier blocks each block overlaps.
        std::vector<bool> involved(blocks.size(), false);
        bool any = false;
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            for (std::size_t i = 0; i < j; ++i) {
                if (std::max(blocks[i].start, blocks[j].start) <
                    std::min(blocks[i].end, blocks[j].end)) {
                    involved[i] = involved[j] = any = true;
                }
            }
        }
        if (!any) {
            for (std::size_t j = 0; j < blocks.size(); ++j) {
                OutOfPlaceBlock(log, j);
            }
            return;
        }
        const std::vector<Piece> pieces = Pieces(blocks, involved);
        std::vector<Difference> differences(blocks.size());
        const bool compared = FirstDifferences(blocks, involved, pieces, store, differences);
        if (store.OutOfMemory() || log.runs.OutOfMemory()) {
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
                const std::uint64_t a = std::max(span.start, blocks[i].start);
                const std::uint64_t b = std::min(span.end, blocks[i].end);
                if (a >= b) {
                    continue;
                }
                if (found == 0) {
                    first = i;
                    from = a;
                    to = b;
                }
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
            if (compared && d.found) {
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
        log.incomplete = true;
    }
}

}  // namespace tool
