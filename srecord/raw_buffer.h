// Storage straight from operator new, left uninitialised: the pages of a large
// buffer are touched only where it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Frees what AllocateRaw took: `offset` bytes before the pointer it is given.
struct OperatorDelete {
    std::size_t offset = 0;
    void operator()(void* p) const noexcept { ::operator delete(static_cast<char*>(p) - offset); }
};

template <typename T>
using RawBuffer = std::unique_ptr<T[], OperatorDelete>;

// Room for `count` elements, starting at a multiple of `alignment` (a power of
// two): a read or write of the system copies fastest to and from a buffer that
// starts on a page. May throw std::bad_alloc.
template <typename T>
RawBuffer<T> AllocateRaw(std::size_t count, std::size_t alignment = alignof(T)) {
    char* const storage = static_cast<char*>(::operator new(count * sizeof(T) + alignment - 1));
    const auto at = reinterpret_cast<std::uintptr_t>(storage);
    const std::size_t offset = static_cast<std::size_t>(-at & (alignment - 1));
    return RawBuffer<T>(reinterpret_cast<T*>(storage + offset), OperatorDelete{offset});
}
