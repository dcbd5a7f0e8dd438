/*
 * Runs the whole diff command: checks that no output is an input, parses both files while their
 * block bytes go to scratch files, compares the bytes and writes text or JSON, with an HTML page
 * on request. Segments reduces each side's overlapping blocks to one owner per address; Compare
 * and Conflicts read those bytes back and feed trackers, which hand finished ranges to one Emit
 * callback. That callback updates the summary, the page and the output together. The summary is
 * complete only after the walks, so the closing lines, the page and the exit status come last.
 */
#include "tools/diff/diff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "tools/common/format.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/common/spool.h"
#include "tools/guard/guard.h"
#include "tools/report/hashes.h"
#include "tools/report/report.h"
#include "tools/views/diff_page.h"
#include "tools/views/text_json.h"

namespace tool {
namespace {

// The bytes compared at a time.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// A failed call may leave errno at 0, for which strerror would report success; the fallback gives
// the message a reason.
int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// ---- One side: its parse and its block bytes in a scratch file ----

struct Side {
    Report report;
    RunFacts facts;
    std::FILE* spool = nullptr;
    std::uint64_t size = 0;                      // bytes written to the spool
    std::vector<std::uint64_t> offsets;          // by block: where its bytes begin in the spool
    std::vector<std::uint64_t> received;         // by block: how many the parse handed on
    int error = 0;                               // why the spool failed
    std::uint64_t position = ~std::uint64_t{0};  // of the next read, when known
    std::vector<char> buffer;                    // the spool's, freed after it is closed

