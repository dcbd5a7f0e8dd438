// The tool's OS calls on POSIX systems (tools/os/os.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "tools/os/os.h"

namespace tool {
namespace {

// Device and inode number together name a file, so two paths that lead to one file, by a hard link
// or a symbolic one, get equal identities.
FileFacts FactsOfStat(const struct stat& info) {
    FileFacts facts;
    facts.exists = true;
    facts.regular = S_ISREG(info.st_mode);
    facts.folder = S_ISDIR(info.st_mode);
    facts.identity = {static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
    return facts;
}

}  // namespace

std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string FsText(const std::filesystem::path& path) {
    return path.string();
}

std::string SystemName(const std::string& path) {
    return path;
}

// Uses lstat, which looks at the link itself; stat would follow it. The walk ends at the first
// name that is no link or does not exist, so a dangling link gives the missing target's name.
std::string LinkTarget(const std::string& path) {
    std::string current = path;
    // As many links as the system follows in one open (ELOOP past them).
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        // Some file systems report a size of 0 for a link, so the size is only a hint and 256
        // bytes are added to it.
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size) + 256);
        const ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size());
        // readlink cuts a long target without an error and adds no NUL. A buffer filled to the end
        // may hold a cut name, so the link's own path is returned then.
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            return current;
        }
        const std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target[0] == '/') {
            current = target;
        } else {
            // Relative to the folder that holds the link.
            const std::size_t slash = current.rfind('/');
            // Keeps the folder with its slash: for "a/b" leading to "c" the slash is at 1,
            // erase(2) leaves "a/", and the result is "a/c". Without a slash the whole name goes.
            current.erase(slash == std::string::npos ? 0 : slash + 1);
            current += target;
        }
    }
    return current;
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    // ERANGE means only that the buffer is too small, so it doubles (4096, 8192, ...) until the
    // path fits; another error, such as a removed folder, ends the loop.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return "";
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool PathTooLong(const std::string&) {
    return false;
}

std::string ReadTestFailure(const std::string& path) {
    // Cleared first, so that a value left by an earlier call is not taken for the reason of this
    // one.
    errno = 0;
    if (access(path.c_str(), R_OK) == 0 || errno == 0) {
        return "";
    }
    return std::strerror(errno);
}

std::string SystemErrorText(int error) {
    return std::strerror(error);
}

FileFacts FactsOfPath(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? FactsOfStat(info) : FileFacts{};
}

namespace {

// A closed descriptor makes fstat fail and gives the default facts, with exists false; a pipe or
// terminal exists but is not regular.
FileFacts FactsOfDescriptor(int descriptor) {
    struct stat info {};
    return fstat(descriptor, &info) == 0 ? FactsOfStat(info) : FileFacts{};
}

}  // namespace

FileFacts FactsOfStdout() {
    return FactsOfDescriptor(1);
}

FileFacts FactsOfStderr() {
    return FactsOfDescriptor(2);
}

platform::FileHandle OpenInput(const std::string& path, std::uint64_t& size,
                               platform::FileIdentity& identity, int& error) {
    return platform::OpenInputFile(path.c_str(), size, identity, error);
}

bool CanReadPath(const std::string& path) {
    return platform::CanRead(path.c_str());
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    DIR* const listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    // Closes the listing on every way out, also when push_back throws for lack of memory.
    struct Closer {
        DIR* d;
        ~Closer() { closedir(d); }
    } closer{listing};
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return true;
}

void HoldBackSignals() noexcept {
    std::signal(SIGXFSZ, SIG_IGN);
}

int ChangeDirectory(const char* path) noexcept {
    return chdir(path);
}

bool StdoutIsOpen() noexcept {
    return fcntl(1, F_GETFD) != -1;
}

bool WriteToConsole(const char*, std::size_t) noexcept {
    return false;
}

bool WriteErrorLineToConsole(const std::string&) noexcept {
    return false;
}

std::FILE* OpenSpool() noexcept {
    return std::tmpfile();
}

bool Seek(std::FILE* file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool MakeTempFile(const std::string& folder, const std::string& base, const std::string& target,
                  std::string& name, std::FILE*& stream) {
    struct stat info {};
    // An existing target keeps its permissions; a new one gets what a new
    // file gets (0666 less the umask).
    mode_t mode = 0;
    // stat follows links, so the permissions come from the file a link leads to, not from the
    // link.
    if (stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is set to 0 and put back at once. A mask
        // of 022 gives 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string pattern = FsText(FsPath(folder) / FsPath(base + "XXXXXX"));
    // mkstemp writes the unique ending over the six X's in place and creates the file with mode
    // 0600, which is why fchmod must follow.
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        return false;
    }
    // Set before the steps that can still fail, so that a caller who gets false here has the name
    // of the file that was already created.
    name = pattern;
    if (fchmod(fd, mode) != 0 || (stream = fdopen(fd, "wb")) == nullptr) {
        // close may change errno, and the caller needs the reason of the first failure. After
        // success the stream owns the descriptor, and fclose closes both.
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    return true;
}

// rename replaces an existing `to` in one step but works only within one file system, so the
// temporary file has to lie on the target's. If `to` is a symbolic link, the link itself is
// replaced.
int PutInPlaceOf(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

void RemoveFile(const std::string& name) noexcept {
    std::remove(name.c_str());
}

}  // namespace tool
