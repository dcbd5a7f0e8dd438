#include "platform/platform.h"

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace platform {

bool CanRead(const char* path) noexcept {
#if defined(_WIN32)
    return _access(path, 4) != -1;
#else
    return access(path, R_OK) != -1;
#endif
}

void MakeDir(const char* path) noexcept {
#if defined(_WIN32)
    (void)_mkdir(path);
#else
    (void)mkdir(path, 0777);
#endif
}

std::FILE* OpenToRewrite(const char* path, std::uint64_t& length) noexcept {
#if defined(_WIN32)
    (void)path;
    (void)length;
    return nullptr;
#else
    // Anything but a regular file (a device, a pipe) is left to the usual open.
    struct stat status {};
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    const int fd = open(path, O_WRONLY);
    if (fd < 0) {
        return nullptr;
    }
    // Mode "w" of fdopen leaves the file as it is.
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    length = static_cast<std::uint64_t>(status.st_size);
    return file;
#endif
}

bool CutToLength(std::FILE* file, std::uint64_t length) noexcept {
#if defined(_WIN32)
    // OpenToRewrite gives no file on Windows, so nothing is ever cut there; no
    // runtime function is named, so the DLL imports none beyond what it uses.
    (void)file;
    (void)length;
    return false;
#else
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
#endif
}

}  // namespace platform
