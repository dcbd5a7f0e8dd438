// The working-directory change that flashblocks -C makes: chdir on POSIX,
// _wchdir in the Windows runtime, with the path as UTF-8 (on Windows the
// command line came as UTF-16).
#pragma once

#include "tools/common/paths.h"

#if defined(_WIN32)
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace tool {

// 0 on success; -1 with errno set otherwise.
inline int ChangeDirectory(const char* path) noexcept {
#if defined(_WIN32)
    return _wchdir(WidePath(path).c_str());
#else
    return chdir(path);
#endif
}

}  // namespace tool
