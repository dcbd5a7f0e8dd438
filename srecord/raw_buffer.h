// Storage left uninitialised, so that the pages of a large buffer are touched
// only where it is written; empty when it cannot be had. From std::malloc,
// which never throws: the library is built without exceptions (so the
// shipped binaries carry no unwinder: on 32-bit MinGW its registration leaves
// a semaphore a load), and a test makes malloc fail to try every allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Frees what AllocateRaw took: `offset` bytes before the pointer it is given.
struct OperatorDelete {
    std::size_t offset = 0;
    void operator()(void* p) const noexcept { std::free(static_cast<char*>(p) - offset); }
};

template <typename T>
using RawBuffer = std::unique_ptr<T[], OperatorDelete>;

namespace rawbuffer {

inline void* Storage(std::size_t bytes) noexcept {
    return std::malloc(bytes);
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
