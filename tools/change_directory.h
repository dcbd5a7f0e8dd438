// The working-directory change that flashblocks -C makes: chdir on POSIX,
// _chdir in the Windows runtime. Both take the narrow path as the command line
// gave it (the ANSI code page on Windows), as ParseFlashFile takes its path.
#pragma once

#if defined(_WIN32)
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace tool {

// 0 on success; -1 with errno set otherwise.
inline int ChangeDirectory(const char* path) noexcept {
#if defined(_WIN32)
    return _chdir(path);
#else
    return chdir(path);
#endif
}

}  // namespace tool
