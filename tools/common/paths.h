// What the tool says about a path: where it resolved to, why the operating
// system cannot read it, and how its name is written in JSON.
#pragma once

#include <filesystem>
#include <string>

namespace tool {

// Paths inside the tool are UTF-8 text on every platform (on Windows the
// command line is read as UTF-16 and converted): these make a path of one for
// the system's calls and back.
std::filesystem::path FsPath(const std::string& utf8);
std::string FsText(const std::filesystem::path& path);
#if defined(_WIN32)
std::wstring WidePath(const std::string& utf8);
std::string Utf8(const wchar_t* wide, std::size_t length);
#endif

// `path` as the tool resolved it: a relative path joined to the current
// folder (after -C), an absolute one as given.
std::string ResolvedPath(const std::string& path);

// The operating system's reason why `path` fails the read test, such as "No
// such file or directory" or, on Windows, "path longer than 260 characters";
// "" when it can tell none.
std::string NotReadableReason(const std::string& path);

// The system's text for an error number of the platform layer: errno on
// POSIX, GetLastError on Windows (the common ones in the words POSIX uses,
// so that both tools say the same).
std::string SystemErrorText(int error);

// A name as given on the command line, as text to show: tool::ShownText
// (valid UTF-8 as it is, every other byte as \xhh; on Windows the command
// line came as UTF-16 and is UTF-8 already).
std::string NameText(const std::string& name);

}  // namespace tool
