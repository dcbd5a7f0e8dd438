#include "tools/check/findings.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "flashfile/state.h"
#include "srecord/hex_digits.h"
#include "srecord/record_type.h"
#include "tools/check/field_value.h"
#include "tools/common/format.h"

namespace tool {

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";

// At most this many columns are listed for one field.
constexpr std::size_t kListed = 8;

// A message from its pieces, made in one allocation: a damaged file gives a
// finding a line.
std::string Cat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    std::string text;
    text.reserve(size);
    for (const std::string_view piece : pieces) {
        text.append(piece.data(), piece.size());
    }
    return text;
}

// "s" behind a noun for a count other than one.
const char* Plural(std::uint64_t count) {
    return count == 1 ? "" : "s";
}

// Up to `most` characters of a line, in double quotes, with every byte that
// is no printable ASCII character written as \xHH.
std::string Shown(const char* text, std::size_t length, std::size_t most = 20) {
    std::string shown = "\"";
    shown.reserve(4 * most + 5);
    for (std::size_t i = 0; i < length && i < most; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            const char escaped[] = {'\\', 'x', kUpperDigits[c >> 4], kUpperDigits[c & 0xF]};
            shown.append(escaped, sizeof escaped);
        }
    }
    shown += length > most ? "\"..." : "\"";
    return shown;
}

bool IsDigit(char c) {
    return hexdigits::Value(c) != hexdigits::kNonDigit;
}

void Add(FindingLog& log, std::uint64_t line, FindingKind kind, std::string message,
         Finding details = {}) {
    details.line = line;
    details.message = std::move(message);
    EmitFinding(log, kind, std::move(details));
}

// A finding's details besides its message.
Finding Details(std::uint64_t column, FindingValue expected = {}, FindingValue found = {}) {
    Finding f{};
    f.column = column;
    f.expected = std::move(expected);
    f.found = std::move(found);
    return f;
}

Finding WithAddress(Finding f, std::uint64_t address) {
    f.hasAddress = true;
    f.address = address;
    return f;
}

struct Line {
    FindingLog& log;
    const LineSeen& seen;

    void Add(FindingKind kind, std::string message, Finding details = {}) const {
        tool::Add(log, seen.number, kind, std::move(message), std::move(details));
    }
    // The same for a data record, about its address unless `details` names another.
    void AddAt(FindingKind kind, std::string message, Finding details = {}) const {
        if (!details.hasAddress) {
            details = WithAddress(std::move(details), seen.record.address);
        }
        Add(kind, std::move(message), std::move(details));
    }
};

// The pairs of one field, from `from` for `pairs` pairs, that lie whole
// within the decoded line and hold a non-digit: one finding for the field.
// `address`: the address of the field's first byte, for the data.
void NonHexField(const Line& l, const char* field, std::size_t from, std::size_t pairs,
                 bool isData = false) {
    const char* text = l.seen.text;
    std::size_t found = 0;
    std::string columns;
    Finding details{};
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t at = from + 2 * k;
        if (at + 1 >= l.seen.decodedLength) {
            break;
        }
        if (IsDigit(text[at]) && IsDigit(text[at + 1])) {
            continue;
        }
        const std::size_t column = (IsDigit(text[at]) ? at + 1 : at) + 1;
        if (found == 0) {
            details.column = column;
            if (isData) {
                details = WithAddress(std::move(details), l.seen.record.address + k);
            }
        }
        if (found < kListed) {
            columns += (found == 0 ? "" : ", ") + std::to_string(column);
        } else if (found == kListed) {
            columns += ", ...";
        }
        ++found;
    }
    if (found == 0) {
        return;
    }
    details.found = FindingValue::Number(found);
    l.Add(FindingKind::kNonHex,
          Cat({field, ": ", N(found), " byte", Plural(found),
               " with a non-hexadecimal character (column", Plural(found), " ", columns,
               "), read as 0xFF"}),
          std::move(details));
}

// The details about a data record's address, for `data`.
Finding About(bool data, const Line& l, Finding details) {
    return data ? WithAddress(std::move(details), l.seen.record.address) : details;
}

// The checksum of any record type, when the line holds it whole, and the
// characters after it; about the record's address for a data record.
void ChecksumFindings(const Line& l, bool data) {
    const RecordFields& f = l.seen.fields;
    const std::size_t checksumAt = srecordtype::ChecksumPosition(f.byteCount);
    if (f.checksumDigits == 2 && f.checksum != f.expected) {
        l.Add(FindingKind::kChecksum,
              Cat({"checksum ", Hex(f.checksum), ", expected ", Hex(f.expected),
                   " (the ones' complement of the sum of count, address and data)"}),
              About(data, l,
                    Details(checksumAt + 1, FindingValue::Number(f.expected),
                            FindingValue::Number(f.checksum))));
    }
    const std::size_t standardLength = checksumAt + 2;
    if (f.checksumDigits == 2 && l.seen.length > standardLength) {
        const std::uint64_t extra = l.seen.length - standardLength;
        l.Add(FindingKind::kTrailing,
              Cat({N(extra), " character", Plural(extra), " after the checksum, not read"}),
              About(data, l, Details(standardLength + 1, {}, FindingValue::Number(extra))));
    }
}

// A record (of any type) seen after the file's termination record.
void AfterEnd(const Line& l) {
    FindingLog& log = l.log;
    if (log.endLine != 0 && !log.afterEndReported) {
        log.afterEndReported = true;
        l.Add(FindingKind::kAfterEnd,
              Cat({"a record after the termination record of line ", N(log.endLine),
                   "; a reader that stops there never sees it"}),
              Details(0, {}, {}));
    }
}

// The smallest power of two above `length`: a section aligned so coarsely
// starts at a multiple of it.
std::uint64_t PowerOfTwoAbove(std::uint64_t length) {
    std::uint64_t p = 1;
    while (p <= length && p < (std::uint64_t{1} << 62)) {
        p <<= 1;
    }
    return p;
}

