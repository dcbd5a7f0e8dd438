#include "probe.h"

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32, no psapi.dll
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#elif defined(__linux__)
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_ASAN 1
#endif
#endif

#if defined(_WIN32)
namespace {

// Handle values are multiples of 4 from 4 up, and Windows and Wine give out
// the lowest free value first: the long-running host holds about 15 (values 4
// to 0x3C under Wine). The first 1023 values cover that many times over, so a
// leak shows as growth long before the count could reach them all; each
// value is a call to the Wine server, so a scan of 1023 takes about 30 ms.
constexpr std::uintptr_t kHandleScanEnd = 0x1000;

// The handle values that GetHandleInformation accepts: each open handle once.
long ScanHandles() {
    long count = 0;
    for (std::uintptr_t value = 4; value < kHandleScanEnd; value += 4) {
        DWORD flags = 0;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is a number the system gave out
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

}  // namespace
#endif

long OpenHandleCount() {
#if defined(_WIN32)
    // Wine answers GetProcessHandleCount with 0 whatever the process holds.
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return static_cast<long>(count);
    }
    return ScanHandles();
#elif defined(__linux__)
    std::error_code ec;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++count;
    }
    return ec ? -1 : count;
#else
    return -1;
#endif
}

long ResidentKiB() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return -1;
    }
    return static_cast<long>(counters.WorkingSetSize / 1024);
#elif defined(__linux__)
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    if (!(statm >> size >> resident)) {
        return -1;
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
#else
    return -1;
#endif
}

void FixAllocatorThresholds() {
#if defined(__GLIBC__) && !defined(TAVREL_ASAN)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

const char* HandleCountSource() {
#if defined(_WIN32)
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0
               ? "GetProcessHandleCount"
               : "the handle values GetHandleInformation accepts";
#elif defined(__linux__)
    return "/proc/self/fd";
#else
    return "nothing";
#endif
}

bool HandleCountSeesAFile(const char* path) {
    const long before = OpenHandleCount();
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const long during = OpenHandleCount();
    std::fclose(file);
    std::remove(path);
    return before >= 0 && during == before + 1 && OpenHandleCount() == before;
}

bool UnderAddressSanitizer() {
#if defined(TAVREL_ASAN)
    return true;
#else
    return false;
#endif
}
