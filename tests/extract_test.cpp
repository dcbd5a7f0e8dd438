#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "blocks_expect.h"
#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "flashfile/state.h"
#include "line_contract.h"
#include "platform/platform.h"
#include "scratch.h"
#include "srec_text.h"
#include "srecord/extract_buffers.h"
#include "srecord/hex_pairs_fast.h"
#include "srecord/srecord.h"

namespace {

struct GroupingCase {
    const char* name;
    std::string text;
    std::vector<ExpectedBlock> blocks;
};

// Test listings show the case by its name.
void PrintTo(const GroupingCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string text;
    for (const auto& line : lines) {
        text += line + end;
    }
    return text;
}

const std::vector<std::uint8_t> kA = Bytes(16, 0x00);
const std::vector<std::uint8_t> kB = Bytes(16, 0x40);
const std::vector<std::uint8_t> kC = Bytes(16, 0x80);

std::vector<GroupingCase> GroupingCases() {
    const std::string header = "S00F000068656C6C6F202020202000003C";
    const std::string longLine1023 = SRecord(1, 0x2000, Bytes(4)) + std::string(1023 - 18, ' ');
    return {
        {"Empty", "", {}},
        {"OnlyRefusedLines", Lines({header, "", "S5030001FB", "S9030000FC", "hello"}), {}},
        {"ContiguousRecordsJoin",
         Lines({SRecord(1, 0x1000, kA), SRecord(1, 0x1010, kB)}),
         {{0x1000, Concat(kA, kB)}}},
        {"GapOpensBlock",
         Lines({SRecord(1, 0x1000, kA), SRecord(1, 0x1020, kB)}),
         {{0x1000, kA}, {0x1020, kB}}},
        {"BackStepNotMerged",
         Lines({SRecord(1, 0x1000, kA), SRecord(1, 0x0FF0, kB), SRecord(1, 0x1000, kC)}),
         {{0x1000, kA}, {0x0FF0, Concat(kB, kC)}}},
        {"SameRecordTwice",
         Lines({SRecord(1, 0x1000, kA), SRecord(1, 0x1000, kA)}),
         {{0x1000, kA}, {0x1000, kA}}},
        {"RefusedLinesDoNotSplit",
         Lines({SRecord(1, 0x1000, kA), "", header, "garbage", SRecord(1, 0x1010, kB)}),
         {{0x1000, Concat(kA, kB)}}},
        {"EmptyRecordJoinsThenNextOpens",
         Lines({SRecord(1, 0x1000, kA), SRecord(1, 0x1010, {}), SRecord(1, 0x1010, kB)}),
         {{0x1000, kA}, {0x1010, kB}}},
        {"EmptyRecordFirstAndAfterEmpty",
         Lines({SRecord(1, 0x1000, {}), SRecord(1, 0x1000, {}), SRecord(1, 0x1000, kA)}),
         {{0x1000, {}}, {0x1000, {}}, {0x1000, kA}}},
        {"Type1ThenType2Continue",
         Lines({SRecord(1, 0xFFF0, kA), SRecord(2, 0x010000, kB)}),
         {{0xFFF0, Concat(kA, kB)}}},
        {"TopOfAddressSpaceDoesNotWrap",
         Lines({SRecord(3, 0xFFFFFFF0, kA), SRecord(3, 0x00000000, kB)}),
         {{0xFFFFFFF0, kA}, {0, kB}}},
        {"LastLineWithoutLf",
         SRecord(1, 0x1000, kA) + "\n" + SRecord(1, 0x1010, kB),
         {{0x1000, Concat(kA, kB)}}},
        {"CrLfLikeLf",
         Lines({SRecord(3, 0x08000000, kA), SRecord(3, 0x08000010, kB)}, "\r\n"),
         {{0x08000000, Concat(kA, kB)}}},
        {"LowerCaseAndNonDigitData",
         Lines({"S1071234a1B2zz04A8"}),
         {{0x1234, {0xA1, 0xB2, 0xFF, 0x04}}}},
        {"WrongChecksumUsed", Lines({"S107123401020304FF"}), {{0x1234, {1, 2, 3, 4}}}},
        {"LineOf1023Characters", Lines({longLine1023}), {{0x2000, Bytes(4)}}},
        {"LineOf1023CharactersAndCr", Lines({longLine1023}, "\r\n"), {{0x2000, Bytes(4)}}},
        {"LineOf1024CharactersRefused",
         Lines({longLine1023 + " ", SRecord(1, 0x3000, kA)}),
         {{0x3000, kA}}},
        {"OverLongLineAtEndRefused",
         SRecord(1, 0x3000, kA) + "\n" + SRecord(1, 0x3010, kB) + std::string(2000, '0'),
         {{0x3000, kA}}},
        {"ShortRecordReadsFf",
         Lines({SRecord(1, 0x1000, kA), "S1071010AB"}),
         {{0x1000, Concat(kA, {0xAB, 0xFF, 0xFF, 0xFF})}}},
        {"NulEndsTheLine",
         Lines({std::string("S1071000AB") + '\0' + "CDEF01"}),
         {{0x1000, {0xAB, 0xFF, 0xFF, 0xFF}}}},
        {"CrOnlyLineEnds",
         SRecord(1, 0x1000, kA) + "\r" + SRecord(1, 0x1010, kB) + "\r" + SRecord(1, 0x2000, kC),
         {{0x1000, Concat(kA, kB)}, {0x2000, kC}}},
        {"MixedLineEnds",
         SRecord(1, 0x1000, kA) + "\r\n" + SRecord(1, 0x1010, kB) + "\r" + SRecord(1, 0x1020, kC) +
             "\n",
         {{0x1000, Concat(Concat(kA, kB), kC)}}},
        // A CR CR LF ends a line and an empty one.
        {"CrCrLf",
         Lines({SRecord(1, 0x1000, kA), SRecord(1, 0x1010, kB)}, "\r\r\n"),
         {{0x1000, Concat(kA, kB)}}},
        {"CrEndsLineInsideRecord", "S1071010AB\rCDEF01\n", {{0x1010, {0xAB, 0xFF, 0xFF, 0xFF}}}},
        {"LineOf1023CharactersAndLoneCr",
         Lines({longLine1023, longLine1023}, "\r"),
         {{0x2000, Bytes(4)}, {0x2000, Bytes(4)}}},
        {"LineOf1024CharactersAndLoneCrRefused",
         Lines({longLine1023 + " ", SRecord(1, 0x3000, kA)}, "\r"),
         {{0x3000, kA}}},
        {"ByteOrderMarkSkipped",
         "\xEF\xBB\xBF" + Lines({SRecord(1, 0x1000, kA), SRecord(1, 0x1010, kB)}),
         {{0x1000, Concat(kA, kB)}}},
        {"ByteOrderMarkBeforeHeader",
         "\xEF\xBB\xBF" + Lines({header, SRecord(1, 0x1000, kA)}, "\r\n"),
         {{0x1000, kA}}},
        // Only at the very start: elsewhere its bytes make a line like any other.
        {"ByteOrderMarkOnSecondLine",
         Lines({SRecord(1, 0x1000, kA), "\xEF\xBB\xBF" + SRecord(1, 0x1010, kB)}),
         {{0x1000, kA}}},
    };
}

class GroupingTest : public ScratchTest, public ::testing::WithParamInterface<GroupingCase> {};

TEST_P(GroupingTest, BlocksAndFiles) {
    const GroupingCase& c = GetParam();
    WriteFile("app.s19", c.text);
    const auto count = static_cast<std::int32_t>(c.blocks.size());
    ASSERT_EQ(ParseFlashFile("app.s19"), count);
    ExpectBlocks(c.blocks);
    EXPECT_FALSE(BlockExists(count)) << "no block file beyond the last block";
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupingTest, ::testing::ValuesIn(GroupingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class ExtractTest : public ScratchTest {};

// A second, smaller parse rewrites the first block files only; later entries
// and files stay as the earlier parse left them.
TEST_F(ExtractTest, SmallerParseKeepsLaterFilesAndEntries) {
    std::vector<std::string> five;
    for (std::uint32_t i = 0; i < 5; ++i) {
        five.push_back(SRecord(1, 0x1000 * (i + 1), Bytes(8, static_cast<std::uint8_t>(i))));
    }
    WriteFile("five.s19", Lines(five));
    ASSERT_EQ(ParseFlashFile("five.s19"), 5);
    WriteFile("two.s19", Lines({SRecord(1, 0x9000, kA), SRecord(1, 0xA000, kB)}));
    ASSERT_EQ(ParseFlashFile("two.s19"), 2);
    EXPECT_EQ(Block(0), kA);
    EXPECT_EQ(Block(1), kB);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(Block(i), Bytes(8, static_cast<std::uint8_t>(i)));
        EXPECT_EQ(processState.blockTable[i].startAddress, 0x1000u * static_cast<unsigned>(i + 1));
    }
    EXPECT_EQ(GetAllByteNumber(), 32);
}

// Lines that cross the boundaries of the reader's chunks come out whole.
TEST_F(ExtractTest, LargeFileAcrossChunks) {
    std::string text;
    std::vector<std::uint8_t> expected;
    std::uint32_t address = 0x08000000;
    for (int i = 0; i < 60000; ++i) {
        const auto data = Bytes(32, static_cast<std::uint8_t>(i * 7));
        text += SRecord(3, address, data) + (i % 3 == 0 ? "\r\n" : "\n");
        expected.insert(expected.end(), data.begin(), data.end());
        address += 32;
    }
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    WriteFile("big.s19", text);
    ASSERT_EQ(ParseFlashFile("big.s19"), 1);
    EXPECT_EQ(GetBlockByteNumber(0), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Block(0), expected);
}

// An over-long line that crosses a chunk boundary is skipped up to its line end.
TEST_F(ExtractTest, OverLongLineAcrossChunks) {
    for (const char* end : {"\n", "\r", "\r\n"}) {
        std::string text = SRecord(1, 0x1000, kA) + end;
        text += std::string((std::size_t{1} << 20) + 5000, 'S') + end;
        text += SRecord(1, 0x1010, kB) + end;
        WriteFile("long.s19", text);
        ASSERT_EQ(ParseFlashFile("long.s19"), 1) << "line end " << static_cast<int>(end[0]);
        EXPECT_EQ(Block(0), Concat(kA, kB));
    }
}

// A CR-LF or a lone CR at every position around the reader's chunk boundary:
// the CR as the chunk's last byte, the LF as the next chunk's first.
TEST_F(ExtractTest, LineEndsAtTheChunkBoundary) {
    constexpr std::size_t kChunk = kReadChunkSize;
    const std::string record = SRecord(1, 0x1000, kA);
    const std::string next = SRecord(1, 0x1010, kB);
    for (const char* end : {"\r\n", "\r"}) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            // Refused filler lines up to the record, whose line end then lies at
            // kChunk - 2 + shift.
            const std::size_t filler = kChunk - 2 + shift - record.size();
            std::string text;
            while (text.size() + 1000 < filler) {
                text += std::string(999, 'x') + "\n";
            }
            text += std::string(filler - text.size() - 1, 'x') + "\n";
            text += record + end + next + end;
            ASSERT_EQ(text.find(record), filler);
            WriteFile("edge.s19", text);
            ASSERT_EQ(ParseFlashFile("edge.s19"), 1) << "shift " << shift;
            EXPECT_EQ(Block(0), Concat(kA, kB)) << "shift " << shift;
        }
    }
}

