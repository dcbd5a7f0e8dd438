#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "flashfile/parse_state.h"
#include "flashfile/state.h"
#include "scratch.h"
#include "srec_text.h"

namespace {

constexpr std::uint64_t kMinus1 = ~std::uint64_t{0};
constexpr std::uint64_t kMinus100 = ~std::uint64_t{0} - 99;

// Three blocks of 16, 32 and 5 bytes.
std::string ThreeBlocks() {
    return SRecord(1, 0x1000, Bytes(16)) + "\n" + SRecord(1, 0x2000, Bytes(16)) + "\n" +
           SRecord(1, 0x2010, Bytes(16)) + "\n" + SRecord(3, 0x80000000, Bytes(5)) + "\n";
}

// What the four queries answer, read through their public entry points.
struct Answers {
    std::int32_t blockNum;
    std::int32_t allBytes;
    std::int32_t bytes2;
    std::uint64_t start2;
    bool operator==(const Answers& o) const {
        return blockNum == o.blockNum && allBytes == o.allBytes && bytes2 == o.bytes2 &&
               start2 == o.start2;
    }
};

std::ostream& operator<<(std::ostream& os, const Answers& a) {
    return os << "{blockNum " << a.blockNum << ", all " << a.allBytes << ", bytes[2] " << a.bytes2
              << ", start[2] " << a.start2 << "}";
}

Answers Ask() {
    return {GetBlockNum(), GetAllByteNumber(), GetBlockByteNumber(2), GetBlockStartAddress(2)};
}

const Answers kAfterThreeBlocks{3, 53, 5, 0x80000000};
const Answers kRefused{3, -1, -1, kMinus1};
const Answers kHex{3, -100, -100, kMinus100};

struct OutcomeCase {
    const char* name;
    std::function<void()> setup;  // runs in the work folder
    const char* path;
    std::int32_t result;
    Answers after;
};

// Test listings show the case by its name.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

void Touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? "."
                                            : std::filesystem::path(path).parent_path());
    std::ofstream(path) << "S107123401020304A8\n";
}

std::vector<OutcomeCase> OutcomeCases() {
    auto none = [] {};
    return {
        {"MissingWithS19", none, "nothing.s19", -100, kAfterThreeBlocks},
        {"MissingWithoutDot", none, "nothing", -100, kAfterThreeBlocks},
        {"MissingWithRefusedExtension", none, "nothing.txt", -100, kAfterThreeBlocks},
        {"NoDotAnywhere", [] { Touch("image"); }, "image", -200, kAfterThreeBlocks},
        {"DotOfParentFolder", [] { Touch("../image"); }, "../image", -300, kRefused},
        {"DotInFolderName", [] { Touch("flash.old/image"); }, "flash.old/image", -300, kRefused},
        {"S19ThenBak", [] { Touch("app.s19.bak"); }, "app.s19.bak", -300, kRefused},
        // Windows drops a trailing dot or blank from a file name, so there these two
        // create "app" and "app.s19", and the read test finds them by the same rule;
        // the extension refuses both paths all the same.
        {"EndsInDot", [] { Touch("app."); }, "app.", -300, kRefused},
        {"S19AndBlank", [] { Touch("app.s19 "); }, "app.s19 ", -300, kRefused},
        {"Txt", [] { Touch("app.txt"); }, "app.txt", -300, kRefused},
        {"Hex", [] { Touch("app.hex"); }, "app.hex", 3, kHex},
        {"HexMixedCase", [] { Touch("app.Hex"); }, "app.Hex", 3, kHex},
        {"UpperCaseS19", [] { Touch("data/APP.S19"); }, "data/APP.S19", 1, {1, 4, -1, kMinus1}},
    };
}

