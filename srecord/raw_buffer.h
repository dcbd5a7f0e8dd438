// Storage straight from operator new, left uninitialised: the pages of a large
// buffer are touched only where it is written.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

struct OperatorDelete {
    void operator()(void* p) const noexcept { ::operator delete(p); }
};

template <typename T>
using RawBuffer = std::unique_ptr<T[], OperatorDelete>;

// May throw std::bad_alloc.
template <typename T>
RawBuffer<T> AllocateRaw(std::size_t count) {
    return RawBuffer<T>(static_cast<T*>(::operator new(count * sizeof(T))));
}
