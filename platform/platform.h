// Thin layer over what differs between the Windows runtime and POSIX: the
// read-permission test, directory creation, the path separator, and the
// calling convention and visibility of the exported entry points.
#pragma once

#if defined(_WIN32)
#define TAVREL_CALL __stdcall
#define TAVREL_EXPORT
#elif defined(__GNUC__)
#define TAVREL_CALL
#define TAVREL_EXPORT __attribute__((visibility("default")))
#else
#define TAVREL_CALL
#define TAVREL_EXPORT
#endif

#include <cstdint>
#include <cstdio>

namespace platform {

#if defined(_WIN32)
inline constexpr char kTempDir[] = "..\\Temp";
inline constexpr char kBlockFilePattern[] = "..\\Temp\\block%d.bin";
#else
inline constexpr char kTempDir[] = "../Temp";
inline constexpr char kBlockFilePattern[] = "../Temp/block%d.bin";
#endif

// True when the path names something that may be opened for reading
// (`_access(path, 4) == 0` on Windows, `access(path, R_OK) == 0` elsewhere).
bool CanRead(const char* path) noexcept;

// Creates one directory; its result is ignored by callers that only want the
// directory to exist, since an existing one is no failure.
void MakeDir(const char* path) noexcept;

// Opens an existing regular file for writing without cutting it, so that it
// can be rewritten in place and then cut to its new length with CutToLength,
// and gives its present length; nullptr when there is no such file, and always
// on Windows, where callers then create or truncate the file as usual. (On
// Linux, ext4 starts writing a file back as soon as it is closed after being
// truncated to nothing; a file rewritten in place is spared that.)
std::FILE* OpenToRewrite(const char* path, std::uint64_t& length) noexcept;

// Cuts a file opened by OpenToRewrite to `length` bytes, after its last write.
bool CutToLength(std::FILE* file, std::uint64_t length) noexcept;

}  // namespace platform
