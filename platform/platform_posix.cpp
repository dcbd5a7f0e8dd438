// The platform layer on POSIX: access, mkdir, open without waiting, fstat
// for the file's type and identity, ftruncate, flock, and the signal mask
// for SIGXFSZ.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/platform.h"

namespace platform {

namespace {

// Opens without waiting (for a FIFO's other end, a serial line's carrier) and
// keeps the descriptor only when it is a regular file. O_NONBLOCK stays set:
// a regular file ignores it, but for one whose read would wait (/proc/kmsg),
// which then fails with EAGAIN, a read error.
int OpenRegular(const char* path, int flags, struct stat& status) noexcept {
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

FileIdentity IdentityOf(const struct stat& status) noexcept {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

void SleepMilliseconds(long milliseconds) noexcept {
    timespec pause{0, milliseconds * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// What HoldFileSizeSignal found, for ReleaseFileSizeSignal.
sigset_t maskBefore;
bool maskHeld = false;
bool pendingBefore = false;

bool FileSizeSignalPending() noexcept {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

}  // namespace

bool CanRead(const char* path) noexcept {
    return access(path, R_OK) != -1;
}

void MakeDir(const char* path) noexcept {
    (void)mkdir(path, 0777);
}

namespace {

// Opens `path` with `flags` as a stream in `mode` when it is a regular file,
// and gives its length and identity; nullptr for anything else.
std::FILE* OpenRegularStream(const char* path, int flags, const char* mode, std::uint64_t& length,
                             FileIdentity& identity) noexcept {
    struct stat status {};
    const int fd = OpenRegular(path, flags, status);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    length = static_cast<std::uint64_t>(status.st_size);
    identity = IdentityOf(status);
    return file;
}

}  // namespace

std::FILE* OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity) noexcept {
    return OpenRegularStream(path, O_RDONLY, "rb", size, identity);
}

std::FILE* OpenOutputFile(const char* path, FileIdentity& identity,
                          std::uint64_t& oldLength) noexcept {
    oldLength = 0;
    // Mode "w" of fdopen leaves the file as it is.
    return OpenRegularStream(path, O_WRONLY | O_CREAT, "wb", oldLength, identity);
}

bool CutToLength(std::FILE* file, std::uint64_t length) noexcept {
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

LockHandle LockFile(const char* path, unsigned milliseconds) noexcept {
    struct stat status {};
    const int fd = OpenRegular(path, O_RDONLY | O_CREAT, status);
    if (fd < 0) {
        return kNoLock;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return fd;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return kNoLock;
        }
        SleepMilliseconds(5);
    }
}

void UnlockFile(LockHandle lock) noexcept {
    if (lock != kNoLock) {
        // Closing the only descriptor drops the lock.
        close(static_cast<int>(lock));
    }
}

void HoldFileSizeSignal() noexcept {
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    pendingBefore = FileSizeSignalPending();
    maskHeld = pthread_sigmask(SIG_BLOCK, &fileSize, &maskBefore) == 0;
}

void ReleaseFileSizeSignal() noexcept {
    if (!maskHeld) {
        return;
    }
    maskHeld = false;
    if (!pendingBefore && FileSizeSignalPending()) {
        // Raised by a write of ours: taken away before the mask opens again.
        sigset_t fileSize;
        sigemptyset(&fileSize);
        sigaddset(&fileSize, SIGXFSZ);
        const timespec now{0, 0};
        while (sigtimedwait(&fileSize, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
}

}  // namespace platform
