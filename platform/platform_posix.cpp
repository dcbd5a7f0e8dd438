// The platform layer on POSIX: access, mkdir, open without waiting, fstat
// for the file's type and identity, ftruncate.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

bool SameFile(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.volume == b.volume && a.index == b.index;
}

// Opens without waiting (for a FIFO's other end, a serial line's carrier) and
// keeps the descriptor only when it is a regular file.
int OpenRegular(const char* path, int flags, struct stat& status) noexcept {
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    // Reads and writes then wait as usual (a regular file ignores the flag but
    // for a mandatory lock, which must not turn into a read error).
    const int current = fcntl(fd, F_GETFL);
    if (current != -1) {
        (void)fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    }
    return fd;
}

FileIdentity IdentityOf(const struct stat& status) noexcept {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

bool CanRead(const char* path) noexcept {
    return access(path, R_OK) != -1;
}

void MakeDir(const char* path) noexcept {
    (void)mkdir(path, 0777);
}

std::FILE* OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity) noexcept {
    struct stat status {};
    const int fd = OpenRegular(path, O_RDONLY, status);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    identity = IdentityOf(status);
    return file;
}

std::FILE* OpenOutputFile(const char* path, const FileIdentity& input,
                          std::uint64_t& oldLength) noexcept {
    oldLength = 0;
    struct stat status {};
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT, status);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = nullptr;
    if (!SameFile(IdentityOf(status), input)) {
        // Mode "w" of fdopen leaves the file as it is.
        file = fdopen(fd, "wb");
    }
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    oldLength = static_cast<std::uint64_t>(status.st_size);
    return file;
}

bool CutToLength(std::FILE* file, std::uint64_t length) noexcept {
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

}  // namespace platform
