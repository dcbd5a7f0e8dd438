#include "platform/platform.h"

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

bool SameFile(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.volume == b.volume && a.index == b.index;
}

}  // namespace

#if defined(_WIN32)

namespace {

// The identity of a disk file opened as `fd`; false for anything else (a
// console, a serial port, NUL, a pipe, a directory).
bool DiskFile(int fd, FileIdentity& identity) noexcept {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

bool CanRead(const char* path) noexcept {
    return _access(path, 4) != -1;
}

void MakeDir(const char* path) noexcept {
    (void)_mkdir(path);
}

std::FILE* OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity) noexcept {
    const int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return nullptr;
    }
    const __int64 length = _filelengthi64(fd);
    std::FILE* file = nullptr;
    if (length >= 0 && DiskFile(fd, identity)) {
        file = _fdopen(fd, "rb");
    }
    if (file == nullptr) {
        _close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(length);
    return file;
}

std::FILE* OpenOutputFile(const char* path, const FileIdentity& input,
                          std::uint64_t& oldLength) noexcept {
    oldLength = 0;
    // Created when missing, and truncated only once it is known to be a disk
    // file other than the input.
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    FileIdentity identity;
    std::FILE* file = nullptr;
    if (DiskFile(fd, identity) && !SameFile(identity, input) && _chsize(fd, 0) == 0) {
        file = _fdopen(fd, "wb");
    }
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

bool CutToLength(std::FILE* file, std::uint64_t length) noexcept {
    // OpenOutputFile truncates on Windows, so nothing is ever cut there.
    (void)file;
    (void)length;
    return false;
}

#else  // POSIX

namespace {

// Opens without waiting (for a FIFO's other end, a serial line's carrier) and
// keeps the descriptor only when it is a regular file.
int OpenRegular(const char* path, int flags, struct stat& status) noexcept {
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    // Reads and writes then wait as usual (a regular file ignores the flag but
    // for a mandatory lock, which must not turn into a read error).
    const int current = fcntl(fd, F_GETFL);
    if (current != -1) {
        (void)fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    }
    return fd;
}

FileIdentity IdentityOf(const struct stat& status) noexcept {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

bool CanRead(const char* path) noexcept {
    return access(path, R_OK) != -1;
}

void MakeDir(const char* path) noexcept {
    (void)mkdir(path, 0777);
}

std::FILE* OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity) noexcept {
    struct stat status {};
    const int fd = OpenRegular(path, O_RDONLY, status);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    identity = IdentityOf(status);
    return file;
}

std::FILE* OpenOutputFile(const char* path, const FileIdentity& input,
                          std::uint64_t& oldLength) noexcept {
    oldLength = 0;
    struct stat status {};
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT, status);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = nullptr;
    if (!SameFile(IdentityOf(status), input)) {
        // Mode "w" of fdopen leaves the file as it is.
        file = fdopen(fd, "wb");
    }
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    oldLength = static_cast<std::uint64_t>(status.st_size);
    return file;
}

bool CutToLength(std::FILE* file, std::uint64_t length) noexcept {
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

#endif

}  // namespace platform
