/*
 * Sends output to the console's own call when that takes it, and to the C stream otherwise. The
 * first error on standard output is remembered and silences later writes, so callers need not
 * check each one; FinishOutput must come last to report it.
 */
#include "tools/common/output.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/os/os.h"

namespace {

int firstError = 0;
bool errorsMuted = false;

void Keep(int error) noexcept {
    if (firstError == 0) {
        firstError = error != 0 ? error : EIO;
    }
}

}  // namespace

namespace tool {

void Write(const char* data, std::size_t size) noexcept {
    if (firstError != 0 || size == 0) {
        return;
    }
    if (WriteToConsole(data, size)) {
        return;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size) {
        Keep(errno);
    }
}

void WriteError(const std::string& line) noexcept {
    if (errorsMuted || WriteErrorLineToConsole(line)) {
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void MuteErrors() noexcept {
    errorsMuted = true;
}

bool ErrorsMuted() noexcept {
    return errorsMuted;
}

int FinishOutput() noexcept {
    errno = 0;
    // A full disk may show only at the flush, and ferror catches an earlier failure that the flush
    // itself does not repeat.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        Keep(errno);
    }
    return firstError;
}

}  // namespace tool
