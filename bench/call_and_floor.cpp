// The parse and its floor timed in one process, round after round: for a
// build whose floor is best measured where the library runs, the DLLs under
// Wine above all, where a process's start and each system call cost what they
// cost there.
//
//   call_and_floor LIBRARY FILE WORKDIR ROUNDS
//
// Loads LIBRARY as a host does and parses FILE (an absolute path) once from
// WORKDIR, not counted, for the blocks' bytes and count. Then ROUNDS rounds
// of one ParseFlashFile call and one run of the floor, the two in turn first:
// the floor reads FILE once into a buffer of 1 MiB that starts on a page and,
// as the input goes by, writes as many bytes from it to as many block files,
// WORKDIR/../Floor/block0.bin and on, each rewritten in place and cut to its
// length when closed, as the library does (bench/floor.cpp, the Linux floor,
// does the same in a process of its own). Prints the medians:
//
//   call S
//   floor S
//   ratio R        call / floor, of the medians
//   result N
//   seconds S      the call's again, for bench/alternate
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "bench/host_library.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;

#if defined(_WIN32)
using Handle = HANDLE;
const Handle kNone = INVALID_HANDLE_VALUE;

void MakeDir(const std::string& path) {
    CreateDirectoryA(path.c_str(), nullptr);
}
Handle OpenRead(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
Handle OpenWrite(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
std::int64_t Read(Handle h, char* to, std::size_t count) {
    DWORD got = 0;
    if (ReadFile(h, to, static_cast<DWORD>(count), &got, nullptr) == 0) {
        return -1;
    }
    return got;
}
bool Write(Handle h, const char* from, std::size_t count) {
    while (count > 0) {
        DWORD put = 0;
        if (WriteFile(h, from, static_cast<DWORD>(count), &put, nullptr) == 0 || put == 0) {
            return false;
        }
        from += put;
        count -= put;
    }
    return true;
}
bool CutAndClose(Handle h, std::uint64_t length) {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    const bool cut = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(h) != 0;
    return CloseHandle(h) != 0 && cut;
}
bool Close(Handle h) {
    return CloseHandle(h) != 0;
}
char* PageBuffer(std::size_t size) {
    return static_cast<char*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}
#else
using Handle = int;
const Handle kNone = -1;

void MakeDir(const std::string& path) {
    mkdir(path.c_str(), 0777);
}
Handle OpenRead(const char* path) {
    return open(path, O_RDONLY | O_CLOEXEC);
}
Handle OpenWrite(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}
std::int64_t Read(Handle h, char* to, std::size_t count) {
    return ::read(h, to, count);
}
bool Write(Handle h, const char* from, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(h, from, count);
        if (put <= 0) {
            return false;
        }
        from += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}
bool CutAndClose(Handle h, std::uint64_t length) {
    const bool cut = ftruncate(h, static_cast<off_t>(length)) == 0;
    return close(h) == 0 && cut;
}
bool Close(Handle h) {
    return close(h) == 0;
}
char* PageBuffer(std::size_t size) {
    void* memory = nullptr;
    return posix_memalign(&memory, kPage, size) == 0 ? static_cast<char*>(memory) : nullptr;
}
#endif

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Block files of equal share, the last one taking the rest, filled in order.
struct Output {
    std::string folder;
    std::vector<std::uint64_t> quota;
    std::size_t index = 0;  // of the open file
    std::uint64_t inBlock = 0;
    Handle file = kNone;
};

bool CloseBlock(Output& out) {
    if (out.file == kNone) {
        return true;
    }
    const bool ok = CutAndClose(out.file, out.inBlock);
    out.file = kNone;
    return ok;
}

bool OpenBlock(Output& out, std::size_t index) {
    out.file = OpenWrite(out.folder + "/block" + std::to_string(index) + ".bin");
    out.index = index;
    out.inBlock = 0;
    return out.file != kNone;
}

bool Put(Output& out, const char* from, std::uint64_t count) {
    while (count > 0) {
        if (out.file == kNone ||
            (out.inBlock == out.quota[out.index] && out.index + 1 < out.quota.size())) {
            const std::size_t next = out.file == kNone ? 0 : out.index + 1;
            if (!CloseBlock(out) || !OpenBlock(out, next)) {
                return false;
            }
        }
        const std::uint64_t room = out.quota[out.index] - out.inBlock;
        const std::uint64_t piece = room < count ? room : count;
        if (piece == 0) {
            return true;
        }
        if (!Write(out.file, from, static_cast<std::size_t>(piece))) {
            return false;
        }
        out.inBlock += piece;
        from += piece;
        count -= piece;
    }
    return true;
}

// One run of the floor; false on an error.
bool Floor(const char* path, std::uint64_t size, Output& out, char* buffer) {
    std::uint64_t total = 0;
    for (const std::uint64_t q : out.quota) {
        total += q;
    }
    const Handle in = OpenRead(path);
    if (in == kNone) {
        return false;
    }
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    for (;;) {
        const std::int64_t got = Read(in, buffer, kChunk);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        read += static_cast<std::uint64_t>(got);
        // What is owed once this much of the input is read, at most a chunk at a time.
        const std::uint64_t owed =
            read >= size
                ? total
                : static_cast<std::uint64_t>(static_cast<double>(read) / static_cast<double>(size) *
                                             static_cast<double>(total));
        while (written < owed) {
            std::uint64_t piece = owed - written;
            piece =
                piece < static_cast<std::uint64_t>(got) ? piece : static_cast<std::uint64_t>(got);
            if (!Put(out, buffer, piece)) {
                return false;
            }
            written += piece;
        }
    }
    // A block left without bytes still gets its file.
    while (out.file == kNone || out.index + 1 < out.quota.size()) {
        const std::size_t next = out.file == kNone ? 0 : out.index + 1;
        if (!CloseBlock(out) || !OpenBlock(out, next)) {
            return false;
        }
    }
    return CloseBlock(out) && Close(in);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc == 5 ? std::atoi(argv[4]) : 0;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: call_and_floor LIBRARY FILE WORKDIR ROUNDS\n");
        return 2;
    }
    hostlibrary::Entries entries;
    if (const char* failed = hostlibrary::Load(argv[1], argv[3], entries); *failed != '\0') {
        std::fprintf(stderr, "call_and_floor: %s: %s\n", argv[1], failed);
        return 1;
    }
    const auto parse = entries.parse;
    const auto blockNum = entries.blockNum;
    const auto blockBytes = entries.blockBytes;
    const std::int32_t result = parse(argv[2]);
    if (result < 1) {
        std::fprintf(stderr, "call_and_floor: ParseFlashFile gave %" PRId32 "\n", result);
        return 1;
    }
    Output out;
    out.folder = "../Floor";
    MakeDir(out.folder);
    std::uint64_t size = 0;
    for (std::int32_t i = 0; i < blockNum(); ++i) {
        out.quota.push_back(static_cast<std::uint64_t>(blockBytes(i)));
    }
    {
        const Handle in = OpenRead(argv[2]);
        char* const probe = PageBuffer(kChunk);
        if (in == kNone || probe == nullptr) {
            std::fprintf(stderr, "call_and_floor: cannot read %s\n", argv[2]);
            return 1;
        }
        for (std::int64_t got; (got = Read(in, probe, kChunk)) > 0;) {
            size += static_cast<std::uint64_t>(got);
        }
        Close(in);
    }
    char* const buffer = PageBuffer(kChunk);
    if (buffer == nullptr) {
        std::fprintf(stderr, "call_and_floor: no buffer\n");
        return 1;
    }
    std::vector<double> calls;
    std::vector<double> floors;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const auto start = std::chrono::steady_clock::now();
            if ((k + round) % 2 == 0) {
                if (parse(argv[2]) != result) {
                    std::fprintf(stderr, "call_and_floor: another result in round %d\n", round);
                    return 1;
                }
                calls.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            } else {
                if (!Floor(argv[2], size, out, buffer)) {
                    std::fprintf(stderr, "call_and_floor: the floor failed in round %d\n", round);
                    return 1;
                }
                floors.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            }
        }
    }
    const double call = Median(calls);
    const double floor = Median(floors);
    std::printf("call %.6f\nfloor %.6f\nratio %.3f\nresult %" PRId32 "\nseconds %.6f\n", call,
                floor, call / floor, result, call);
    return 0;
}