class OutcomeTest : public ScratchTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, ResultAndStateAfterwards) {
    WriteFile("three.s19", ThreeBlocks());
    ASSERT_EQ(ParseFlashFile("three.s19"), 3);
    ASSERT_EQ(Ask(), kAfterThreeBlocks);
    GetParam().setup();
    EXPECT_EQ(ParseFlashFile(GetParam().path), GetParam().result);
    EXPECT_EQ(Ask(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Paths, OutcomeTest, ::testing::ValuesIn(OutcomeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class ParseTest : public ScratchTest {};

TEST_F(ParseTest, NullPathIsNotReadable) {
    WriteFile("three.s19", ThreeBlocks());
    ASSERT_EQ(ParseFlashFile("three.s19"), 3);
    EXPECT_EQ(ParseFlashFile(nullptr), -100);
    EXPECT_EQ(Ask(), kAfterThreeBlocks);
}

// After a .hex file the queries answer -100 until the next .s19 parse or refused
// extension; the .s19 case of the path is kept for the extractor.
TEST_F(ParseTest, HexThenS19ThenRefused) {
    WriteFile("three.s19", ThreeBlocks());
    WriteFile("app.hex", ":00000001FF\n");
    WriteFile("x.bin", "");
    ASSERT_EQ(ParseFlashFile("three.s19"), 3);
    ASSERT_EQ(ParseFlashFile("app.hex"), 3);
    EXPECT_EQ(Ask(), kHex);
    EXPECT_EQ(ParseFlashFile("three.s19"), 3);
    EXPECT_EQ(Ask(), kAfterThreeBlocks);
    EXPECT_EQ(ParseFlashFile("x.bin"), -300);
    EXPECT_EQ(Ask(), kRefused);
    EXPECT_EQ(ParseFlashFile("app.hex"), 3);
    EXPECT_EQ(Ask(), kHex);
}

TEST_F(ParseTest, S19WithoutBlocks) {
    WriteFile("three.s19", ThreeBlocks());
    WriteFile("empty.s19", "S00600004844521B\nS9030000FC\n");
    ASSERT_EQ(ParseFlashFile("three.s19"), 3);
    EXPECT_EQ(ParseFlashFile("empty.s19"), 0);
    EXPECT_EQ(GetBlockNum(), 0);
    EXPECT_EQ(GetAllByteNumber(), 0);
    EXPECT_EQ(GetBlockByteNumber(0), -1);
}

// An index outside the last parse's blocks gives -1, never a stale entry nor a
// read outside the table; after .hex every index gives -100.
TEST_F(ParseTest, IndexOutsideBlocks) {
    WriteFile("three.s19", ThreeBlocks());
    WriteFile("one.s19", SRecord(1, 0x4000, Bytes(7)) + "\n");
    WriteFile("app.hex", "");
    ASSERT_EQ(ParseFlashFile("three.s19"), 3);
    ASSERT_EQ(ParseFlashFile("one.s19"), 1);
    for (const std::int32_t index : {1, 2, 1023, 1024, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(GetBlockByteNumber(index), -1) << index;
        EXPECT_EQ(GetBlockStartAddress(index), kMinus1) << index;
    }
    EXPECT_EQ(GetBlockByteNumber(0), 7);
    EXPECT_EQ(GetBlockStartAddress(0), 0x4000u);
    ASSERT_EQ(ParseFlashFile("app.hex"), 1);
    for (const std::int32_t index : {0, 5, -1, INT32_MAX}) {
        EXPECT_EQ(GetBlockByteNumber(index), -100) << index;
        EXPECT_EQ(GetBlockStartAddress(index), kMinus100) << index;
    }
}

// Addresses of 2^31 and above keep all their bits in the 64-bit result.
TEST_F(ParseTest, HighStartAddresses) {
    WriteFile("high.s19", SRecord(3, 0xFFFFFFFF, {0xAA}) + "\n" + SRecord(3, 0xFFFFFF9C, {1}) +
                              "\n" + SRecord(3, 0x80000000, {2}) + "\n");
    ASSERT_EQ(ParseFlashFile("high.s19"), 3);
    EXPECT_EQ(GetBlockStartAddress(0), 0xFFFFFFFFu);
    EXPECT_EQ(GetBlockStartAddress(1), 0xFFFFFF9Cu);
    EXPECT_EQ(GetBlockStartAddress(2), 0x80000000u);
    EXPECT_EQ(static_cast<std::int32_t>(GetBlockStartAddress(0)), -1);
    EXPECT_EQ(static_cast<std::int32_t>(GetBlockStartAddress(1)), -100);
}

// The faults (a folder named .s19, ../Temp a file, a block file that cannot
// be created, more than 1024 blocks) are rows of the table in
// fault_injection_test.cpp, which the Windows unit tests run too.

TEST_F(ParseTest, ExistingTempIsNoFailure) {
    std::filesystem::create_directory(TempDir());
    WriteFile("three.s19", ThreeBlocks());
    EXPECT_EQ(ParseFlashFile("three.s19"), 3);
    EXPECT_EQ(Block(2), Bytes(5));
}

TEST_F(ParseTest, Exactly1024BlocksIsFine) {
    std::string text;
    for (std::uint32_t i = 0; i < 1024; ++i) {
        text += SRecord(2, 0x100 * i, {1}) + "\n";
    }
    WriteFile("full.s19", text);
    EXPECT_EQ(ParseFlashFile("full.s19"), 1024);
}

// A state's capacities, set at run time, stop its parse as the table's size
// and the byte limit stop the entry points': -600 at the record that would
// open block `capacity` + 1 or carry all blocks' bytes past `byteCapacity`,
// the blocks before it kept. A capacity above the table's size is the
// table's size, one below 0 is 0. A file and the same text in memory parse
// alike.
struct CapacityCase {
    const char* name;
    std::int32_t blocksInFile;  // 0: ThreeBlocks() (16, 32 and 5 bytes)
    std::int32_t capacity;
    std::uint64_t byteCapacity;
    std::int32_t result;
    std::vector<std::uint32_t> counts;  // the byte counts of the blocks afterwards
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<CapacityCase> CapacityCases() {
    const std::uint64_t all = kMaxAllBytes;
    const std::vector<std::uint32_t> full(1024, 1);
    return {
        {"Defaults", 0, kMaxBlocks, all, 3, {16, 32, 5}},
        {"AsManyBlocksAsThere", 0, 3, all, 3, {16, 32, 5}},
        {"OneBlockFewer", 0, 2, all, -600, {16, 32}},
        {"NoBlock", 0, 0, all, -600, {}},
        {"BelowZeroIsZero", 0, -5, all, -600, {}},
        {"AboveTheTableIsTheTable", 1025, INT32_MAX, all, -600, full},
        {"ExactlyTheBytes", 0, kMaxBlocks, 53, 3, {16, 32, 5}},
        {"InsideABlock", 0, kMaxBlocks, 40, -600, {16, 16}},
        {"AtTheRecordOpeningABlock", 0, kMaxBlocks, 50, -600, {16, 32}},
        {"AboveTheLimitIsTheLimit", 0, kMaxBlocks, ~std::uint64_t{0}, 3, {16, 32, 5}},
    };
}

std::string CapacityText(const CapacityCase& c) {
    if (c.blocksInFile == 0) {
        return ThreeBlocks();
    }
    std::string text;
    for (std::int32_t i = 0; i < c.blocksInFile; ++i) {
        text += SRecord(2, 0x100 * static_cast<std::uint32_t>(i), {1}) + "\n";
    }
    return text;
}

class CapacityTest : public ScratchTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(CapacityTest, StopsTheParseOfAFileAndOfMemory) {
    const CapacityCase& c = GetParam();
    const std::string text = CapacityText(c);
    WriteFile("app.s19", text);
    ParseOptions options;
    options.writeBlockFiles = false;
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "from memory" : "from the file");
        const auto state = std::make_unique<ParseState>();
        state->capacity = c.capacity;
        state->byteCapacity = c.byteCapacity;
        ExtractOutcome why{};
        const std::int32_t result =
            fromMemory ? ParseMemoryInto(*state, text.data(), text.size(), options, &why)
                       : ParseInto(*state, "app.s19", options, &why);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(why.read, c.result < 0 ? ExtractOutcome::Read::kStoppedAtCapacity
                                         : ExtractOutcome::Read::kWhole);
        ASSERT_EQ(QueryBlockNum(*state), static_cast<std::int32_t>(c.counts.size()));
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            EXPECT_EQ(QueryBlockBytes(*state, static_cast<std::int32_t>(i)),
                      static_cast<std::int32_t>(c.counts[i]))
                << i;
        }
    }
    // Nothing was written: no Temp folder.
    EXPECT_FALSE(std::filesystem::exists(TempDir()));
}

INSTANTIATE_TEST_SUITE_P(Capacities, CapacityTest, ::testing::ValuesIn(CapacityCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
