#include "tools/common/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "tools/common/format.h"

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
    std::vector<wchar_t> buffer(32768);
    if (_wgetcwd(buffer.data(), static_cast<int>(buffer.size())) == nullptr) {
        return "";
    }
    return tool::Utf8(buffer.data(), wcslen(buffer.data()));
}
#else
constexpr char kSeparator = '/';

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return "";
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}
#endif

}  // namespace

namespace tool {

#if defined(_WIN32)
std::wstring WidePath(const std::string& utf8) {
    const int wide =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
    if (wide > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], wide);
    }
    return text;
}

std::string Utf8(const wchar_t* wide, std::size_t length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &text[0], bytes, nullptr,
                            nullptr);
    }
    return text;
}

std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(WidePath(utf8));
}

std::string FsText(const std::filesystem::path& path) {
    const std::wstring wide = path.wstring();
    return Utf8(wide.data(), wide.size());
}
#else
std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string FsText(const std::filesystem::path& path) {
    return path.string();
}
#endif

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
#if defined(_WIN32)
    if (ResolvedPath(path).size() >= kMaxPath) {
        return "path longer than 260 characters";
    }
    errno = 0;
    if (_waccess(WidePath(path).c_str(), 4) == 0 || errno == 0) {
        return "";
    }
#else
    errno = 0;
    if (access(path.c_str(), R_OK) == 0 || errno == 0) {
        return "";
    }
#endif
    return std::strerror(errno);
}

std::string SystemErrorText(int error) {
#if defined(_WIN32)
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED:
            return std::strerror(EACCES);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "the file is in use by another program";
        default:
            break;
    }
    char text[512];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "Windows error " + std::to_string(error) : message;
#else
    return std::strerror(error);
#endif
}

std::string NameText(const std::string& name) {
    return ShownText(name);
}

}  // namespace tool
