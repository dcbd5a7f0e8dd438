// What the tool says about a path: where it resolved to, why the operating
// system cannot read it, and how its name is written in JSON.
#pragma once

#include <string>

#include "tools/os/os.h"

namespace tool {

// `path` as the tool resolved it: a relative path joined to the current
// folder (after -C), an absolute one as given.
std::string ResolvedPath(const std::string& path);

// The operating system's reason why `path` fails the read test, such as "No
// such file or directory" or, on Windows, "path of 260 characters or more";
// "" when it can tell none.
std::string NotReadableReason(const std::string& path);

// A name as given on the command line, as text to show: tool::ShownText
// (valid UTF-8 as it is, every other byte as \xhh; on Windows the command
// line came as UTF-16 and is UTF-8 already).
std::string NameText(const std::string& name);

}  // namespace tool
