#include "tools/guard/guard.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "srecord/block_file.h"
#include "srecord/srecord.h"
#include "tools/common/paths.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tool {
namespace {

#if defined(_WIN32)
FileFacts FactsOfHandle(HANDLE handle) {
    FileFacts facts;
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return facts;
    }
    facts.exists = true;
    facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.folder && GetFileType(handle) == FILE_TYPE_DISK;
    facts.identity.volume = info.dwVolumeSerialNumber;
    facts.identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return facts;
}
constexpr bool kFoldCase = true;
#else
FileFacts FactsOfStat(const struct stat& info) {
    FileFacts facts;
    facts.exists = true;
    facts.regular = S_ISREG(info.st_mode);
    facts.folder = S_ISDIR(info.st_mode);
    facts.identity = {static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
    return facts;
}
constexpr bool kFoldCase = false;
#endif

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A name the parse writes in its Temp folder: block<digits>.bin or blocks.lock.
bool IsParseFileName(std::string name) {
    if (kFoldCase) {
        name = Lower(name);
    }
    if (name == kLockFileName) {
        return true;
    }
    const std::string head = "block";
    const std::string tail = ".bin";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    for (std::size_t i = head.size(); i < name.size() - tail.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

FileFacts FactsOfPath(const std::string& path) {
#if defined(_WIN32)
    const HANDLE handle = CreateFileW(WidePath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const FileFacts facts = FactsOfHandle(handle);
    CloseHandle(handle);
    return facts;
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? FactsOfStat(info) : FileFacts{};
#endif
}

bool SameFileAs(const FileFacts& facts, const platform::FileIdentity& identity) {
    return facts.exists && facts.identity.index == identity.index &&
           (facts.volumeUnknown || facts.identity.volume == identity.volume);
}

FileFacts FactsOfStdout() {
#if defined(_WIN32)
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        return {};
    }
    FileFacts facts = FactsOfHandle(handle);
    FILE_ID_INFO id{};
    if (!facts.exists && GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
        // The low 64 bits of the file ID are the file index GetFileInformationByHandle gives.
        std::uint64_t index = 0;
        std::memcpy(&index, id.FileId.Identifier, sizeof index);
        facts.exists = true;
        facts.regular = true;
        facts.identity = {id.VolumeSerialNumber, index};
        facts.volumeUnknown = id.VolumeSerialNumber == 0;
    }
    return facts;
#else
    struct stat info {};
    return fstat(1, &info) == 0 ? FactsOfStat(info) : FileFacts{};
#endif
}

platform::FileHandle OpenInput(const std::string& path, std::uint64_t& size,
                               platform::FileIdentity& identity, int& error) {
#if defined(_WIN32)
    const HANDLE handle =
        CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return platform::kNoFile;
    }
    const FileFacts facts = FactsOfHandle(handle);
    LARGE_INTEGER length{};
    if (!facts.regular || GetFileSizeEx(handle, &length) == 0) {
        CloseHandle(handle);
        error = platform::kNotRegular;
        return platform::kNoFile;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    identity = facts.identity;
    return reinterpret_cast<platform::FileHandle>(handle);
#else
    return platform::OpenInputFile(path.c_str(), size, identity, error);
#endif
}

bool CanReadPath(const std::string& path) {
#if defined(_WIN32)
    return _waccess(WidePath(path).c_str(), 4) != -1;
#else
    return platform::CanRead(path.c_str());
#endif
}

std::string RefusePage(const std::string& page, const FileFacts& input, bool& usage) {
    usage = true;
    namespace fs = std::filesystem;
    const fs::path path = FsPath(page);
    const FileFacts facts = FactsOfPath(page);
    if (facts.exists && input.exists && platform::SameFile(facts.identity, input.identity)) {
        return "it is the input file";
    }
    // A name the library reads as a flash file is never a page: the page
    // and FILE were swapped (--html app.s19 page.html) or mistyped.
    const std::string extension = Lower(FsText(path.extension()));
    if (extension == ".s19" || extension == ".hex") {
        return "it names a " + extension +
               " file, which is never a page (were PAGE and FILE given the other way round?)";
    }
    // The parse's own files, by the folder they are in and their names.
    const FileFacts temp = FactsOfPath(kTempDir);
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const FileFacts folder = FactsOfPath(FsText(parent));
    if (temp.exists && folder.exists && platform::SameFile(temp.identity, folder.identity) &&
        IsParseFileName(FsText(path.filename()))) {
        return "it is a file the parse writes in " + std::string(kTempDir);
    }
    // ... and by identity, where PAGE is one of them under another name.
    if (facts.exists && temp.folder) {
        std::error_code error;
        for (fs::directory_iterator it(kTempDir, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = FsText(it->path().filename());
            if (IsParseFileName(name)) {
                const FileFacts other = FactsOfPath(FsText(it->path()));
                if (other.exists && platform::SameFile(other.identity, facts.identity)) {
                    return "it is the same file as " + FsText(fs::path(kTempDir) / FsPath(name)) +
                           ", a file the parse writes";
                }
            }
        }
    }
    usage = false;
    if (facts.exists && !facts.regular) {
        return facts.folder ? "it is a folder" : "it is not a regular file";
    }
    if (!folder.folder) {
        return "its folder " + FsText(parent) + " does not exist";
    }
    return "";
}

PageFile::~PageFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!temp_.empty()) {
#if defined(_WIN32)
        DeleteFileW(WidePath(temp_).c_str());
#else
        std::remove(temp_.c_str());
#endif
    }
}

bool PageFile::Open(const std::string& page) {
    page_ = page;
    namespace fs = std::filesystem;
    const fs::path path = FsPath(page);
    const std::string folder = path.has_parent_path() ? FsText(path.parent_path()) : ".";
    const std::string base = "." + FsText(path.filename()) + ".";
#if defined(_WIN32)
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            FsText(FsPath(folder) / FsPath(base + std::to_string(GetCurrentProcessId()) + "-" +
                                           std::to_string(attempt) + ".tmp"));
        const HANDLE handle = CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
            return false;
        }
        temp_ = name;
        const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
        stream_ = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (stream_ == nullptr) {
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
#else
    struct stat info {};
    // An existing page keeps its permissions; a new one gets what a new file
    // gets (0666 less the umask).
    if (stat(page.c_str(), &info) == 0) {
        mode_ = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    std::string name = FsText(FsPath(folder) / FsPath(base + "XXXXXX"));
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        return false;
    }
    temp_ = name;
    if (fchmod(fd, static_cast<mode_t>(mode_)) != 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    return true;
#endif
}

int PageFile::Commit() {
    errno = 0;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) {
        return errno != 0 ? errno : EIO;
    }
#if defined(_WIN32)
    if (MoveFileExW(WidePath(temp_).c_str(), WidePath(page_).c_str(), MOVEFILE_REPLACE_EXISTING) ==
        0) {
        return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    }
#else
    if (std::rename(temp_.c_str(), page_.c_str()) != 0) {
        return errno != 0 ? errno : EIO;
    }
#endif
    temp_.clear();
    return 0;
}

}  // namespace tool
