// Thin layer over what differs between the Windows runtime and POSIX: the
// read-permission test, directory creation, opening the file to read and the
// files to write, a lock between processes, the file size limit's signal, the
// path separator. It knows nothing of S-records. One file a platform:
// platform_posix.cpp and platform_win.cpp. (The calling convention and
// visibility of the entry points are the manual's: flashfile/flashfile.h.)
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// Between the folders of a path.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True when the path names something that may be opened for reading
// (`_access(path, 4) == 0` on Windows, `access(path, R_OK) == 0` elsewhere).
bool CanRead(const char* path) noexcept;

// Creates one directory; its result is ignored by callers that only want the
// directory to exist, since an existing one is no failure.
void MakeDir(const char* path) noexcept;

// Names one file whatever path leads to it: device and inode on POSIX, volume
// serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.volume == b.volume && a.index == b.index;
}

// Opens `path` for reading in binary mode when it is a regular file (on
// Windows a disk file) and gives its size and identity; nullptr for anything
// else (a directory, a FIFO, a socket, a device such as /dev/zero or COM1),
// and nothing is read then. Neither the open nor a read ever waits: a read
// that would (a file of /proc such as /proc/kmsg) fails instead.
std::FILE* OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity) noexcept;

// Opens a file for writing in binary mode, an existing regular file (on
// Windows a disk file) or a new one, and gives its identity and what it held
// (`oldLength`); nullptr for anything else (a FIFO, a device, a directory).
// The open never waits and changes nothing: an existing file is rewritten in
// place from its start, and cut with CutToLength after its last write when it
// held more (a file truncated to nothing costs a page allocation a page, and
// ext4 starts writing back a file truncated to nothing as soon as it is
// closed).
std::FILE* OpenOutputFile(const char* path, FileIdentity& identity,
                          std::uint64_t& oldLength) noexcept;

// Cuts a file opened by OpenOutputFile to `length` bytes, after its last write.
bool CutToLength(std::FILE* file, std::uint64_t length) noexcept;

// An exclusive lock on a file, held until UnlockFile or until its holder's
// process ends, whichever comes first (flock on POSIX, LockFileEx on Windows).
using LockHandle = std::intptr_t;
inline constexpr LockHandle kNoLock = -1;

// Opens or creates the regular file `path`, leaving it empty, and locks it,
// waiting at most `milliseconds` while another holder has it. kNoLock when
// the wait ran out or the file cannot be opened (no folder, no regular file),
// which is known at once.
LockHandle LockFile(const char* path, unsigned milliseconds) noexcept;

void UnlockFile(LockHandle lock) noexcept;

// Between these two, a write or cut beyond the process's file size limit
// (RLIMIT_FSIZE) fails with an error alone: the signal it raises (SIGXFSZ) is
// held back on the calling thread and taken away again, so that it never
// reaches the host. A SIGXFSZ that was pending before is left pending. One
// pair a parse; nothing on Windows, which has no such signal.
void HoldFileSizeSignal() noexcept;
void ReleaseFileSizeSignal() noexcept;

}  // namespace platform
