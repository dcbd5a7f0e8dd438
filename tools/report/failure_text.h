// The words of the line on stderr for a parse that did not succeed: what the
// result code means for this file, with the system's reason where the
// library kept one (which block file was lost and why, the lock, the input).
#pragma once

#include <cstdint>
#include <string>

#include "srecord/srecord.h"

namespace tool {

// Why the parse of `file` gave `code` (a result code below 0), as text
// without the file's name; `why` is what the extractor reported.
std::string DescribeFailure(const std::string& file, std::int32_t code, const ExtractOutcome& why);

}  // namespace tool