// A gap of exactly one record's length L that ends at a multiple of a power
// of two above L is what a linker leaves before a section aligned to it, so
// that the heuristics below let it pass: only such a gap is no sign of a
// missing record.
bool CouldBeAlignment(std::uint64_t gapEnd, std::uint64_t length) {
    return gapEnd % PowerOfTwoAbove(length) == 0;
}

// The number of hexadecimal digits in which two 32-bit addresses differ, and
// the first of them from the left (0 to 7).
int DigitsApart(std::uint64_t a, std::uint64_t b, int& first) {
    int apart = 0;
    first = -1;
    for (int k = 0; k < 8; ++k) {
        const int shift = 4 * (7 - k);
        if (((a >> shift) & 0xF) != ((b >> shift) & 0xF)) {
            first = first < 0 ? k : first;
            ++apart;
        }
    }
    return apart;
}

// The column of hexadecimal digit `first` (0 to 7, from the left, of a
// 32-bit address) in the address field of a record of `type`; 0 when the
// field does not show that digit.
std::uint64_t AddressColumn(char type, int first) {
    const int skip = 8 - 2 * static_cast<int>(srecordtype::AddressBytes(type));
    return first >= skip ? srecordtype::kAddressPosition + 1 + static_cast<unsigned>(first - skip)
                         : 0;
}

std::string TypeName(char type) {
    return std::string("S") + type;
}

// The line read as a data record of `type`: its address and end, when the
// line holds that address whole and leaves data bytes after it.
bool ReadAs(const LineSeen& seen, char type, std::uint64_t& start, std::uint64_t& end) {
    const unsigned addressBytes = srecordtype::AddressBytes(type);
    const std::uint32_t count = seen.fields.byteCount;
    if (!seen.fields.countWhole || count <= addressBytes + 1 ||
        !FieldValue(seen, srecordtype::kAddressPosition, addressBytes, start)) {
        return false;
    }
    end = start + (count - addressBytes - 1);
    return true;
}

void AddOtherReading(RecordSeen& r, const LineSeen& seen, char type) {
    const unsigned k = static_cast<unsigned>(type - '1');
    if (k < 3 && type != r.type) {
        r.otherValid[k] = ReadAs(seen, type, r.otherStart[k], r.otherEnd[k]);
    }
}

// Whether [start, end) lies right before or right after `r`.
bool Adjacent(std::uint64_t start, std::uint64_t end, const RecordSeen* r) {
    return r != nullptr && (start == r->end || end == r->start);
}

// Finding at X's line: X is of another type than the records around it,
// which are of one type, and read as theirs it would continue the run of
// one of them (ascending or descending), where read as it is it continues
// neither (`before` may be null, for the first data record; `after` null for
// the last).
bool MixedType(FindingLog& log, const RecordSeen* before, RecordSeen& x, const RecordSeen* after) {
    const RecordSeen* around = before != nullptr ? before : after;
    if (around == nullptr || x.type == around->type ||
        (before != nullptr && after != nullptr && before->type != after->type)) {
        return false;
    }
    const unsigned k = static_cast<unsigned>(around->type - '1');
    if (k >= 3 || !x.otherValid[k] || Adjacent(x.start, x.end, before) ||
        Adjacent(x.start, x.end, after) ||
        !(Adjacent(x.otherStart[k], x.otherEnd[k], before) ||
          Adjacent(x.otherStart[k], x.otherEnd[k], after))) {
        return false;
    }
    x.flagged = true;
    // Its block, if it opened one, needs no finding of its own for its type.
    for (std::size_t k = log.blocks.size(); k > 0 && log.blocks[k - 1].lastLine >= x.line; --k) {
        if (log.blocks[k - 1].line == x.line) {
            log.blocks[k - 1].type = '\0';
        }
    }
    const std::string theirs = TypeName(around->type);
    Add(log, x.line, FindingKind::kMixedType,
        Cat({"an ", TypeName(x.type), " record among ", theirs, " records: read as ", theirs,
             " it would continue their run, at ", Hex(x.otherStart[k], 8), "; read as ",
             TypeName(x.type), " its ", N(x.end - x.start), " data bytes landed at ",
             Hex(x.start, 8), " to ", Hex(x.end - 1, 8)}),
        WithAddress(Details(2, FindingValue::Text(theirs), FindingValue::Text(TypeName(x.type))),
                    x.start));
    return true;
}

// Finding at X's line: X leaves the run of the record before it, and the
// record after it continues that run past a hole of exactly X's length.
bool Stray(FindingLog& log, const RecordSeen& before, RecordSeen& x, const RecordSeen& after) {
    const std::uint64_t length = x.end - x.start;
    // After a short record (the last of a section) the run is the one of the record after.
    if (before.end - before.start != length && after.end - after.start != length) {
        return false;
    }
    // Where X would lie in an ascending run, or in a descending one.
    std::uint64_t should = 0;
    if (after.start == before.end + length && x.start != before.end) {
        should = before.end;
    } else if (before.start >= length && after.end + length == before.start &&
               x.end != before.start) {
        should = before.start - length;
    } else {
        return false;
    }
    int first = 0;
    const int apart = DigitsApart(x.start, should, first);
    if (CouldBeAlignment(should + length, length) && apart != 1) {
        return false;
    }
    x.flagged = true;
    Add(log, x.line, FindingKind::kStray,
        Cat({"the record's address ", Hex(x.start, 8), " leaves its run: the run would go on at ",
             Hex(should, 8), ", where a hole of ", N(length), " byte", Plural(length),
             " opens; its data landed at ", Hex(x.start, 8), " to ", Hex(x.end - 1, 8)}),
        WithAddress(Details(AddressColumn(x.type, first), FindingValue::Number(should),
                            FindingValue::Number(x.start)),
                    x.start));
    return true;
}

// Where the run of a record from `start` to `end` that continues X starts:
// X's run's start, unless X is shorter (the last record of a section before
// it), when the record starts a run of its own.
inline std::uint64_t RunStart(const RecordSeen& x, std::uint64_t start, std::uint64_t end) {
    return x.end - x.start >= end - start ? x.runStart : start;
}