    Side() = default;
    // The destructor closes `spool`, so a copy would close the same stream twice.
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;
    // Members are destroyed after this body, so `buffer` still exists while fclose writes out what
    // it holds.
    ~Side() {
        if (spool != nullptr) {
            std::fclose(spool);
        }
    }
};

void SpoolOpen(void* context, std::int32_t index) noexcept {
    auto& s = *static_cast<Side*>(context);
    try {
        // Blocks lie in the spool in the order they are opened, so a block begins at the current
        // size. If block 0 brought 16 bytes, block 1 gets offset 16. An index that was passed over
        // gets the same offset and a received count of 0.
        const auto at = static_cast<std::size_t>(index);
        s.offsets.resize(at + 1, s.size);
        s.received.resize(at + 1, 0);
        s.offsets[at] = s.size;
    } catch (...) {
        // An exception must not leave a noexcept callback, which would end the program. The
        // failure is kept in `error`, and ParseSide reports it after the parse.
        s.error = ENOMEM;
    }
}

void SpoolBytes(void* context, const std::uint8_t* data, std::size_t count) noexcept {
    auto& s = *static_cast<Side*>(context);
    // After the first error nothing more is written, so `error` keeps the original cause.
    if (s.error == 0 && std::fwrite(data, 1, count, s.spool) != count) {
        s.error = ErrnoOr(EIO);
    }
    s.size += count;
    // The bytes belong to the block opened last, which is the last entry because SpoolOpen resizes
    // the list to end at it.
    if (!s.received.empty()) {
        s.received.back() += count;
    }
}

// A block needs no closing step: the next one starts where the spooled size stands.
void SpoolClose(void*, std::int32_t, const BlockFileSeen&) noexcept {}

// Reads `count` bytes of block `block` from `at` bytes into it.
bool ReadBlock(Side& s, std::int32_t block, std::uint64_t at, std::uint8_t* out,
               std::size_t count) {
    // `at` counts from the block's own start, not from address 0. The caller keeps `at` + `count`
    // within the block; beyond it the read would run into the next block's bytes.
    const std::uint64_t offset = s.offsets[static_cast<std::size_t>(block)] + at;
    // Reading on from where the last read ended needs no seek: 65536 bytes from offset 0 leave
    // `position` at 65536, where the next chunk of the same block begins. The initial value
    // matches no real offset, so the first read seeks.
    if (s.position != offset && !Seek(s.spool, offset)) {
        s.position = ~std::uint64_t{0};
        return false;
    }
    if (std::fread(out, 1, count, s.spool) != count) {
        // After a failed read the stream's place is uncertain, so the next call is made to seek
        // again.
        s.position = ~std::uint64_t{0};
        return false;
    }
    s.position = offset + count;
    return true;
}

// Addresses [start, end) whose byte comes from `block` (the last block that
// gives them), in address order and disjoint.
struct Segment {
    std::uint64_t start;
    std::uint64_t end;
    std::int32_t block;
};

// The points at which the set of blocks giving an address changes.
std::vector<std::uint64_t> Boundaries(const Report& r) {
    // Blocks at [0, 16) and [8, 24) give the points 0, 8, 16, 24. Between two neighbouring points
    // no block starts or ends, which lets the callers test one address for the whole stretch.
    // Empty blocks give no address and add no point.
    std::vector<std::uint64_t> points;
    for (const ReportBlock& b : r.blocks) {
        if (b.bytes > 0) {
            points.push_back(b.start);
            points.push_back(b.start + b.bytes);
        }
    }
    std::sort(points.begin(), points.end());
    // Blocks that touch or start together give the same point twice; without this step there would
    // be stretches of length 0.
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

bool Covers(const ReportBlock& b, std::uint64_t address) {
    // The order of the tests matters: the subtraction is made once `address` is known not to lie
    // before the start, so it cannot wrap. Comparing a distance also avoids forming the block's
    // end.
    return b.bytes > 0 && b.start <= address && address - b.start < b.bytes;
}

std::vector<Segment> Segments(const Report& r) {
    const std::vector<std::uint64_t> points = Boundaries(r);
    std::vector<Segment> segments;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        // The loop overwrites `winner`, so the last covering block in the list gets the stretch.
        // With block 0 at [0, 16) and block 1 at [4, 8) the result is [0, 4) from block 0, [4, 8)
        // from block 1 and [8, 16) from block 0.
        std::int32_t winner = -1;
        for (const ReportBlock& b : r.blocks) {
            if (Covers(b, points[k])) {
                winner = b.index;
            }
        }
        // Two points can enclose a gap between blocks, which belongs to no segment.
        if (winner < 0) {
            continue;
        }
        // A block that was overwritten still leaves its points inside the winner. With block 0 at
        // [4, 8) and block 1 at [0, 16), the three stretches are joined again into one segment [0,
        // 16).
        if (!segments.empty() && segments.back().block == winner &&
            segments.back().end == points[k]) {
            segments.back().end = points[k + 1];
        } else {
            segments.push_back({points[k], points[k + 1], winner});
        }
    }
    return segments;
}

// ---- The ranges as they are found ----

using Emit = std::function<void(RangeKind, DiffRange&)>;

struct Hashes {
    // One entry per requested name, at the same index. A hasher that could not be made or failed
    // stays as a null entry, so the values still line up with the names.
    std::vector<std::unique_ptr<Hasher>> hashers;
    void Start(const std::vector<std::string>& names, std::string& failure) {
        hashers.clear();
        for (const std::string& name : names) {
            std::string why;
            hashers.push_back(MakeHasher(name, why));
            // The first failure is kept; later ones do not replace it.
            if (hashers.back() == nullptr && failure.empty()) {
                failure.append(name).append(": ").append(why);
            }
        }
    }
    void Update(const std::uint8_t* data, std::size_t count, const std::vector<std::string>& names,
                std::string& failure) {
        for (std::size_t k = 0; k < hashers.size(); ++k) {
            if (hashers[k] != nullptr && !hashers[k]->Update(data, count)) {
                // A hasher that failed gets no more data. Finish later gives an empty value in its
                // place.
                hashers[k].reset();
                if (failure.empty()) {
                    failure = names[k] + ": the hash could not be computed";
                }
            }
        }
    }
    std::vector<std::string> Finish(const std::vector<std::string>& names, std::string& failure) {
        std::vector<std::string> values;
        for (std::size_t k = 0; k < hashers.size(); ++k) {
            std::string hex;
            std::string why;
            if (hashers[k] != nullptr && !hashers[k]->Finish(hex, why) && failure.empty()) {
                failure = names[k] + ": " + why;
            }
            // Pushed for a missing hasher too, as an empty string, which the views show as "-" or
            // null.
            values.push_back(hex);
        }
        hashers.clear();
        return values;
    }
};

// Ranges of addresses where two byte sequences differ, a range starting and
// ending with a differing byte and holding no run of kEqualRunThatSplits
// equal bytes; a break in the addresses fed ends a range too.
class ChangeTracker {
public:
    // Names, failure text and callback are held by reference, so they have to outlive the tracker.
    ChangeTracker(RangeKind kind, const std::vector<std::string>& names, std::string& failure,
                  const Emit& emit)
        : kind_(kind), names_(names), failure_(failure), emit_(emit) {}

    void Feed(std::uint64_t address, const std::uint8_t* a, const std::uint8_t* b,
              std::size_t count) {
        // A jump in the addresses means data was missing or skipped in between, and a range may
        // not span that.
        if (open_ && address != next_) {
            Close();
        }
        next_ = address + count;
        std::size_t k = 0;
        while (k < count) {
            if (!open_) {
                // Settles long equal data with one comparison. It also proves that a differing
                // byte lies ahead, so the loop below stops before `count`.
                if (std::memcmp(a + k, b + k, count - k) == 0) {
                    return;
                }
                while (a[k] == b[k]) {
                    ++k;
                }
                Open(address + k, a[k], b[k]);
            }
            // Each pass takes the stretch from `k` to the end of the data fed, or through the
            // equal byte that completes a run long enough to split.
            std::size_t j = k;
            std::size_t lastDiff = count;  // none in this stretch
            while (j < count) {
                if (a[j] != b[j]) {
                    lastDiff = j;
                    ++range_.differing;
                    // A difference restarts the count of equal bytes. `pending_` is kept between
                    // calls, so an equal run that crosses a chunk edge is counted as one.
                    pending_.clear();
                } else {
                    pending_.push_back(a[j]);
                    if (pending_.size() >= kEqualRunThatSplits) {
                        ++j;
                        break;
                    }
                }
                ++j;
            }
            if (lastDiff != count) {
                // The equal bytes before this stretch's first difference were
                // held back; they belong to the range now.
                HashBoth(held_.data(), held_.data(), held_.size());
                // Hashes through the last difference and no further. If two equal bytes were held
                // from the last call and this stretch is equal, equal, different, equal, then the
                // two held bytes and three of these are hashed, and the final equal byte is held
                // in turn.
                HashBoth(a + k, b + k, lastDiff + 1 - k);
                range_.last = address + lastDiff;
                held_ = pending_;
            } else {
                // The whole stretch was equal, so it is not yet known whether it belongs to the
                // range. One copy is enough because both sides have these bytes.
                held_.insert(held_.end(), a + k, a + j);
            }
            // `range_.last` still names the last differing byte, so the equal run that caused the
            // split is in neither the range nor its hashes. The search goes on after it.
            if (pending_.size() >= kEqualRunThatSplits) {
                Close();
            }
            k = j;
        }
    }

