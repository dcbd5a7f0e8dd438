// ParseFlashFile for a tool that wants to see every line of a ".s19" file as
// the library takes it; not exported from the library.
#pragma once

#include <cstdint>

#include "srecord/srecord.h"

// Exactly ParseFlashFile: the same results, state and block files (none, and
// no Temp folder, when `observer->writeBlockFiles` is false). For a ".s19"
// file `observer`, when not null, sees every line (see ExtractS19Blocks); for
// every other path it sees nothing.
std::int32_t ParseFlashFileObserved(const char* filePath, const LineObserver* observer) noexcept;
