// Many digit pairs at once, fast: the conversion of a record's data, for
// pairs that lie whole within the line. Every path gives each pair exactly the byte that
// HexPairToByte gives it, the plain rule that the tests compare them with.
#pragma once

#include <cstddef>
#include <cstdint>

// The SSE2 path is built for x86: with GCC or Clang whatever the target's
// baseline, and used where the processor has SSE2 (every x86-64 processor);
// with Visual C++ for x64 and for x86 with /arch:SSE2 or above (its default).
// Define TAVREL_NO_SSE2 to build the table path alone.
#if defined(TAVREL_NO_SSE2)
#define TAVREL_SSE2_PAIRS 0
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TAVREL_SSE2_PAIRS 1
#elif defined(_MSC_VER) && (defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define TAVREL_SSE2_PAIRS 1
#else
#define TAVREL_SSE2_PAIRS 0
#endif

namespace hexpairs {

// Converts the `count` pairs at `digits` (2 * count readable characters) into
// `count` bytes at `out`, by the fastest path the processor has. Returns true
// when every pair was two digits.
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

}  // namespace hexpairs
