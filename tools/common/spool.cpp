#include "tools/common/spool.h"

#include <cerrno>

#include "tools/common/output.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tool {

std::FILE* OpenSpool() noexcept {
#if defined(_WIN32)
    // The runtime's tmpfile() would use the root of the drive, which a user
    // may not write to; the user's temp folder instead. "D": removed when closed.
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "fbk", 0, name) == 0) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(name, "w+bD");
#else
    return std::tmpfile();
#endif
}

bool CopySpool(std::FILE* spool) noexcept {
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, spool);
        Write(buffer, got);
        if (got < sizeof buffer) {
            return std::ferror(spool) == 0;
        }
    }
}

}  // namespace tool
