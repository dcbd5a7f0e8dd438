// Loads the library as a host program would, parses one file from a work
// folder and exits: one whole-process run for the benchmark script.
//
//   parse_once LIBRARY FILE WORKDIR [--list | --calls N]
//
// FILE is opened from WORKDIR, so give it as an absolute path. The block files
// land in WORKDIR/../Temp. Prints the parse result and the seconds that the
// ParseFlashFile call took; with --list also one line a block: index, start
// address, byte count. With --calls, ParseFlashFile is called once and then N
// times more, and the seconds are the median of those N calls: a host that
// parses again and again, in its steady state.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/host_library.h"

namespace {}  // namespace

int main(int argc, char** argv) {
    const bool list = argc == 5 && std::strcmp(argv[4], "--list") == 0;
    const int calls = argc == 6 && std::strcmp(argv[4], "--calls") == 0 ? std::atoi(argv[5]) : 0;
    if (argc != 4 && !list && calls < 1) {
        std::fprintf(stderr, "usage: parse_once LIBRARY FILE WORKDIR [--list | --calls N]\n");
        return 2;
    }
    hostlibrary::Entries entries;
    if (const char* failed = hostlibrary::Load(argv[1], argv[3], entries); *failed != '\0') {
        std::fprintf(stderr, "parse_once: %s: %s\n", argv[1], failed);
        return 1;
    }
    const auto parse = entries.parse;
    const auto blockNum = entries.blockNum;
    const auto blockBytes = entries.blockBytes;
    const auto blockStart = entries.blockStart;
    auto start = std::chrono::steady_clock::now();
    const std::int32_t result = parse(argv[2]);
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (calls > 0) {
        std::vector<double> each;
        for (int i = 0; i < calls; ++i) {
            start = std::chrono::steady_clock::now();
            if (parse(argv[2]) != result) {
                std::fprintf(stderr, "parse_once: call %d gave another result\n", i + 2);
                return 1;
            }
            each.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::nth_element(each.begin(), each.begin() + calls / 2, each.end());
        seconds = std::chrono::duration<double>(each[static_cast<std::size_t>(calls / 2)]);
    }
    std::printf("result %" PRId32 "\nseconds %.6f\n", result, seconds.count());
    if (list) {
        for (std::int32_t i = 0; i < blockNum(); ++i) {
            std::printf("%" PRId32 " %" PRIu64 " %" PRId32 "\n", i, blockStart(i), blockBytes(i));
        }
    }
    return 0;
}
