/*
 * Parses the two inputs and merges their address segments in one ascending walk, reading the
 * stored bytes in chunks and feeding trackers that turn them into ranges. ParseSide has to succeed
 * for a side before its report and store are used by the comparisons. Counted sits between the
 * trackers and the caller's sink and adds up the shared DiffSummary, so FinishSummary belongs
 * after CompareData. The conflict walk takes one side alone and sets its overlapping blocks
 * against each other.
 */
#include "tools/diff/compare.h"

#include <algorithm>
#include <cstring>

#include "tools/common/paths.h"
#include "tools/diff/trackers.h"

namespace tool {
namespace {

// Counts each range in the summary before it goes on.
class Counted final : public RangeSink {
public:
    Counted(RangeSink& next, DiffSummary& summary) : next_(next), summary_(summary) {}
    void Range(RangeKind kind, const DiffRange& r) override {
        // The kind's value is the index into both arrays. `last` is inclusive, hence the 1: a
        // range from 0x100 to 0x10F adds 16 bytes.
        const auto k = static_cast<std::size_t>(kind);
        ++summary_.count[k];
        summary_.bytes[k] += r.last - r.start + 1;
        // Differing bytes of a conflict stay out of this total, which speaks of A against B.
        if (kind == RangeKind::kChanged) {
            summary_.differing += r.differing;
        }
        next_.Range(kind, r);
    }

private:
    RangeSink& next_;
    DiffSummary& summary_;
};

bool WalkData(Side& a, Side& b, const std::vector<std::string>& names, std::string& hashFailure,
              RangeSink& sink, DiffSummary& summary, std::vector<Piece>& pieces) {
    // Two cursors, `i` and `j`, move over the segments while `at` is the first address not yet
    // handled. With A at [0, 16) and B at [8, 24) the passes give [0, 8) in A only, [8, 16) in
    // both and [16, 24) in B only.
    const std::vector<Segment> sa = Segments(a.report);
    const std::vector<Segment> sb = Segments(b.report);
    ChangeTracker changed(RangeKind::kChanged, names, hashFailure, sink);
    RunTracker onlyA(RangeKind::kOnlyA, names, hashFailure, sink);
    RunTracker onlyB(RangeKind::kOnlyB, names, hashFailure, sink);
    std::vector<std::uint8_t> bufferA(kChunk);
    std::vector<std::uint8_t> bufferB(kChunk);
    std::size_t i = 0;
    std::size_t j = 0;
    std::uint64_t at = 0;
    while (i < sa.size() || j < sb.size()) {
        // Once the finished segments are skipped, the current one ends after `at`, so its start
        // alone tells whether it holds `at`.
        while (i < sa.size() && sa[i].end <= at) {
            ++i;
        }
        while (j < sb.size() && sb[j].end <= at) {
            ++j;
        }
        const bool inA = i < sa.size() && sa[i].start <= at;
        const bool inB = j < sb.size() && sb[j].start <= at;
        if (!inA && !inB) {
            if (i == sa.size() && j == sb.size()) {
                break;
            }
            // Neither side has a byte here, so the walk jumps to the nearer start. A side that has
            // run out offers the greatest value and loses the minimum.
            at = std::min(i < sa.size() ? sa[i].start : ~std::uint64_t{0},
                          j < sb.size() ? sb[j].start : ~std::uint64_t{0});
            continue;
        }
        std::uint64_t end = 0;
        // Ranges of the kinds that cannot go on are closed before new bytes are fed, which keeps
        // the ranges in address order. `changed` stays open here, so a changed range may run
        // across a segment edge.
        if (inA && inB) {
            end = std::min(sa[i].end, sb[j].end);
            onlyA.Close();
            onlyB.Close();
        } else if (inA) {
            end = j < sb.size() ? std::min(sa[i].end, sb[j].start) : sa[i].end;
            changed.Close();
            onlyB.Close();
        } else {
            end = i < sa.size() ? std::min(sb[j].end, sa[i].start) : sb[j].end;
            changed.Close();
            onlyA.Close();
        }
        // Covers the whole stretch, not one chunk. After the first difference memcmp is skipped,
        // but the reads go on because the tracker needs the bytes.
        bool equal = inA && inB;
        for (std::uint64_t p = at; p < end;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - p, kChunk));
            if (inA && inB) {
                const auto& ba = a.report.blocks[static_cast<std::size_t>(sa[i].block)];
                const auto& bb = b.report.blocks[static_cast<std::size_t>(sb[j].block)];
                if (!a.store.Read(sa[i].block, p - ba.start, bufferA.data(), n) ||
                    !b.store.Read(sb[j].block, p - bb.start, bufferB.data(), n)) {
                    return false;
                }
                equal = equal && std::memcmp(bufferA.data(), bufferB.data(), n) == 0;
                changed.Feed(p, bufferA.data(), bufferB.data(), n);
            } else {
                Side& s = inA ? a : b;
                const Segment& seg = inA ? sa[i] : sb[j];
                RunTracker& run = inA ? onlyA : onlyB;
                if (run.NeedsBytes() &&
                    !s.store.Read(seg.block,
                                  p - s.report.blocks[static_cast<std::size_t>(seg.block)].start,
                                  bufferA.data(), n)) {
                    return false;
                }
                run.Feed(p, bufferA.data(), n);
            }
            p += n;
        }
        if (inA && inB) {
            summary.commonBytes += end - at;
        }
        // Pieces describe B's addresses, so a stretch in A only adds none. Where A has no byte,
        // `equal` has been false from the start.
        if (inB) {
            pieces.push_back({at, end, inA ? sa[i].block : -1, sb[j].block, equal});
        }
        at = end;
    }
    changed.Close();
    onlyA.Close();
    onlyB.Close();
    return true;
}

