// The platform layer on Windows: the runtime's _access, _mkdir and _open,
// and the file's type and identity from its handle.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/platform.h"
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

namespace {

bool SameFile(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.volume == b.volume && a.index == b.index;
}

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

}  // namespace platform