    void Close() {
        // With no range open this does nothing, so the walks can call it at every change of state.
        if (!open_) {
            return;
        }
        open_ = false;
        // The hashes are completed before the range is handed on, since the callback prints them
        // at once.
        if (!names_.empty()) {
            range_.hashA = hashA_.Finish(names_, failure_);
            range_.hashB = hashB_.Finish(names_, failure_);
        }
        pending_.clear();
        held_.clear();
        emit_(kind_, range_);
    }

private:
    void Open(std::uint64_t address, std::uint8_t a, std::uint8_t b) {
        // The differing byte at this address is not counted here: Feed's loop starts at the same
        // byte and counts it.
        open_ = true;
        range_ = DiffRange{};
        range_.start = address;
        range_.last = address;
        range_.a = a;
        range_.b = b;
        pending_.clear();
        held_.clear();
        if (!names_.empty()) {
            hashA_.Start(names_, failure_);
            hashB_.Start(names_, failure_);
        }
    }

    void HashBoth(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
        if (!names_.empty() && count > 0) {
            hashA_.Update(a, count, names_, failure_);
            hashB_.Update(b, count, names_, failure_);
        }
    }

    RangeKind kind_;
    const std::vector<std::string>& names_;
    std::string& failure_;
    const Emit& emit_;
    bool open_ = false;
    std::uint64_t next_ = 0;
    DiffRange range_;
    // The equal bytes since the last differing one (`pending_`, counted
    // within the current stretch) and those of them not yet hashed (`held_`).
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> held_;
    Hashes hashA_;
    Hashes hashB_;
};

// Maximal runs of addresses with data in one file only.
class RunTracker {
public:
    RunTracker(RangeKind kind, const std::vector<std::string>& names, std::string& failure,
               const Emit& emit)
        : kind_(kind), names_(names), failure_(failure), emit_(emit) {}

    void Feed(std::uint64_t address, const std::uint8_t* data, std::size_t count) {
        // Segments of different blocks that touch form one run, because the addresses go on
        // without a break. A gap between them ends the run.
        if (open_ && address != next_) {
            Close();
        }
        if (!open_) {
            open_ = true;
            range_ = DiffRange{};
            range_.start = address;
            if (!names_.empty()) {
                hashes_.Start(names_, failure_);
            }
        }
        // `data` is touched only here, so a caller that skipped the read after NeedsBytes said no
        // may pass a buffer with old contents.
        if (!names_.empty()) {
            hashes_.Update(data, count, names_, failure_);
        }
        next_ = address + count;
        // `last` is inclusive: 16 bytes from 0x100 set `next_` to 0x110 and `last` to 0x10F. A
        // count of 0 would break this, and the walk feeds at least one byte.
        range_.last = next_ - 1;
    }

    // For a run without hashes the bytes need not be read.
    bool NeedsBytes() const { return !names_.empty(); }

