#include "tools/findings.h"

#include <algorithm>
#include <cstdio>

#include "flashfile/flashfile.h"
#include "flashfile/state.h"
#include "srecord/hex_digits.h"
#include "srecord/record_type.h"

namespace {

// At most this many columns are listed for one field.
constexpr std::size_t kColumnsListed = 8;

std::string N(std::uint64_t value) {
    return std::to_string(value);
}

// 0x and two hexadecimal digits, or eight for an address.
std::string Hex(std::uint64_t value, int digits = 2) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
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
    for (std::size_t i = 0; i < length && i < most; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    shown += length > most ? "\"..." : "\"";
    return shown;
}

bool IsDigit(char c) {
    return hexdigits::Value(c) != hexdigits::kNonDigit;
}

struct Line {
    FindingLog& log;
    const LineSeen& seen;

    void Add(const char* kind, std::string message) const {
        log.findings.push_back({log.lines, kind, std::move(message)});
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
        if (found < kColumnsListed) {
            columns += (found == 0 ? "" : ", ") + std::to_string(column);
        } else if (found == kColumnsListed) {
            columns += ", ...";
        }
        ++found;
    }
    if (found == 0) {
        return;
    }
    l.Add("non-hex", std::string(field) + ": " + N(found) + " byte" + Plural(found) +
                         " with a non-hexadecimal character (column" + Plural(found) + " " +
                         columns + "), read as 0xFF");
}

// A data record the library took: how it may differ from what was meant.
void RecordFindings(const Line& l) {
    const LineSeen& seen = l.seen;
    const char* text = seen.text;
    const std::size_t decoded = seen.decodedLength;
    const unsigned addressBytes = srecordtype::AddressBytes(text[1]);
    const unsigned count = HexPairToByte(text + 2);
    const std::size_t dataAt = srecordtype::DataPosition(addressBytes);
    const std::size_t checksumAt = 2 + 2 * std::size_t{count};

    if (text[0] != 'S') {
        l.Add("not-s", "the line starts with " + Shown(text, 1) +
                           ", not S; it was read as a data record all the same");
    }
    NonHexField(l, "byte count", 2, 1);
    NonHexField(l, "address", srecordtype::kAddressPosition, addressBytes);
    NonHexField(l, "data", dataAt, seen.record.dataLength);
    NonHexField(l, "checksum", checksumAt, 1);

    // Pairs cut by the line's end read as 0xFF.
    const std::size_t wholeAddress =
        decoded > srecordtype::kAddressPosition ? (decoded - srecordtype::kAddressPosition) / 2 : 0;
    const std::size_t wholeData = decoded > dataAt ? (decoded - dataAt) / 2 : 0;
    const std::string atNul =
        decoded < seen.length ? " (the line ends at a NUL at column " + N(decoded + 1) + ")" : "";
    const std::uint32_t dataLength = seen.record.dataLength;
    if (wholeAddress < addressBytes) {
        const std::size_t cut = addressBytes - wholeAddress;
        l.Add("short", "the line ends inside its address: " + N(cut) + " address byte" +
                           Plural(cut) + " read as 0xFF, and all " + N(dataLength) +
                           " data bytes padded with 0xFF" + atNul);
    } else if (wholeData < dataLength) {
        l.Add("short", "the byte count says " + N(dataLength) + " data bytes, the line holds " +
                           N(wholeData) + ": " + N(dataLength - wholeData) + " padded with 0xFF" +
                           atNul);
    }

    // The checksum, when the line holds it whole.
    if (checksumAt + 1 < decoded) {
        unsigned sum = 0;
        for (std::size_t k = 0; k < count; ++k) {
            sum += HexPairToByte(text + 2 + 2 * k);
        }
        const unsigned expected = ~sum & 0xFF;
        const unsigned found = HexPairToByte(text + checksumAt);
        if (found != expected) {
            l.Add("checksum", "checksum " + Hex(found) + ", expected " + Hex(expected) +
                                  " (the ones' complement of the sum of count, address and data)");
        }
    }
    const std::size_t standardLength = checksumAt + 2;
    if (seen.length > standardLength && checksumAt + 1 < decoded) {
        const std::uint64_t extra = seen.length - standardLength;
        l.Add("trailing",
              N(extra) + " character" + Plural(extra) + " after the checksum, not read");
    }
}

// The value of the pairs from `from` on, as the library reads pairs; false
// when one is cut by the line's end.
bool FieldValue(const LineSeen& seen, std::size_t from, unsigned pairs, std::uint32_t& value) {
    value = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        if (from + 2 * k + 1 >= seen.decodedLength) {
            return false;
        }
        value = value * 256 + HexPairToByte(seen.text + from + 2 * k);
    }
    return true;
}

