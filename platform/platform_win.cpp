// The platform layer on Windows: the runtime's _access and _mkdir, files
// through their handles (CreateFileA, ReadFile, WriteFile), the file's type,
// identity, links and reparse tag from its handle, LockFileEx, and the
// process's parse lock.
#include <direct.h>
#include <io.h>

#include "platform/platform.h"
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

bool CanRead(const char* path) noexcept {
    return _access(path, 4) != -1;
}

void MakeDir(const char* path) noexcept {
    (void)_mkdir(path);
}

namespace {

int LastError() noexcept {
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : kNotRegular;
}

// Opens `path` for `access` when it is a disk file, with the sharing of the
// runtime's _open (others may read and write it), and gives what the system
// says of it; kNoFile with `error` set for anything else (a console, a serial
// port, NUL, a pipe, a directory).
FileHandle OpenDiskFile(const char* path, DWORD access, DWORD disposition, DWORD flags,
                        BY_HANDLE_FILE_INFORMATION& info, int& error) noexcept {
    const HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return kNoFile;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        error = kNotRegular;
        return kNoFile;
    }
    return reinterpret_cast<FileHandle>(handle);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::uint64_t LengthOf(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

HANDLE AsHandle(FileHandle file) noexcept {
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

FileHandle OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity,
                         int& error) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    const FileHandle file = OpenDiskFile(path, GENERIC_READ, OPEN_EXISTING, 0, info, error);
    if (file != kNoFile) {
        size = LengthOf(info);
        identity = IdentityOf(info);
    }
    return file;
}

namespace {

// True when the reparse point opened as `file` stands for another file or
// folder by its name: a symbolic link or a mount point (a junction).
bool IsLink(FileHandle file) noexcept {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(AsHandle(file), FileAttributeTagInfo, &tag, sizeof tag) == 0) {
        return true;  // of no known kind: left alone like a link
    }
    return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace

FileHandle OpenOutputFile(const char* path, FileIdentity& identity, std::uint64_t& oldLength,
                          std::uint64_t& links, int& error) noexcept {
    oldLength = 0;
    links = 0;
    // Created when missing, never truncated here. A reparse point is opened
    // as itself, so that a link is seen rather than followed (its kind is an
    // attribute to read).
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    BY_HANDLE_FILE_INFORMATION info{};
    FileHandle file =
        OpenDiskFile(path, access, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, info, error);
    if (file != kNoFile && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const bool link = IsLink(file);
        CloseHandle(AsHandle(file));
        file = kNoFile;
        error = kIsLink;
        if (!link) {
            // Any other kind (a cloud folder's placeholder, a deduplicated
            // file) is opened again as the file it stands for, which must
            // still be the one seen: a name made a link in between is left.
            const FileIdentity seen = IdentityOf(info);
            file = OpenDiskFile(path, access, OPEN_EXISTING, 0, info, error);
            if (file != kNoFile && !SameFile(IdentityOf(info), seen)) {
                CloseHandle(AsHandle(file));
                file = kNoFile;
                error = kIsLink;
            }
        }
    }
    if (file != kNoFile) {
        identity = IdentityOf(info);
        oldLength = LengthOf(info);
        links = info.nNumberOfLinks;
    }
    return file;
}

std::int64_t ReadFull(FileHandle file, void* buffer, std::size_t count, int& error) noexcept {
    auto* const at = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t want = count - done;
        const DWORD piece = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD got = 0;
        if (::ReadFile(AsHandle(file), at + done, piece, &got, nullptr) == 0) {
            error = LastError();
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool WriteAll(FileHandle file, const void* buffer, std::size_t count, int& error) noexcept {
    const auto* at = static_cast<const char*>(buffer);
    while (count > 0) {
        const DWORD piece = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD put = 0;
        if (::WriteFile(AsHandle(file), at, piece, &put, nullptr) == 0 || put == 0) {
            error = LastError();
            return false;
        }
        at += put;
        count -= put;
    }
    return true;
}

bool CutToLength(FileHandle file, std::uint64_t length, int& error) noexcept {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    if (SetFilePointerEx(AsHandle(file), end, nullptr, FILE_BEGIN) == 0 ||
        SetEndOfFile(AsHandle(file)) == 0) {
        error = LastError();
        return false;
    }
    return true;
}

bool CloseFile(FileHandle file, int& error) noexcept {
    if (CloseHandle(AsHandle(file)) == 0) {
        error = LastError();
        return false;
    }
    return true;
}

LockHandle LockFile(const char* path, unsigned milliseconds, int& error) noexcept {
    // A reparse point (a symbolic link, a junction) is opened as itself, not
    // followed, and refused below.
    const HANDLE handle = CreateFileA(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return kNoLock;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kIsLink : kNotRegular;
        CloseHandle(handle);
        return kNoLock;
    }
    // The first byte is locked, which needs no byte in the file.
    const std::uint64_t deadline = Milliseconds() + milliseconds;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
            0) {
            return reinterpret_cast<LockHandle>(handle);
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            error = LastError();
            CloseHandle(handle);
            return kNoLock;
        }
        if (Milliseconds() >= deadline) {
            error = kTimedOut;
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

namespace {
// Statically initialised: no setup at load, nothing to tear down.
SRWLOCK parseLock = SRWLOCK_INIT;
}  // namespace

bool BeginParse(unsigned milliseconds) noexcept {
    const std::uint64_t deadline = Milliseconds() + milliseconds;
    while (TryAcquireSRWLockExclusive(&parseLock) == 0) {
        if (Milliseconds() >= deadline) {
            return false;
        }
        Sleep(1);
    }
    return true;
}

void EndParse() noexcept {
    ReleaseSRWLockExclusive(&parseLock);
}

void WaitForParse() noexcept {
    AcquireSRWLockShared(&parseLock);
}

void EndWait() noexcept {
    ReleaseSRWLockShared(&parseLock);
}

std::uint64_t Milliseconds() noexcept {
    return GetTickCount64();
}

void HoldFileSizeSignal() noexcept {}

void ReleaseFileSizeSignal() noexcept {}

}  // namespace platform
