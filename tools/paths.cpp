/*
 * Resolves paths against the current folder, looks for the reason a path cannot be read, opened or
 * written, and turns file names into valid UTF-8 text. The reason functions probe the file system
 * when called, through access, stat or a trial fopen, and return an empty string when they find
 * nothing to report. JsonName depends on Utf8Sequence to tell which bytes it may copy unchanged.
 */
#include "tools/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
// The longest path the runtime's narrow functions take, with its NUL.
constexpr std::size_t kMaxPath = 260;

bool IsAbsolute(const std::string& path) {
    return (path.size() >= 2 && path[1] == ':') ||
           (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

std::string CurrentFolder() {
    std::vector<char> buffer(32768);
    return _getcwd(buffer.data(), static_cast<int>(buffer.size())) != nullptr ? buffer.data() : "";
}
#else
constexpr char kSeparator = '/';

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only ERANGE means the buffer was too small, so it doubles and tries again; another
        // error, such as a deleted folder, ends the loop with an empty string.
        if (errno != ERANGE) {
            return "";
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}
#endif

// The length of the valid UTF-8 sequence at `s` (of `n` bytes), 0 when none.
std::size_t Utf8Sequence(const unsigned char* s, std::size_t n) {
    if (s[0] < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The smallest code point that needs this many bytes. It rejects overlong forms: C0 80 decodes
    // to 0, which is below 0x80.
    unsigned min = 0;
    if ((s[0] & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
    } else if ((s[0] & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
    } else if ((s[0] & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off at the end of the name
    // is not read past it.
    if (length > n) {
        return 0;
    }
    // The shift leaves the payload bits of the lead byte, 0x1F for two bytes, 0x0F for three, 0x07
    // for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    unsigned code = s[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (s[i] & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code >= min && code <= 0x10FFFF && !surrogate ? length : 0;
}

}  // namespace

namespace tool {

std::string ResolvedPath(const std::string& path) {
    if (IsAbsolute(path)) {
        return path;
    }
    const std::string folder = CurrentFolder();
    if (folder.empty()) {
        return path;
    }
    // A root folder already ends in a separator, so "/" and "a" give "/a" and not "//a".
    return folder.back() == kSeparator || folder.back() == '/' ? folder + path
                                                               : folder + kSeparator + path;
}

std::string NotReadableReason(const std::string& path) {
#if defined(_WIN32)
    // The joined path is measured, since a short relative name can still be too long below a deep
    // folder.
    if (ResolvedPath(path).size() >= kMaxPath) {
        return "path longer than 260 characters";
    }
    errno = 0;
    if (_access(path.c_str(), 4) == 0 || errno == 0) {
        return "";
    }
#else
    // Cleared first, so that a 0 after a failed call means the system gave no reason.
    errno = 0;
    if (access(path.c_str(), R_OK) == 0 || errno == 0) {
        return "";
    }
#endif
    return std::strerror(errno);
}

std::string CannotOpenReason(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if ((info.st_mode & S_IFMT) == S_IFDIR) {
        return std::strerror(EISDIR);
    }
    // Turned away before fopen, because opening a FIFO for reading can block until a writer
    // appears.
    if ((info.st_mode & S_IFMT) != S_IFREG) {
        return "not a regular file";
    }
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return errno != 0 ? std::strerror(errno) : "";
    }
    std::fclose(file);
    return "";
}

std::string BlockFileReason(const std::string& folder, const std::string& path) {
    struct stat info {};
    // A folder that stat cannot find is no reason yet; the fopen below then supplies the system's
    // own.
    if (stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFDIR) {
        return folder + " is a file, not a folder";
    }
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG) {
        return "not a regular file";
    }
    errno = 0;
    // Append mode tests writing without truncating a file that exists. A missing file is created
    // by this test and stays behind empty.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    std::fclose(file);
    return "";
}

std::string JsonName(const std::string& name) {
#if defined(_WIN32)
    // Each conversion runs twice, first for the length and then for the text. A length of 0, as
    // for an empty name, falls through to the byte loop below.
    const int wide =
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (wide > 0) {
        std::vector<wchar_t> text(static_cast<std::size_t>(wide));
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), text.data(),
                            wide);
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            std::string utf8(static_cast<std::size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &utf8[0], bytes, nullptr, nullptr);
            return utf8;
        }
    }
#endif
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = Utf8Sequence(s + i, name.size() - i);
        if (length != 0) {
            out.append(name, i, length);
            i += length;
        } else {
            char escaped[8];
            // Only the one bad byte is consumed, so decoding resumes right after it: a, FF, b
            // becomes a\xffb.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", s[i]);
            out += escaped;
            ++i;
        }
    }
    return out;
}

}  // namespace tool
