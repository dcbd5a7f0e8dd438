// What `flashblocks --check` reports: every place where the library read a
// line other than its author may have meant. The findings come from the
// library's own reading of each line (the decoder, the pair conversion, the
// grouping), as the extractor shows it to an observer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srecord/srecord.h"

struct Finding {
    std::uint64_t line;  // counted from 1
    const char* kind;    // checksum, non-hex, short, not-s, trailing, long-line, bad-count,
                         // not-a-record, record-count, overlap, stopped
    std::string message;
};

// Collected while the file is parsed.
struct FindingLog {
    std::vector<Finding> findings;
    std::uint64_t lines = 0;                // lines seen so far
    std::uint64_t dataRecords = 0;          // data records taken so far
    std::vector<std::uint64_t> blockLines;  // the line that opened each block
    bool incomplete = false;                // memory ran out while collecting
};

// An observer for ParseFlashFileObserved that writes into `log`.
LineObserver ObserveInto(FindingLog& log);

// After the parse: adds the blocks whose address ranges overlap an earlier
// block's (from the block queries) and gives every finding in line order.
std::vector<Finding> FinishFindings(FindingLog& log);
