#include "tools/findings.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "flashfile/state.h"
#include "srecord/hex_digits.h"
#include "srecord/record_type.h"
#include "tools/field_value.h"

namespace {

// At most this many columns are listed for one field, and blocks for one overlap.
constexpr std::size_t kListed = 8;
// At most this many findings wait for the overlap of an open block.
constexpr std::size_t kHeld = 1024;

std::string N(std::uint64_t value) {
    return std::to_string(value);
}

constexpr char kUpperDigits[] = "0123456789ABCDEF";

// 0x and two hexadecimal digits, or eight for an address: at least `digits`,
// more when the value needs them.
std::string Hex(std::uint64_t value, int digits = 2) {
    int count = 1;
    while (count < 16 && value >> (4 * count) != 0) {
        ++count;
    }
    count = std::max(count, digits);
    std::string text(2 + static_cast<std::size_t>(count), '0');
    text[1] = 'x';
    for (std::size_t at = text.size(); value != 0; value >>= 4) {
        text[--at] = kUpperDigits[value & 0xF];
    }
    return text;
}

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

// Hands a finding to the sink.
void Emit(FindingLog& log, const Finding& finding) {
    ++log.findings;
    log.sink.take(log.sink.context, finding);
}

// Hands on the findings held back, up to those of line `upTo`.
void Release(FindingLog& log, std::uint64_t upTo = ~std::uint64_t{0}) {
    std::size_t k = 0;
    for (; k < log.held.size() && log.held[k].line <= upTo; ++k) {
        Emit(log, log.held[k]);
    }
    log.held.erase(log.held.begin(), log.held.begin() + static_cast<std::ptrdiff_t>(k));
}

// While a block is open its overlap is not known yet, and the findings of its
// lines wait, up to kHeld of them, so that the overlap (at the block's first
// line) still comes out in line order; beyond that they go on unordered.
void Add(FindingLog& log, std::uint64_t line, const char* kind, std::string message) {
    Finding finding{line, kind, std::move(message),
                    log.sink.text != nullptr ? log.sink.text(log.sink.context, line) : ""};
    if (log.blockOpen && log.holding) {
        if (log.held.size() < kHeld) {
            log.held.push_back(std::move(finding));
            return;
        }
        Release(log);
        log.holding = false;
    }
    Emit(log, finding);
}

struct Line {
    FindingLog& log;
    const LineSeen& seen;

    void Add(const char* kind, std::string message) const {
        ::Add(log, seen.number, kind, std::move(message));
    }
};

// The pairs of one field, from `from` for `pairs` pairs, that lie whole
// within the decoded line and hold a non-digit: one finding for the field.
void NonHexField(const Line& l, const char* field, std::size_t from, std::size_t pairs) {
    const char* text = l.seen.text;
    std::size_t found = 0;
    std::string columns;
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t at = from + 2 * k;
        if (at + 1 >= l.seen.decodedLength) {
            break;
        }
        if (IsDigit(text[at]) && IsDigit(text[at + 1])) {
            continue;
        }
        const std::size_t column = (IsDigit(text[at]) ? at + 1 : at) + 1;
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
    l.Add("non-hex", Cat({field, ": ", N(found), " byte", Plural(found),
                          " with a non-hexadecimal character (column", Plural(found), " ", columns,
                          "), read as 0xFF"}));
}

// The checksum of any record type, when the line holds it whole, and the
// characters after it.
void ChecksumFindings(const Line& l) {
    const RecordFields& f = l.seen.fields;
    if (f.checksumDigits == 2 && f.checksum != f.expected) {
        l.Add("checksum", Cat({"checksum ", Hex(f.checksum), ", expected ", Hex(f.expected),
                               " (the ones' complement of the sum of count, address and data)"}));
    }
    const std::size_t standardLength = srecordtype::ChecksumPosition(f.byteCount) + 2;
    if (f.checksumDigits == 2 && l.seen.length > standardLength) {
        const std::uint64_t extra = l.seen.length - standardLength;
        l.Add("trailing",
              Cat({N(extra), " character", Plural(extra), " after the checksum, not read"}));
    }
}

// A record (of any type) seen after the file's termination record.
void AfterEnd(const Line& l) {
    FindingLog& log = l.log;
    if (log.endLine != 0 && !log.afterEndReported) {
        log.afterEndReported = true;
        l.Add("after-end", Cat({"a record after the termination record of line ", N(log.endLine),
                                "; a reader that stops there never sees it"}));
    }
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
        l.Add("not-s", Cat({"the line starts with ", Shown(text, 1),
                            ", not S; it was read as a data record all the same"}));
    }
    if (!f.allDigits) {
        NonHexField(l, "byte count", srecordtype::kCountPosition, 1);
        NonHexField(l, "address", srecordtype::kAddressPosition, addressBytes);
        NonHexField(l, "data", dataAt, dataLength);
        NonHexField(l, "checksum", srecordtype::ChecksumPosition(f.byteCount), 1);
    }

