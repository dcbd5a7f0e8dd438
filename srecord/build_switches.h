// Every build switch of the library (srecord/ and flashfile/): what each one
// changes, its default, who sets it and the range it must keep. Nothing else
// is decided when the library is built; the block table's limits are
// capacities set at run time (ParseState::capacity and byteCapacity,
// BlockList).
//
// Not switches, and so not here: TAVREL_CALL and TAVREL_EXPORT (the entry
// points' calling convention and visibility, flashfile/flashfile.h, fixed by
// the platform), and the attribute macros of the fast path
// (TAVREL_ALWAYS_INLINE in hex_pairs_fast.h; TAVREL_SSE2, TAVREL_AVX2 and
// their _INLINE forms in hex_pairs_sse2.h and hex_pairs_avx2.h).
#pragma once

#include <cstddef>

// ---- TAVREL_IO_SIZE: the extractor's read chunk and block buffer ----
//
// Bytes asked of each read of the input, and bytes of block data gathered
// before they are written. Default: reads of 128 KiB and a block buffer of
// 112 KiB (both stay in the allocator's heap from call to call). Set by
// fuzz/CMakeLists.txt to 4096, so that the fuzzers' small inputs cross many
// chunk boundaries at little cost. A power of two, at least a page: every
// read lands on a page, and the block buffer holds a page and a record.
//
// The default stays as measured (bench/README.md, "Read and block-buffer
// sizes"): reads and a block buffer of 256 KiB, 512 KiB or 1 MiB each made
// the 80 MB S3 file's call 3 to 7 % faster natively, changed nothing
// measurable on the 1,000-block file or in either DLL under Wine, and made
// the 64 KiB S1 file's steady call 9 % slower natively (256 KiB) and 10 %
// slower in the 32-bit DLL under Wine.

// A page: where both buffers start, and the least I/O size.
inline constexpr std::size_t kPageSize = 4096;

#if defined(TAVREL_IO_SIZE)
inline constexpr std::size_t kReadChunkSize = TAVREL_IO_SIZE;
inline constexpr std::size_t kBlockBufferSize = TAVREL_IO_SIZE;
#else
inline constexpr std::size_t kReadChunkSize = std::size_t{128} << 10;
inline constexpr std::size_t kBlockBufferSize = std::size_t{112} << 10;
#endif
static_assert(kReadChunkSize >= kPageSize && (kReadChunkSize & (kReadChunkSize - 1)) == 0,
              "TAVREL_IO_SIZE: a power of two, at least a page");
static_assert(kBlockBufferSize >= kPageSize && kBlockBufferSize <= kReadChunkSize,
              "the block buffer: at least a page, at most a read chunk");

// ---- TAVREL_NO_SSE2, TAVREL_NO_AVX2: the ways of converting digit pairs ----
//
// TAVREL_NO_SSE2: digit pairs and standard lines by the table alone, no
// vector code at all. Default: not defined. Set by the CMake option of the
// same name (the linux-no-sse2 preset), so that the unit tests run the table
// path as the only one.
//
// TAVREL_NO_AVX2: no AVX2 path; SSE2 where the processor has it. Default:
// not defined. Set by the CMake option of the same name; no preset sets it:
// it is there to time a build without the AVX2 path against one with it
// (bench/README.md).
//
// Derived from them and from the compiler and target, never set from
// outside: TAVREL_SSE2_PAIRS and TAVREL_AVX2_PAIRS, 1 where that path is
// built. The SSE2 path is built for x86 with GCC or Clang whatever the
// target's baseline, and used where the processor has SSE2 (every x86-64
// processor; the 32-bit Windows build takes SSE2 as its baseline); with
// Visual C++ for x64 and for x86 with /arch:SSE2 or above (its default). The
// AVX2 path is built beside it with GCC and Clang, and taken where the
// processor has AVX2 (hexpairs::ChosenPath).
#if defined(TAVREL_SSE2_PAIRS) || defined(TAVREL_AVX2_PAIRS)
#error \
    "TAVREL_SSE2_PAIRS and TAVREL_AVX2_PAIRS are derived here: define TAVREL_NO_SSE2 or TAVREL_NO_AVX2"
#endif

#if defined(TAVREL_NO_SSE2)
#define TAVREL_SSE2_PAIRS 0
#define TAVREL_AVX2_PAIRS 0
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TAVREL_SSE2_PAIRS 1
#if defined(TAVREL_NO_AVX2)
#define TAVREL_AVX2_PAIRS 0
#else
#define TAVREL_AVX2_PAIRS 1
#endif
#elif defined(_MSC_VER) && (defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define TAVREL_SSE2_PAIRS 1
#define TAVREL_AVX2_PAIRS 0
#else
#define TAVREL_SSE2_PAIRS 0
#define TAVREL_AVX2_PAIRS 0
#endif
static_assert(TAVREL_SSE2_PAIRS >= TAVREL_AVX2_PAIRS, "the AVX2 path builds on the SSE2 one");

// ---- Gone: the block table's limits ----
//
// The most blocks and data bytes of a parse were build switches once
// (TAVREL_MAX_BLOCKS, TAVREL_MAX_ALL_BYTES); they are capacities of the parse
// state now, which a build that still defines them would silently ignore.
#if defined(TAVREL_MAX_BLOCKS) || defined(TAVREL_MAX_ALL_BYTES)
#error "the block table's limits are set at run time: ParseState::capacity and byteCapacity"
#endif
