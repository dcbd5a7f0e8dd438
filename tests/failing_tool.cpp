// flashblocks with an allocator that fails: from the N-th allocation after
// main starts on (N from FLASHBLOCKS_FAIL_FROM), every allocation fails, as
// tests/oom_test.cpp fails the library's. The allocations made are counted
// and written, as a decimal number, to the file FLASHBLOCKS_ALLOCATIONS
// names, so that a test knows when N has passed them all. Nothing here
// allocates: getenv, open and write only.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/commands/entry.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
bool armed = false;
long allocations = 0;
long failFrom = 0;

bool Fails() {
    if (!armed) {
        return false;
    }
    return allocations++ >= failFrom;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    return Fails() ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    return Fails() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    return Fails() ? nullptr : __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return Fails() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return Fails() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
    if (Fails()) {
        return ENOMEM;
    }
    *p = __libc_memalign(alignment, size);
    return *p != nullptr ? 0 : ENOMEM;
}
}

int main(int argc, char** argv) {
    const char* from = std::getenv("FLASHBLOCKS_FAIL_FROM");
    const char* counted = std::getenv("FLASHBLOCKS_ALLOCATIONS");
    failFrom = from != nullptr ? std::strtol(from, nullptr, 10) : 0;
    armed = true;
    const int status = tool::Main(argc, argv);
    armed = false;
    if (counted != nullptr) {
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%ld", allocations);
        const int fd = open(counted, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!write(fd, text, static_cast<std::size_t>(length));
            close(fd);
        }
    }
    return status;
}