    // Pairs cut by the line's end read as 0xFF.
    const std::size_t checksumAt = srecordtype::ChecksumPosition(f.byteCount);
    if (decoded < checksumAt + 2) {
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
            l.Add("short", Cat({"the line ends inside its address: ", N(cut), " address byte",
                                Plural(cut), " read as 0xFF, and all ", N(dataLength),
                                " data bytes padded with 0xFF", atNul}));
        } else if (wholeData < dataLength) {
            l.Add("short",
                  Cat({"the byte count says ", N(dataLength), " data bytes, the line holds ",
                       N(wholeData), ": ", N(dataLength - wholeData), " padded with 0xFF", atNul}));
        } else if (f.checksumDigits == 1) {
            l.Add("no-checksum",
                  Cat({"the line ends inside its checksum: 1 of its 2 digits", atNul}));
        } else {
            const std::string last =
                dataLength == 0
                    ? ""
                    : Cat({" (if the count is one too big, the last data byte, ",
                           Hex(HexPairToByte(text + decoded - 2)), ", is the checksum)"});
            l.Add("no-checksum", Cat({"the line holds no checksum after the ", N(dataLength),
                                      " data bytes its byte count asks for", last, atNul}));
        }
    }
    ChecksumFindings(l);

    const std::uint64_t end = seen.record.address + dataLength;
    if (end > std::uint64_t{1} << 32) {
        l.Add("past-4g", Cat({"the data run from ", Hex(seen.record.address, 8), " to ",
                              Hex(end - 1, 8), ", past 0xFFFFFFFF, the last 32-bit address"}));
    }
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
        l.Add("record-count", Cat({"S",
                                   {&f.type, 1},
                                   " gives ",
                                   N(said),
                                   " data records, ",
                                   N(log.dataRecords),
                                   " came before it"}));
    }
    if (f.checksumDigits < 2) {
        l.Add("no-checksum", Cat({"the S", {&f.type, 1}, " record ends before its checksum"}));
    }
    ChecksumFindings(l);
    if (srecordtype::IsTermination(f.type) && log.endLine == 0) {
        log.endLine = seen.number;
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
        l.Add("not-a-record", Cat({"S4 is a reserved record type; nothing is read from it: ",
                                   Shown(text, seen.length)}));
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
        l.Add("bad-count", Cat({"byte count ", Hex(count), " leaves no room for ", N(addressBytes),
                                " address bytes and the checksum; the record was skipped"}));
        return;
    }
    const char* what = addressBytes != 0 ? "too short for a data record: " : "not an S-record: ";
    l.Add("not-a-record", Cat({what, Shown(text, seen.length)}));
}

