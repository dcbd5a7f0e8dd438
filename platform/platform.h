// Thin layer over what differs between the Windows runtime and POSIX: the
// read-permission test, directory creation, opening the file to read and the
// files to write, a lock between processes, the file size limit's signal, the
// path separator. It knows nothing of S-records. One file a platform:
// platform_posix.cpp and platform_win.cpp. (The calling convention and
// visibility of the entry points are the manual's: flashfile/flashfile.h.)
#pragma once

#include <cstddef>
#include <cstdint>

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

// An open file: a descriptor on POSIX, a HANDLE on Windows. Plain system
// calls, no C runtime stream, so that opening, reading and writing allocate
// nothing.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// What a failed open, read, write or lock gives besides the system's own
// error numbers (errno on POSIX, GetLastError on Windows), which are positive.
inline constexpr int kNotRegular = -1;  // the path names no regular (disk) file
inline constexpr int kIsLink = -2;      // the lock or block file is a link (a reparse point)
inline constexpr int kTimedOut = -3;    // the lock's holder kept it past the wait
inline constexpr int kShortRead = -4;   // the file ended before the size it had when opened

// Opens `path` for reading when it is a regular file (on Windows a disk file)
// and gives its size and identity; kNoFile for anything else (a directory, a
// FIFO, a socket, a device such as /dev/zero or COM1) with `error` set, and
// nothing is read then. Neither the open nor a read ever waits: a read that
// would (a file of /proc such as /proc/kmsg) fails instead.
FileHandle OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity,
                         int& error) noexcept;

// Opens a file for writing, an existing regular file (on Windows a disk file)
// or a new one, and gives its identity, what it held (`oldLength`) and how
// many names it has (`links`, its hard links); kNoFile with `error` set for
// anything else (a FIFO, a device, a directory) and for a symbolic link at
// `path`, which is never followed, dangling or not (kIsLink: O_NOFOLLOW; on
// Windows a reparse point of the symbolic-link or mount-point kind, while any
// other kind, such as a cloud folder's placeholder, is opened as the file it
// stands for). Only the last part of `path` is held to that: the folders on
// the way may be links. The open never waits and changes nothing: an
// existing file is rewritten in place from its start, and cut with
// CutToLength after its last write when it held more (a file truncated to
// nothing costs a page allocation a page, and ext4 starts writing back a file
// truncated to nothing as soon as it is closed).
FileHandle OpenOutputFile(const char* path, FileIdentity& identity, std::uint64_t& oldLength,
                          std::uint64_t& links, int& error) noexcept;

// Reads until `buffer` is full or the file ends: the bytes read, or -1 with
// `error` set.
std::int64_t ReadFull(FileHandle file, void* buffer, std::size_t count, int& error) noexcept;

// Writes all `count` bytes; false with `error` set when that fails.
bool WriteAll(FileHandle file, const void* buffer, std::size_t count, int& error) noexcept;

// Cuts a file opened by OpenOutputFile to `length` bytes, after its last write.
bool CutToLength(FileHandle file, std::uint64_t length, int& error) noexcept;

// Closes the file; false with `error` set when the system reports a failure.
bool CloseFile(FileHandle file, int& error) noexcept;

// An exclusive lock on a file, held until UnlockFile or until its holder's
// process ends, whichever comes first (flock on POSIX, LockFileEx on Windows).
using LockHandle = std::intptr_t;
inline constexpr LockHandle kNoLock = -1;

// Opens or creates the regular file `path`, leaving it empty, without
// following a symbolic link there (kIsLink; on Windows a reparse point), and
// locks it, waiting at most `milliseconds` while another holder has it.
// kNoLock with `error` set when the wait ran out (kTimedOut) or the file
// cannot be opened (no folder, no regular file), which is known at once.
LockHandle LockFile(const char* path, unsigned milliseconds, int& error) noexcept;

void UnlockFile(LockHandle lock) noexcept;

// One parse at a time in the process: a lock that every thread's parse takes
// for its whole length, waiting at most `milliseconds` for another thread's
// (false when that ran out), and that a query takes to read a whole parse's
// result (WaitForParse, which waits as long as a parse runs).
bool BeginParse(unsigned milliseconds) noexcept;
void EndParse() noexcept;
void WaitForParse() noexcept;
void EndWait() noexcept;

// Milliseconds since some fixed point, for deadlines.
std::uint64_t Milliseconds() noexcept;

// Between these two, a write or cut beyond the process's file size limit
// (RLIMIT_FSIZE) fails with an error alone: the signal it raises (SIGXFSZ) is
// held back on the calling thread and taken away again, so that it never
// reaches the host. A SIGXFSZ that was pending before is left pending. One
// pair a parse; nothing on Windows, which has no such signal.
void HoldFileSizeSignal() noexcept;
void ReleaseFileSizeSignal() noexcept;

}  // namespace platform
