// An allocator that fails on demand, for a test program of its own: it
// defines malloc and its kin over glibc's (__libc_malloc and the rest), so
// that the program and every library it loads take them. While `armed`,
// allocations are counted in `allocations` and every one from the
// `failFrom`-th on fails. Included by exactly one source file a program.
#pragma once

#include <malloc.h>

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace failing {
inline bool armed = false;
inline long allocations = 0;
inline long failFrom = 0;

inline bool Fails() {
    if (!armed) {
        return false;
    }
    return allocations++ >= failFrom;
}
}  // namespace failing

extern "C" {
void* malloc(std::size_t size) {
    return failing::Fails() ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    return failing::Fails() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    return failing::Fails() ? nullptr : __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return failing::Fails() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return failing::Fails() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
    if (failing::Fails()) {
        return ENOMEM;
    }
    *p = __libc_memalign(alignment, size);
    return *p != nullptr ? 0 : ENOMEM;
}
}
