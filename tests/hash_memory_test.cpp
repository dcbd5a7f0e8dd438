// --hash keeps memory flat however big a block is: the hashes are computed
// from the bytes as the parse hands them on, never from a block held whole.
// A block of 300 MiB, hashed both ways without block files: the tool's peak
// memory stays under 16 MiB. Long (a 650 MB input): label longrun, out of the
// default test run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "run_tool.h"
#include "scratch.h"

namespace {

class HashMemoryTest : public ScratchTest {};

TEST_F(HashMemoryTest, FlatFor300MiBBlock) {
    constexpr std::uint64_t kBlock = std::uint64_t{300} << 20;
    constexpr std::uint32_t kRecord = 250;  // data bytes of the longest S3 record
    {
        std::FILE* out = std::fopen("big.s19", "wb");
        ASSERT_NE(out, nullptr);
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string line;
        for (std::uint64_t at = 0; at < kBlock; at += kRecord) {
            const auto count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kRecord, kBlock - at));
            const auto address = static_cast<std::uint32_t>(0x01000000 + at);
            std::uint32_t sum = count + 5;
            line = "S3";
            const auto pair = [&line](std::uint32_t byte) {
                line += kDigits[(byte >> 4) & 0xF];
                line += kDigits[byte & 0xF];
            };
            pair(count + 5);
            for (int shift = 24; shift >= 0; shift -= 8) {
                pair(address >> shift);
                sum += (address >> shift) & 0xFF;
            }
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint32_t byte = static_cast<std::uint32_t>((at + k) * 7) & 0xFF;
                pair(byte);
                sum += byte;
            }
            pair(~sum);
            line += '\n';
            ASSERT_EQ(std::fwrite(line.data(), 1, line.size(), out), line.size());
        }
        ASSERT_EQ(std::fclose(out), 0);
    }
    const Outcome o = RunTool("--json --no-write --hash crc32 --hash sha256 big.s19");
    std::remove("big.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    ASSERT_EQ(json["blocks"].size(), 1u);
    EXPECT_EQ(json["blocks"][0]["bytes"], kBlock);
    EXPECT_EQ(json["blocks"][0]["sha256"].get<std::string>().size(), 64u);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 16 * 1024) << "peak of the tool, in KiB";
}

}  // namespace