// The block that has ended, against every block before it: one finding that
// lists up to kListed of the blocks it overlaps.
void CloseBlock(FindingLog& log) {
    if (!log.blockOpen) {
        return;
    }
    log.blockOpen = false;
    const std::size_t j = log.blocks.size() - 1;
    const BlockSpan& span = log.blocks[j];
    std::size_t found = 0;
    std::string listed;
    std::size_t first = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    for (std::size_t i = 0; i < j && span.end > span.start; ++i) {
        const BlockSpan& other = log.blocks[i];
        const std::uint64_t a = std::max(span.start, other.start);
        const std::uint64_t b = std::min(span.end, other.end);
        if (a >= b) {
            continue;
        }
        if (found == 0) {
            first = i;
            from = a;
            to = b;
        }
        if (found < kListed) {
            listed +=
                Cat({found == 0 ? "" : ", ", N(i), " (", Hex(a, 8), " to ", Hex(b - 1, 8), ")"});
        }
        ++found;
    }
    Release(log, span.line);
    if (found == 1) {
        Emit(log, {span.line, "overlap",
                   Cat({"block ", N(j), " overlaps block ", N(first), ": ", Hex(from, 8), " to ",
                        Hex(to - 1, 8), " given twice"}),
                   ""});
    } else if (found > 1) {
        const std::string more =
            found > kListed ? Cat({", and ", N(found - kListed), " more"}) : "";
        Emit(log, {span.line, "overlap",
                   Cat({"block ", N(j), " overlaps ", N(found), " earlier blocks: ", listed, more}),
                   ""});
    }
    Release(log);
}

// A data record entered into its block: the block's span grows or a new one starts.
void EnterRecord(FindingLog& log, const LineSeen& seen) {
    const std::uint64_t end = seen.record.address + seen.record.dataLength;
    if (seen.opensBlock || log.blocks.empty()) {
        CloseBlock(log);
        if (log.blocks.size() < static_cast<std::size_t>(kMaxBlocks)) {
            log.blocks.push_back({seen.record.address, end, seen.number});
            log.blockOpen = true;
            log.holding = true;
        }
    } else if (log.blockOpen) {
        log.blocks.back().end = end;
    }
}

void See(void* context, const LineSeen& seen) noexcept {
    auto& log = *static_cast<FindingLog*>(context);
    log.lines = seen.number;
    const Line l{log, seen};
    try {
        switch (seen.fate) {
            case LineSeen::Fate::kRecord:
                if (seen.blockFileLost && log.lostBlock < 0) {
                    log.lostBlock = seen.block;
                }
                EnterRecord(log, seen);
                RecordFindings(l);
                ++log.dataRecords;
                break;
            case LineSeen::Fate::kRefused:
                RefusedFindings(l);
                break;
            case LineSeen::Fate::kTooLong:
                l.Add("long-line",
                      Cat({N(seen.length), " characters, more than 1023: the line was skipped"}));
                break;
            case LineSeen::Fate::kStopped:
                log.stopped = true;
                // The list stops a parse at one block too many, or at the
                // record that would carry the bytes of all blocks past
                // kMaxAllBytes, in whichever block it falls.
                if (seen.block >= kMaxBlocks) {
                    l.Add("stopped", "reading stopped here: this record would open block index " +
                                         N(static_cast<std::uint64_t>(seen.block)) +
                                         ", beyond the " + N(kMaxBlocks) +
                                         " blocks the library keeps");
                } else {
                    l.Add("stopped", "reading stopped here: this record's " +
                                         N(seen.record.dataLength) +
                                         " data bytes would carry the bytes of all blocks past " +
                                         N(kMaxAllBytes) + ", the most the library counts");
                }
                break;
        }
    } catch (...) {
        log.incomplete = true;
    }
}

}  // namespace

LineObserver ObserveInto(FindingLog& log) {
    log.blocks.reserve(static_cast<std::size_t>(kMaxBlocks));
    return LineObserver{See, &log};
}

void FinishFindings(FindingLog& log, bool readWhole) {
    try {
        CloseBlock(log);
        if (readWhole && !log.stopped && log.lines > 0 && log.endLine == 0) {
            Add(log, log.lines, "no-end",
                "the file ends without a termination record (S7, S8 or S9), so it may be cut "
                "short");
        }
    } catch (...) {
        log.incomplete = true;
    }
}
