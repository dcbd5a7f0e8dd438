// The test host's system side on Windows (run under Wine): LoadLibrary, the
// __stdcall calls measured on x86, handles, the DLL's msvcrt imports patched
// to fail allocations, and the mapping without running of CANoe's compiler.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_os.h"

namespace host {

void* Load(const char* path, std::string& error) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        error = "error " + std::to_string(GetLastError());
    }
    return module;
}

std::uintptr_t Export(void* library, const char* name) {
    return reinterpret_cast<std::uintptr_t>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LoadedPath(void* library) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(static_cast<HMODULE>(library), path, MAX_PATH);
    return path;
}

bool Unload(void* library) {
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

bool StillLoaded(const std::string& path) {
    return GetModuleHandleA(path.c_str()) != nullptr;
}

#if defined(__GNUC__) && defined(__i386__)
// Pushes `count` 32-bit arguments (the last one first, as the host does), calls
// `function` and measures how far the stack pointer moved back: a __stdcall
// function removes its arguments, a __cdecl one would leave them. The stack
// pointer is restored either way, so a wrong convention fails a check instead
// of crashing the host. Successive calls start 0, 4, 8 and 12 bytes below a
// 16-byte boundary, since a 32-bit host promises no more than 4-byte alignment.
CallOutcome CallEntry(std::uintptr_t function, const std::uintptr_t* args, std::uint32_t count) {
    static std::uint32_t calls = 0;
    const std::uint32_t skew = 4 * (calls++ % 4);
    std::uint32_t eax = skew;
    std::uint32_t edx = 0;
    std::uint32_t left = count;
    const std::uintptr_t* next = args;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"  // the caller's stack pointer, restored at the end
        "andl $-16, %%esp\n\t"
        "subl %%eax, %%esp\n\t"
        "movl %%esp, %%edx\n\t"  // where the arguments start
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%esi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl %%edx, %%esi\n\t"  // esi and edi survive the call
        "call *%%ebx\n\t"
        "movl %%esi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"  // bytes the callee left on the stack
        "movl %%edi, %%esp\n\t"
        : "+a"(eax), "=d"(edx), "+c"(left), "+S"(next)
        : "b"(function)
        : "edi", "memory", "cc");
    const auto removed = static_cast<std::int32_t>(4 * count - left);
    return {(std::uint64_t{edx} << 32) | eax, true, removed};
}
#else
// x64 has one calling convention, and the caller owns the stack, so there is
// nothing to measure. MSVC's x86 compiler would need its own __asm block for
// the measurement; there the call goes through a __stdcall pointer unmeasured.
CallOutcome CallEntry(std::uintptr_t function, const std::uintptr_t* args, std::uint32_t count) {
    using Call0 = ULONGLONG(WINAPI*)();
    using Call1 = ULONGLONG(WINAPI*)(ULONG_PTR);
    using Call3 = ULONGLONG(WINAPI*)(ULONG_PTR, ULONG_PTR, ULONG_PTR);
    return PlainCall<Call0, Call1, Call3>(function, args, count);
}
#endif

std::string BlockFile(int index) {
    return "..\\Temp\\block" + std::to_string(index) + ".bin";
}

bool EnterScratch(std::string& root, std::string& previous) {
    char current[MAX_PATH] = {};
    if (GetCurrentDirectoryA(MAX_PATH, current) == 0) {
        return false;
    }
    previous = current;
    root = previous + "\\capl_host." + std::to_string(GetCurrentProcessId());
    return CreateDirectoryA(root.c_str(), nullptr) != 0 &&
           CreateDirectoryA((root + "\\work").c_str(), nullptr) != 0 &&
           SetCurrentDirectoryA((root + "\\work").c_str()) != 0;
}

namespace {

void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = folder + "\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found) != 0);
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

const IMAGE_NT_HEADERS* Headers(const void* module) {
    const auto* base = static_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// The entry point Windows calls: DllMain behind the runtime's start-up code.
std::uintptr_t EntryPoint(HMODULE module) {
    return reinterpret_cast<std::uintptr_t>(module) +
           Headers(module)->OptionalHeader.AddressOfEntryPoint;
}

DWORD WINAPI IdleThread(LPVOID) {
    return 0;
}

std::int32_t Low(std::uint64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

void LeaveScratch(const std::string& root, const std::string& previous) {
    SetCurrentDirectoryA(previous.c_str());
    RemoveTree(root);
}

// The value of a new handle: the lowest free one, so its growth counts the
// handles left open in between (Wine gives no process handle count).
long OpenHandles() {
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(event);
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(event) / 4);
}

void CheckSystemSide(void* library, const Queries& queries, std::int32_t blocks,
                     std::int32_t bytes) {
    auto* module = static_cast<HMODULE>(library);
    // Only the plain names are exported; nothing decorated.
    for (const char* name : {"_ParseFlashFile@4", "ParseFlashFile@4", "_caplDllTable4",
                             "GetBlockNum@0", "DllMain", "DllMain@12"}) {
        Check(GetProcAddress(module, name) == nullptr, std::string("unexpected export ") + name);
    }
    // Thread notifications answer TRUE and change nothing.
    const std::uintptr_t entry = EntryPoint(module);
    for (const DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}}) {
        const std::uintptr_t args[] = {reinterpret_cast<std::uintptr_t>(module), reason, 0};
        const CallOutcome outcome = CallEntry(entry, args, 3);
        const std::string what = "entry point, reason " + std::to_string(reason);
        Check(Low(outcome.result) == TRUE, what + ": result not TRUE");
        if (outcome.measured) {
            Check(outcome.removed == 12, what + ": removed " + std::to_string(outcome.removed) +
                                             " argument bytes on return, not 12");
        }
    }
    // A real thread: Windows sends both notifications.
    HANDLE thread = CreateThread(nullptr, 0, IdleThread, nullptr, 0, nullptr);
    Check(thread != nullptr, "CreateThread");
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (queries.blockNum == 0 || queries.allBytes == 0) {
        return;  // the table gave no address: failed already
    }
    Check(Low(CallEntry(queries.blockNum, nullptr, 0).result) == blocks,
          "GetBlockNum changed by thread notifications");
    Check(Low(CallEntry(queries.allBytes, nullptr, 0).result) == bytes,
          "GetAllByteNumber changed by thread notifications");
}

