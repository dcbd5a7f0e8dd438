// Thin layer over what differs between the Windows runtime and POSIX: the
// read-permission test, directory creation, opening the file to read and the
// files to write, the path separator. It knows nothing of S-records. (The
// calling convention and visibility of the entry points are the manual's:
// flashfile/flashfile.h.)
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

// Opens `path` for reading in binary mode when it is a regular file (on
// Windows a disk file) and gives its size and identity; nullptr for anything
// else (a directory, a FIFO, a socket, a device such as /dev/zero or COM1),
// and nothing is read then. The open itself never waits for a writer or a
// device.
std::FILE* OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity) noexcept;

// Opens a file for writing in binary mode: an existing regular file or a
// new one. nullptr when `path` names anything but a regular file (a FIFO, a
// device, a directory) or the file `input` names, which is then left as it
// was; the open never waits. `oldLength` is what the file held: on Linux an
// existing file is rewritten in place and must be cut with CutToLength after
// its last write (ext4 starts writing back a file that was truncated to
// nothing as soon as it is closed, which a file rewritten in place is spared);
// on Windows it is truncated here and `oldLength` is 0.
std::FILE* OpenOutputFile(const char* path, const FileIdentity& input,
                          std::uint64_t& oldLength) noexcept;

// Cuts a file opened by OpenOutputFile to `length` bytes, after its last write.
bool CutToLength(std::FILE* file, std::uint64_t length) noexcept;

}  // namespace platform