// The observer sees every line exactly once, numbered in order, the last one
// also without a line end, over the reader's chunk boundaries: long files, an
// over-long line inside the file and as its last line, every line end at the
// boundary, and the file's first and last bytes. The observed parse gives the
// same blocks as the plain one.
struct ContractCase {
    const char* name;
    std::string text;
};

void PrintTo(const ContractCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ContractCase> ContractCases() {
    constexpr std::size_t kChunk = kReadChunkSize;
    std::vector<ContractCase> cases;
    std::string big;
    for (std::uint32_t i = 0; i < 60000; ++i) {
        big += SRecord(3, 0x08000000 + 32 * i, Bytes(32, static_cast<std::uint8_t>(i * 7))) +
               (i % 3 == 0 ? "\r\n" : "\n");
    }
    cases.push_back({"LargeFile", big});
    cases.push_back({"LargeFileNoFinalLineEnd", big.substr(0, big.size() - 1)});
    const std::pair<const char*, const char*> ends[] = {
        {"Lf", "\n"}, {"Cr", "\r"}, {"CrLf", "\r\n"}};
    for (const auto& [endName, end] : ends) {
        const std::string longLine((kChunk) + 5000, 'S');
        cases.push_back(
            {"", SRecord(1, 0x1000, kA) + end + longLine + end + SRecord(1, 0x1010, kB) + end});
        cases.back().name = endName;
        // The over-long line last, with and without a line end after it.
        cases.push_back({"", SRecord(1, 0x1000, kA) + end + std::string(2100000, 'S') + end});
        cases.push_back({"", SRecord(1, 0x1000, kA) + end + std::string(2100000, 'S')});
    }
    for (const char* end : {"\r\n", "\r"}) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            const std::string record = SRecord(1, 0x1000, kA);
            const std::size_t filler = kChunk - 2 + shift - record.size();
            std::string text;
            while (text.size() + 1000 < filler) {
                text += std::string(999, 'x') + "\n";
            }
            text += std::string(filler - text.size() - 1, 'x') + "\n";
            cases.push_back({"", text + record + end + SRecord(1, 0x1010, kB) + end});
            // The last line ends at the chunk's end, with and without its line end.
            cases.push_back({"", text + record + end});
            cases.push_back({"", text.substr(0, text.size() - 1) + std::string(shift, 'S')});
        }
    }
    cases.push_back({"Empty", ""});
    cases.push_back({"OnlyLineEnds", "\n\r\n\r\r\n\n"});
    cases.push_back({"ByteOrderMark", "\xEF\xBB\xBF" + SRecord(1, 0x10, kA) + "\n\xEF\xBB\xBF\n"});
    cases.push_back({"Nul", SRecord(1, 0x10, kA) + std::string("\0S1\n", 4) + "S1"});
    return cases;
}

