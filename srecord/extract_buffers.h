// The extractor's own buffers: the sizes that a parse holds, whatever the
// size of the file. A call allocates them and frees them again; small enough
// that the allocator keeps them in its heap from call to call, rather than
// mapping and faulting fresh pages each time, and large enough that a big
// file is read and written in few system calls.
#pragma once

#include <cstddef>

// Bytes asked of each read of the input, and bytes of block data gathered
// before they are written. The fuzz build makes both small (TAVREL_IO_SIZE),
// so that its inputs cross many chunk boundaries at little cost.
#if defined(TAVREL_IO_SIZE)
inline constexpr std::size_t kReadChunkSize = TAVREL_IO_SIZE;
inline constexpr std::size_t kBlockBufferSize = TAVREL_IO_SIZE;
#else
inline constexpr std::size_t kReadChunkSize = std::size_t{128} << 10;
inline constexpr std::size_t kBlockBufferSize = std::size_t{112} << 10;
#endif
// Where both buffers start: on a page.
inline constexpr std::size_t kBufferAlignment = 4096;
