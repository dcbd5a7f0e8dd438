#include "tools/check/overlap_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "flashfile/parse_state.h"
#include "srecord/srecord.h"
#include "tools/common/format.h"
#include "tools/common/spool.h"

namespace tool {

namespace {

// At most this many blocks are listed for one overlap.
constexpr std::size_t kListed = 8;
// The bytes given more than once are kept in memory up to this many, beyond
// that in a scratch file.
constexpr std::uint64_t kInMemory = std::uint64_t{8} << 20;

// A range that a fixed set of blocks covers, two or more: `owner` is the
// first of them, whose bytes the later ones are compared with; they lie at
// `offset` of the kept bytes.
struct Piece {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t owner;
    std::uint64_t offset;
};

// The first byte of a block that differs from the one given first.
struct Difference {
    bool found = false;
    std::uint64_t address = 0;
    std::uint8_t here = 0;
    std::uint8_t first = 0;
    std::size_t owner = 0;
};

// The kept bytes, in memory or in a scratch file.
class Kept {
public:
    explicit Kept(std::uint64_t size) {
        if (size <= kInMemory) {
            memory_.resize(static_cast<std::size_t>(size));
        } else {
            file_ = tool::OpenSpool();
            failed_ = file_ == nullptr;
        }
    }
    ~Kept() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    void Put(std::uint64_t at, const std::uint8_t* bytes, std::size_t count) {
        if (file_ == nullptr) {
            if (!failed_) {
                std::memcpy(memory_.data() + at, bytes, count);
            }
            return;
        }
        failed_ = failed_ || std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0 ||
                  std::fwrite(bytes, 1, count, file_) != count;
    }
    void Get(std::uint64_t at, std::uint8_t* bytes, std::size_t count) {
        if (file_ == nullptr) {
            if (!failed_) {
                std::memcpy(bytes, memory_.data() + at, count);
            }
            return;
        }
        failed_ = failed_ || std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0 ||
                  std::fread(bytes, 1, count, file_) != count;
    }
    bool Failed() const { return failed_; }

private:
    std::vector<std::uint8_t> memory_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// The second read: the lines again, for the hash, and the bytes of each
// record that falls into a piece.
struct SecondRead {
    const std::vector<BlockSpan>* blocks;
    const std::vector<bool>* involved;
    const std::vector<Piece>* pieces;
    Kept* kept;
    std::vector<Difference>* differences;
    std::uint64_t lines = 0;
    std::uint64_t hash = 0;
};

void Compare(SecondRead& r, const LineSeen& seen) {
    const auto block = static_cast<std::size_t>(seen.block);
    const std::uint32_t length = seen.record.dataLength;
    if (length == 0 || block >= r.involved->size() || !(*r.involved)[block]) {
        return;
    }
    const std::uint64_t start = seen.record.address;
    const std::uint64_t end = start + length;
    const std::vector<Piece>& pieces = *r.pieces;
    auto it = std::upper_bound(pieces.begin(), pieces.end(), start,
                               [](std::uint64_t at, const Piece& p) { return at < p.end; });
    if (it == pieces.end() || it->start >= end) {
        return;
    }
    std::uint8_t data[256];
    std::uint8_t kept[256];
    ConvertRecordData(seen.text, seen.decodedLength, seen.record, data);
    for (; it != pieces.end() && it->start < end; ++it) {
        const Piece& p = *it;
        const std::uint64_t from = std::max(start, p.start);
        const std::uint64_t to = std::min(end, p.end);
        const auto count = static_cast<std::size_t>(to - from);
        const std::uint8_t* here = data + (from - start);
        const std::uint64_t at = p.offset + (from - p.start);
        if (block == p.owner) {
            r.kept->Put(at, here, count);
            continue;
        }
        Difference& d = (*r.differences)[block];
        if (d.found || block < p.owner) {
            continue;
        }
        r.kept->Get(at, kept, count);
        for (std::size_t k = 0; k < count; ++k) {
            if (here[k] != kept[k]) {
                d = Difference{true, from + k, here[k], kept[k], p.owner};
                break;
            }
        }
    }
}

void SeeAgain(void* context, const LineSeen& seen) noexcept {
    auto& r = *static_cast<SecondRead*>(context);
    r.lines = seen.number;
    r.hash = HashLine(r.hash, seen);
    if (seen.fate == LineSeen::Fate::kRecord) {
        Compare(r, seen);
    }
}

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
    std::uint64_t offset = 0;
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
            pieces.push_back({a, b, owner, offset});
            offset += b - a;
        }
    }
    return pieces;
}

// The line that gave the first value of a conflict: the record of block
// `owner` that holds `address` (each address of a block comes from one record).
struct Origin {
    std::size_t owner;
    std::uint64_t address;
    std::uint64_t line = 0;
};

// A third read, when there are conflicts: the lines of their first values.
struct OriginRead {
    std::vector<Origin>* origins;  // by owner, then address
    std::uint64_t lines = 0;
    std::uint64_t hash = 0;
};

