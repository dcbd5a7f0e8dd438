// A scratch file for what the tool finds while the library parses and prints
// only after the table: it keeps memory flat however much is found.
#pragma once

#include <cstdio>

namespace tool {

// Opens a new scratch file for reading and writing, removed when it is
// closed (or the process ends); nullptr with errno set when none can be made.
std::FILE* OpenSpool() noexcept;

// Copies everything written to `spool` to standard output (tool::Write);
// false with errno set when it cannot be read back.
bool CopySpool(std::FILE* spool) noexcept;

}  // namespace tool
