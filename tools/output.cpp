/*
 * Writes to stdout and remembers the first failure, after which Write drops its data; FinishOutput
 * flushes and returns the kept error number, or 0.
 */
#include "tools/output.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace {

int firstError = 0;

void Keep(int error) noexcept {
    if (firstError == 0) {
        // A failure that left errno at 0 is kept as EIO, because 0 here means no failure.
        firstError = error != 0 ? error : EIO;
    }
}

}  // namespace

namespace tool {

bool StdoutIsOpen() noexcept {
#if defined(_WIN32)
    return _get_osfhandle(1) != -1;
#else
    return fcntl(1, F_GETFD) != -1;
#endif
}

void Write(const char* data, std::size_t size) noexcept {
    if (firstError != 0 || size == 0) {
        return;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size) {
        Keep(errno);
    }
}

int FinishOutput() noexcept {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        Keep(errno);
    }
    return firstError;
}

}  // namespace tool
