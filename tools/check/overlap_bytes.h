// The blocks that give addresses of earlier blocks again, told apart by their
// bytes: `overlap` when each byte is the one given first, `conflict` when one
// differs, naming the line that gave the first value. The parse keeps the
// blocks' address ranges and record runs (FindingLog) and hands their bytes
// to a BlockStore; nothing reads the file again.
#pragma once

#include "tools/check/findings.h"
#include "tools/common/block_store.h"

namespace tool {

// After the parse and FinishFindings: one finding for each block that
// overlaps earlier ones, at the line that opened it, and the findings of
// blocks as a whole (a lone record of a wider type, a block out of place),
// handed to `log.sink` in line order; the bytes from `store`, which the
// parse's block sink filled. Sets `log.incomplete` when memory runs out.
void ReportOverlaps(FindingLog& log, BlockStore& store);

}  // namespace tool
