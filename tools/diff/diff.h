// flashblocks diff A B: compares the data at each address of two files, as
// the library reads them, and their blocks.
//
// Each side is parsed as a single run does (no block file, no lock), its
// block bytes spooled to a scratch file as the parse hands them on; then both
// sides' blocks are walked in address order, where an address given more than
// once holds the byte given last. No image of the address space is made and
// no list of ranges is held: each range goes to the output as it is found.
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

struct DiffRequest {
    std::string a;
    std::string b;
    std::vector<std::string> hashNames;
    bool json = false;
    bool layout = false;  // a different layout is exit 1 too
    std::string html;     // the page, or ""
    std::string version;
};

// Compares and writes the result: the exit code (0 the same data, 1
// different, 2 when either file cannot be read whole or an output fails).
int RunDiff(const DiffRequest& request);

}  // namespace tool
