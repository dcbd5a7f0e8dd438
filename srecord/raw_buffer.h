// Storage left uninitialised, so that the pages of a large buffer are touched
// only where it is written; empty when it cannot be had. Never throws: from
// operator new where exceptions are on (a test program can make it fail), from
// std::malloc in a build without them (the shipped DLLs, which then carry no
// unwinder: on 32-bit MinGW its registration leaves a semaphore a load).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

// Frees what AllocateRaw took: `offset` bytes before the pointer it is given.
struct OperatorDelete {
    std::size_t offset = 0;
    void operator()(void* p) const noexcept {
        char* const storage = static_cast<char*>(p) - offset;
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
        ::operator delete(storage);
#else
        std::free(storage);
#endif
    }
};

template <typename T>
using RawBuffer = std::unique_ptr<T[], OperatorDelete>;

namespace rawbuffer {

inline void* Storage(std::size_t bytes) noexcept {
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
    try {
        return ::operator new(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
#else
    return std::malloc(bytes);
#endif
}

}  // namespace rawbuffer

// Room for `count` elements, starting at a multiple of `alignment` (a power of
// two): a read or write of the system copies fastest to and from a buffer that
// starts on a page. Empty when the storage cannot be had.
template <typename T>
RawBuffer<T> AllocateRaw(std::size_t count, std::size_t alignment = alignof(T)) noexcept {
    auto* const storage = static_cast<char*>(rawbuffer::Storage(count * sizeof(T) + alignment - 1));
    if (storage == nullptr) {
        return RawBuffer<T>();
    }
    const auto at = reinterpret_cast<std::uintptr_t>(storage);
    const std::size_t offset = static_cast<std::size_t>(-at & (alignment - 1));
    return RawBuffer<T>(reinterpret_cast<T*>(storage + offset), OperatorDelete{offset});
}