// Whether the data pair at `pair` reads 0xFF.
inline bool IsErasedPair(const char* pair) {
    return (pair[0] | 0x20) == 'f' && (pair[1] | 0x20) == 'f';
}

// Whether erased space (0xFF) runs out of the record's data at its end
// (`atEnd`) or into it at its start: the two bytes there (its one byte for a
// record of one) read 0xFF, and the line holds them.
bool ErasedAtEdge(const LineSeen& seen, bool atEnd) {
    const std::uint32_t length = seen.record.dataLength;
    const auto at = static_cast<std::size_t>(seen.record.dataText - seen.text);
    const std::size_t whole = seen.decodedLength > at ? (seen.decodedLength - at) / 2 : 0;
    const std::size_t edge = length < 2 ? length : 2;
    if (edge == 0 || whole < length) {
        return false;
    }
    const char* first = seen.record.dataText + (atEnd ? 2 * (length - edge) : 0);
    return IsErasedPair(first) && (edge == 1 || IsErasedPair(first + 2));
}

// ErasedAtEdge at the end of a record whose line holds its data whole: its
// last four data digits (two for a record of one byte) read f or F.
inline bool ErasedAtEndOfWhole(const LineSeen& seen) {
    const std::uint32_t length = seen.record.dataLength;
    if (length < 2) {
        return length == 1 && IsErasedPair(seen.record.dataText);
    }
    std::uint32_t digits = 0;
    std::memcpy(&digits, seen.record.dataText + (std::size_t{2} * length - 4), 4);
    return (digits | 0x20202020u) == 0x66666666u;
}

// Finding at P's line: the record after P starts one record's length after
// P's end, inside a run of records of that length. A run whose records do
// not start at multiples of their length was placed at a finer alignment (an
// 8-byte aligned section of a linker's), where a gap of one record's length
// is as likely the space between two sections: no finding there.
void Hole(FindingLog& log, const RecordSeen& before, RecordSeen& p, const RecordSeen& after) {
    const std::uint64_t length = p.end - p.start;
    const std::uint64_t gap = after.start - p.end;
    // The run's records start at multiples of their length, counted from 0 or
    // from the run's start; the record after the gap may be the short last
    // one of its section.
    if (p.flagged || before.flagged || before.end != p.start ||
        before.end - before.start != length || after.start <= p.end ||
        after.end - after.start > length || (gap != length && gap != 2 * length)) {
        return;
    }
    // On the records' own alignment, unless the gap ends where a section
    // aligned more coarsely would start; at their phase from the start of
    // their section, unless it ends at a multiple of 8, where a linker's
    // section may start (as .got.plt after .got).
    const bool ownAlignment = p.start % length == 0 && !CouldBeAlignment(after.start, gap);
    const bool runPhase = (p.start - p.runStart) % length == 0 && after.start % 8 != 0;
    if (!ownAlignment && !runPhase) {
        return;
    }
    // Erased space on either side: a producer that leaves out the records
    // that hold only 0xFF leaves such a gap, which lost lines cannot be told from.
    if (p.erasedEnd || after.erasedStart) {
        return;
    }
    // A block given earlier that fills the gap exactly is out of place, not missing.
    for (const BlockSpan& b : log.blocks) {
        if (b.start == p.end && b.end == after.start) {
            return;
        }
    }
    const bool two = gap == 2 * length;
    Add(log, p.line, FindingKind::kHole,
        Cat({"after this line's data the run skips ", Hex(p.end, 8), " to ",
             Hex(after.start - 1, 8), ", then goes on: ", two ? "two records" : "a record", " of ",
             N(length), " byte", Plural(length), " may be missing"}),
        WithAddress(Details(0, {}, FindingValue::Number(gap)), p.end));
}

// At X's line: X ends exactly where the record before it starts, as long as
// it, and the record after it goes on from the end of the one before: two
// lines swapped, X belongs before the line before it.
bool BelongsBefore(FindingLog& log, const RecordSeen& before, RecordSeen& x,
                   const RecordSeen& after) {
    const std::uint64_t length = x.end - x.start;
    if (x.end != before.start || after.start != before.end || before.end - before.start != length) {
        return false;
    }
    x.flagged = true;
    Add(log, x.line, FindingKind::kOutOfPlace,
        Cat({"this record belongs before line ", N(before.line), ": its data, ", Hex(x.start, 8),
             " to ", Hex(x.end - 1, 8),
             ", end where that line's start, and the line after it goes on where that line's end;",
             " here they split the blocks around them"}),
        WithAddress(Details(0, FindingValue::Number(before.line), FindingValue::Number(x.line)),
                    x.start));
    return true;
}

// At R's line: R fills exactly a range that a run jumped over (`log.recentJumps`),
// as long as one record of that run: it belongs after the line the run
// jumped from. A record that leaves its run forward leaves such a range.
bool OutOfPlace(FindingLog& log, RecordSeen& r, const RecordSeen* x) {
    bool found = false;
    for (int k = 0; k < log.jumps; ++k) {
        Jump& j = log.recentJumps[k];
        if (j.start == r.start && j.end == r.end && j.length == r.end - r.start) {
            Add(log, r.line, FindingKind::kOutOfPlace,
                Cat({"this record belongs after line ", N(j.line), ": its data, ", Hex(r.start, 8),
                     " to ", Hex(r.end - 1, 8),
                     ", fill exactly the range the run jumped over there;",
                     " here they split the blocks around them"}),
                WithAddress(Details(0, FindingValue::Number(j.line), FindingValue::Number(r.line)),
                            r.start));
            j = Jump{};
            r.flagged = true;
            found = true;
            break;
        }
    }
    // Forward over [x end, r start), or back, in a descending run, over [r end, x start).
    const bool forward = x != nullptr && r.start > x->end;
    const bool back = x != nullptr && r.end < x->start;
    if (!found && (forward || back)) {
        log.recentJumps[log.nextJump] = forward ? Jump{x->end, r.start, x->line, x->end - x->start}
                                                : Jump{r.end, x->start, x->line, x->end - x->start};
        log.nextJump = (log.nextJump + 1) % 8;
        log.jumps = std::min(log.jumps + 1, 8);
    }
    return found;
}

