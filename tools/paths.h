// What the tool says about a path: where it resolved to, why the operating
// system cannot read it, and how its name is written in JSON.
#pragma once

#include <string>

namespace tool {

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

// A name as given on the command line, as text to show: on Windows converted
// from the ANSI code page the command line came in; then tool::ShownText
// (valid UTF-8 as it is, every other byte as \xhh).
std::string NameText(const std::string& name);

}  // namespace tool