    void Close() {
        if (!open_) {
            return;
        }
        open_ = false;
        // The values go to the side that has the data and the other list stays empty, which is how
        // HashText recognises a range of one file.
        if (!names_.empty()) {
            (kind_ == RangeKind::kOnlyA ? range_.hashA : range_.hashB) =
                hashes_.Finish(names_, failure_);
        }
        emit_(kind_, range_);
    }

private:
    RangeKind kind_;
    const std::vector<std::string>& names_;
    std::string& failure_;
    const Emit& emit_;
    bool open_ = false;
    std::uint64_t next_ = 0;
    DiffRange range_;
    Hashes hashes_;
};

// ---- The walks ----

struct Trouble {
    std::string line;  // for stderr, or ""
};

// Both sides' segments in address order: each stretch of addresses with data
// in both, in A only or in B only.
bool Compare(Side& a, Side& b, const std::vector<std::string>& names, std::string& hashFailure,
             const Emit& emit, DiffSummary& summary) {
    // Both lists are sorted and disjoint, so a single pass with one cursor on each is enough. `at`
    // is the first address not yet handled.
    const std::vector<Segment> sa = Segments(a.report);
    const std::vector<Segment> sb = Segments(b.report);
    ChangeTracker changed(RangeKind::kChanged, names, hashFailure, emit);
    RunTracker onlyA(RangeKind::kOnlyA, names, hashFailure, emit);
    RunTracker onlyB(RangeKind::kOnlyB, names, hashFailure, emit);
    std::vector<std::uint8_t> bufferA(kChunk);
    std::vector<std::uint8_t> bufferB(kChunk);
    std::size_t i = 0;
    std::size_t j = 0;
    std::uint64_t at = 0;
    while (i < sa.size() || j < sb.size()) {
        // Leaves each cursor on a segment that ends after `at`, or past the list; the two tests
        // below rely on this.
        while (i < sa.size() && sa[i].end <= at) {
            ++i;
        }
        while (j < sb.size() && sb[j].end <= at) {
            ++j;
        }
        const bool inA = i < sa.size() && sa[i].start <= at;
        const bool inB = j < sb.size() && sb[j].start <= at;
        if (!inA && !inB) {
            // The cursors may have run out just above, after the outer condition was tested.
            if (i == sa.size() && j == sb.size()) {
                break;
            }
            // Skips a gap that both sides share. The side without further segments offers the
            // greatest 64-bit value, so the other side's start is taken.
            at = std::min(i < sa.size() ? sa[i].start : ~std::uint64_t{0},
                          j < sb.size() ? sb[j].start : ~std::uint64_t{0});
            continue;
        }
        std::uint64_t end = 0;
        // A stretch ends where either side changes. A at [0, 100) and B at [40, 60) give [0, 40)
        // in A only, [40, 60) in both and [60, 100) in A only. Closing the other kinds first makes
        // the "only" range before a shared stretch come out ahead of the changes in it.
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
        for (std::uint64_t p = at; p < end;) {
            // Chunks bound the memory needed for a stretch of any length. The trackers join them
            // again, so chunk edges do not show in the ranges.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - p, kChunk));
            if (inA && inB) {
                const auto& ba = a.report.blocks[static_cast<std::size_t>(sa[i].block)];
                const auto& bb = b.report.blocks[static_cast<std::size_t>(sb[j].block)];
                // Offsets are taken from the block's start, not the segment's: a segment can begin
                // in the middle of its block where another block covered the beginning.
                if (!ReadBlock(a, sa[i].block, p - ba.start, bufferA.data(), n) ||
                    !ReadBlock(b, sb[j].block, p - bb.start, bufferB.data(), n)) {
                    return false;
                }
                changed.Feed(p, bufferA.data(), bufferB.data(), n);
            } else {
                Side& s = inA ? a : b;
                const Segment& seg = inA ? sa[i] : sb[j];
                RunTracker& run = inA ? onlyA : onlyB;
                if (run.NeedsBytes() &&
                    !ReadBlock(s, seg.block,
                               p - s.report.blocks[static_cast<std::size_t>(seg.block)].start,
                               bufferA.data(), n)) {
                    return false;
                }
                run.Feed(p, bufferA.data(), n);
            }
            p += n;
        }
        if (inA && inB) {
            // Counts addresses with data in both files, whether the bytes agree or not.
            summary.commonBytes += end - at;
        }
        at = end;
    }
    // A range that reaches the end of the data has no later stretch to close it.
    changed.Close();
    onlyA.Close();
    onlyB.Close();
    return true;
}

// The ranges of one file where a later block gives other bytes than an
// earlier one: for each address the byte that counts (given last) against
// the first other byte an earlier block gave there.
bool Conflicts(Side& s, RangeKind kind, const Emit& emit) {
    const std::vector<std::uint64_t> points = Boundaries(s.report);
    // Conflicts are reported without hashes, so the tracker gets no names and has no failure to
    // note.
    const std::vector<std::string> noHashes;
    std::string unused;
    ChangeTracker tracker(kind, noHashes, unused, emit);
    std::vector<std::uint8_t> kept(kChunk);
    std::vector<std::uint8_t> earlier(kChunk);
    std::vector<std::uint8_t> other(kChunk);
    std::vector<std::int32_t> covering;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        covering.clear();
        for (const ReportBlock& b : s.report.blocks) {
            if (Covers(b, points[k])) {
                covering.push_back(b.index);
            }
        }
        // A single block cannot contradict itself. The skipped addresses show up in the tracker as
        // a jump, which ends an open range.
        if (covering.size() < 2) {
            continue;
        }
        // The blocks were collected in list order, so the last is the one whose byte counts. The
        // others stay in order for the search below.
        const std::int32_t winner = covering.back();
        covering.pop_back();
        for (std::uint64_t p = points[k]; p < points[k + 1];) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(points[k + 1] - p, kChunk));
            const auto blockStart = [&](std::int32_t index) {
                return s.report.blocks[static_cast<std::size_t>(index)].start;
            };
            if (!ReadBlock(s, winner, p - blockStart(winner), kept.data(), n)) {
                return false;
            }
            // Starting from the winner's bytes makes "still equal" mean that no other byte has
            // been found yet.
            std::copy(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), earlier.begin());
            for (const std::int32_t index : covering) {
                if (!ReadBlock(s, index, p - blockStart(index), other.data(), n)) {
                    return false;
                }
                for (std::size_t m = 0; m < n; ++m) {
                    // Sets an address at most once, from the first block that disagrees. For 0x11,
                    // 0x22, 0x33 given in turn, 0x33 is kept and 0x11 is shown as earlier. For
                    // 0x33, 0x22, 0x33 the earlier byte is 0x22.
                    if (earlier[m] == kept[m] && other[m] != kept[m]) {
                        earlier[m] = other[m];
                    }
                }
            }
            // The byte that counts goes in as the first sequence, so `a` of a conflict range is
            // the kept byte and `b` the earlier one.
            tracker.Feed(p, kept.data(), earlier.data(), n);
            p += n;
        }
    }
    tracker.Close();
    return true;
}

