// A scratch file for what the tool finds while the library parses and prints
// only after the table: it keeps memory flat however much is found. Made by
// tool::OpenSpool (tools/os/os.h).
#pragma once

#include <cstdio>

#include "tools/os/os.h"

namespace tool {

// Copies everything written to `spool` to standard output (tool::Write);
// false with errno set when it cannot be read back.
bool CopySpool(std::FILE* spool) noexcept;

}  // namespace tool