class LineContractTest : public ExtractTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(LineContractTest, EveryLineOnceInOrder) {
    const std::string& text = GetParam().text;
    WriteFile("lines.s19", text);
    const std::int32_t plain = ParseFlashFile("lines.s19");
    const std::int32_t plainBytes = GetAllByteNumber();
    LineContract contract = MakeLineContract(text);
    const LineObserver observer = ObserveUnderContract(contract);
    EXPECT_EQ(ParseFlashFileObserved("lines.s19", &observer), plain);
    EXPECT_EQ(GetAllByteNumber(), plainBytes);
    EXPECT_EQ(LineContractBroken(contract), "");
    EXPECT_EQ(contract.seen, contract.lines.size());
}

INSTANTIATE_TEST_SUITE_P(ChunkBoundaries, LineContractTest, ::testing::ValuesIn(ContractCases()),
                         [](const auto& info) {
                             return (*info.param.name != '\0' ? std::string(info.param.name)
                                                              : std::string("Case")) +
                                    std::to_string(info.index);
                         });

std::vector<std::uint8_t> OneBlockBytes(std::size_t size);

// One block of `size` bytes in S3 records of 32 bytes; a record without data
// for a size of 0.
std::string OneBlock(std::size_t size) {
    return SRecordFile(std::vector<ExpectedBlock>{{0x08000000, OneBlockBytes(size)}},
                       FileLayout{3, 32, "\n", false});
}

