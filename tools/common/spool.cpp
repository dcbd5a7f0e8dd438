/*
 * Rewinds a scratch file and copies it to standard output in 64 KiB pieces.
 */
#include "tools/common/spool.h"

#include "tools/common/output.h"

namespace tool {

bool CopySpool(std::FILE* spool) noexcept {
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, spool);
        Write(buffer, got);
        // A short read means end or error; ferror tells which.
        if (got < sizeof buffer) {
            return std::ferror(spool) == 0;
        }
    }
}

}  // namespace tool
