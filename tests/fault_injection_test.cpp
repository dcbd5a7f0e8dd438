// Faults put in the parse's way: block files that cannot be created or written,
// an input that cannot be read, too many blocks, over-long lines that must not
// be held in memory, and bytes that are no digits. Each parse must give its
// result code and leave a state whose queries agree with each other, with no
// file handle left open, and the next parse must work again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "scratch.h"
#include "srec_text.h"

namespace {

namespace fs = std::filesystem;

struct ExpectedBlock {
    std::uint64_t start;
    std::vector<std::uint8_t> bytes;
};

// The records of `blocks`, 32 data bytes a line, each block after a gap.
std::string Text(const std::vector<ExpectedBlock>& blocks) {
    std::string text = "S00600004844521B\n";
    for (const ExpectedBlock& block : blocks) {
        for (std::size_t at = 0; at < block.bytes.size(); at += 32) {
            const std::size_t n = std::min<std::size_t>(32, block.bytes.size() - at);
            const std::vector<std::uint8_t> data(
                block.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                block.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            text += SRecord(3, static_cast<std::uint32_t>(block.start + at), data) + "\n";
        }
    }
    return text + "S70500000000FA\n";
}

// Four blocks; block 1 is larger than the extractor's output buffer, so its
// bytes go out in several writes before its file is closed.
std::vector<ExpectedBlock> FourBlocks() {
    return {{0x08000000, Bytes(16, 1)},
            {0x08100000, Bytes(std::size_t{3} << 19, 2)},
            {0x08300000, Bytes(32, 3)},
            {0x80000000, Bytes(5, 4)}};
}

// 1100 blocks of one byte each.
std::vector<ExpectedBlock> ManyBlocks() {
    std::vector<ExpectedBlock> blocks;
    for (std::uint32_t i = 0; i < 1100; ++i) {
        blocks.push_back({0x100u * i, {static_cast<std::uint8_t>(i)}});
    }
    return blocks;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// The four queries agree with the block table, and the table with `expected`.
void ExpectState(const std::vector<ExpectedBlock>& expected) {
    const auto count = static_cast<std::int32_t>(expected.size());
    EXPECT_EQ(fileType, FileType::S19);
    EXPECT_EQ(blockCount, count);
    EXPECT_EQ(GetBlockNum(), blockCount);
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const ExpectedBlock& block = expected[static_cast<std::size_t>(i)];
        EXPECT_EQ(GetBlockStartAddress(i), block.start) << "block " << i;
        EXPECT_EQ(GetBlockByteNumber(i), static_cast<std::int32_t>(block.bytes.size()))
            << "block " << i;
        sum += static_cast<std::uint32_t>(block.bytes.size());
    }
    EXPECT_EQ(GetAllByteNumber(), static_cast<std::int32_t>(sum));
    EXPECT_EQ(GetBlockByteNumber(count), -1);
    EXPECT_EQ(GetBlockStartAddress(count), ~std::uint64_t{0});
}

struct FaultCase {
    const char* name;
    std::vector<ExpectedBlock> (*blocks)();  // what the file holds
    std::function<void()> inject;            // runs in the work folder, after the file is written
    std::function<void()> clear;             // undoes `inject`
    std::int32_t result;
    std::size_t blocksAfter;     // blocks entered by the faulty parse
    std::set<std::size_t> lost;  // blocks whose files cannot hold their bytes
    bool needsFullDevice = false;
};

// Test listings show the case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// The earlier parse has made Temp and block files already: the faults replace them.
void TempIsAFile() {
    fs::remove_all("../Temp");
    std::ofstream("../Temp") << "not a folder";
}
void LinkToFullDevice(const char* name) {
    fs::remove(fs::path("../Temp") / name);
    fs::create_symlink("/dev/full", fs::path("../Temp") / name);
}

std::vector<FaultCase> FaultCases() {
    const std::set<std::size_t> allFour = {0, 1, 2, 3};
    std::set<std::size_t> all1024;
    for (std::size_t i = 0; i < 1024; ++i) {
        all1024.insert(i);
    }
    const auto removeTemp = [] { fs::remove_all("../Temp"); };
    return {
        {"TempIsAFile", FourBlocks, TempIsAFile, removeTemp, -500, 4, allFour},
        {"WriteFailsInsideBlock",
         FourBlocks,
         [] { LinkToFullDevice("block1.bin"); },
         removeTemp,
         -500,
         4,
         {1},
         true},
        {"WriteFailsAtClose",
         FourBlocks,
         [] { LinkToFullDevice("block2.bin"); },
         removeTemp,
         -500,
         4,
         {2},
         true},
        {"BlockFileIsADirectory",
         FourBlocks,
         [] { fs::create_directories("../Temp/block3.bin"); },
         removeTemp,
         -500,
         4,
         {3}},
        {"InputIsADirectory",
         FourBlocks,
         [] {
             fs::remove("app.s19");
             fs::create_directory("app.s19");
         },
         [] {
             fs::remove("app.s19");
             std::ofstream("app.s19", std::ios::binary) << Text(FourBlocks());
         },
         -400,
         0,
         {}},
        {"MoreThan1024Blocks", ManyBlocks, [] {}, [] {}, -600, 1024, {}},
        {"MoreThan1024BlocksAndTempIsAFile", ManyBlocks, TempIsAFile, removeTemp, -600, 1024,
         all1024},
    };
}

class FaultInjectionTest : public ScratchTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // Every block file of a parse that lost nothing holds exactly its bytes.
    void ExpectFiles(const std::vector<ExpectedBlock>& blocks, const std::set<std::size_t>& lost) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const fs::path file = TempDir() / ("block" + std::to_string(i) + ".bin");
            if (lost.count(i) != 0) {
                std::error_code ec;
                const bool holdsAll = fs::is_regular_file(fs::symlink_status(file, ec)) &&
                                      fs::file_size(file, ec) == blocks[i].bytes.size();
                EXPECT_FALSE(holdsAll) << "block " << i << " was expected to lose bytes";
            } else {
                EXPECT_TRUE(Block(static_cast<int>(i)) == blocks[i].bytes) << "block " << i;
            }
        }
    }
};