// A data record with data enters the run heuristics: the record before it
// is judged now that both its neighbours are known.
void EnterRunJudging(FindingLog& log, const LineSeen& seen) {
    RecordSeen r;
    r.line = seen.number;
    r.start = seen.record.address;
    r.end = r.start + seen.record.dataLength;
    r.type = seen.fields.type;
    r.runStart = r.start;
    r.erasedEnd = ErasedAtEdge(seen, true);
    r.erasedStart = ErasedAtEdge(seen, false);
    if (log.recentCount == 0) {
        AddOtherReading(r, seen, '1');
        AddOtherReading(r, seen, '2');
        AddOtherReading(r, seen, '3');
        log.recent[0] = r;
        log.newest = 0;
        log.recentCount = 1;
        return;
    }
    RecordSeen& x = log.recent[log.newest];
    if (x.type != r.type) {
        AddOtherReading(r, seen, x.type);
    }
    if (r.start == x.end) {
        r.runStart = RunStart(x, r.start, r.end);
    } else {
        OutOfPlace(log, r, &x);
    }
    if (log.recentCount == 1) {
        MixedType(log, nullptr, x, &r);
        log.newest ^= 1;
        log.recent[log.newest] = r;
        log.recentCount = 2;
        return;
    }
    RecordSeen& before = log.recent[log.newest ^ 1];
    if (!x.flagged && !MixedType(log, &before, x, &r) && !before.flagged &&
        !BelongsBefore(log, before, x, r) && !Stray(log, before, x, r)) {
        Hole(log, before, x, r);
    }
    log.newest ^= 1;
    log.recent[log.newest] = r;
}

// Most records continue the run of the one before, of the same type: none
// of the run heuristics can find anything in that record then, and it only
// takes the place of the oldest.
inline void EnterRun(FindingLog& log, const LineSeen& seen) {
    const std::uint64_t start = seen.record.address;
    const char type = seen.fields.type;
    if (log.recentCount == 2) {
        const RecordSeen& x = log.recent[log.newest];
        if (start == x.end && type == x.type) {
            log.newest ^= 1;
            RecordSeen& r = log.recent[log.newest];
            r.line = seen.number;
            r.start = start;
            r.end = start + seen.record.dataLength;
            r.type = type;
            r.flagged = false;
            r.runStart = RunStart(x, start, r.end);
            r.erasedEnd = ErasedAtEdge(seen, true);
            r.erasedStart = false;
            r.otherValid[0] = r.otherValid[1] = r.otherValid[2] = false;
            return;
        }
    }
    EnterRunJudging(log, seen);
}

// The no-checksum hint: the line's last data pair is the checksum of the
// record with a byte count one smaller.
bool CountOneTooBig(const LineSeen& seen) {
    const std::size_t last = seen.decodedLength - 2;
    unsigned sum = seen.fields.byteCount - 1;
    for (std::size_t at = srecordtype::kAddressPosition; at < last; at += 2) {
        sum += HexPairToByte(seen.text + at);
    }
    return static_cast<std::uint8_t>(~sum) == HexPairToByte(seen.text + last);
}

// The second half of a split line: the line before ended short, and the two
// joined make one whole record whose checksum matches. What to add to the
// finding of this line then, else "".
std::string Continues(const FindingLog& log, const LineSeen& seen) {
    if (log.shortLine == 0 || seen.number != log.shortLine + 1 || seen.text == nullptr) {
        return "";
    }
    std::string joined = log.shortText;
    joined.append(seen.text, seen.decodedLength);
    RecordFields f{};
    DescribeRecord(joined.c_str(), joined.size(), f);
    if (!f.allDigits || f.checksumDigits != 2 || f.checksum != f.expected ||
        joined.size() != srecordtype::ChecksumPosition(f.byteCount) + 2) {
        return "";
    }
    return Cat({"; it continues line ", N(log.shortLine),
                ", which ends short: joined, the two make one whole ", TypeName(f.type),
                " record whose checksum matches"});
}

