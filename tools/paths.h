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

// Why `path` cannot be opened as a regular file to read: "Is a directory",
// "not a regular file" or the reason from opening it; "" when none.
std::string CannotOpenReason(const std::string& path);

// Why the block file `path` in `folder` cannot be written: the folder is a
// file, or the block file is not a regular file, or the reason from opening
// it to append (nothing is written); "" when it opens.
std::string BlockFileReason(const std::string& folder, const std::string& path);

// `name` as UTF-8 for JSON. On Windows a name from the command line is in the
// ANSI code page and is converted from it. Elsewhere a name is bytes: valid
// UTF-8 stays as it is, and every byte that is not part of valid UTF-8 is
// written as the four characters \xHH (as Python's "backslashreplace" does).
std::string JsonName(const std::string& name);

}  // namespace tool
