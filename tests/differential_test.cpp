// Files made by independent tools (SRecord's srec_cat and GNU objcopy) give the
// blocks and bytes that srec_cat itself extracts for each address range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "scratch.h"

namespace {

// Half-open: the last byte lies at start + size - 1.
struct Range {
    std::uint64_t start;
    std::size_t size;
};

// Range k is checked against block k, so the ranges stand in ascending address order with gaps
// between them; touching ranges would join into one block.
struct ToolCase {
    const char* name;
    std::vector<Range> ranges;
    const char* options;  // srec_cat output options
};

// Test listings show the case by its name.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Whether `command` (srec_cat, objcopy) ran and ended 0; a test that needs
// its output asserts on this, so that a failed run stops the test.
::testing::AssertionResult RunTool(const std::string& command) {
    const int status = std::system((command + " 2>tool-stderr.txt").c_str());
    if (status == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << command << ": status " << status;
}

// The sequence of std::mt19937 is fixed by the C++ standard, so a seed gives the same bytes on
// each run.
void WriteRandom(const std::string& name, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // srec_cat reads it.
    std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

class ToolTest : public ScratchTest, public ::testing::WithParamInterface<ToolCase> {
protected:
    // Each block of our parse equals what srec_cat extracts for its range.
    void ExpectRanges(const std::vector<Range>& ranges) {
        ASSERT_EQ(ParseFlashFile("app.s19"), static_cast<std::int32_t>(ranges.size()));
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            const Range& r = ranges[k];
            const auto index = static_cast<std::int32_t>(k);
            const std::string out = "expected" + std::to_string(k) + ".bin";
            ASSERT_TRUE(RunTool("srec_cat app.s19 -Motorola -crop " + Hex(r.start) + " " +
                                Hex(r.start + r.size) + " -offset -" + Hex(r.start) + " -o " + out +
                                " -binary"));
            EXPECT_EQ(GetBlockStartAddress(index), r.start) << "block " << k;
            EXPECT_EQ(GetBlockByteNumber(index), static_cast<std::int32_t>(r.size))
                << "block " << k;
            const auto expected = ReadBytes(out);
            EXPECT_EQ(expected.size(), r.size) << "block " << k;
            EXPECT_TRUE(Block(index) == expected) << "block " << k << " differs";
        }
    }
};

TEST_P(ToolTest, SrecCatRanges) {
    const ToolCase& c = GetParam();
    std::string command = "srec_cat";
    for (std::size_t k = 0; k < c.ranges.size(); ++k) {
        const std::string name = "range" + std::to_string(k) + ".bin";
        WriteRandom(name, c.ranges[k].size, static_cast<unsigned>(k + 1));
        command += " " + name + " -binary -offset " + Hex(c.ranges[k].start);
    }
    ASSERT_TRUE(RunTool(command + " -o app.s19 -Motorola " + c.options));
    ExpectRanges(c.ranges);
}

// The address length selects the record type: 2 bytes S1, 3 S2, 4 S3. The last S1 and S2 ranges
// end exactly at the top of their address width, 0xFFFF and 0xFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Files, ToolTest,
    ::testing::Values(
        ToolCase{"S1", {{0x0100, 3000}, {0x8000, 300}, {0xF000, 0x1000}}, "-address-length=2"},
        ToolCase{
            "S2", {{0x10000, 70000}, {0x40000, 17}, {0xFFFF00, 256}}, "-address-length=3 -obs=250"},
        ToolCase{"S3CrLf",
                 {{0x08000000, 100000}, {0x80000000, 1}, {0xFFFFE000, 0x1000}},
                 "-address-length=4 -CRLF -obs=16"},
        ToolCase{"S3Wide", {{0x0, 5000}, {0x20000000, 65536}}, "-address-length=4 -obs=250"}),
    [](const auto& info) { return std::string(info.param.name); });

// objcopy of a binary that is on every machine, as S2 and S3 records.
TEST_F(ToolTest, ObjcopyOfBinary) {
    const std::string binary = "/bin/sh";
    const auto size = std::filesystem::file_size(std::filesystem::canonical(binary));
    for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{0x08000000}}) {
        ASSERT_TRUE(RunTool("objcopy -I binary -O srec --change-addresses " + Hex(base) + " " +
                            binary + " app.s19"));
        ExpectRanges({{base, static_cast<std::size_t>(size)}});
        EXPECT_TRUE(Block(0) == ReadBytes(std::filesystem::canonical(binary)));
    }
}

}  // namespace
