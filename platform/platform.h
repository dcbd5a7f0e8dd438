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

}  // namespace platform