// ---- failing allocations -----------------------------------------------------

namespace {

// The DLL's allocations go through its imports of msvcrt's malloc, calloc and
// realloc; these take their place, counting, and fail from the `failFrom`-th
// on while armed.
bool oomArmed = false;
long oomCount = 0;
long oomFailFrom = 0;

bool OomFails() {
    return oomArmed && oomCount++ >= oomFailFrom;
}

void* __cdecl FailingMalloc(std::size_t size) {
    return OomFails() ? nullptr : std::malloc(size);
}
void* __cdecl FailingCalloc(std::size_t count, std::size_t size) {
    return OomFails() ? nullptr : std::calloc(count, size);
}
void* __cdecl FailingRealloc(void* p, std::size_t size) {
    return OomFails() ? nullptr : std::realloc(p, size);
}

// The import slots of the module, by DLL and name, calling `visit(dll, name,
// slot)` for each named import.
template <typename Visit>
void ForEachImport(HMODULE module, Visit visit) {
    auto* const base = reinterpret_cast<BYTE*>(module);
    const IMAGE_DATA_DIRECTORY& dir =
        Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) {
        return;
    }
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            visit(reinterpret_cast<const char*>(base + imp->Name),
                  reinterpret_cast<const char*>(byName->Name),
                  reinterpret_cast<void**>(&slots->u1.Function),
                  static_cast<std::uintptr_t>(names->u1.AddressOfData));
        }
    }
}

bool Patch(HMODULE module, const char* name, void* replacement) {
    void** slot = nullptr;
    ForEachImport(module, [&](const char* dll, const char* import, void** at, std::uintptr_t) {
        if (_stricmp(dll, "msvcrt.dll") == 0 && std::strcmp(import, name) == 0) {
            slot = at;
        }
    });
    DWORD old = 0;
    if (slot == nullptr || VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old) == 0) {
        return false;
    }
    *slot = replacement;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

}  // namespace

bool PrepareFailingAllocations(void* library) {
    auto* module = static_cast<HMODULE>(library);
    if (!Patch(module, "malloc", reinterpret_cast<void*>(&FailingMalloc))) {
        return false;
    }
    Patch(module, "calloc", reinterpret_cast<void*>(&FailingCalloc));
    Patch(module, "realloc", reinterpret_cast<void*>(&FailingRealloc));
    return true;
}

void ArmFailingAllocations(long failFrom) {
    oomCount = 0;
    oomFailFrom = failFrom;
    oomArmed = true;
}

void DisarmFailingAllocations() {
    oomArmed = false;
}

// ---- mapped without running ----------------------------------------------------

void* MapWithoutRunning(const char* path, bool elsewhere, Image& image, std::string& error) {
    // The preferred base from the file's own headers.
    std::vector<std::uint8_t> head(4096);
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        error = "cannot read the DLL's headers";
        return nullptr;
    }
    head.resize(std::fread(head.data(), 1, head.size(), in));
    std::fclose(in);
    if (head.size() < sizeof(IMAGE_DOS_HEADER)) {
        error = "the DLL is too short";
        return nullptr;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
    if (static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS) > head.size()) {
        error = "the DLL's headers lie beyond its first 4 KiB";
        return nullptr;
    }
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(head.data() + dos->e_lfanew);
    image.preferred = static_cast<std::uintptr_t>(nt->OptionalHeader.ImageBase);
    const std::uintptr_t size = nt->OptionalHeader.SizeOfImage;
    void* taken = nullptr;
    if (elsewhere) {
        taken = VirtualAlloc(reinterpret_cast<void*>(image.preferred), size, MEM_RESERVE,
                             PAGE_NOACCESS);
        if (taken == nullptr) {
            error =
                "cannot reserve the DLL's preferred base, error " + std::to_string(GetLastError());
            return nullptr;
        }
    }
    HMODULE module = LoadLibraryExA(path, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module == nullptr) {
        error = "LoadLibraryExA(DONT_RESOLVE_DLL_REFERENCES) failed, error " +
                std::to_string(GetLastError());
    } else {
        image.base = reinterpret_cast<std::uintptr_t>(module);
        image.size = Headers(module)->OptionalHeader.SizeOfImage;
        // Unresolved, an import slot still holds the offset of its name, as
        // the file does; resolved, the address of a function of another module.
        image.importsResolved = false;
        ForEachImport(module, [&](const char*, const char*, void** slot, std::uintptr_t name) {
            if (reinterpret_cast<std::uintptr_t>(*slot) != name) {
                image.importsResolved = true;
            }
        });
    }
    if (taken != nullptr) {
        VirtualFree(taken, 0, MEM_RELEASE);
    }
    return module;
}

}  // namespace host
