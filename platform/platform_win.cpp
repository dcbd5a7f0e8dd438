// The platform layer on Windows: the runtime's _access, _mkdir and _open,
// and the file's type and identity from its handle, LockFileEx.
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

namespace {

// Opens `path` with `flags` as a stream in `mode` when it is a disk file, and
// gives its length and identity; nullptr for anything else.
std::FILE* OpenDiskFile(const char* path, int flags, const char* mode, std::uint64_t& length,
                        FileIdentity& identity) noexcept {
    const int fd = _open(path, flags | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    const __int64 found = _filelengthi64(fd);
    std::FILE* file = nullptr;
    if (found >= 0 && DiskFile(fd, identity)) {
        file = _fdopen(fd, mode);
    }
    if (file == nullptr) {
        _close(fd);
        return nullptr;
    }
    length = static_cast<std::uint64_t>(found);
    return file;
}

}  // namespace

std::FILE* OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity) noexcept {
    return OpenDiskFile(path, _O_RDONLY, "rb", size, identity);
}

std::FILE* OpenOutputFile(const char* path, FileIdentity& identity,
                          std::uint64_t& oldLength) noexcept {
    oldLength = 0;
    // Created when missing, never truncated here.
    return OpenDiskFile(path, _O_WRONLY | _O_CREAT, "wb", oldLength, identity);
}

bool CutToLength(std::FILE* file, std::uint64_t length) noexcept {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    return handle != INVALID_HANDLE_VALUE &&
           SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle) != 0;
}

LockHandle LockFile(const char* path, unsigned milliseconds) noexcept {
    const HANDLE handle =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return kNoLock;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return kNoLock;
    }
    // The first byte is locked, which needs no byte in the file.
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
            0) {
            return reinterpret_cast<LockHandle>(handle);
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) {
            CloseHandle(handle);
            return kNoLock;
        }
        Sleep(5);
    }
}

void UnlockFile(LockHandle lock) noexcept {
    if (lock != kNoLock) {
        // Closing the handle drops the lock.
        CloseHandle(reinterpret_cast<HANDLE>(lock));
    }
}

void HoldFileSizeSignal() noexcept {}

void ReleaseFileSizeSignal() noexcept {}

}  // namespace platform
