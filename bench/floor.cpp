// The cost of reading an input and writing its block bytes, and nothing else:
// the floor that the parse is measured against.
//
//   floor FILE WORKDIR BYTES BLOCKS
//
// Reads FILE once with read() into a page-aligned buffer of 1 MiB and, as the
// input goes by, writes BYTES bytes in all (its share of each chunk in whole
// pages, taken from the chunk itself) to BLOCKS files of equal size,
// WORKDIR/../Temp/block0.bin and on, as the library names them. Each file is
// rewritten in place and cut to its length when closed, as the library does
// on Linux, so neither pays for a file emptied first. Prints "seconds S",
// the time from opening the input to closing the last file, in the form that
// parse_once prints and bench/alternate reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;

struct Output {
    std::string temp;
    std::uint64_t blocks = 0;
    std::uint64_t perBlock = 0;  // the last block takes the rest
    std::uint64_t total = 0;
    std::uint64_t index = 0;  // of the open file
    std::uint64_t inBlock = 0;
    int fd = -1;
};

bool Close(Output& out) {
    if (out.fd < 0) {
        return true;
    }
    const bool cut = ftruncate(out.fd, static_cast<off_t>(out.inBlock)) == 0;
    const bool closed = close(out.fd) == 0;
    out.fd = -1;
    return cut && closed;
}

bool Open(Output& out, std::uint64_t index) {
    const std::string name = out.temp + "/block" + std::to_string(index) + ".bin";
    out.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    out.index = index;
    out.inBlock = 0;
    return out.fd >= 0;
}

std::uint64_t Quota(const Output& out) {
    return out.index + 1 < out.blocks ? out.perBlock : out.total - out.perBlock * (out.blocks - 1);
}

// Writes `count` bytes from `from`, moving to the next file whenever one is full.
bool Write(Output& out, const char* from, std::uint64_t count) {
    while (count > 0) {
        if (out.fd < 0 || (out.inBlock == Quota(out) && out.index + 1 < out.blocks)) {
            const std::uint64_t next = out.fd < 0 ? 0 : out.index + 1;
            if (!Close(out) || !Open(out, next)) {
                return false;
            }
        }
        std::uint64_t piece = Quota(out) - out.inBlock;
        piece = piece < count ? piece : count;
        if (piece == 0) {
            return true;  // everything written
        }
        const ssize_t done = write(out.fd, from, static_cast<std::size_t>(piece));
        if (done <= 0) {
            return false;
        }
        out.inBlock += static_cast<std::uint64_t>(done);
        from += done;
        count -= static_cast<std::uint64_t>(done);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: floor FILE WORKDIR BYTES BLOCKS\n");
        return 2;
    }
    Output out;
    out.temp = std::string(argv[2]) + "/../Temp";
    out.total = std::strtoull(argv[3], nullptr, 10);
    out.blocks = std::strtoull(argv[4], nullptr, 10);
    if (out.blocks == 0) {
        std::fprintf(stderr, "floor: BLOCKS must be 1 or more\n");
        return 2;
    }
    out.perBlock = out.total / out.blocks;
    mkdir(out.temp.c_str(), 0777);
    void* memory = nullptr;
    if (posix_memalign(&memory, kPage, kChunk) != 0) {
        std::fprintf(stderr, "floor: no buffer\n");
        return 1;
    }
    char* const buffer = static_cast<char*>(memory);

    const auto start = std::chrono::steady_clock::now();
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (in < 0 || fstat(in, &status) != 0 || status.st_size <= 0) {
        std::fprintf(stderr, "floor: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, kChunk);
        if (got < 0) {
            std::fprintf(stderr, "floor: read error\n");
            return 1;
        }
        if (got == 0) {
            break;
        }
        read += static_cast<std::uint64_t>(got);
        // What is owed once this much of the input is read.
        const std::uint64_t owed =
            read >= size
                ? out.total
                : static_cast<std::uint64_t>(static_cast<double>(read) / static_cast<double>(size) *
                                             static_cast<double>(out.total));
        // At most a chunk at a time, from the chunk.
        while (written < owed) {
            std::uint64_t piece = owed - written;
            piece =
                piece < static_cast<std::uint64_t>(got) ? piece : static_cast<std::uint64_t>(got);
            if (!Write(out, buffer, piece)) {
                std::fprintf(stderr, "floor: write error\n");
                return 1;
            }
            written += piece;
        }
    }
    // A block left without bytes still gets its file, as the library gives it one.
    while (out.index + 1 < out.blocks || out.fd < 0) {
        const std::uint64_t next = out.fd < 0 ? 0 : out.index + 1;
        if (!Close(out) || !Open(out, next)) {
            std::fprintf(stderr, "floor: write error\n");
            return 1;
        }
    }
    const bool closed = Close(out) && close(in) == 0;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!closed) {
        std::fprintf(stderr, "floor: write error\n");
        return 1;
    }
    std::printf("seconds %.6f\nread %" PRIu64 "\nwritten %" PRIu64 "\n", seconds.count(), read,
                written);
    std::free(memory);
    return 0;
}