// A data record the library took: how it may differ from what was meant.
void RecordFindings(const Line& l) {
    const LineSeen& seen = l.seen;
    const RecordFields& f = seen.fields;
    const char* text = seen.text;
    const std::size_t decoded = seen.decodedLength;
    const unsigned addressBytes = f.fieldBytes;
    const std::size_t dataAt = srecordtype::DataPosition(addressBytes);
    const std::uint32_t dataLength = seen.record.dataLength;

    AfterEnd(l);
    if (text[0] != 'S') {
        l.AddAt(FindingKind::kNotS,
                Cat({"the line starts with ", Shown(text, 1),
                     ", not S; it was read as a data record all the same", Continues(l.log, seen)}),
                Details(1, FindingValue::Text("S"), FindingValue::Text(std::string(1, text[0]))));
    }
    if (!f.allDigits) {
        NonHexField(l, "byte count", srecordtype::kCountPosition, 1);
        NonHexField(l, "address", srecordtype::kAddressPosition, addressBytes);
        NonHexField(l, "data", dataAt, dataLength, true);
        NonHexField(l, "checksum", srecordtype::ChecksumPosition(f.byteCount), 1);
    }

    // Pairs cut by the line's end read as 0xFF.
    const std::size_t checksumAt = srecordtype::ChecksumPosition(f.byteCount);
    if (decoded < checksumAt + 2) {
        l.log.shortLine = seen.number;
        l.log.shortText.assign(text, decoded);
        const std::size_t wholeAddress = decoded > srecordtype::kAddressPosition
                                             ? (decoded - srecordtype::kAddressPosition) / 2
                                             : 0;
        const std::size_t wholeData = decoded > dataAt ? (decoded - dataAt) / 2 : 0;
        const std::string atNul =
            decoded < seen.length
                ? Cat({" (the line ends at a NUL at column ", N(decoded + 1), ")"})
                : "";
        if (wholeAddress < addressBytes) {
            const std::size_t cut = addressBytes - wholeAddress;
            l.Add(FindingKind::kShort,
                  Cat({"the line ends inside its address: ", N(cut), " address byte", Plural(cut),
                       " read as 0xFF, and all ", N(dataLength), " data bytes padded with 0xFF",
                       atNul}),
                  Details(decoded + 1, FindingValue::Number(dataLength), FindingValue::Number(0)));
        } else if (wholeData < dataLength) {
            l.AddAt(
                FindingKind::kShort,
                Cat({"the byte count says ", N(dataLength), " data bytes, the line holds ",
                     N(wholeData), ": ", N(dataLength - wholeData), " padded with 0xFF", atNul}),
                WithAddress(Details(decoded + 1, FindingValue::Number(dataLength),
                                    FindingValue::Number(wholeData)),
                            seen.record.address + wholeData));
        } else if (f.checksumDigits == 1) {
            l.AddAt(FindingKind::kNoChecksum,
                    Cat({"the line holds an odd number of digits, ", N(decoded - 2),
                         " after its type: one was lost or added, so the pairs after it may be "
                         "read shifted, and its last digit stands alone where the checksum "
                         "belongs",
                         atNul}),
                    Details(decoded + 1));
        } else {
            const std::string last =
                dataLength != 0 && CountOneTooBig(seen)
                    ? Cat({" (the count is likely one too big: the last data byte, ",
                           Hex(HexPairToByte(text + decoded - 2)),
                           ", is the checksum of the record one byte shorter)"})
                    : "";
            l.AddAt(FindingKind::kNoChecksum,
                    Cat({"the line holds no checksum after the ", N(dataLength),
                         " data bytes its byte count asks for", last, atNul}),
                    Details(decoded + 1));
        }
    }
    ChecksumFindings(l, true);

    const std::uint64_t end = seen.record.address + dataLength;
    if (end > std::uint64_t{1} << 32) {
        l.AddAt(FindingKind::kPast4G,
                Cat({"the data run from ", Hex(seen.record.address, 8), " to ", Hex(end - 1, 8),
                     ", past 0xFFFFFFFF, the last 32-bit address"}),
                Details(srecordtype::kAddressPosition + 1));
    } else if (addressBytes < 4 && end > std::uint64_t{1} << (8 * addressBytes)) {
        const std::uint64_t lastOfSpace = (std::uint64_t{1} << (8 * addressBytes)) - 1;
        l.AddAt(FindingKind::kPastSpace,
                Cat({"the data run from ", Hex(seen.record.address, 8), " to ", Hex(end - 1, 8),
                     ", past ", Hex(lastOfSpace, 8), ", the last address of ",
                     N(std::uint64_t{8} * addressBytes), "-bit ", TypeName(f.type), " records"}),
                Details(srecordtype::kAddressPosition + 1));
    }

    if (dataLength == 0) {
        const std::string block = N(static_cast<std::uint64_t>(seen.block));
        l.AddAt(FindingKind::kEmptyRecord,
                seen.opensBlock ? Cat({"a data record without data bytes: it opens block ", block,
                                       ", of 0 bytes (the library keeps it)"})
                                : Cat({"a data record without data bytes: it splits block ", block,
                                       " there, a record after it opens a new block even where it "
                                       "continues the addresses (the library keeps it)"}),
                Details(srecordtype::kCountPosition + 1, {}, FindingValue::Number(f.byteCount)));
    } else {
        EnterRun(l.log, seen);
    }
}

// Most data records have nothing to report: whole, digits only, the right
// checksum and nothing after it, data within their address space, before
// any termination record. Such a record skips RecordFindings.
inline bool Unremarkable(const FindingLog& log, const LineSeen& seen) {
    const RecordFields& f = seen.fields;
    const std::uint64_t end = seen.record.address + seen.record.dataLength;
    return seen.text[0] == 'S' && f.allDigits && f.checksumDigits == 2 &&
           f.checksum == f.expected &&
           seen.length == srecordtype::ChecksumPosition(f.byteCount) + 2 && log.endLine == 0 &&
           seen.record.dataLength != 0 && end <= std::uint64_t{1} << (8 * f.fieldBytes);
}

// The entry of a termination record as each type would read it from its
// line: "S9 0x0000FFFF, S8 ..." for the types whose address the count leaves room for.
std::string EntriesAsEachType(const LineSeen& seen) {
    std::string entries;
    for (const char type : {'7', '8', '9'}) {
        const unsigned bytes = srecordtype::FieldBytes(type);
        std::uint64_t entry = 0;
        if (seen.fields.byteCount >= bytes + 1 &&
            FieldValue(seen, srecordtype::kAddressPosition, bytes, entry)) {
            entries += Cat({entries.empty() ? "" : ", ", TypeName(type), " ", Hex(entry, 8),
                            seen.fields.byteCount == bytes + 1 ? " (its count fits S" : "",
                            seen.fields.byteCount == bytes + 1 ? std::string_view(&type, 1) : "",
                            seen.fields.byteCount == bytes + 1 ? ")" : ""});
        }
    }
    return entries.empty() ? "none" : entries;
}

// A termination record whose count does not fit its type: `entries` as
// EntriesAsEachType gives them.
Finding EndCountFinding(std::uint64_t line, char type, std::uint32_t count,
                        const std::string& entries) {
    const unsigned fits = srecordtype::FieldBytes(type) + 1;
    Finding f = Details(srecordtype::kCountPosition + 1, FindingValue::Number(fits),
                        FindingValue::Number(count));
    f.line = line;
    f.message = Cat(
        {"the byte count ", Hex(count), count < fits ? " is too short for" : " is too long for",
         " an ", TypeName(type), " record, whose ", N(fits - 1), "-byte address and checksum need ",
         Hex(fits), "; the entry as each type would read it: ", entries});
    return f;
}

