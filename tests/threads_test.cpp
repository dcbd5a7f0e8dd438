// Two threads of one process that parse at once never mix: one parse at a
// time, and a query answers a whole parse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "flashfile/flashfile.h"
#include "scratch.h"
#include "srec_text.h"

namespace {

class ThreadsTest : public ScratchTest {};

// `blocks` blocks of `bytes` bytes each, far apart.
std::string Blocks(int blocks, std::size_t bytes) {
    std::string text;
    for (int i = 0; i < blocks; ++i) {
        text += SRecord(3, 0x10000u * static_cast<std::uint32_t>(i + 1), Bytes(bytes)) + "\n";
    }
    return text;
}

TEST_F(ThreadsTest, ParsesNeverInterleave) {
    WriteFile("three.s19", Blocks(3, 200));
    WriteFile("four.s19", Blocks(4, 100));
    std::atomic<int> wrong{0};
    const auto parse = [&wrong](const char* path, std::int32_t blocks) {
        for (int round = 0; round < 200; ++round) {
            if (ParseFlashFile(path) != blocks) {
                ++wrong;
            }
            // Whatever parse the queries answer, it is a whole one.
            const std::int32_t all = GetAllByteNumber();
            if (all != 600 && all != 400) {
                ++wrong;
            }
        }
    };
    std::thread a(parse, "three.s19", 3);
    std::thread b(parse, "four.s19", 4);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
