// What the CAPL test host needs of the system it runs on: loading the library,
// calling an entry point as the CAPL host does, a scratch folder, counting
// open handles and failing the library's allocations. One file a system:
// host_os_win.cpp (the DLLs, under Wine) and host_os_posix.cpp (the .so).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Counts a check of the host and prints "FAIL what" when it does not hold
// (capl_host.cpp).
void Check(bool ok, const std::string& what);

// The library at `path`, loaded as the CAPL host loads it, or nullptr with
// `error` saying why ("error 193" on Windows for a DLL of the other bitness).
void* Load(const char* path, std::string& error);
// The address of the export `name`, or 0.
std::uintptr_t Export(void* library, const char* name);
// The path the system loaded the library from.
std::string LoadedPath(void* library);
bool Unload(void* library);
// Whether the library at `path` (as LoadedPath gave it) is still loaded.
bool StillLoaded(const std::string& path);

// One call of an entry point, as the host makes it.
struct CallOutcome {
    std::uint64_t result;  // edx:eax on x86, rax on x64
    bool measured;         // whether `removed` was measured
    std::int32_t removed;  // bytes of arguments the callee took off the stack
};
CallOutcome CallEntry(std::uintptr_t function, const std::uintptr_t* args, std::uint32_t count);

// A call through a function pointer of the types Call0, Call1 and Call3 (no,
// one, three pointer-sized arguments, a 64-bit result), where the convention
// leaves nothing to measure.
template <typename Call0, typename Call1, typename Call3>
CallOutcome PlainCall(std::uintptr_t function, const std::uintptr_t* args, std::uint32_t count) {
    std::uint64_t result = 0;
    switch (count) {
        case 0:
            result = reinterpret_cast<Call0>(function)();
            break;
        case 1:
            result = reinterpret_cast<Call1>(function)(args[0]);
            break;
        default:
            result = reinterpret_cast<Call3>(function)(args[0], args[1], args[2]);
            break;
    }
    return {result, false, 0};
}

// The name of block file `index` as the library writes it, from the current
// folder.
std::string BlockFile(int index);

// Makes ROOT/work below the current folder, ROOT its own, and enters it.
bool EnterScratch(std::string& root, std::string& previous);
// Leaves it again and removes ROOT with everything in it.
void LeaveScratch(const std::string& root, const std::string& previous);

// A number that grows with the handles (Windows) or file descriptors (POSIX)
// the process holds.
long OpenHandles();

// Checks that only the system's, never the library's, would differ here:
// what a host of this system must also see of a loaded library (its exports,
// its thread notifications). `blocks` and `bytes` are what the queries
// answer before and must answer after.
struct Queries {
    std::uintptr_t blockNum, allBytes;
};
void CheckSystemSide(void* library, const Queries& queries, std::int32_t blocks,
                     std::int32_t bytes);

// Makes the library's allocations fail from the `failFrom`-th on while armed;
// false when this system's host cannot. Disarm gives how many were counted.
bool PrepareFailingAllocations(void* library);
void ArmFailingAllocations(long failFrom);
void DisarmFailingAllocations();

// The DLL as CANoe's CAPL compiler maps it: no import resolved and no code of
// it run, neither DllMain nor the runtime's start-up (LoadLibraryEx with
// DONT_RESOLVE_DLL_REFERENCES). With `elsewhere`, the DLL's preferred base is
// taken first, so that the mapping must be relocated. nullptr with `error`
// where this system has no such load.
struct Image {
    std::uintptr_t base = 0, size = 0, preferred = 0;
    bool importsResolved = false;  // an import slot holds an address of another module
};
void* MapWithoutRunning(const char* path, bool elsewhere, Image& image, std::string& error);

}  // namespace host
