// The model of flashblocks diff A B, which compares the data at each address
// of two files, as the library reads them, and their blocks: the ranges it
// finds and what it finds besides them. The comparison (tools/diff/compare.h)
// writes nothing; it hands each range to a RangeSink as it is found, and the
// views (tools/views/diff_text_json.h, tools/views/diff_page.h) are sinks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// Bytes that differ do not split a changed range (or a conflict) unless this
// many or more equal bytes lie between them.
inline constexpr std::uint64_t kEqualRunThatSplits = 16;

enum class RangeKind { kChanged, kOnlyA, kOnlyB, kConflictA, kConflictB };

// One range of a comparison, inclusive.
struct DiffRange {
    std::uint64_t start = 0;
    std::uint64_t last = 0;
    // kChanged and the conflicts: how many bytes differ, and the two bytes at
    // `start` (the first of them): A's and B's, or for a conflict the byte
    // that counts and one an earlier block gave there.
    std::uint64_t differing = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    // By hash name, for the side or sides with data (kChanged, kOnlyA, kOnlyB).
    std::vector<std::string> hashA;
    std::vector<std::string> hashB;
};

// What a comparison found besides the ranges.
struct DiffSummary {
    std::uint64_t count[5] = {};    // ranges by RangeKind
    std::uint64_t bytes[5] = {};    // their bytes by RangeKind
    std::uint64_t differing = 0;    // differing bytes of the changed ranges
    std::uint64_t commonBytes = 0;  // addresses with data in both files
    bool sameData = false;
    bool sameLayout = false;
    // The first block in which the layouts part (an index past the shorter
    // list when one is the other's beginning), or -1.
    std::int64_t firstBlockDiff = -1;
};

// Takes each range as the comparison finds it, in the order found.
class RangeSink {
public:
    virtual ~RangeSink() = default;
    virtual void Range(RangeKind kind, const DiffRange& range) = 0;
};

}  // namespace tool
