// One comparison of flashblocks diff: each side parsed as a single run does
// (no block file, no lock), its block bytes spooled to a scratch file as the
// parse hands them on; then both sides' blocks are walked in address order,
// where an address given more than once holds the byte given last. No image
// of the address space is made and no list of ranges is held: each range
// goes to the caller's RangeSink as it is found, and nothing is written here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/diff/model.h"
#include "tools/diff/side.h"
#include "tools/report/report.h"

namespace tool {

// One stretch of B's addresses whose byte comes from one block of B (`b`),
// and from one block of A (`a`, -1 where A has no byte): whether every byte
// there is A's.
struct Piece {
    std::uint64_t start;
    std::uint64_t end;
    std::int32_t a;
    std::int32_t b;
    bool equal;
};

// Parses `file` into `side`, with --hash's algorithms (`hashNames`) and the
// input's SHA-256 when `hashInput`: "" when it was read whole, else the line
// for stderr.
std::string ParseSide(const std::string& file, const std::vector<std::string>& hashNames,
                      const std::string& version, bool hashInput, Side& side);

// Where the two block lists part (DiffSummary::sameLayout, firstBlockDiff).
void CompareLayouts(const Report& a, const Report& b, DiffSummary& summary);

// Both sides' data in address order: each stretch of addresses with data in
// both (changed ranges), in A only or in B only, each range counted in
// `summary` and handed to `sink`, and B's addresses as `pieces`, in address
// order; a hash that cannot be computed is named in `hashFailure`. False when
// the scratch files cannot be read back (errno).
bool CompareData(Side& a, Side& b, const std::vector<std::string>& hashNames,
                 std::string& hashFailure, RangeSink& sink, DiffSummary& summary,
                 std::vector<Piece>& pieces);

// The ranges of one file (`kind` kConflictA or kConflictB) where a later
// block gives other bytes than an earlier one, counted and handed on as above.
bool CompareConflicts(Side& side, RangeKind kind, RangeSink& sink, DiffSummary& summary);

// After every range: whether the data are the same (DiffSummary::sameData).
void FinishSummary(DiffSummary& summary);

}  // namespace tool
