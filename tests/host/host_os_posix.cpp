// The test host's system side on Linux: dlopen, plain calls (x86-64 has one
// convention), file descriptors, and the library's calls of malloc and its
// kin failing on demand.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <system_error>

#include "host_os.h"

namespace host {

void* Load(const char* path, std::string& error) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "dlopen failed";
    }
    return library;
}

std::uintptr_t Export(void* library, const char* name) {
    return reinterpret_cast<std::uintptr_t>(dlsym(library, name));
}

std::string LoadedPath(void* library) {
    // Any export of the library names its file.
    Dl_info info{};
    void* symbol = dlsym(library, "caplDllTable4");
    if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return "";
}

bool Unload(void* library) {
    return dlclose(library) == 0;
}

bool StillLoaded(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        dlclose(library);
        return true;
    }
    return false;
}

CallOutcome CallEntry(std::uintptr_t function, const std::uintptr_t* args, std::uint32_t count) {
    using Call0 = std::uint64_t (*)();
    using Call1 = std::uint64_t (*)(std::uintptr_t);
    using Call3 = std::uint64_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t);
    return PlainCall<Call0, Call1, Call3>(function, args, count);
}

std::string BlockFile(int index) {
    return "../Temp/block" + std::to_string(index) + ".bin";
}

bool EnterScratch(std::string& root, std::string& previous) {
    std::error_code error;
    previous = std::filesystem::current_path(error).string();
    if (error) {
        return false;
    }
    root = previous + "/capl_host." + std::to_string(getpid());
    return std::filesystem::create_directory(root, error) &&
           std::filesystem::create_directory(root + "/work", error) &&
           chdir((root + "/work").c_str()) == 0;
}

void LeaveScratch(const std::string& root, const std::string& previous) {
    std::error_code error;
    if (chdir(previous.c_str()) == 0) {
        std::filesystem::remove_all(root, error);
    }
}

long OpenHandles() {
    long count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) {
            ++count;
        }
        closedir(folder);
    }
    return count;
}

// A shared object has no thread notifications, and its exports are held to
// exactly six by shared_library_test.cpp.
void CheckSystemSide(void*, const Queries&, std::int32_t, std::int32_t) {}

#if defined(TAVREL_SANITIZE_BUILD)
// The sanitizers' allocator is their own: nothing to fail here.
bool PrepareFailingAllocations(void*) {
    return false;
}
void ArmFailingAllocations(long) {}
void DisarmFailingAllocations() {}
#else
namespace {
// The library's loaded segments; only calls from there are failed, as the
// Windows host fails only the DLL's imports, never the host's own allocations.
std::uintptr_t libraryStart = 0;
std::uintptr_t libraryEnd = 0;
bool armed = false;
long allocations = 0;
long failFrom = 0;

int FindSegments(dl_phdr_info* info, std::size_t, void* base) {
    if (info->dlpi_addr != *static_cast<std::uintptr_t*>(base)) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD) {
            const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
            if (libraryStart == 0 || start < libraryStart) {
                libraryStart = start;
            }
            if (start + segment.p_memsz > libraryEnd) {
                libraryEnd = start + segment.p_memsz;
            }
        }
    }
    return 1;
}
}  // namespace

bool PrepareFailingAllocations(void* library) {
    Dl_info info{};
    void* symbol = dlsym(library, "caplDllTable4");
    if (symbol == nullptr || dladdr(symbol, &info) == 0) {
        return false;
    }
    auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    libraryStart = libraryEnd = 0;
    dl_iterate_phdr(FindSegments, &base);
    return libraryEnd > libraryStart;
}
void ArmFailingAllocations(long from) {
    allocations = 0;
    failFrom = from;
    armed = true;
}
void DisarmFailingAllocations() {
    armed = false;
}

// Whether the allocation called from `caller` fails.
bool Fails(void* caller) {
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    return armed && at >= libraryStart && at < libraryEnd && allocations++ >= failFrom;
}
#endif

void* MapWithoutRunning(const char*, bool, Image&, std::string& error) {
    error = "a shared object has no load that runs none of its code";
    return nullptr;
}

}  // namespace host

#if !defined(TAVREL_SANITIZE_BUILD)
// malloc and its kin over glibc's, so that the library loaded with dlopen takes
// them: they fail for calls from the library while armed.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
    return host::Fails(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    return host::Fails(__builtin_return_address(0)) ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    return host::Fails(__builtin_return_address(0)) ? nullptr : __libc_realloc(p, size);
}
}
#endif
