// The CAPL host's record for one entry of the function table it reads through
// `caplDllTable4`. The layout is the host's: a 50-character name, then the
// function, group, description, result type, parameter count and three
// parameter arrays of 64 places.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flashfile/flashfile.h"

inline constexpr std::size_t kCaplNameSize = 50;
inline constexpr std::size_t kCaplMaxParameters = 64;

using CaplFunction = void (*)();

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

// Where the host reads each field of an entry (the name at 0), and the
// entry's size, for 32-bit and for 64-bit hosts. The struct above is held to
// it here; the unit tests read the table back byte by byte at these offsets.
struct CaplEntryLayout {
    std::size_t function, group, description, resultType, parameterCount, parameterTypes,
        arrayDepths, parameterNames, size;
};
inline constexpr CaplEntryLayout kCaplEntryLayout =
    sizeof(void*) == 4 ? CaplEntryLayout{52, 56, 60, 64, 68, 72, 136, 200, 456}
                       : CaplEntryLayout{56, 64, 72, 80, 84, 88, 152, 216, 728};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4, "32-bit layout");
#endif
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