TEST_P(FaultInjectionTest, ResultCodeAndConsistentState) {
    const FaultCase& c = GetParam();
    if (c.needsFullDevice && !fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    const std::vector<ExpectedBlock> blocks = c.blocks();
    const std::vector<ExpectedBlock> entered(
        blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(c.blocksAfter));

    // An earlier parse leaves state that the faulty one must replace.
    WriteFile("before.s19", Text({{0x1000, Bytes(7)}, {0x2000, Bytes(9)}}));
    ASSERT_EQ(ParseFlashFile("before.s19"), 2);
    WriteFile("app.s19", Text(blocks));
    c.inject();
    const std::size_t descriptors = OpenDescriptors();

    EXPECT_EQ(ParseFlashFile("app.s19"), c.result);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file handle outlived the parse";
    ExpectState(entered);
    ExpectFiles(entered, c.lost);

    // Without the fault the same file parses in full.
    c.clear();
    const std::int32_t healthy = c.result == -600 ? -600 : static_cast<std::int32_t>(blocks.size());
    EXPECT_EQ(ParseFlashFile("app.s19"), healthy);
    const std::vector<ExpectedBlock> all(
        blocks.begin(),
        blocks.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(blocks.size(), 1024)));
    ExpectState(all);
    ExpectFiles(all, {});
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjectionTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Over-long lines: reading goes on without holding the line ---

struct MemoryCase {
    const char* name;
    std::function<void(std::ofstream&)> write;  // streams the file, a piece at a time
    std::int32_t result;
    std::int32_t allBytes;
};

// Test listings show the case by its name.
void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t k64MiB = std::size_t{64} << 20;

// Writes `piece` over and over until `total` bytes are out.
void Repeat(std::ofstream& out, const std::string& piece, std::size_t total) {
    std::string chunk;
    while (chunk.size() < (std::size_t{1} << 20)) {
        chunk += piece;
    }
    for (std::size_t written = 0; written < total;) {
        const std::size_t n = std::min(chunk.size(), total - written);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

std::vector<MemoryCase> MemoryCases() {
    const std::string a = SRecord(1, 0x1000, Bytes(16));
    const std::string b = SRecord(1, 0x1010, Bytes(16));
    const std::string crOnly = SRecord(3, 0x08000000, Bytes(32)) + "\r";
    return {
        {"LineOf64MiBWithoutLf",
         [](std::ofstream& out) {
             out << "S1FF1000";
             Repeat(out, "0123456789ABCDEF", k64MiB);
         },
         0, 0},
        {"LineOf64MiBBetweenRecords",
         [a, b](std::ofstream& out) {
             out << a << "\n";
             Repeat(out, "S3250800000000", k64MiB);
             out << "\n" << b << "\n";
         },
         1, 32},
        {"CrOnlyLineEnds", [crOnly](std::ofstream& out) { Repeat(out, crOnly, k64MiB); }, 0, 0},
        {"CrOnlyLineEndsThenLf",
         [crOnly, a](std::ofstream& out) {
             Repeat(out, crOnly, k64MiB);
             out << "\n" << a << "\r\n";
         },
         1, 16},
    };
}

struct ChildReport {
    std::int32_t result;
    std::int32_t allBytes;
    long peakGrowthKiB;  // peak resident size during the parse, above the peak before it
};

// Parses in a child process, whose peak resident size then tells what the parse
// itself needed.
bool ParseInChild(const char* path, ChildReport& report, int& status) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        ChildReport r{};
        r.result = ParseFlashFile(path);
        r.allBytes = GetAllByteNumber();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        r.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
        const bool sent = write(pipeEnds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(sent ? 0 : 3);
    }
    close(pipeEnds[1]);
    const bool got =
        read(pipeEnds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(pipeEnds[0]);
    waitpid(child, &status, 0);
    return got;
}

class BoundedMemoryTest : public ScratchTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(BoundedMemoryTest, ParsesWithSmallPeakMemory) {
    {
        std::ofstream out("app.s19", std::ios::binary | std::ios::trunc);
        GetParam().write(out);
        ASSERT_TRUE(out.good());
    }
    ASSERT_GE(fs::file_size("app.s19"), k64MiB);
    ChildReport report{};
    int status = 0;
    ASSERT_TRUE(ParseInChild("app.s19", report, status)) << "the child reported nothing";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(report.result, GetParam().result);
    EXPECT_EQ(report.allBytes, GetParam().allBytes);
    RecordProperty("peakGrowthKiB", std::to_string(report.peakGrowthKiB));
    // The reader's chunk and the output buffer are 1 MiB each; a held line
    // would be 64 MiB.
    EXPECT_LT(report.peakGrowthKiB, 16 * 1024)
        << "peak resident size grew by " << report.peakGrowthKiB << " KiB";
}

INSTANTIATE_TEST_SUITE_P(OverLongLines, BoundedMemoryTest, ::testing::ValuesIn(MemoryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- NULs and bytes of 0x80 and above inside records ---

struct ByteCase {
    const char* name;
    std::string text;
    std::vector<ExpectedBlock> blocks;
};

// Test listings show the case by its name.
void PrintTo(const ByteCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ByteCase> ByteCases() {
    using namespace std::string_literals;
    const std::vector<std::uint8_t> ff252(252, 0xFF);
    std::vector<std::uint8_t> count255 = {1, 2, 3, 4, 0xA8};
    count255.resize(252, 0xFF);
    return {
        {"HighBytesInData",
         "S1071000\x80\x81"
         "02\xff\xfe"
         "04A8\n",
         {{0x1000, {0xFF, 2, 0xFF, 4}}}},
        {"HighBytesInAddress",
         "S107\xc1"
         "00001020304A8\n",
         {{0xFF00, {1, 2, 3, 4}}}},
        {"HighBytesInByteCount",
         "S1\xb0"
         "71000"
         "01020304A8\n",
         {{0x1000, count255}}},
        {"HighByteAsRecordType",
         "S\xb1"
         "07100001020304A8\n",
         {}},
        {"HighByteAsRecordMark",
         "\xd3"
         "107100001020304A8\n",
         {{0x1000, {1, 2, 3, 4}}}},
        {"NulAsRecordType",
         "S\0"s
         "07100001020304A8\n",
         {}},
        {"NulInsideAddress",
         "S10710\0"s
         "0001020304A8\n",
         {{0x10FF, {0xFF, 0xFF, 0xFF, 0xFF}}}},
        {"NulFirst", "\0S107100001020304A8\n"s, {}},
        {"NulEndsOnlyItsLine",
         "S1071000AB\0CDEF01\n"s + SRecord(1, 0x1004, {5, 6}) + "\n",
         {{0x1000, {0xAB, 0xFF, 0xFF, 0xFF, 5, 6}}}},
        {"NulsAndHighBytesOnly",
         std::string(3000, '\0') + "\n" + std::string(600, '\xff') + "\n",
         {}},
        {"HighBytesAfterChecksum", SRecord(1, 0x1000, {9}) + "\xff\xfe\x80\n", {{0x1000, {9}}}},
    };
}

class ByteValueTest : public ScratchTest, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(ByteValueTest, BlocksBytesAndState) {
    const ByteCase& c = GetParam();
    WriteFile("app.s19", c.text);
    ASSERT_EQ(ParseFlashFile("app.s19"), static_cast<std::int32_t>(c.blocks.size()));
    ExpectState(c.blocks);
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        EXPECT_EQ(Block(static_cast<int>(i)), c.blocks[i].bytes) << "block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, ByteValueTest, ::testing::ValuesIn(ByteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every byte value as the first digit of a data pair and of an address pair:
// exactly the 22 digit characters are read as digits.
class ByteScanTest : public ScratchTest {};

int DigitValue(int c) {
    const std::string digits = "0123456789abcdefABCDEF";
    const auto pos = digits.find(static_cast<char>(c));
    if (c == 0 || pos == std::string::npos) {
        return -1;
    }
    return static_cast<int>(pos < 16 ? pos : pos - 6);
}

// The pair of `c` and '7'.
std::uint8_t PairWithSeven(int c) {
    return static_cast<std::uint8_t>(DigitValue(c) < 0 ? 0xFF : DigitValue(c) * 16 + 7);
}

TEST_F(ByteScanTest, EveryByteValueInData) {
    // One record of one data byte at 0x100 * c, whose pair is c and '7'. Each
    // opens a block of its own.
    std::string text;
    std::vector<ExpectedBlock> expected;
    for (int c = 0; c < 256; ++c) {
        char address[5];
        std::snprintf(address, sizeof address, "%04X", 0x100 * c);
        text += std::string("S104") + address + static_cast<char>(c) + "7\n";
        // A NUL ends the line and a LF splits it before the pair: 0xFF as well.
        expected.push_back({0x100u * static_cast<unsigned>(c), {PairWithSeven(c)}});
    }
    WriteFile("app.s19", text);
    ASSERT_EQ(ParseFlashFile("app.s19"), 256);
    ExpectState(expected);
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(Block(c), expected[static_cast<std::size_t>(c)].bytes) << "byte value " << c;
    }
}

TEST_F(ByteScanTest, EveryByteValueInAddress) {
    // The low address byte's pair is c and '7'; the data byte is AA.
    std::string text;
    std::vector<ExpectedBlock> expected;
    for (int c = 0; c < 256; ++c) {
        text += std::string("S10410") + static_cast<char>(c) + "7AA00\n";
        if (c == 0 || c == '\n') {
            // The line ends right after "S10410": the cut pair and the data
            // byte beyond the end read 0xFF ("7AA00" after a LF is refused).
            expected.push_back({0x10FF, {0xFF}});
        } else {
            expected.push_back({0x1000u + PairWithSeven(c), {0xAA}});
        }
    }
    WriteFile("app.s19", text);
    ASSERT_EQ(ParseFlashFile("app.s19"), 256);
    ExpectState(expected);
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(Block(c), expected[static_cast<std::size_t>(c)].bytes) << "byte value " << c;
    }
}

}  // namespace
