/*
 * Prints each range of a comparison as it arrives, as a line of text or a JSON object, then closes
 * with the block table and the summary. The calls have to come in one order: Open, Begin, Range
 * for the data, StartConflicts and Range for A's conflicts, the same for B's, then Finish. The
 * JSON keys stand in alphabetical order, so ranges found in one file only, which arrive among the
 * changed ones, wait in scratch files until Finish copies them in. The changed and conflict lists
 * stay open until the next list starts or Finish closes them.
 */
#include "tools/views/diff_text_json.h"

#include <cerrno>
#include <cstring>

#include "tools/common/format.h"
#include "tools/common/output.h"
#include "tools/common/spool.h"
#include "tools/views/text_json.h"

namespace tool {
namespace {

// A failed stdio call need not set errno, so the fallback keeps a failure from being passed on as
// 0, which means no error here.
int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

std::string Bytes(std::uint64_t count) {
    return N(count) + (count == 1 ? " byte" : " bytes");
}

// The last address belongs to the range, so the length is one more than the difference: 16 to 31
// is 16 bytes. The last must not lie below the start, or the unsigned subtraction wraps.
std::string RangeText(const DiffRange& r) {
    return Address(r.start) + " to " + Address(r.last) + ", " + Bytes(r.last - r.start + 1);
}

// The three lists run in parallel, one entry a hash name. LineOf passes an empty list for the file
// that lacks the range, and the text then gives one value without naming a side. With both lists
// empty each name gets a dash.
std::string HashText(const std::vector<std::string>& names, const std::vector<std::string>& a,
                     const std::vector<std::string>& b) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // A missing or empty value becomes a dash, and the index is tested first, so a list
        // shorter than the names is not read past its end.
        const auto shown = [](const std::vector<std::string>& v, std::size_t at) {
            return at < v.size() && !v[at].empty() ? v[at] : std::string("-");
        };
        if (!a.empty() && !b.empty()) {
            text += ", " + names[k] + " " + shown(a, k) + " in A, " + shown(b, k) + " in B";
        } else {
            text += ", " + names[k] + " " + shown(a.empty() ? b : a, k);
        }
    }
    return text;
}

// For changed and conflict ranges the start is printed again as the first difference, so such a
// range has to begin at a byte that differs. The count of differing bytes is given apart from the
// length.
std::string LineOf(RangeKind kind, const DiffRange& r, const std::vector<std::string>& names) {
    const std::string differ = N(r.differing) + (r.differing == 1 ? " differs" : " differ");
    switch (kind) {
        case RangeKind::kChanged:
            return "changed: " + RangeText(r) + ", " + differ + ", first at " + Address(r.start) +
                   ": " + Hex(r.a, 2) + " in A, " + Hex(r.b, 2) + " in B" +
                   HashText(names, r.hashA, r.hashB) + "\n";
        case RangeKind::kOnlyA:
            return "only in A: " + RangeText(r) + HashText(names, r.hashA, {}) + "\n";
        case RangeKind::kOnlyB:
            return "only in B: " + RangeText(r) + HashText(names, {}, r.hashB) + "\n";
        // In a conflict both bytes come from the same file: r.a is the one that counts, r.b the
        // one given before it.
        case RangeKind::kConflictA:
        case RangeKind::kConflictB:
            return std::string(kind == RangeKind::kConflictA ? "conflict in A: "
                                                             : "conflict in B: ") +
                   RangeText(r) + ", " + differ + ", first at " + Address(r.start) + ": " +
                   Hex(r.a, 2) + " counts, " + Hex(r.b, 2) + " given before\n";
    }
    return "";
}

