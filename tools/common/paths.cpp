/*
 * Words paths for messages: joins a relative path to the current folder, names why one cannot be
 * read, and makes names printable.
 */
#include "tools/common/paths.h"

#include "tools/common/format.h"

namespace tool {

std::string ResolvedPath(const std::string& path) {
    if (IsAbsolute(path)) {
        return path;
    }
    const std::string folder = CurrentFolder();
    if (folder.empty()) {
        return path;
    }
    // Both separators are tested, so a folder such as "C:/" gets no second one.
    return folder.back() == kSeparator || folder.back() == '/' ? folder + path
                                                               : folder + kSeparator + path;
}

std::string NotReadableReason(const std::string& path) {
    if (PathTooLong(path)) {
        return "path of " + std::to_string(kPathLimit) + " characters or more";
    }
    return ReadTestFailure(path);
}

std::string NameText(const std::string& name) {
    return ShownText(name);
}

}  // namespace tool
