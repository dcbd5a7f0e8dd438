// The platform layer on POSIX: access, mkdir, open without waiting, fstat
// for the file's type and identity, read, write, ftruncate, flock, the
// process's parse lock, and the signal mask for SIGXFSZ.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

// Opens `path` with `flags` when it is a regular file, and gives its length
// and identity; kNoFile with `error` set for anything else.
FileHandle OpenRegularFile(const char* path, int flags, std::uint64_t& length,
                           FileIdentity& identity, int& error) noexcept {
    struct stat status {};
    errno = 0;
    const int fd = OpenRegular(path, flags, status);
    if (fd < 0) {
        error = errno != 0 ? errno : kNotRegular;
        return kNoFile;
    }
    length = static_cast<std::uint64_t>(status.st_size);
    identity = IdentityOf(status);
    return fd;
}

}  // namespace

FileHandle OpenInputFile(const char* path, std::uint64_t& size, FileIdentity& identity,
                         int& error) noexcept {
    return OpenRegularFile(path, O_RDONLY, size, identity, error);
}

FileHandle OpenOutputFile(const char* path, FileIdentity& identity, std::uint64_t& oldLength,
                          std::uint64_t& links, int& error) noexcept {
    oldLength = 0;
    links = 0;
    struct stat status {};
    errno = 0;
    // Never truncated here: the file is rewritten from its start. A link at
    // `path` fails with ELOOP instead of being followed; so would a loop in
    // the folders on the way, which the lock file in the same folder meets
    // first.
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, status);
    if (fd < 0) {
        error = errno == ELOOP ? kIsLink : (errno != 0 ? errno : kNotRegular);
        return kNoFile;
    }
    oldLength = static_cast<std::uint64_t>(status.st_size);
    identity = IdentityOf(status);
    links = static_cast<std::uint64_t>(status.st_nlink);
    return fd;
}

std::int64_t ReadFull(FileHandle file, void* buffer, std::size_t count, int& error) noexcept {
    auto* const at = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = read(static_cast<int>(file), at + done, count - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
    return static_cast<std::int64_t>(done);
}

bool WriteAll(FileHandle file, const void* buffer, std::size_t count, int& error) noexcept {
    const auto* at = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t put = write(static_cast<int>(file), at, count);
        if (put > 0) {
            at += put;
            count -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            error = put < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

bool CutToLength(FileHandle file, std::uint64_t length, int& error) noexcept {
    if (ftruncate(static_cast<int>(file), static_cast<off_t>(length)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool CloseFile(FileHandle file, int& error) noexcept {
    // The descriptor is gone whatever close says, also after EINTR.
    if (close(static_cast<int>(file)) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

LockHandle LockFile(const char* path, unsigned milliseconds, int& error) noexcept {
    struct stat status {};
    errno = 0;
    // A link there is refused, not followed: the lock file is created only
    // in the Temp folder itself.
    const int fd = OpenRegular(path, O_RDONLY | O_CREAT | O_NOFOLLOW, status);
    if (fd < 0) {
        error = errno == ELOOP ? kIsLink : (errno != 0 ? errno : kNotRegular);
        return kNoLock;
    }
    const std::uint64_t deadline = Milliseconds() + milliseconds;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return fd;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = errno;
            close(fd);
            return kNoLock;
        }
        if (Milliseconds() >= deadline) {
            error = kTimedOut;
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

namespace {
pthread_mutex_t parseLock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

bool BeginParse(unsigned milliseconds) noexcept {
    if (pthread_mutex_trylock(&parseLock) == 0) {
        return true;
    }
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return pthread_mutex_timedlock(&parseLock, &deadline) == 0;
}

void EndParse() noexcept {
    pthread_mutex_unlock(&parseLock);
}

void WaitForParse() noexcept {
    pthread_mutex_lock(&parseLock);
}

void EndWait() noexcept {
    pthread_mutex_unlock(&parseLock);
}

std::uint64_t Milliseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec / 1000000L);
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