// Gives one hash as a member with its comma in front, or nothing when the name is not among the
// run's hashes, so the result can follow any other member. A side without a value becomes null,
// and both keys are there either way.
std::string HashJson(const std::vector<std::string>& names, const DiffRange& r,
                     const std::string& name) {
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

// Keys go out in alphabetical order, which is why crc32 and sha256 are fetched one by one and not
// in a loop over the names. A new key has to be slotted in by its name, not added at the end.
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
            // Here bytes is the first key, so substr(1) drops the comma it carries for the changed
            // ranges.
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

std::string HeaderText(const Report& r) {
    return r.hasHeader ? "\"" + r.header + "\"" : "none";
}

// k may lie past the end of the file with fewer blocks: with 3 blocks, k = 3 gives "none".
std::string BlockText(const Report& r, std::size_t k) {
    if (k >= r.blocks.size()) {
        return "none";
    }
    return Address(r.blocks[k].start) + ", " + Bytes(r.blocks[k].bytes);
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return N(count) + " " + (count == 1 ? one : many);
}

// A negative index stands for no block on that side of the pair.
std::string IndexJson(std::int32_t index) {
    return index < 0 ? std::string("null") : std::to_string(index);
}

// One row of the block table: B's block, the verdict, A's block, why it is
// sent again.
std::string PairRow(const std::string& b, const std::string& startB, const std::string& verdict,
                    const std::string& a, const std::string& startA, const std::string& send) {
    // The padded columns and their spacing take 53 characters when every cell fits, which leaves
    // 57 for the last cell before the newline and the terminator. snprintf cuts a longer row,
    // newline included, so the buffer has to grow with the columns.
    char row[112];
    std::snprintf(row, sizeof row, "%7s  %-10s  %-9s  %7s  %-10s  %s\n", b.c_str(), startB.c_str(),
                  verdict.c_str(), a.c_str(), startA.c_str(), send.c_str());
    return row;
}

// B's blocks against A's, then what to send again.
void WriteBlockTable(const BlockTable& table, const Report& ra, const Report& rb) {
    // The headings go through the same function as the rows, so a change of widths keeps both
    // aligned.
    Write(PairRow("B block", "start", "verdict", "A block", "start", "send"));
    const auto index = [](std::int32_t i) {
        return i < 0 ? std::string("-") : N(static_cast<std::uint64_t>(i));
    };
    // The index counts into this report's blocks, so p.a goes with ra and p.b with rb. The sign is
    // tested first, since the cast would turn -1 into a huge subscript.
    const auto start = [](const Report& r, std::int32_t i) {
        return i < 0 ? std::string("-") : Address(r.blocks[static_cast<std::size_t>(i)].start);
    };
    for (const BlockPair& p : table.pairs) {
        const std::string send = p.send == SendReason::kNone ? "-" : ReasonWord(p.send);
        Write(PairRow(index(p.b), start(rb, p.b), VerdictWord(p.verdict), index(p.a),
                      start(ra, p.a), send));
    }
    Write("send again: " + SendAgainText(table) + "\n");
}

constexpr char kReadFailure[] = "flashblocks: cannot read back the bytes kept in a scratch file";

}  // namespace

// Keeps the first error and writes nothing after it. Range returns nothing, so the error waits
// here until Finish reports it.
void DiffStream::JsonList::Put(const std::string& text) {
    if (error == 0 && std::fwrite(text.data(), 1, text.size(), spool) != text.size()) {
        error = ErrnoOr(EIO);
    }
}

DiffStream::~DiffStream() {
    for (JsonList& list : lists_) {
        // The spools are null in text mode, and after an Open that failed some of them may be.
        if (list.spool != nullptr) {
            std::fclose(list.spool);
        }
    }
}

std::string DiffStream::Open() {
    if (!json_) {
        return "";
    }
    for (JsonList& list : lists_) {
        if ((list.spool = OpenSpool()) == nullptr) {
            return std::string("flashblocks: cannot make a scratch file: ") +
                   std::strerror(ErrnoOr(EIO));
        }
    }
    return "";
}

// In JSON the changed list is left open here, for Range to fill.
void DiffStream::Begin(const Report& a, const Report& b) {
    if (json_) {
        Write("{\"a\":");
        WriteReportObject(a);
        Write(",\"b\":");
        WriteReportObject(b);
        Write(",\"changed\":[");
    } else {
        Write("A: " + a.file + ", " + Plural(a.blocks.size(), "block", "blocks") + ", " +
              Bytes(a.totalBytes) + "\n");
        Write("B: " + b.file + ", " + Plural(b.blocks.size(), "block", "blocks") + ", " +
              Bytes(b.totalBytes) + "\n");
    }
}

void DiffStream::Range(RangeKind kind, const DiffRange& r) {
    if (!json_) {
        Write(LineOf(kind, r, names_));
        return;
    }
    // Only-in-one-file objects go to their scratch file and the others straight to the output.
    // Each list has its own comma flag, so for changed, only in A, changed, the second changed
    // object gets a comma and the one in A's list does not.
    const std::string object = ObjectOf(kind, r, names_);
    if (kind == RangeKind::kOnlyA || kind == RangeKind::kOnlyB) {
        JsonList& list = lists_[kind == RangeKind::kOnlyA ? 0 : 1];
        list.Put((list.first ? "" : ",") + object);
        list.first = false;
        return;
    }
    bool& first = kind == RangeKind::kChanged ? firstChanged_ : firstConflict_;
    Write((first ? "" : ",") + object);
    first = false;
}

