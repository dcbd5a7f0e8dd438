// The blocks that give addresses of earlier blocks again, told apart by their
// bytes: `overlap` when each byte is the one given first, `conflict` when one
// differs. The first parse keeps only the blocks' address ranges; the bytes of
// the ranges given more than once come from a second read of the file, which
// keeps just those (in memory, or in a scratch file when they are many).
#pragma once

#include <cstdint>

#include "tools/check/findings.h"

namespace tool {

// After the first parse and FinishFindings: one finding for each block that
// overlaps earlier ones, at the line that opened it, handed to `log.sink` in
// line order. Reads `path` again (ParseFlashFileObserved, writing no block
// file) only when there is an overlap; when the file changed since the first
// read (other lines, records or bytes), the findings say so instead of
// comparing bytes. Sets `log.incomplete` when memory runs out.
void ReportOverlaps(FindingLog& log, const char* path);

// How the second read went, from its parse's result, whether it saw the
// lines of the first read, and whether the bytes could be kept: compared;
// memory ran out (-700, whatever the lines seen until then); the file changed
// (other lines, records or bytes); or the bytes could not be kept.
enum class SecondReadOutcome { kCompared, kOutOfMemory, kChanged, kNotKept };
SecondReadOutcome JudgeSecondRead(std::int32_t result, bool sameLines, bool keptFailed);

}  // namespace tool