// ---- The views ----

std::string N(std::uint64_t value) {
    return std::to_string(value);
}

std::string Bytes(std::uint64_t count) {
    return N(count) + (count == 1 ? " byte" : " bytes");
}

std::string ByteValue(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string RangeText(const DiffRange& r) {
    // Both addresses belong to the range, hence the 1: start and last are equal for a range of one
    // byte.
    return Address(r.start) + " to " + Address(r.last) + ", " + Bytes(r.last - r.start + 1);
}

std::string HashText(const std::vector<std::string>& names, const std::vector<std::string>& a,
                     const std::vector<std::string>& b) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto shown = [](const std::vector<std::string>& v, std::size_t at) {
            // A dash stands for a hash that has no value, so the name before it is still printed.
            return at < v.size() && !v[at].empty() ? v[at] : std::string("-");
        };
        // Both lists are filled for a changed range. With one of them empty the range belongs to
        // one file, and the words "in A" and "in B" are left out.
        if (!a.empty() && !b.empty()) {
            text += ", " + names[k] + " " + shown(a, k) + " in A, " + shown(b, k) + " in B";
        } else {
            text += ", " + names[k] + " " + shown(a.empty() ? b : a, k);
        }
    }
    return text;
}

// A changed or conflict range opens at a differing byte, so its start is also the first
// difference, and `a` and `b` are the two values there.
std::string LineOf(RangeKind kind, const DiffRange& r, const std::vector<std::string>& names) {
    const std::string differ = N(r.differing) + (r.differing == 1 ? " differs" : " differ");
    switch (kind) {
        case RangeKind::kChanged:
            return "changed: " + RangeText(r) + ", " + differ + ", first at " + Address(r.start) +
                   ": " + ByteValue(r.a) + " in A, " + ByteValue(r.b) + " in B" +
                   HashText(names, r.hashA, r.hashB) + "\n";
        case RangeKind::kOnlyA:
            return "only in A: " + RangeText(r) + HashText(names, r.hashA, {}) + "\n";
        case RangeKind::kOnlyB:
            return "only in B: " + RangeText(r) + HashText(names, {}, r.hashB) + "\n";
        case RangeKind::kConflictA:
        case RangeKind::kConflictB:
            return std::string(kind == RangeKind::kConflictA ? "conflict in A: "
                                                             : "conflict in B: ") +
                   RangeText(r) + ", " + differ + ", first at " + Address(r.start) + ": " +
                   ByteValue(r.a) + " counts, " + ByteValue(r.b) + " given before\n";
    }
    return "";
}

std::string HashJson(const std::vector<std::string>& names, const DiffRange& r,
                     const std::string& name) {
    // The result begins with its own comma and is empty when the hash was not requested, so
    // ObjectOf can insert it between other members without a test.
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] == name) {
            const auto value = [&](const std::vector<std::string>& v) {
                return k < v.size() && !v[k].empty() ? JsonString(v[k]) : std::string("null");
            };
            return ",\"" + name + "\":{\"a\":" + value(r.hashA) + ",\"b\":" + value(r.hashB) + "}";
        }
    }
    return "";
}

// Members are written in alphabetical order of their keys, which is why the hashes stand apart
// from each other.
std::string ObjectOf(RangeKind kind, const DiffRange& r, const std::vector<std::string>& names) {
    const std::string bytes = ",\"bytes\":" + N(r.last - r.start + 1);
    const std::string where = ",\"last\":" + N(r.last);
    switch (kind) {
        case RangeKind::kChanged:
            return "{\"a\":" + N(r.a) + ",\"b\":" + N(r.b) + bytes + HashJson(names, r, "crc32") +
                   ",\"differing\":" + N(r.differing) + ",\"firstDiff\":" + N(r.start) + where +
                   HashJson(names, r, "sha256") + ",\"start\":" + N(r.start) + "}";
        case RangeKind::kOnlyA:
        case RangeKind::kOnlyB:
            // Here "bytes" is the first member, so its leading comma is cut off.
            return "{" + bytes.substr(1) + HashJson(names, r, "crc32") + where +
                   HashJson(names, r, "sha256") + ",\"start\":" + N(r.start) + "}";
        case RangeKind::kConflictA:
        case RangeKind::kConflictB:
            return "{" + bytes.substr(1) + ",\"differing\":" + N(r.differing) +
                   ",\"earlier\":" + N(r.b) + ",\"firstDiff\":" + N(r.start) +
                   ",\"kept\":" + N(r.a) + where + ",\"start\":" + N(r.start) + "}";
    }
    return "{}";
}

