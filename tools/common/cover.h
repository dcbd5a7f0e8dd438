// The addresses a file's blocks cover, swept once in address order: the one
// way the tool finds the ranges given more than once, for the summary, for
// --check (each later block against the first value given) and for diff (the
// byte given last counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tool {

// An address range, `end` one past its last byte.
struct AddressRange {
    std::uint64_t start;
    std::uint64_t end;
};

// What SweepCover hands on: the addresses [start, end) and the blocks that
// cover every one of them, by their index in the list swept, ascending (the
// first given first); false to stop the sweep.
using CoverVisit =
    std::function<bool(std::uint64_t start, std::uint64_t end, const std::vector<std::size_t>&)>;

// Calls `visit` for each stretch of addresses that one or more of `blocks`
// cover, in address order, split wherever the set of blocks covering it
// changes; an empty range covers nothing. False when `visit` stopped it.
// Throws std::bad_alloc when memory runs out.
bool SweepCover(const std::vector<AddressRange>& blocks, const CoverVisit& visit);

}  // namespace tool
