// Many digit pairs at once, fast: the conversion of a record's data, for
// pairs that lie whole within the line. What every path promises, and the
// tests that hold it: the fast path's contract, level 1, at the top of
// srecord/extract_s19.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// Which paths are built (TAVREL_SSE2_PAIRS, TAVREL_AVX2_PAIRS) is said in
// srecord/build_switches.h.
#include "srecord/build_switches.h"

// For the few functions of the fast path that must be inlined into its loop.
#if defined(__GNUC__) || defined(__clang__)
#define TAVREL_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define TAVREL_ALWAYS_INLINE __forceinline
#else
#define TAVREL_ALWAYS_INLINE inline
#endif

namespace hexpairs {

// The constants of the vector paths, each 32 bytes. They are defined out of
// line so that the compiler takes them from memory as operands: GCC builds a
// known vector constant anew for AVX2 code (a move, a transfer and a
// broadcast), in the loop whenever a call there clobbers the registers.
struct alignas(32) VectorConstants {
    std::uint8_t zeroChar[32];    // '0'
    std::uint8_t caseBit[32];     // 0x20
    std::uint8_t letterBase[32];  // 'a' - 10
    std::uint8_t nine[32];
    std::uint8_t ten[32];
    std::uint8_t five[32];
    std::uint8_t lowBytes[32];     // 0xFF, 0: the low byte of each 16-bit lane
    std::uint8_t pairWeights[32];  // 16, 1: a pair's first digit and its second
};
extern const VectorConstants kVector;

// The ways of converting pairs, from the plainest.
enum class Path { kTable, kSse2, kAvx2 };

// True when `path` is built and the processor runs it.
bool Available(Path path) noexcept;

// The path that Convert and the extractor take: the fastest available one,
// found once per process, or the one ForcePath set.
Path ChosenPath() noexcept;

// Makes every later conversion and extraction take `path`, so that the tests
// can hold each path to the others on the same processor. Returns false, and
// changes nothing, when `path` is not available.
bool ForcePath(Path path) noexcept;

// Converts the `count` pairs at `digits` (2 * count readable characters) into
// `count` bytes at `out`, by the chosen path. Returns true when every pair
// was two digits.
bool Convert(const char* digits, std::size_t count, std::uint8_t* out) noexcept;

// The portable path: two table look-ups a pair.
bool ConvertByTable(const char* digits, std::size_t count, std::uint8_t* out) noexcept;

#if TAVREL_SSE2_PAIRS
// True when the processor runs SSE2 code.
bool HaveSse2() noexcept;

// Sixteen pairs a step in SSE2 registers; reads only the 2 * count characters.
// Only where HaveSse2().
bool ConvertSse2(const char* digits, std::size_t count, std::uint8_t* out) noexcept;
#endif

#if TAVREL_AVX2_PAIRS
// True when the processor and the system run AVX2 code.
bool HaveAvx2() noexcept;

// Thirty-two pairs a step in AVX2 registers; reads only the 2 * count
// characters. Only where HaveAvx2().
bool ConvertAvx2(const char* digits, std::size_t count, std::uint8_t* out) noexcept;
#endif

}  // namespace hexpairs