// The JSON lists that are written after the changed ranges wait in scratch
// files, so that one pass finds all three.
struct JsonList {
    // RunDiff opens it before a range is put in; the list owns the stream and closes it.
    std::FILE* spool = nullptr;
    bool first = true;
    int error = 0;
    ~JsonList() {
        if (spool != nullptr) {
            std::fclose(spool);
        }
    }
    void Put(const std::string& text) {
        // The first failure is remembered and stops further writing. It is reported when the list
        // is due to be copied to the output.
        if (error == 0 && std::fwrite(text.data(), 1, text.size(), spool) != text.size()) {
            error = ErrnoOr(EIO);
        }
    }
};

std::string HeaderText(const Report& r) {
    // The quotes keep an empty header, shown as "", apart from no header at all.
    return r.hasHeader ? "\"" + r.header + "\"" : "none";
}

std::string EntryText(const Report& r) {
    return r.hasEntry ? Address(r.entry) + " (S" + std::string(1, r.entryType) + ")" : "none";
}

std::string BlockText(const Report& r, std::size_t k) {
    // The first differing block may exist in one file only, when the other list simply ends there.
    if (k >= r.blocks.size()) {
        return "none";
    }
    return Address(r.blocks[k].start) + ", " + Bytes(r.blocks[k].bytes);
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return N(count) + " " + (count == 1 ? one : many);
}

int Fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    // 2 is the status for trouble, apart from the 0 and 1 that give the result of a comparison.
    return 2;
}

// Parses one side into `side`: "" when it was read whole, else the line for stderr.
std::string ParseSide(const std::string& file, const DiffRequest& request, bool hashInput,
                      Side& side) {
    const std::string name = NameText(ResolvedPath(file));
    side.spool = OpenSpool();
    if (side.spool == nullptr) {
        return "flashblocks: cannot make a scratch file for the bytes of " + name + ": " +
               std::strerror(ErrnoOr(EIO));
    }
    // setvbuf has to come before any other use of the stream, and the buffer has to last until it
    // is closed, which is why Side owns it.
    side.buffer.resize(std::size_t{1} << 18);
    std::setvbuf(side.spool, side.buffer.data(), _IOFBF, side.buffer.size());
    // The sink carries the side as its context, which the callbacks cast back. It is a local, so
    // it serves this one parse.
    const BlockSink sink{SpoolOpen, SpoolBytes, SpoolClose, &side};
    RunRequest run;
    run.file = file;
    run.writeBlockFiles = false;
    run.hashInput = hashInput;
    run.hashNames = request.hashNames;
    run.extraSink = &sink;
    side.report.version = request.version;
    RunParse(run, side.report, side.facts);
    if (!side.report.error.empty()) {
        return side.report.error;
    }
    if (side.facts.hashFailedBlock >= 0) {
        return "flashblocks: " + name + ": the hash of block " +
               std::to_string(side.facts.hashFailedBlock) +
               " cannot be computed: " + side.facts.hashFailure;
    }
    // Tested before the counts: a failed callback can leave them short too, and this message gives
    // the real cause.
    if (side.error != 0) {
        return "flashblocks: cannot keep the bytes of " + name +
               " in a scratch file: " + std::strerror(side.error);
    }
    // The offsets used by ReadBlock hold only if the parse delivered as many bytes as the report
    // states. Empty blocks are left out, and the size test covers an index for which no entry was
    // made.
    for (const ReportBlock& b : side.report.blocks) {
        const auto at = static_cast<std::size_t>(b.index);
        if (b.bytes > 0 && (at >= side.received.size() || side.received[at] != b.bytes)) {
            return "flashblocks: " + name + ": the parse handed on " +
                   std::to_string(at < side.received.size() ? side.received[at] : 0) +
                   " bytes of block " + std::to_string(b.index) + ", which holds " +
                   std::to_string(b.bytes);
        }
    }
    // Writes out the bytes still buffered, so a full disk is noticed here. The C standard also
    // asks for a flush or a seek between writing a stream and reading it.
    if (std::fflush(side.spool) != 0) {
        return "flashblocks: cannot keep the bytes of " + name +
               " in a scratch file: " + std::strerror(ErrnoOr(EIO));
    }
    return "";
}

}  // namespace