void EndCount(FindingLog& log, std::uint64_t line, char type, std::uint32_t count,
              const std::string& entries) {
    EmitFinding(log, FindingKind::kEndCount, EndCountFinding(line, type, count, entries));
}

// A record of a type without data that holds bytes beyond its field, after a
// data record: kept, to be judged at the next data record.
void Candidate(FindingLog& log, const LineSeen& seen) {
    if (log.candidatePending || log.recentCount == 0 || !seen.fields.countWhole) {
        return;
    }
    RecordSeen& c = log.candidate;
    c = RecordSeen{};
    c.line = seen.number;
    c.type = seen.fields.type;
    bool any = false;
    for (const char type : {'1', '2', '3'}) {
        AddOtherReading(c, seen, type);
        any = any || c.otherValid[type - '1'];
    }
    if (any) {
        log.candidatePending = true;
        log.candidateCount = seen.fields.byteCount;
        log.candidateEntries = srecordtype::IsTermination(c.type) ? EntriesAsEachType(seen) : "";
    }
}

// The next data record `r` has come: the candidate, read as the type of the
// data record before it or of `r`, continues the one or runs up to the
// other: a data record whose type changed, its bytes lost. Else a
// termination record too long for its type is named so. Returns the
// finding, of `kind`, to give after the run findings of the record before
// (which come first in line order), or none (`line` 0).
Finding JudgeCandidate(FindingLog& log, const LineSeen& r, FindingKind& kind) {
    Finding f{};
    if (!log.candidatePending) {
        return f;
    }
    log.candidatePending = false;
    const RecordSeen& c = log.candidate;
    RecordSeen& x = log.recent[log.newest];
    const std::uint64_t next = r.record.address;
    for (const char type : {x.type, r.fields.type}) {
        const unsigned k = static_cast<unsigned>(type - '1');
        if (k >= 3 || !c.otherValid[k] || (c.otherStart[k] != x.end && c.otherEnd[k] != next)) {
            continue;
        }
        const std::uint64_t bytes = c.otherEnd[k] - c.otherStart[k];
        const bool after = c.otherStart[k] == x.end;
        x.flagged = true;  // the gap after it is this record's
        if (log.endLine == c.line) {
            log.endLine = 0;  // no end: reading went on
        }
        f = WithAddress(
            Details(2, FindingValue::Text(TypeName(type)), FindingValue::Text(TypeName(c.type))),
            c.otherStart[k]);
        f.line = c.line;
        f.message =
            Cat({"an ", TypeName(c.type), " record between data records: read as ", TypeName(type),
                 ", as they are, it is a data record of ", N(bytes), " byte", Plural(bytes), " at ",
                 Hex(c.otherStart[k], 8), " to ", Hex(c.otherEnd[k] - 1, 8),
                 after ? Cat({", right after the data of line ", N(x.line)})
                       : Cat({", right before the data of line ", N(r.number)}),
                 "; as an ", TypeName(c.type), " its bytes are lost"});
        kind = FindingKind::kMisplacedRecord;
        return f;
    }
    if (srecordtype::IsTermination(c.type)) {
        kind = FindingKind::kEndCount;
        f = EndCountFinding(c.line, c.type, log.candidateCount, log.candidateEntries);
    }
    return f;
}

// A record of a type without data (S0, S5 to S9): its checksum, and what a
// count or termination record says.
void OtherRecordFindings(const Line& l) {
    const LineSeen& seen = l.seen;
    const RecordFields& f = seen.fields;
    FindingLog& log = l.log;
    AfterEnd(l);
    if (!f.allDigits) {
        NonHexField(l, "byte count", srecordtype::kCountPosition, 1);
        NonHexField(l, srecordtype::IsRecordCount(f.type) ? "count" : "address",
                    srecordtype::kAddressPosition, f.fieldBytes);
        NonHexField(l, "checksum", srecordtype::ChecksumPosition(f.byteCount), 1);
    }
    std::uint64_t said = 0;
    if (srecordtype::IsRecordCount(f.type) &&
        FieldValue(seen, srecordtype::kAddressPosition, f.fieldBytes, said) &&
        said != log.dataRecords) {
        l.Add(FindingKind::kRecordCount,
              Cat({"S",
                   {&f.type, 1},
                   " gives ",
                   N(said),
                   " data records, ",
                   N(log.dataRecords),
                   " came before it"}),
              Details(srecordtype::kAddressPosition + 1, FindingValue::Number(log.dataRecords),
                      FindingValue::Number(said)));
    }
    if (f.checksumDigits < 2) {
        l.Add(FindingKind::kNoChecksum,
              Cat({"the S", {&f.type, 1}, " record ends before its checksum"}),
              Details(seen.decodedLength + 1));
    }
    ChecksumFindings(l, false);
    if (srecordtype::IsRecordCount(f.type) && said == log.dataRecords) {
        log.closedByCount = true;
    }
    log.headerSeen = log.headerSeen || f.type == '0';
    if (srecordtype::IsTermination(f.type)) {
        const unsigned fits = f.fieldBytes + 1;
        if (f.countWhole && f.byteCount < fits) {
            EndCount(log, seen.number, f.type, f.byteCount, EntriesAsEachType(seen));
        } else if (f.countWhole && f.byteCount > fits) {
            Candidate(log, seen);
            if (!log.candidatePending || log.candidate.line != seen.number) {
                EndCount(log, seen.number, f.type, f.byteCount, EntriesAsEachType(seen));
            }
        }
        if (log.endLine == 0) {
            log.endLine = seen.number;
        }
    } else {
        Candidate(log, seen);
    }
}

