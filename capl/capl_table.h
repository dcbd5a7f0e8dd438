// The CAPL host's record for one entry of the function table it reads through
// `caplDllTable4`. The layout is the host's: a 50-character name, then the
// function, group, description, result type, parameter count and three
// parameter arrays of 64 places.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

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

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4, "32-bit layout");
#endif
static_assert(offsetof(CaplFunctionEntry, caplName) == 0, "host record layout");
static_assert(offsetof(CaplFunctionEntry, function) == (sizeof(void*) == 4 ? 52 : 56),
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, group) == (sizeof(void*) == 4 ? 56 : 64),
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, description) == (sizeof(void*) == 4 ? 60 : 72),
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, resultType) == (sizeof(void*) == 4 ? 64 : 80),
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, parameterCount) == (sizeof(void*) == 4 ? 68 : 84),
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, parameterTypes) == (sizeof(void*) == 4 ? 72 : 88),
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, arrayDepths) == (sizeof(void*) == 4 ? 136 : 152),
              "host record layout");
static_assert(offsetof(CaplFunctionEntry, parameterNames) == (sizeof(void*) == 4 ? 200 : 216),
              "host record layout");
static_assert(sizeof(CaplFunctionEntry) == (sizeof(void*) == 4 ? 456 : 728), "host record layout");

inline constexpr std::size_t kCaplTableEntries = 7;

extern "C" {
// Header entry, five functions, closing entry.
extern CaplFunctionEntry caplFunctionTable[kCaplTableEntries];
// What the host looks up: the address of the table's header entry.
TAVREL_EXPORT extern CaplFunctionEntry* caplDllTable4;
}
