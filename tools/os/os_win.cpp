// The tool's OS calls on Windows (tools/os/os.h): the wide calls throughout,
// so that any name works whatever the ANSI code page.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "tools/os/os.h"

namespace tool {
namespace {

// Leaves the handle open; closing it is up to the caller. An invalid handle, or one the system
// gives no information for, yields the default facts with exists false.
FileFacts FactsOfHandle(HANDLE handle) {
    FileFacts facts;
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return facts;
    }
    facts.exists = true;
    facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder's handle is of the disk type too, so folders have to be ruled out first.
    facts.regular = !facts.folder && GetFileType(handle) == FILE_TYPE_DISK;
    facts.identity.volume = info.dwVolumeSerialNumber;
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined. High 1 and low 2 give 0x100000002.
    facts.identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return facts;
}

}  // namespace

// Converts in two calls, the first only to count. The length is passed explicitly, so no NUL is
// counted or stored; an empty name makes the count 0 and gives an empty string.
std::wstring WidePath(const std::string& utf8) {
    const int wide =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
    if (wide > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], wide);
    }
    return text;
}

// The reverse of WidePath, with the same two calls. The last two arguments must be null for
// CP_UTF8, or the call fails.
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

// Built from the wide text because a path made from a narrow string would be read in the ANSI code
// page, not as UTF-8.
std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(WidePath(utf8));
}

std::string FsText(const std::filesystem::path& path) {
    const std::wstring wide = path.wstring();
    return Utf8(wide.data(), wide.size());
}

// Falls back to `path` unchanged whenever the system gives no full name, so the result is never
// empty for a name that is not.
std::string SystemName(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) {
        return path;
    }
    // With no buffer the call returns the size needed, the final NUL counted; when the second call
    // succeeds it returns the length without the NUL. So `written` is less than `length` on
    // success, and a value that is not means the name no longer fits, for instance after a change
    // of the working folder.
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return path;
    }
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
    if (written == 0 || written >= length) {
        return path;
    }
    return Utf8(full.data(), written);
}

std::string LinkTarget(const std::string& path) {
    return path;
}

