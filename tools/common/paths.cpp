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
    return folder.back() == kSeparator || folder.back() == '/' ? folder + path
                                                               : folder + kSeparator + path;
}

std::string NotReadableReason(const std::string& path) {
    if (kPathLimit != 0 && ResolvedPath(path).size() >= kPathLimit) {
        return "path longer than " + std::to_string(kPathLimit) + " characters";
    }
    return ReadTestFailure(path);
}

std::string NameText(const std::string& name) {
    return ShownText(name);
}

}  // namespace tool
