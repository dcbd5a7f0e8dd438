#include "tools/common/output.h"

#include <cerrno>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "tools/common/paths.h"
#else
#include <fcntl.h>
#endif

namespace {

int firstError = 0;

#if defined(_WIN32)
// A console shows text through its wide call, whatever its code page; a file
// or a pipe gets the UTF-8 bytes.
bool ToConsole(DWORD which, const char* data, std::size_t size) noexcept {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return false;
    }
    try {
        const std::wstring text = tool::WidePath(std::string(data, size));
        DWORD written = 0;
        return WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                             nullptr) != 0;
    } catch (...) {
        return false;
    }
}
#endif

void Keep(int error) noexcept {
    if (firstError == 0) {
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
#if defined(_WIN32)
    if (ToConsole(STD_OUTPUT_HANDLE, data, size)) {
        return;
    }
#endif
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size) {
        Keep(errno);
    }
}

void WriteError(const std::string& line) noexcept {
#if defined(_WIN32)
    std::fflush(stdout);
    if (ToConsole(STD_ERROR_HANDLE, (line + "\n").c_str(), line.size() + 1)) {
        return;
    }
#endif
    std::fprintf(stderr, "%s\n", line.c_str());
}

int FinishOutput() noexcept {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        Keep(errno);
    }
    return firstError;
}

}  // namespace tool