// A line the decoder refused: a record of another type, a record whose byte
// count leaves no room, or no record at all.
void RefusedFindings(const Line& l) {
    const LineSeen& seen = l.seen;
    if (seen.length == 0) {
        return;
    }
    const char* text = seen.text;
    const std::size_t decoded = seen.decodedLength;
    const char type = decoded >= 2 ? text[1] : '\0';
    if (decoded >= 2 && text[0] == 'S' && (type == '0' || (type >= '4' && type <= '9'))) {
        std::uint32_t said = 0;
        const unsigned pairs = type == '5' ? 2 : 3;
        if ((type == '5' || type == '6') &&
            FieldValue(seen, srecordtype::kAddressPosition, pairs, said) &&
            said != l.log.dataRecords) {
            l.Add("record-count", std::string("S") + type + " gives " + N(said) +
                                      " data records, " + N(l.log.dataRecords) + " came before it");
        }
        return;
    }
    const unsigned addressBytes = srecordtype::AddressBytes(type);
    if (decoded >= 6 && addressBytes != 0) {
        const unsigned count = HexPairToByte(text + 2);
        l.Add("bad-count", "byte count " + Hex(count) + " leaves no room for " + N(addressBytes) +
                               " address bytes and the checksum; the record was skipped");
        return;
    }
    const std::string what =
        addressBytes != 0 ? "too short for a data record: " : "not an S-record: ";
    l.Add("not-a-record", what + Shown(text, seen.length));
}

void See(void* context, const LineSeen& seen) noexcept {
    auto& log = *static_cast<FindingLog*>(context);
    ++log.lines;
    const Line l{log, seen};
    try {
        switch (seen.fate) {
            case LineSeen::Fate::kRecord:
                if (seen.opensBlock) {
                    log.blockLines.push_back(log.lines);
                }
                RecordFindings(l);
                ++log.dataRecords;
                break;
            case LineSeen::Fate::kRefused:
                RefusedFindings(l);
                break;
            case LineSeen::Fate::kTooLong:
                l.Add("long-line",
                      N(seen.length) + " characters, more than 1023: the line was skipped");
                break;
            case LineSeen::Fate::kStopped:
                l.Add("stopped", "reading stopped here: this record would open block index " +
                                     N(static_cast<std::uint64_t>(seen.block)) + ", beyond the " +
                                     N(kMaxBlocks) + " blocks the library keeps");
                break;
        }
    } catch (...) {
        log.incomplete = true;
    }
}

}  // namespace

LineObserver ObserveInto(FindingLog& log) {
    return LineObserver{See, &log};
}

std::vector<Finding> FinishFindings(FindingLog& log) {
    const std::int32_t blocks = GetBlockNum();
    // Only after an S19 parse that this log saw.
    if (blocks > 0 && static_cast<std::size_t>(blocks) <= log.blockLines.size()) {
        for (std::int32_t j = 1; j < blocks; ++j) {
            const std::uint64_t start = GetBlockStartAddress(j);
            const std::uint64_t end = start + static_cast<std::uint32_t>(GetBlockByteNumber(j));
            for (std::int32_t i = 0; i < j && end > start; ++i) {
                const std::uint64_t otherStart = GetBlockStartAddress(i);
                const std::uint64_t otherEnd =
                    otherStart + static_cast<std::uint32_t>(GetBlockByteNumber(i));
                const std::uint64_t from = std::max(start, otherStart);
                const std::uint64_t to = std::min(end, otherEnd);
                if (from < to) {
                    log.findings.push_back(
                        {log.blockLines[static_cast<std::size_t>(j)], "overlap",
                         "block " + N(static_cast<std::uint64_t>(j)) + " overlaps block " +
                             N(static_cast<std::uint64_t>(i)) + ": " + Hex(from, 8) + " to " +
                             Hex(to - 1, 8) + " given twice"});
                }
            }
        }
    }
    std::stable_sort(log.findings.begin(), log.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return log.findings;
}