bool IsAbsolute(const std::string& path) {
    return (path.size() >= 2 && path[1] == ':') ||
           (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

std::string CurrentFolder() {
    // Room for the longest path the wide calls take, 32767 characters and the NUL, so no retry
    // with a larger buffer is needed.
    std::vector<wchar_t> buffer(32768);
    if (_wgetcwd(buffer.data(), static_cast<int>(buffer.size())) == nullptr) {
        return "";
    }
    return Utf8(buffer.data(), wcslen(buffer.data()));
}

bool PathTooLong(const std::string& path) {
    const std::wstring wide = WidePath(path);
    // The length GetFullPathNameW asks for counts the final NUL, as MAX_PATH does.
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // Both sides count the NUL: a full path of 259 characters gives 260 and passes, one of 260
    // gives 261 and is too long. When the system gives no length, the name's own length plus one
    // stands in.
    return (length == 0 ? wide.size() + 1 : length) > kPathLimit;
}

std::string ReadTestFailure(const std::string& path) {
    errno = 0;
    if (_waccess(WidePath(path).c_str(), 4) == 0 || errno == 0) {
        return "";
    }
    return std::strerror(errno);
}

// Takes codes of GetLastError, such as OpenInput returns, not errno values. The common ones are
// turned into errno's text, so that they read as on POSIX systems; the rest get the system's own
// message.
std::string SystemErrorText(int error) {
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
    // System messages end in a full stop and a line end, which would break a one-line error: "The
    // handle is invalid.\r\n" becomes "The handle is invalid".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    // FormatMessageA returns 0 for a number it does not know; the text is empty then and the
    // number itself is shown.
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

FileFacts FactsOfPath(const std::string& path) {
    // Access 0 asks only for the file's facts, so it needs no right to read the data. All three
    // share modes keep this open from getting in the way of other programs' handles, and without
    // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
    const HANDLE handle = CreateFileW(WidePath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const FileFacts facts = FactsOfHandle(handle);
    CloseHandle(handle);
    return facts;
}

namespace {

// A pipe or a console gives the default facts, with exists false. The handle belongs to the
// process and is not closed here, as that would close the stream itself.
FileFacts FactsOfStandard(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        return {};
    }
    FileFacts facts = FactsOfHandle(handle);
    FILE_ID_INFO id{};
    // A second way to the identity, for a disk file whose handle FactsOfHandle could get nothing
    // from.
    if (!facts.exists && GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
        // The low 64 bits of the file ID are the file index GetFileInformationByHandle gives.
        std::uint64_t index = 0;
        std::memcpy(&index, id.FileId.Identifier, sizeof index);
        facts.exists = true;
        facts.regular = true;
        facts.identity = {id.VolumeSerialNumber, index};
        // Volume 0 is taken as no volume given; identities can then not be compared by volume.
        facts.volumeUnknown = id.VolumeSerialNumber == 0;
    }
    return facts;
}

}  // namespace

FileFacts FactsOfStdout() {
    return FactsOfStandard(STD_OUTPUT_HANDLE);
}

FileFacts FactsOfStderr() {
    return FactsOfStandard(STD_ERROR_HANDLE);
}

platform::FileHandle OpenInput(const std::string& path, std::uint64_t& size,
                               platform::FileIdentity& identity, int& error) {
    // FILE_SHARE_WRITE lets the file open while another program has it open for writing.
    // FILE_SHARE_DELETE is left out, so nobody can delete or rename it while this handle is open.
    const HANDLE handle =
        CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return platform::kNoFile;
    }
    const FileFacts facts = FactsOfHandle(handle);
    LARGE_INTEGER length{};
    // A folder, a device or a file without a size ends as kNotRegular, not as a GetLastError code.
    // `size` and `identity` are set only on success, when the handle passes to the caller.
    if (!facts.regular || GetFileSizeEx(handle, &length) == 0) {
        CloseHandle(handle);
        error = platform::kNotRegular;
        return platform::kNoFile;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    identity = facts.identity;
    return reinterpret_cast<platform::FileHandle>(handle);
}

bool CanReadPath(const std::string& path) {
    return !PathTooLong(path) && _waccess(WidePath(path).c_str(), 4) != -1;
}

void HoldBackSignals() noexcept {}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    WIN32_FIND_DATAW found{};
    const HANDLE listing = FindFirstFileW(WidePath(folder + "\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A find handle must be closed with FindClose, not CloseHandle; the destructor does so also
    // when push_back throws.
    struct Closer {
        HANDLE h;
        ~Closer() { FindClose(h); }
    } closer{listing};
    // FindFirstFileW has already filled `found` with the first entry, so the entry is used before
    // the next one is asked for.
    do {
        const std::string name = Utf8(found.cFileName, wcslen(found.cFileName));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileW(listing, &found) != 0);
    return true;
}

int ChangeDirectory(const char* path) noexcept {
    return _wchdir(WidePath(path).c_str());
}

bool StdoutIsOpen() noexcept {
    return _get_osfhandle(1) != -1;
}

// A console shows text through its wide call, whatever its code page; a file
// or a pipe gets the UTF-8 bytes.
namespace {

bool ToConsole(DWORD which, const char* data, std::size_t size) noexcept {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so this is the test that sends files and
    // pipes back to the caller with false.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return false;
    }
    // The conversion allocates and may throw; an exception leaving a noexcept function would end
    // the process.
    try {
        const std::wstring text = WidePath(std::string(data, size));
        DWORD written = 0;
        return WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                             nullptr) != 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool WriteToConsole(const char* data, std::size_t size) noexcept {
    return ToConsole(STD_OUTPUT_HANDLE, data, size);
}

bool WriteErrorLineToConsole(const std::string& line) noexcept {
    // Buffered output goes out first, so that the error line appears after the text printed before
    // it.
    std::fflush(stdout);
    try {
        // The size counts the added line end: "abc" is sent as 4 bytes. Joining the strings may
        // throw as well, hence the try block around it.
        return ToConsole(STD_ERROR_HANDLE, (line + "\n").c_str(), line.size() + 1);
    } catch (...) {
        return false;
    }
}

std::FILE* OpenSpool() noexcept {
    // The runtime's tmpfile() would use the root of the drive, which a user
    // may not write to; the user's temp folder instead. "D": removed when closed.
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    // A length above MAX_PATH is the size the call would have needed, not a path it wrote. With 0
    // as its number GetTempFileNameA picks a free name and creates the empty file, which fopen
    // then opens again.
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "fbk", 0, name) == 0) {
        errno = ENOENT;
        return nullptr;
    }
    // Binary mode keeps line ends as written, so the byte offsets given to Seek stay right.
    return std::fopen(name, "w+bD");
}

bool Seek(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool MakeTempFile(const std::string& folder, const std::string& base, const std::string&,
                  std::string& name, std::FILE*& stream) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Process number and attempt make the name: base "page" in process 1234 gives
        // "page1234-0.tmp", then "page1234-1.tmp" when that one exists.
        const std::string candidate =
            FsText(FsPath(folder) / FsPath(base + std::to_string(GetCurrentProcessId()) + "-" +
                                           std::to_string(attempt) + ".tmp"));
        // CREATE_NEW fails for an existing file, so a file of another run is never overwritten.
        // Share mode 0 keeps other programs from opening this one while it is being written.
        const HANDLE handle = CreateFileW(WidePath(candidate).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
            return false;
        }
        name = candidate;
        const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
        stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (stream == nullptr) {
            // Once _open_osfhandle succeeds the descriptor owns the handle, and _close closes
            // both; only when it failed is the handle still ours to close.
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(handle);
            }
            errno = ENOMEM;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

int PutInPlaceOf(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail.
    // MOVEFILE_COPY_ALLOWED is not given, so both names must lie on one volume.
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    }
    return 0;
}

void RemoveFile(const std::string& name) noexcept {
    DeleteFileW(WidePath(name).c_str());
}

}  // namespace tool