// Returns 0 when nothing that counts differs, 1 when it does and 2 on trouble.
int RunDiff(const DiffRequest& request) {
    if (!StdoutIsOpen()) {
        std::fprintf(stderr, "flashblocks: cannot write to standard output: %s\n",
                     std::strerror(EBADF));
        return 2;
    }
    // Nothing is read, and nothing opened for writing, before the outputs
    // are known to be no input.
    const FileFacts inputs[2] = {FactsOfPath(request.a), FactsOfPath(request.b)};
    const FileFacts out = FactsOfStdout();
    for (int k = 0; k < 2; ++k) {
        const std::string& file = k == 0 ? request.a : request.b;
        // File identities are compared, not names, so another path to the same file is recognised
        // as well.
        if (inputs[k].exists && out.exists &&
            platform::SameFile(inputs[k].identity, out.identity)) {
            return Fail("flashblocks: standard output is the input file " +
                        NameText(ResolvedPath(file)) + "; nothing was read or written");
        }
        // The page is checked against each input in turn. `usage` chooses between the words for a
        // refusal and for a failure.
        if (!request.html.empty()) {
            bool usage = false;
            const std::string refusal = RefusePage(request.html, inputs[k], usage);
            if (!refusal.empty()) {
                return Fail(std::string("flashblocks: ") +
                            (usage ? "refusing to write the page " : "cannot write the page ") +
                            NameText(ResolvedPath(request.html)) + ": " + refusal);
            }
        }
    }

    // Each side parsed whole, its bytes spooled; both are parsed so that the
    // lines name every file that cannot be read.
    auto a = std::make_unique<Side>();
    auto b = std::make_unique<Side>();
    const bool page = !request.html.empty();
    // `page` doubles as the request to hash the input, so without an HTML page that work is left
    // out.
    const std::string failureA = ParseSide(request.a, request, page, *a);
    const std::string failureB = ParseSide(request.b, request, page, *b);
    if (!failureA.empty() || !failureB.empty()) {
        for (const std::string* line : {&failureA, &failureB}) {
            if (!line->empty()) {
                std::fprintf(stderr, "%s\n", line->c_str());
            }
        }
        return 2;
    }

    DiffSummary summary;
    summary.sameLayout = a->report.blocks.size() == b->report.blocks.size();
    const std::size_t common = std::min(a->report.blocks.size(), b->report.blocks.size());
    for (std::size_t k = 0; k < common && summary.firstBlockDiff < 0; ++k) {
        if (a->report.blocks[k].start != b->report.blocks[k].start ||
            a->report.blocks[k].bytes != b->report.blocks[k].bytes) {
            summary.firstBlockDiff = static_cast<std::int64_t>(k);
        }
    }
    // All common blocks agree but one file has more: 2 blocks against 3 give a first difference at
    // block 2.
    if (summary.firstBlockDiff < 0 && !summary.sameLayout) {
        summary.firstBlockDiff = static_cast<std::int64_t>(common);
    }
    // From here on the two fields agree: the layout is the same exactly when no differing block
    // was found.
    summary.sameLayout = summary.firstBlockDiff < 0;

    std::unique_ptr<DiffPage> diffPage;
    if (page) {
        // Made before the walks, because it collects each range as the callback receives it.
        diffPage = std::make_unique<DiffPage>(a->report, b->report);
    }
    const std::vector<std::string>& names = a->report.hashNames;
    JsonList lists[2];
    bool firstChanged = true;
    bool firstConflict = true;
    // Called by the trackers for each finished range. Text lines and the changed and conflict
    // objects can be written at once, since their place in the output is the current one. The
    // lists for one file only come later in the JSON and go to scratch files.
    const Emit emit = [&](RangeKind kind, DiffRange& r) {
        const auto k = static_cast<std::size_t>(kind);
        ++summary.count[k];
        summary.bytes[k] += r.last - r.start + 1;
        // Conflict ranges also carry a differing count, but it says nothing about A against B and
        // is not added.
        if (kind == RangeKind::kChanged) {
            summary.differing += r.differing;
        }
        if (diffPage != nullptr) {
            diffPage->Add(kind, r);
        }
        if (!request.json) {
            Write(LineOf(kind, r, names));
            return;
        }
        const std::string object = ObjectOf(kind, r, names);
        if (kind == RangeKind::kOnlyA || kind == RangeKind::kOnlyB) {
            JsonList& list = lists[kind == RangeKind::kOnlyA ? 0 : 1];
            list.Put((list.first ? "" : ",") + object);
            list.first = false;
            return;
        }
        // Both conflict lists share one flag, which is set again between them so that the second
        // list does not begin with a comma.
        bool& first = kind == RangeKind::kChanged ? firstChanged : firstConflict;
        Write((first ? "" : ",") + object);
        first = false;
    };

    if (request.json) {
        for (JsonList& list : lists) {
            // Opened before the first byte of JSON, so a failure here leaves standard output
            // empty.
            if ((list.spool = OpenSpool()) == nullptr) {
                return Fail(std::string("flashblocks: cannot make a scratch file: ") +
                            std::strerror(ErrnoOr(EIO)));
            }
        }
        Write("{\"a\":");
        WriteReportObject(a->report);
        Write(",\"b\":");
        WriteReportObject(b->report);
        // The array stays open while Compare runs, and the callback fills it. The code around the
        // walks closes it and opens the next, so their order has to follow the order of the keys.
        Write(",\"changed\":[");
    } else {
        Write("A: " + a->report.file + ", " + Plural(a->report.blocks.size(), "block", "blocks") +
              ", " + Bytes(a->report.totalBytes) + "\n");
        Write("B: " + b->report.file + ", " + Plural(b->report.blocks.size(), "block", "blocks") +
              ", " + Bytes(b->report.totalBytes) + "\n");
    }
    std::string hashFailure;
    const std::string readFailure =
        "flashblocks: cannot read back the bytes kept in a scratch file";
    // Ranges found before a failed read may already have been written; status 2 tells that the
    // output is not complete.
    if (!Compare(*a, *b, names, hashFailure, emit, summary)) {
        return Fail(readFailure + ": " + std::strerror(ErrnoOr(EIO)));
    }
    if (request.json) {
        Write("],\"conflictsA\":[");
    }
    if (!Conflicts(*a, RangeKind::kConflictA, emit)) {
        return Fail(readFailure + ": " + std::strerror(ErrnoOr(EIO)));
    }
    if (request.json) {
        Write("],\"conflictsB\":[");
        firstConflict = true;
    }
    if (!Conflicts(*b, RangeKind::kConflictB, emit)) {
        return Fail(readFailure + ": " + std::strerror(ErrnoOr(EIO)));
    }
    // The trackers note a hash failure and go on, so it is looked at once after the walks.
    if (!hashFailure.empty()) {
        return Fail("flashblocks: the hash of a range cannot be computed: " + hashFailure);
    }
    const auto kindCount = [&](RangeKind kind) { return summary.count[static_cast<int>(kind)]; };
    const auto kindBytes = [&](RangeKind kind) { return summary.bytes[static_cast<int>(kind)]; };
    // Conflicts inside one file are left out: what counts is the byte that each address ends up
    // with.
    summary.sameData = kindCount(RangeKind::kChanged) == 0 && kindCount(RangeKind::kOnlyA) == 0 &&
                       kindCount(RangeKind::kOnlyB) == 0;
    if (request.json) {
        Write("],\"firstBlockDiff\":" +
              (summary.firstBlockDiff < 0 ? std::string("null")
                                          : N(static_cast<std::uint64_t>(summary.firstBlockDiff))));
        const char* const keys[2] = {",\"onlyA\":[", ",\"onlyB\":["};
        for (int k = 0; k < 2; ++k) {
            Write(keys[k]);
            // An error from filling the list goes first, with the errno saved at that time;
            // otherwise the copy itself is tried.
            if (lists[k].error != 0 || !CopySpool(lists[k].spool)) {
                return Fail(readFailure + ": " +
                            std::strerror(lists[k].error != 0 ? lists[k].error : ErrnoOr(EIO)));
            }
            Write("]");
        }
        Write(std::string(",\"sameData\":") + (summary.sameData ? "true" : "false") +
              ",\"sameLayout\":" + (summary.sameLayout ? "true" : "false") +
              ",\"version\":" + JsonString(request.version) + "}\n");
    } else {
        if (summary.sameData) {
            Write("same data: " + Bytes(summary.commonBytes) + "\n");
        } else {
            Write("different data: " +
                  Plural(kindCount(RangeKind::kChanged), "changed range", "changed ranges") + " (" +
                  Plural(summary.differing, "byte differs", "bytes differ") + "), " +
                  Bytes(kindBytes(RangeKind::kOnlyA)) + " only in A, " +
                  Bytes(kindBytes(RangeKind::kOnlyB)) + " only in B\n");
        }
        const Report& ra = a->report;
        const Report& rb = b->report;
        if (ra.hasHeader != rb.hasHeader || ra.header != rb.header) {
            Write("header: " + HeaderText(ra) + " in A, " + HeaderText(rb) + " in B\n");
        }
        // Address and type are compared only when an entry is present; a file with one against a
        // file without is a difference by itself.
        if (ra.hasEntry != rb.hasEntry ||
            (ra.hasEntry && (ra.entry != rb.entry || ra.entryType != rb.entryType))) {
            Write("entry: " + EntryText(ra) + " in A, " + EntryText(rb) + " in B\n");
        }
        if (summary.sameLayout) {
            Write("layout: the same " + Plural(ra.blocks.size(), "block", "blocks") + "\n");
        } else {
            // Not negative here, because a layout that differs has its first differing block set.
            const auto k = static_cast<std::size_t>(summary.firstBlockDiff);
            Write("layout: other blocks from block " + N(k) + ": " + BlockText(ra, k) + " in A, " +
                  BlockText(rb, k) + " in B\n");
        }
    }
    if (page) {
        PageFile file;
        int pageError = 0;
        if (!file.Open(request.html)) {
            // The three steps stop at the first failure, and Commit is reached only after the page
            // was written without an error.
            pageError = ErrnoOr(EIO);
        } else if ((pageError = diffPage->Write(file.Stream(), summary)) == 0) {
            pageError = file.Commit();
        }
        if (pageError != 0) {
            return Fail("flashblocks: cannot write the page " +
                        NameText(ResolvedPath(request.html)) + ": " + std::strerror(pageError));
        }
    }
    // Write reports nothing by itself, so this is where an earlier write error shows. It comes
    // before the result, so a lost output gives 2 and not 0 or 1.
    if (const int writeError = FinishOutput()) {
        return Fail(std::string("flashblocks: cannot write to standard output: ") +
                    std::strerror(writeError));
    }
    if (!summary.sameData) {
        return 1;
    }
    // The same data in other blocks gives 1 only when the request asks for the layout to count.
    return request.layout && !summary.sameLayout ? 1 : 0;
}

}  // namespace tool
