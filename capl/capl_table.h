// The CAPL host's record for one entry of the function table it reads through
// `caplDllTable4`: the CAPL DLL interface's record, byte-packed (1-byte
// alignment on every build, no padding, the pointers unaligned). A 50-character
// name, then the function, group, description, result type, parameter count
// and three parameter arrays of 64 places; an entry is 451 bytes in a 32-bit
// library and 719 in a 64-bit one.
//
// Nothing in the library reads the table, and no code takes the address of a
// member: a pointer to a packed member may be misaligned. The table is data
// with relocations alone, complete before any code of the library runs (a host
// may map the DLL without running DllMain); cmake/static_table_check.cmake holds
// the table's object file to that at every build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flashfile/flashfile.h"

inline constexpr std::size_t kCaplNameSize = 50;
inline constexpr std::size_t kCaplMaxParameters = 64;

using CaplFunction = void (*)();

#pragma pack(push, 1)
struct CaplFunctionEntry {
    char caplName[kCaplNameSize];
    CaplFunction function;
    const char* group;
    const char* description;
    char resultType;
    std::uint32_t parameterCount;
    char parameterTypes[kCaplMaxParameters];
    std::uint8_t arrayDepths[kCaplMaxParameters];
    const char* parameterNames[kCaplMaxParameters];
};
#pragma pack(pop)

// The interface's offsets of each field (the name at 0) and the entry's size,
// for 32-bit and for 64-bit builds (Windows and Linux alike).
struct CaplEntryLayout {
    std::size_t function, group, description, resultType, parameterCount, parameterTypes,
        arrayDepths, parameterNames, size;
};
inline constexpr CaplEntryLayout kCaplEntryLayout =
    sizeof(void*) == 4 ? CaplEntryLayout{50, 54, 58, 62, 63, 67, 131, 195, 451}
                       : CaplEntryLayout{50, 58, 66, 74, 75, 79, 143, 207, 719};

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32-bit or 64-bit pointers");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4, "32-bit layout");
#endif
static_assert(alignof(CaplFunctionEntry) == 1, "host record is byte-packed");
static_assert(offsetof(CaplFunctionEntry, caplName) == 0, "host record layout");
static_assert(offsetof(CaplFunctionEntry, function) == kCaplEntryLayout.function,
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, group) == kCaplEntryLayout.group, "host record layout");
static_assert(offsetof(CaplFunctionEntry, description) == kCaplEntryLayout.description,
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, resultType) == kCaplEntryLayout.resultType,
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, parameterCount) == kCaplEntryLayout.parameterCount,
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, parameterTypes) == kCaplEntryLayout.parameterTypes,
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, arrayDepths) == kCaplEntryLayout.arrayDepths,
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, parameterNames) == kCaplEntryLayout.parameterNames,
              "host record layout");
static_assert(sizeof(CaplFunctionEntry) == kCaplEntryLayout.size, "host record layout");

inline constexpr std::size_t kCaplTableEntries = 7;

extern "C" {
// Header entry, five functions, closing entry.
extern CaplFunctionEntry caplFunctionTable[kCaplTableEntries];
// What the host looks up: the address of the table's header entry.
TAVREL_EXPORT extern CaplFunctionEntry* caplDllTable4;
}
