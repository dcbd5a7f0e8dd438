// Storage left uninitialised, so that the pages of a large buffer are touched
// only where it is written; empty when it cannot be had. Never throws: from
// operator new where exceptions are on (a test program can make it fail), from
// std::malloc in a build without them (the shipped DLLs, which then carry no
// unwinder: on 32-bit MinGW its registration leaves a semaphore a load).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

struct OperatorDelete {
    void operator()(void* p) const noexcept {
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
        ::operator delete(p);
#else
        std::free(p);
#endif
    }
};

template <typename T>
using RawBuffer = std::unique_ptr<T[], OperatorDelete>;

// Empty when the storage cannot be had.
template <typename T>
RawBuffer<T> AllocateRaw(std::size_t count) noexcept {
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
    try {
        return RawBuffer<T>(static_cast<T*>(::operator new(count * sizeof(T))));
    } catch (const std::bad_alloc&) {
        return RawBuffer<T>();
    }
#else
    return RawBuffer<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
#endif
}
