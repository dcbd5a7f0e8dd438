// ParseFlashFile with options, for a test or a tool that wants to see every
// line of a ".s19" file as the library takes it; not exported from the
// library.
#pragma once

#include <cstdint>

#include "flashfile/parse_state.h"

// Exactly ParseFlashFile on the process's state, under its parse lock: the
// same results, state and block files (none, no Temp folder and no lock,
// when `options.writeBlockFiles` is false). For a ".s19" file
// `options.observer`, when not null, sees every line (see ExtractS19Blocks);
// for every other path it sees nothing.
std::int32_t ParseFlashFileObserved(const char* filePath, const ParseOptions& options) noexcept;

// The same with only an observer.
inline std::int32_t ParseFlashFileObserved(const char* filePath,
                                           const LineObserver* observer) noexcept {
    ParseOptions options;
    options.observer = observer;
    return ParseFlashFileObserved(filePath, options);
}