std::vector<std::uint8_t> OneBlockBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at < size; at += 32) {
        const auto part = Bytes(size - at < 32 ? size - at : 32, static_cast<std::uint8_t>(at));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

struct RewriteCase {
    const char* name;
    std::size_t oldSize;
    std::size_t newSize;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

class RewriteTest : public ScratchTest, public ::testing::WithParamInterface<RewriteCase> {};

// A block file that an earlier parse left holds exactly the new block
// afterwards, whether it was longer, shorter or as long.
TEST_P(RewriteTest, OldBlockFileHoldsExactlyTheNewBlock) {
    const RewriteCase& c = GetParam();
    std::filesystem::create_directory(TempDir());
    WriteFile((TempDir() / "block0.bin").string(), std::string(c.oldSize, '\xEE'));
    WriteFile("app.s19", OneBlock(c.newSize));
    ASSERT_EQ(ParseFlashFile("app.s19"), 1);
    EXPECT_EQ(GetBlockByteNumber(0), static_cast<std::int32_t>(c.newSize));
    EXPECT_EQ(Block(0), OneBlockBytes(c.newSize));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RewriteTest,
                         ::testing::Values(RewriteCase{"LongerOld", 100000, 16},
                                           RewriteCase{"ShorterOld", 5, 70000},
                                           RewriteCase{"SameSize", 16, 16},
                                           RewriteCase{"EmptyOld", 0, 16},
                                           RewriteCase{"EmptyNew", 100000, 0},
                                           RewriteCase{"LongerOldAcrossBuffers", 3000000, 1100000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each conversion path the processor has, forced in turn, gives the same
// blocks and block files as the table path: records of every type and of
// sizes around each step of the vector paths, lower-case digits, a non-digit
// in the data (which sends its record to the plain rules), every line end,
// and records across the reader's chunk boundaries.
TEST_F(ExtractTest, EveryConversionPathGivesTheSameBlocks) {
    std::string text;
    std::uint32_t address = 0x10000;
    int line = 0;
    while (text.size() < 3 * kReadChunkSize) {
        for (const std::size_t size : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 250}) {
            const int type = 1 + (line / 400) % 3;
            std::string record = SRecord(type, address & (type == 1 ? 0xFFFF : 0xFFFFFF),
                                         Bytes(size, static_cast<std::uint8_t>(line)));
            if (line % 11 == 3) {
                for (char& c : record) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                record[0] = 'S';
            }
            if (line % 13 == 5 && size > 0) {
                record[record.size() - 4] = 'G';  // in the last data pair
            }
            const char* const ends[] = {"\n", "\r\n", "\r"};
            text += record + ends[line % 3];
            address += line % 50 == 0 ? 0x100 : static_cast<std::uint32_t>(size);
            ++line;
        }
    }
    WriteFile("paths.s19", text);

    struct Result {
        std::int32_t blocks = 0;
        std::vector<std::uint64_t> starts;
        std::vector<std::vector<std::uint8_t>> files;
    };
    const hexpairs::Path chosen = hexpairs::ChosenPath();
    std::vector<Result> results;
    for (const hexpairs::Path path :
         {hexpairs::Path::kTable, hexpairs::Path::kSse2, hexpairs::Path::kAvx2}) {
        if (!hexpairs::ForcePath(path)) {
            continue;  // not built, or not on this processor
        }
        ASSERT_EQ(hexpairs::ChosenPath(), path);
        Result result;
        result.blocks = ParseFlashFile("paths.s19");
        for (std::int32_t i = 0; i < result.blocks; ++i) {
            result.starts.push_back(GetBlockStartAddress(i));
            result.files.push_back(Block(i));
            ASSERT_EQ(result.files.back().size(), static_cast<std::size_t>(GetBlockByteNumber(i)));
        }
        results.push_back(result);
    }
    ASSERT_TRUE(hexpairs::ForcePath(chosen));
    ASSERT_FALSE(results.empty());
    EXPECT_GT(results.front().blocks, 20);
    for (std::size_t k = 1; k < results.size(); ++k) {
        EXPECT_EQ(results[k].blocks, results.front().blocks) << "path " << k;
        EXPECT_EQ(results[k].starts, results.front().starts) << "path " << k;
        EXPECT_TRUE(results[k].files == results.front().files) << "path " << k;
    }
}

// The block file names are written out digit by digit: every width, and the
// ends of the index's range, as printf writes them.
TEST(BlockFileName, AsPrintfWritesIt) {
    for (const std::int32_t index : {0, 1, 9, 10, 99, 100, 1023, 1024, 65535, 999999999, 1000000000,
                                     INT32_MAX, -1, -10, INT32_MIN + 1, INT32_MIN}) {
        char name[kBlockFileNameSize];
        FormatBlockFileName(index, name);
        char expected[kBlockFileNameSize];
        std::snprintf(expected, sizeof expected, "..%cTemp%cblock%ld.bin", platform::kPathSeparator,
                      platform::kPathSeparator, static_cast<long>(index));
        EXPECT_STREQ(name, expected) << index;
    }
}

}  // namespace
