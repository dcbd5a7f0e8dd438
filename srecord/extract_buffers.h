// The extractor's own buffers: the sizes that a parse holds, whatever the
// size of the file. A call allocates them and frees them again; small enough
// that the allocator keeps them in its heap from call to call, rather than
// mapping and faulting fresh pages each time, and large enough that a big
// file is read and written in few system calls.
#pragma once

#include <cstddef>

// Bytes asked of each read of the input (kReadChunkSize), and bytes of block
// data gathered before they are written (kBlockBufferSize): see
// srecord/build_switches.h, TAVREL_IO_SIZE.
#include "srecord/build_switches.h"

// Where both buffers start: on a page.
inline constexpr std::size_t kBufferAlignment = kPageSize;
