// The tool's calls to the operating system, beside the library's own
// (platform/platform.h): what a path or a descriptor names, opening the input
// by its UTF-8 name, the console, the working folder, scratch and temporary
// files. One file an OS: os_posix.cpp and os_win.cpp; nothing else in tools/
// asks which system it runs on but the entry (wmain, tools/commands/entry.h),
// and CMake picks the SHA-256 provider's file (tools/report/sha256_*.cpp).
// Paths are UTF-8 text on every system (on Windows the command line is read
// as UTF-16 and converted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tool {

// ---- Names ----

// Between the folders of a path as the tool writes one.
inline constexpr char kSeparator = platform::kPathSeparator;
// Names differ by letter case only where the system folds it (Windows).
#if defined(_WIN32)
inline constexpr bool kFoldsCase = true;
#else
inline constexpr bool kFoldsCase = false;
#endif

// A path of the system's kind for a UTF-8 path, and back.
std::filesystem::path FsPath(const std::string& utf8);
std::string FsText(const std::filesystem::path& path);
#if defined(_WIN32)
std::wstring WidePath(const std::string& utf8);
std::string Utf8(const wchar_t* wide, std::size_t length);
#endif

// The name the system opens for `path`: on Windows the full path as
// GetFullPathNameW makes it (trailing dots and blanks of each part dropped,
// / as \\), a \\?\\ path as it stands (the system takes it literally);
// elsewhere `path` itself. Rules on names are applied to this name.
std::string SystemName(const std::string& path);
// Whether a name's last part may hold a ":" that names a stream of a file
// (an alternate data stream of NTFS) rather than the file.
#if defined(_WIN32)
inline constexpr bool kNamesHoldStreams = true;
#else
inline constexpr bool kNamesHoldStreams = false;
#endif
// The file that `path` leads to when it is a symbolic link (followed link by
// link, to a target that need not exist), else `path`: where a file that
// replaces it must go, so that the link stays as it is.
std::string LinkTarget(const std::string& path);

// Whether `path` starts from a root (a drive or a separator on Windows).
bool IsAbsolute(const std::string& path);
// The working folder, or "" when the system gives none.
std::string CurrentFolder();

// The longest path, its NUL counted, that the runtime's narrow calls take
// (MAX_PATH on Windows), or 0 where there is no such limit.
#if defined(_WIN32)
inline constexpr std::size_t kPathLimit = 260;
#else
inline constexpr std::size_t kPathLimit = 0;
#endif
// Whether the full path of `path` is kPathLimit characters or more, which
// the runtime's narrow calls (the DLL's) do not take.
bool PathTooLong(const std::string& path);
// The system's reason (errno's text) why `path` fails the read test of the
// library, or "" when it passes or the system gives none.
std::string ReadTestFailure(const std::string& path);
// The system's text for an error number of the platform layer.
std::string SystemErrorText(int error);

// ---- What a path or a descriptor names ----

struct FileFacts {
    bool exists = false;
    bool regular = false;  // a regular file (on Windows a disk file)
    bool folder = false;
    platform::FileIdentity identity;  // when it exists
    // The system gave no volume (Wine, for a handle inherited from a POSIX
    // parent): the file index alone names the file then.
    bool volumeUnknown = false;
};

// Follows links, opens nothing for writing.
FileFacts FactsOfPath(const std::string& path);
// Standard output: a regular file's identity, or not regular (a pipe, a terminal).
FileFacts FactsOfStdout();
// The same for standard error.
FileFacts FactsOfStderr();

// Opens the input FILE to read as the library's platform layer does (a
// regular file only, nothing waits), by its UTF-8 name: with the wide calls
// on Windows, so that any name opens whatever the ANSI code page. kNoFile
// with `error` set as platform::OpenInputFile sets it.
platform::FileHandle OpenInput(const std::string& path, std::uint64_t& size,
                               platform::FileIdentity& identity, int& error);

// The read test of the library (`access`, `_access` for reading), by the
// UTF-8 name; on Windows false too for a path the library's narrow calls
// would not take (PathTooLong), as the DLL's read test fails then.
bool CanReadPath(const std::string& path);

// At the start: a write past the file size limit (ulimit -f) fails with
// EFBIG ("File too large") instead of ending the process with SIGXFSZ.
void HoldBackSignals() noexcept;

// The names in `folder` (not . and ..); false when it cannot be listed.
// Throws std::bad_alloc when memory runs out (std::filesystem's listing
// ends the process then).
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

// -C: 0 on success; -1 with errno set otherwise.
int ChangeDirectory(const char* path) noexcept;

// ---- Standard streams ----

// False when standard output is no open file at all; then nothing may be
// opened before the tool stops, or it would take stdout's place.
bool StdoutIsOpen() noexcept;
// Writes `size` bytes of UTF-8 to standard output when it is a console,
// through the console's own call; false when it is none (a file or a pipe
// gets the bytes as they are), or on systems whose consoles take UTF-8.
bool WriteToConsole(const char* data, std::size_t size) noexcept;
// The same for one line to standard error (its line end added), after what
// standard output holds; false when standard error is no console.
bool WriteErrorLineToConsole(const std::string& line) noexcept;

// ---- Scratch and temporary files ----

// A new scratch file for reading and writing, removed when it is closed (or
// the process ends); nullptr with errno set when none can be made.
std::FILE* OpenSpool() noexcept;
// Moves a stream to `offset` bytes from its start.
bool Seek(std::FILE* file, std::uint64_t offset);

// A new file `folder`/`base` plus a unique ending, opened to write, with the
// permissions `target` has (or a new file's when it does not exist); false
// with errno set.
bool MakeTempFile(const std::string& folder, const std::string& base, const std::string& target,
                  std::string& name, std::FILE*& stream);
// Puts the file `from` in the place of `to`: 0, or the errno of the failure.
int PutInPlaceOf(const std::string& from, const std::string& to);
void RemoveFile(const std::string& name) noexcept;

}  // namespace tool