void DiffStream::StartConflicts(RangeKind kind) {
    if (json_) {
        Write(kind == RangeKind::kConflictA ? "],\"conflictsA\":[" : "],\"conflictsB\":[");
        // Both conflict lists share this flag. Without the reset, B's list would begin with a
        // comma whenever A had a conflict.
        firstConflict_ = true;
    }
}

std::string DiffStream::Finish(const DiffSummary& summary, const BlockTable& table,
                               const Report& ra, const Report& rb, const std::string& version) {
    const auto kindCount = [&](RangeKind kind) { return summary.count[static_cast<int>(kind)]; };
    const auto kindBytes = [&](RangeKind kind) { return summary.bytes[static_cast<int>(kind)]; };
    if (json_) {
        // The bracket closes whichever list was opened last.
        Write("],\"firstBlockDiff\":" +
              (summary.firstBlockDiff < 0 ? std::string("null")
                                          : N(static_cast<std::uint64_t>(summary.firstBlockDiff))));
        const char* const keys[2] = {",\"onlyA\":[", ",\"onlyB\":["};
        for (int k = 0; k < 2; ++k) {
            Write(keys[k]);
            // A kept write error is looked at first, because the scratch file then lacks objects.
            // Either failure ends the JSON in the middle of the list, so the caller has to heed
            // the returned line.
            if (lists_[k].error != 0 || !CopySpool(lists_[k].spool)) {
                return std::string(kReadFailure) + ": " +
                       std::strerror(lists_[k].error != 0 ? lists_[k].error : ErrnoOr(EIO));
            }
            Write("]");
        }
        std::string pairs = ",\"pairs\":[";
        for (const BlockPair& p : table.pairs) {
            // A string that still ends in an opening bracket has no element yet, which saves a
            // flag. The reflash list below works the same way: 4 and 7 grow from "[" to "[4" to
            // "[4,7".
            pairs += std::string(pairs.back() == '[' ? "" : ",") + "{\"a\":" + IndexJson(p.a) +
                     ",\"b\":" + IndexJson(p.b) + ",\"send\":" +
                     (p.send == SendReason::kNone ? std::string("null")
                                                  : "\"" + std::string(ReasonWord(p.send)) + "\"") +
                     ",\"verdict\":\"" + VerdictWord(p.verdict) + "\"}";
        }
        pairs += "],\"reflash\":[";
        for (const std::int32_t index : table.reflash) {
            pairs += std::string(pairs.back() == '[' ? "" : ",") + IndexJson(index);
        }
        Write(pairs + "]");
        Write(std::string(",\"sameData\":") + (summary.sameData ? "true" : "false") +
              ",\"sameLayout\":" + (summary.sameLayout ? "true" : "false") +
              ",\"sector\":" + (table.sector == 0 ? std::string("null") : N(table.sector)) +
              ",\"version\":" + JsonString(version) + "}\n");
    } else {
        WriteBlockTable(table, ra, rb);
        if (summary.sameData) {
            Write("same data: " + Bytes(summary.commonBytes) + "\n");
        } else {
            Write("different data: " +
                  Plural(kindCount(RangeKind::kChanged), "changed range", "changed ranges") + " (" +
                  Plural(summary.differing, "byte differs", "bytes differ") + "), " +
                  Bytes(kindBytes(RangeKind::kOnlyA)) + " only in A, " +
                  Bytes(kindBytes(RangeKind::kOnlyB)) + " only in B\n");
        }
        if (ra.hasHeader != rb.hasHeader || ra.header != rb.header) {
            Write("header: " + HeaderText(ra) + " in A, " + HeaderText(rb) + " in B\n");
        }
        // Type and address are compared only when both files have an entry, as the first test has
        // already caught the case where just one has.
        if (ra.hasEntry != rb.hasEntry ||
            (ra.hasEntry && (ra.entry != rb.entry || ra.entryType != rb.entryType))) {
            Write("entry: " + EntryText(ra.hasEntry, ra.entryType, ra.entry) + " in A, " +
                  EntryText(rb.hasEntry, rb.entryType, rb.entry) + " in B\n");
        }
        if (summary.sameLayout) {
            Write("layout: the same " + Plural(ra.blocks.size(), "block", "blocks") + "\n");
        } else {
            // Needs firstBlockDiff to be set whenever sameLayout is false, since a negative value
            // would become a huge index in the cast.
            const auto k = static_cast<std::size_t>(summary.firstBlockDiff);
            Write("layout: other blocks from block " + N(k) + ": " + BlockText(ra, k) + " in A, " +
                  BlockText(rb, k) + " in B\n");
        }
    }
    return "";
}

}  // namespace tool
