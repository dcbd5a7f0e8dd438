#include "tools/report/summary.h"

#include <algorithm>

#include "srecord/record_type.h"
#include "tools/check/field_value.h"

namespace tool {

namespace {

// The data bytes of an S0 that lie whole in its line.
std::string HeaderBytes(const LineSeen& seen) {
    std::string bytes;
    const std::size_t from = srecordtype::DataPosition(seen.fields.fieldBytes);
    for (std::size_t k = 0; k < seen.fields.dataLength; ++k) {
        const std::size_t at = from + 2 * k;
        if (at + 1 >= seen.decodedLength) {
            break;
        }
        bytes += static_cast<char>(HexPairToByte(seen.text + at));
    }
    return bytes;
}

void See(void* context, const LineSeen& given) noexcept {
    auto& s = *static_cast<Summary*>(context);
    if (given.text == nullptr || given.fate == LineSeen::Fate::kStopped ||
        given.decodedLength < 2) {
        return;
    }
    const char type = given.text[1];
    const bool isRecord = given.fate == LineSeen::Fate::kRecord ||
                          (given.text[0] == 'S' && srecordtype::FieldBytes(type) != 0) ||
                          (given.text[0] == 'S' && type == '4');
    if (!isRecord) {
        return;
    }
    ++s.records[type - '0'];
    // The entry is the termination record's that closes the data: a data
    // record after one (such as one whose type digit turned into 7, 8 or 9)
    // leaves the entry to the next.
    if (given.fate == LineSeen::Fate::kRecord && s.hasEntry) {
        s.hasEntry = false;
        s.entryType = 0;
        s.entry = 0;
    }
    const bool header = type == '0' && !s.hasHeader;
    const bool entry = srecordtype::IsTermination(type) && !s.hasEntry;
    if (given.fate == LineSeen::Fate::kRecord || (!header && !entry)) {
        return;
    }
    // The fields of the few lines that are read further.
    LineSeen seen = given;
    DescribeRecord(seen.text, seen.decodedLength, seen.fields);
    try {
        if (header) {
            s.hasHeader = true;
            s.header = HeaderBytes(seen);
        } else if (FieldValue(seen, srecordtype::kAddressPosition, seen.fields.fieldBytes,
                              s.entry)) {
            s.hasEntry = true;
            s.entryType = type;
        }
    } catch (...) {
        // The header text is the only allocation; without it the summary shows none.
    }
}

// The blocks with data, by start address.
std::vector<AddressRange> Sorted(const std::vector<AddressRange>& blocks) {
    std::vector<AddressRange> sorted;
    for (const AddressRange& b : blocks) {
        if (b.end > b.start) {
            sorted.push_back(b);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
    return sorted;
}

}  // namespace

LineObserver ObserveSummary(Summary& summary) {
    return LineObserver{See, &summary, false};
}

std::vector<AddressRange> Gaps(const std::vector<AddressRange>& blocks) {
    std::vector<AddressRange> gaps;
    const std::vector<AddressRange> sorted = Sorted(blocks);
    std::uint64_t covered = sorted.empty() ? 0 : sorted.front().end;
    for (const AddressRange& b : sorted) {
        if (b.start > covered) {
            gaps.push_back({covered, b.start});
        }
        covered = std::max(covered, b.end);
    }
    return gaps;
}

std::vector<AddressRange> GivenMoreThanOnce(const std::vector<AddressRange>& blocks) {
    std::vector<AddressRange> twice;
    SweepCover(blocks, [&](std::uint64_t start, std::uint64_t end,
                           const std::vector<std::size_t>& covering) {
        if (covering.size() >= 2) {
            if (!twice.empty() && twice.back().end == start) {
                twice.back().end = end;
            } else {
                twice.push_back({start, end});
            }
        }
        return true;
    });
    return twice;
}

}  // namespace tool