// A line the decoder refused: a record of another type, a record whose byte
// count leaves no room, or no record at all.
void RefusedFindings(const Line& l) {
    const LineSeen& seen = l.seen;
    if (seen.length == 0) {
        return;
    }
    const char* text = seen.text;
    const char type = seen.fields.type;
    if (text[0] == 'S' && type == '4') {
        AfterEnd(l);
        Candidate(l.log, seen);
        l.Add(FindingKind::kNotARecord,
              Cat({"S4 is a reserved record type; nothing is read from it: ",
                   Shown(text, seen.length)}),
              Details(2));
        return;
    }
    if (text[0] == 'S' && seen.fields.fieldBytes != 0 && !srecordtype::CarriesData(type)) {
        OtherRecordFindings(l);
        return;
    }
    const unsigned addressBytes = srecordtype::AddressBytes(type);
    if (seen.decodedLength >= 6 && addressBytes != 0) {
        AfterEnd(l);
        const unsigned count = HexPairToByte(text + 2);
        l.Add(FindingKind::kBadCount,
              Cat({"byte count ", Hex(count), " leaves no room for ", N(addressBytes),
                   " address bytes and the checksum; the record was skipped"}),
              Details(srecordtype::kCountPosition + 1, FindingValue::Number(addressBytes + 1),
                      FindingValue::Number(count)));
        return;
    }
    const char* what = addressBytes != 0 ? "too short for a data record: " : "not an S-record: ";
    l.Add(FindingKind::kNotARecord, Cat({what, Shown(text, seen.length), Continues(l.log, seen)}),
          Details(1));
}

// A data record with data into the runs: the open run grows, or it is put
// into `log.runs` and the record starts a new one.
inline void NoteRun(FindingLog& log, const LineSeen& seen) noexcept {
    RecordRun& r = log.run;
    const std::uint32_t length = seen.record.dataLength;
    if (seen.block == r.block && length == r.length && seen.number == r.line + r.count &&
        seen.record.address == r.address + r.count * length) {
        ++r.count;
        return;
    }
    if (length == 0) {
        return;
    }
    if (r.count != 0) {
        log.runs.Append(&r, sizeof r);
    }
    r = RecordRun{seen.number, seen.record.address, 1, length, seen.block};
}

// A data record entered into its block: the block's span grows or a new one starts.
void EnterRecord(FindingLog& log, const LineSeen& seen) {
    NoteRun(log, seen);
    const std::uint64_t end = seen.record.address + seen.record.dataLength;
    if (seen.opensBlock || log.blocks.empty()) {
        log.blockOpen = false;
        if (log.blocks.size() < static_cast<std::size_t>(kMaxBlocks)) {
            log.blocks.push_back(
                {seen.record.address, end, seen.number, seen.number, seen.fields.type});
            log.blockOpen = true;
        }
    } else if (log.blockOpen) {
        log.blocks.back().end = end;
        log.blocks.back().lastLine = seen.number;
    }
}

// A data record taken: into its block, then its findings.
inline void TakeRecord(const Line& l) {
    EnterRecord(l.log, l.seen);
    if (Unremarkable(l.log, l.seen)) {
        EnterRun(l.log, l.seen);
    } else {
        RecordFindings(l);
    }
}

// The same for the first data record after a candidate, which it judges; its
// finding goes after the run findings of the record before (line order).
void TakeRecordAfterCandidate(const Line& l) {
    FindingKind kind = FindingKind::kMisplacedRecord;
    Finding judged = JudgeCandidate(l.log, l.seen, kind);
    TakeRecord(l);
    if (judged.line != 0) {
        EmitFinding(l.log, kind, std::move(judged));
    }
}

// An unremarkable record (Unremarkable, from the fields the library gives)
// that continues the run of the one before, of its type, before any
// termination record or record in question: only the block, the run and the
// counts take it (what RecordFindings and EnterRun would do for it). False,
// having done nothing, for any other line.
inline bool TakeContinuing(FindingLog& log, const LineSeen& seen) noexcept {
    if (seen.fate != LineSeen::Fate::kRecord || log.recentCount != 2 || log.candidatePending ||
        seen.record.address != log.recent[log.newest].end ||
        seen.fields.type != log.recent[log.newest].type || seen.opensBlock ||
        (seen.blockFileLost && log.lostBlock < 0) || !Unremarkable(log, seen)) {
        return false;
    }
    const RecordFields& fields = seen.fields;
    log.lines = seen.number;
    log.closedByCount = false;
    NoteRun(log, seen);
    if (log.blockOpen) {
        log.blocks.back().end = seen.record.address + seen.record.dataLength;
        log.blocks.back().lastLine = seen.number;
    }
    const std::uint64_t runStart = RunStart(log.recent[log.newest], seen.record.address,
                                            seen.record.address + seen.record.dataLength);
    log.newest ^= 1;
    RecordSeen& r = log.recent[log.newest];
    r.runStart = runStart;
    r.line = seen.number;
    r.start = seen.record.address;
    r.end = r.start + seen.record.dataLength;
    r.type = fields.type;
    r.flagged = false;
    r.erasedEnd = ErasedAtEndOfWhole(seen);
    r.otherValid[0] = r.otherValid[1] = r.otherValid[2] = false;
    ++log.dataRecords;
    ++log.recordsOfType[fields.type - '1'];
    log.dataBytes += seen.record.dataLength;
    return true;
}