// For each address given more than once, the byte that counts (given last)
// against the first other byte an earlier block gave there.
bool WalkConflicts(Side& s, RangeKind kind, RangeSink& sink) {
    // Conflict ranges carry no hashes, so the tracker gets an empty list of names.
    const std::vector<std::string> noHashes;
    std::string unused;
    ChangeTracker tracker(kind, noHashes, unused, sink);
    std::vector<std::uint8_t> kept(kChunk);
    std::vector<std::uint8_t> earlier(kChunk);
    std::vector<std::uint8_t> other(kChunk);
    const auto read = [&](std::size_t block, std::uint64_t at, std::uint8_t* out, std::size_t n) {
        const ReportBlock& b = s.report.blocks[block];
        return s.store.Read(b.index, at - b.start, out, n);
    };
    const bool whole = SweepCover(
        BlockRanges(s.report),
        [&](std::uint64_t start, std::uint64_t end, const std::vector<std::size_t>& covering) {
            if (covering.size() < 2) {
                return true;
            }
            for (std::uint64_t p = start; p < end;) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - p, kChunk));
                if (!read(covering.back(), p, kept.data(), n)) {
                    return false;
                }
                std::copy(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n),
                          earlier.begin());
                for (std::size_t k = 0; k + 1 < covering.size(); ++k) {
                    if (!read(covering[k], p, other.data(), n)) {
                        return false;
                    }
                    for (std::size_t m = 0; m < n; ++m) {
                        // `earlier` starts as a copy of `kept` and changes at most once per
                        // address. Blocks giving 0x11, 0x22, 0x33 in turn leave 0x33 kept and 0x11
                        // earlier; where all agree the two stay equal and no conflict shows.
                        if (earlier[m] == kept[m] && other[m] != kept[m]) {
                            earlier[m] = other[m];
                        }
                    }
                }
                tracker.Feed(p, kept.data(), earlier.data(), n);
                p += n;
            }
            return true;
        });
    if (!whole) {
        return false;
    }
    tracker.Close();
    return true;
}

}  // namespace

std::string ParseSide(const std::string& file, const std::vector<std::string>& hashNames,
                      const std::string& version, bool hashInput, Side& side) {
    const std::string name = NameText(ResolvedPath(file));
    RunRequest run;
    run.file = file;
    run.writeBlockFiles = false;
    run.hashInput = hashInput;
    run.hashNames = hashNames;
    run.store = &side.store;
    side.report.version = version;
    RunParse(run, side.report, side.facts);
    if (!side.report.error.empty()) {
        return side.report.error;
    }
    if (side.facts.hashFailedBlock >= 0) {
        return "flashblocks: " + name + ": the hash of block " +
               std::to_string(side.facts.hashFailedBlock) +
               " cannot be computed: " + side.facts.hashFailure;
    }
    if (side.store.Failed()) {
        return "flashblocks: cannot keep the bytes of " + name +
               " in a scratch file: " + std::strerror(side.store.Error());
    }
    // Later reads address bytes by block and offset, so a count that does not match the report
    // stops the comparison here. Empty blocks have nothing to check.
    for (const ReportBlock& b : side.report.blocks) {
        if (b.bytes > 0 && side.store.Held(b.index) != b.bytes) {
            return "flashblocks: " + name + ": the parse handed on " +
                   std::to_string(side.store.Held(b.index)) + " bytes of block " +
                   std::to_string(b.index) + ", which holds " + std::to_string(b.bytes);
        }
    }
    return "";
}

void CompareLayouts(const Report& a, const Report& b, DiffSummary& summary) {
    summary.sameLayout = a.blocks.size() == b.blocks.size();
    const std::size_t common = std::min(a.blocks.size(), b.blocks.size());
    for (std::size_t k = 0; k < common && summary.firstBlockDiff < 0; ++k) {
        if (a.blocks[k].start != b.blocks[k].start || a.blocks[k].bytes != b.blocks[k].bytes) {
            summary.firstBlockDiff = static_cast<std::int64_t>(k);
        }
    }
    // One list is the start of the other: with 3 blocks against 5 and the first 3 alike, the
    // difference is at block 3.
    if (summary.firstBlockDiff < 0 && !summary.sameLayout) {
        summary.firstBlockDiff = static_cast<std::int64_t>(common);
    }
    summary.sameLayout = summary.firstBlockDiff < 0;
}

bool CompareData(Side& a, Side& b, const std::vector<std::string>& hashNames,
                 std::string& hashFailure, RangeSink& sink, DiffSummary& summary,
                 std::vector<Piece>& pieces) {
    Counted counted(sink, summary);
    return WalkData(a, b, hashNames, hashFailure, counted, summary, pieces);
}

bool CompareConflicts(Side& side, RangeKind kind, RangeSink& sink, DiffSummary& summary) {
    Counted counted(sink, summary);
    return WalkConflicts(side, kind, counted);
}

void FinishSummary(DiffSummary& summary) {
    const auto count = [&](RangeKind kind) { return summary.count[static_cast<int>(kind)]; };
    // Conflicts inside one file and a different layout do not make the data differ.
    summary.sameData = count(RangeKind::kChanged) == 0 && count(RangeKind::kOnlyA) == 0 &&
                       count(RangeKind::kOnlyB) == 0;
}

}  // namespace tool
