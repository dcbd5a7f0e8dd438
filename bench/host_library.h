// What the benchmarks that load the library as a host does share: loading it
// (LoadLibraryA, dlopen), finding its entry points with their calling
// convention, and entering the folder the parse runs in.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

// TAVREL_CALL, the entry points' calling convention.
#include "flashfile/flashfile.h"

namespace hostlibrary {

using ParseFn = std::int32_t(TAVREL_CALL*)(const char*);
using CountFn = std::int32_t(TAVREL_CALL*)();
using ByIndexFn = std::int32_t(TAVREL_CALL*)(std::int32_t);
using AddressFn = std::uint64_t(TAVREL_CALL*)(std::int32_t);

#if defined(_WIN32)
inline void* Open(const char* path) {
    return reinterpret_cast<void*>(LoadLibraryA(path));
}
inline void* Find(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
inline int ChangeDir(const char* path) {
    return _chdir(path);
}
#else
inline void* Open(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
inline void* Find(void* library, const char* name) {
    return dlsym(library, name);
}
inline int ChangeDir(const char* path) {
    return chdir(path);
}
#endif

// An entry point as a function pointer of its type, or nullptr.
template <typename F>
F Symbol(void* library, const char* name) {
    F f = nullptr;
    void* address = Find(library, name);
    static_assert(sizeof f == sizeof address, "function and data pointers differ");
    std::memcpy(&f, &address, sizeof f);
    return f;
}

// The entry points a benchmark calls.
struct Entries {
    ParseFn parse = nullptr;
    CountFn blockNum = nullptr;
    ByIndexFn blockBytes = nullptr;
    AddressFn blockStart = nullptr;
};

// Loads `library`, finds its entry points and enters `folder`, where the
// parse will run; "" or what failed, for `program`'s line on stderr.
inline const char* Load(const char* library, const char* folder, Entries& entries) {
    void* loaded = Open(library);
    if (loaded == nullptr) {
        return "cannot load the library";
    }
    entries.parse = Symbol<ParseFn>(loaded, "ParseFlashFile");
    entries.blockNum = Symbol<CountFn>(loaded, "GetBlockNum");
    entries.blockBytes = Symbol<ByIndexFn>(loaded, "GetBlockByteNumber");
    entries.blockStart = Symbol<AddressFn>(loaded, "GetBlockStartAddress");
    if (entries.parse == nullptr || entries.blockNum == nullptr || entries.blockBytes == nullptr ||
        entries.blockStart == nullptr) {
        return "the library lacks an entry point";
    }
    if (ChangeDir(folder) != 0) {
        return "cannot enter the work folder";
    }
    return "";
}

}  // namespace hostlibrary