void See(void* context, const LineSeen& seen) noexcept {
    auto& log = *static_cast<FindingLog*>(context);
    if (seen.text != nullptr && TakeContinuing(log, seen)) {
        return;
    }
    log.lines = seen.number;
    const Line l{log, seen};
    try {
        switch (seen.fate) {
            case LineSeen::Fate::kRecord:
                if (seen.blockFileLost && log.lostBlock < 0) {
                    log.lostBlock = seen.block;
                }
                log.closedByCount = false;
                if (log.candidatePending && seen.record.dataLength != 0) {
                    TakeRecordAfterCandidate(l);
                } else {
                    TakeRecord(l);
                }
                ++log.dataRecords;
                if (seen.fields.type >= '1' && seen.fields.type <= '3') {
                    ++log.recordsOfType[seen.fields.type - '1'];
                }
                log.dataBytes += seen.record.dataLength;
                break;
            case LineSeen::Fate::kRefused:
                RefusedFindings(l);
                break;
            case LineSeen::Fate::kTooLong:
                l.Add(FindingKind::kLongLine,
                      Cat({N(seen.length), " characters, more than 1023: the line was skipped"}),
                      Details(1024, FindingValue::Number(1023), FindingValue::Number(seen.length)));
                break;
            case LineSeen::Fate::kStopped:
                log.stopped = true;
                // The list stops a parse at one block too many, or at the
                // record that would carry the bytes of all blocks past
                // its byte capacity, in whichever block it falls.
                if (seen.block >= log.capacity) {
                    l.AddAt(FindingKind::kStopped,
                            "reading stopped here: this record would open block index " +
                                N(static_cast<std::uint64_t>(seen.block)) + ", beyond the " +
                                N(static_cast<std::uint64_t>(log.capacity)) +
                                " blocks the library keeps");
                } else {
                    l.AddAt(FindingKind::kStopped,
                            "reading stopped here: this record's " + N(seen.record.dataLength) +
                                " data bytes would carry the bytes of all blocks past " +
                                N(log.byteCapacity) + ", the most the library counts");
                }
                break;
        }
    } catch (...) {
        log.incomplete = true;
    }
}

// After the parse: a block of one record that fills exactly the gap between
// two blocks that follow one another in the file, which would be one
// without the gap, came earlier than they did: it belongs after the last
// line of the first (a record moved up). ReportOverlaps names it, in line
// order with the overlaps.
void BlocksOutOfPlace(FindingLog& log) {
    const std::vector<BlockSpan>& blocks = log.blocks;
    log.belongsAfter.assign(blocks.size(), 0);
    // A producer writes one type, or a wider one only where the narrower
    // cannot reach: the one record of a wider type whose address the type of
    // all others reaches is likely one of theirs whose type digit changed.
    log.loneAmong.assign(blocks.size(), '\0');
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const BlockSpan& one = blocks[b];
        const int own = one.type - '1';
        if (one.line != one.lastLine || own < 0 || own > 2 || log.recordsOfType[own] != 1) {
            continue;
        }
        for (int other = 0; other < own; ++other) {
            const char type = static_cast<char>('1' + other);
            if (log.recordsOfType[other] + 1 == log.dataRecords &&
                one.end <= std::uint64_t{1} << (8 * srecordtype::AddressBytes(type))) {
                log.loneAmong[b] = type;
            }
        }
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const BlockSpan& one = blocks[b];
        if (one.line != one.lastLine || one.end <= one.start) {
            continue;
        }
        for (std::size_t a = b + 1; a + 1 < blocks.size(); ++a) {
            if (blocks[a].end == one.start && blocks[a + 1].start == one.end) {
                log.belongsAfter[b] = blocks[a].lastLine;
                break;
            }
        }
    }
}

}  // namespace

void EmitFinding(FindingLog& log, FindingKind kind, Finding finding) {
    const FindingKindInfo& info = KindInfo(kind);
    finding.kind = info.name;
    finding.severity = info.severity;
    ++log.findings;
    ++(info.severity == Severity::kError ? log.errors : log.warnings);
    log.sink.take(log.sink.context, finding);
}

LineObserver ObserveInto(FindingLog& log) {
    log.blocks.reserve(static_cast<std::size_t>(kMaxBlocks));
    // The fields of each line from the library, which frames most lines once
    // for itself and hands their fields on.
    return LineObserver{See, &log, true};
}

std::uint64_t LineOfAddress(FindingLog& log, std::int32_t block, std::uint64_t address) {
    // Runs are in the order of (block, address): the last that starts at or
    // before the address, in its block.
    const auto before = [&](const RecordRun& r) {
        return r.block < block || (r.block == block && r.address <= address);
    };
    const auto holds = [&](const RecordRun& r) {
        return r.block == block && r.address <= address && address < r.address + r.count * r.length;
    };
    if (holds(log.run)) {
        return log.run.line + (address - log.run.address) / log.run.length;
    }
    std::uint64_t low = 0;
    std::uint64_t high = log.runs.Size() / sizeof(RecordRun);
    RecordRun r;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (!log.runs.Read(middle * sizeof r, &r, sizeof r)) {
            return 0;
        }
        if (before(r)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0 || !log.runs.Read((low - 1) * sizeof r, &r, sizeof r) || !holds(r)) {
        return 0;
    }
    return r.line + (address - r.address) / r.length;
}

void FinishFindings(FindingLog& log, bool readWhole) {
    try {
        log.blockOpen = false;
        RecordSeen& last = log.recent[log.newest];
        if (log.recentCount == 2 && !last.flagged) {
            MixedType(log, &log.recent[log.newest ^ 1], last, nullptr);
        }
        BlocksOutOfPlace(log);
        // A termination record too long for its type with no data after it.
        if (log.candidatePending && srecordtype::IsTermination(log.candidate.type)) {
            log.candidatePending = false;
            EndCount(log, log.candidate.line, log.candidate.type, log.candidateCount,
                     log.candidateEntries);
        }
        if (readWhole && !log.stopped && log.dataBytes == 0) {
            Add(log, std::max<std::uint64_t>(log.lines, 1), FindingKind::kNoData,
                log.lines == 0
                    ? "the file is empty: a flashing script would send nothing"
                    : "the file holds no data record with data bytes (S1, S2 or S3): a flashing "
                      "script would send nothing");
        } else if (readWhole && !log.stopped && log.lines > 0 && log.endLine == 0 &&
                   !log.closedByCount && log.headerSeen) {
            Add(log, log.lines, FindingKind::kNoEnd,
                "the file ends without a termination record (S7, S8 or S9), so it may be cut "
                "short");
        }
    } catch (...) {
        log.incomplete = true;
    }
}

}  // namespace tool