void SeeOrigins(void* context, const LineSeen& seen) noexcept {
    auto& r = *static_cast<OriginRead*>(context);
    r.lines = seen.number;
    r.hash = HashLine(r.hash, seen);
    if (seen.fate != LineSeen::Fate::kRecord || seen.record.dataLength == 0) {
        return;
    }
    const auto block = static_cast<std::size_t>(seen.block);
    const std::uint64_t start = seen.record.address;
    const std::uint64_t end = start + seen.record.dataLength;
    std::vector<Origin>& origins = *r.origins;
    auto it = std::lower_bound(origins.begin(), origins.end(), std::make_pair(block, start),
                               [](const Origin& o, const std::pair<std::size_t, std::uint64_t>& k) {
                                   return o.owner < k.first ||
                                          (o.owner == k.first && o.address < k.second);
                               });
    for (; it != origins.end() && it->owner == block && it->address < end; ++it) {
        it->line = seen.number;
    }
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

SecondReadOutcome JudgeSecondRead(std::int32_t result, bool sameLines, bool keptFailed) {
    if (result == result::kInternalError) {
        return SecondReadOutcome::kOutOfMemory;
    }
    if (!sameLines) {
        return SecondReadOutcome::kChanged;
    }
    return keptFailed ? SecondReadOutcome::kNotKept : SecondReadOutcome::kCompared;
}

void ReportOverlaps(FindingLog& log, const char* path) {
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
        const std::uint64_t total =
            pieces.empty() ? 0 : pieces.back().offset + (pieces.back().end - pieces.back().start);
        Kept kept(total);
        std::vector<Difference> differences(blocks.size());
        SecondRead read{&blocks, &involved, &pieces, &kept, &differences};
        LineObserver observer{SeeAgain, &read};
        // Into a state of its own, writing nothing: the first parse's result
        // and block files stay as they are.
        ParseOptions options;
        options.observer = &observer;
        options.writeBlockFiles = false;
        const auto state = std::make_unique<ParseState>();
        // The first parse's limits, so that this read stops where it did.
        state->capacity = log.capacity;
        state->byteCapacity = log.byteCapacity;
        const std::int32_t result = ParseInto(*state, path, options);
        const SecondReadOutcome outcome = JudgeSecondRead(
            result, read.lines == log.lines && read.hash == log.linesHash, kept.Failed());
        const bool compared = outcome == SecondReadOutcome::kCompared;
        if (outcome == SecondReadOutcome::kOutOfMemory) {
            log.incomplete = true;
        }

        // The lines of the first values of the conflicts, from a third read.
        std::vector<Origin> origins;
        for (std::size_t j = 0; compared && j < blocks.size(); ++j) {
            if (differences[j].found) {
                origins.push_back({differences[j].owner, differences[j].address});
            }
        }
        bool originsRead = false;
        if (!origins.empty()) {
            std::sort(origins.begin(), origins.end(), [](const Origin& a, const Origin& b) {
                return a.owner < b.owner || (a.owner == b.owner && a.address < b.address);
            });
            OriginRead third{&origins};
            LineObserver thirdObserver{SeeOrigins, &third};
            ParseOptions thirdOptions;
            thirdOptions.observer = &thirdObserver;
            thirdOptions.writeBlockFiles = false;
            const auto thirdState = std::make_unique<ParseState>();
            thirdState->capacity = log.capacity;
            thirdState->byteCapacity = log.byteCapacity;
            originsRead = ParseInto(*thirdState, path, thirdOptions) != result::kInternalError &&
                          third.lines == log.lines && third.hash == log.linesHash;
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
                std::uint64_t originLine = 0;
                for (const Origin& o : origins) {
                    originLine = o.owner == d.owner && o.address == d.address ? o.line : originLine;
                }
                message += "; other bytes, first at " + Hex(d.address, 8) + ": " + Hex(d.here, 2) +
                           " here, " + Hex(d.first, 2) + " in block " + N(d.owner) +
                           (originsRead && originLine != 0 ? ", line " + N(originLine) : "");
                f.message = std::move(message);
                f.address = d.address;
                f.expected = FindingValue::Number(d.first);
                f.found = FindingValue::Number(d.here);
                EmitFinding(log, FindingKind::kConflict, std::move(f));
                continue;
            }
            switch (outcome) {
                case SecondReadOutcome::kCompared:
                    message += "; the bytes agree";
                    break;
                case SecondReadOutcome::kOutOfMemory:
                    message +=
                        "; the bytes could not be compared: memory ran out while the file "
                        "was read a second time";
                    break;
                case SecondReadOutcome::kChanged:
                    message +=
                        "; the file changed before its bytes could be read a second time, "
                        "so they were not compared";
                    break;
                case SecondReadOutcome::kNotKept:
                    message += "; its bytes could not be kept for comparing";
                    break;
            }
            f.message = std::move(message);
            EmitFinding(log, FindingKind::kOverlap, std::move(f));
        }
    } catch (...) {
        log.incomplete = true;
    }
}

}  // namespace tool
