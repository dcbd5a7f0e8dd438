// What flashblocks shows about the whole file after the table: the S0
// header, the entry address, the records of each type, the address range the
// data cover, the gaps between them and the ranges given more than once. The
// lines come from the extractor's observer, the blocks from the block table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srecord/srecord.h"
#include "tools/common/cover.h"

namespace tool {

struct Summary {
    bool hasHeader = false;
    std::string header;     // the first S0's data bytes, printable ASCII as is, others as \xHH
    bool hasEntry = false;  // the first termination record after the last data record
    char entryType = 0;     // '7', '8' or '9'
    std::uint64_t entry = 0;
    std::uint64_t records[10] = {};  // lines taken as records of types 0 to 9
};

// An observer that fills `summary`; it needs no fields from the extractor.
LineObserver ObserveSummary(Summary& summary);

// The ranges no block covers between the lowest and the highest address
// covered, in address order.
std::vector<AddressRange> Gaps(const std::vector<AddressRange>& blocks);

// The ranges that two or more blocks cover, in address order.
std::vector<AddressRange> GivenMoreThanOnce(const std::vector<AddressRange>& blocks);

}  // namespace tool
