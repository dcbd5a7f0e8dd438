// The flashblocks command at its edges: addresses at and above 2^31 and at the
// top of the 32-bit space in CR LF lines, the failures that come late in a
// parse (-500, -600), and arguments it refuses. Run against the Linux tool and,
// under Wine, flashblocks.exe (scripts/test.d/25-windows-tool).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "scratch.h"
#include "source_text.h"
#include "srec_text.h"

namespace {

namespace fs = std::filesystem;

struct WideBlock {
    std::uint32_t start;
    std::vector<std::uint8_t> bytes;
};

// Blocks at 0x100, at 2^31 and at the top of the 32-bit space.
const std::vector<WideBlock>& WideBlocks() {
    static const std::vector<WideBlock> blocks = {
        {0x100, Bytes(3000, 7)}, {0x80000000, Bytes(1, 0xA5)}, {0xFFFFE000, Bytes(4096, 200)}};
    return blocks;
}

// Those blocks as S3 records of 16 data bytes, in CR LF lines.
std::string WideFile() {
    return SRecordFile(WideBlocks(), FileLayout{3, 16, "\r\n", true});
}

class FlashblocksEdgeTest : public ScratchTest {};

std::string Address(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

TEST_F(FlashblocksEdgeTest, WideAddressesAsTable) {
    WriteFile("wide.s19", WideFile());
    const Outcome o = RunTool("wide.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              "block  start       last             bytes  file\n"
              "    0  0x00000100  0x00000CB7        3000  ../Temp/block0.bin\n"
              "    1  0x80000000* 0x80000000           1  ../Temp/block1.bin\n"
              "    2  0xFFFFE000* 0xFFFFEFFF        4096  ../Temp/block2.bin\n"
              "total: 3 blocks, 7097 bytes\n"
              "*: CAPL gets a start of 0x80000000 or more as a negative long, the start less "
              "4294967296: block 1's 0x80000000 as -2147483648 (keep it in a dword; --json gives "
              "each as startAsLong)\n"
              "header: \"HDR\"\n"
              "entry: 0x00000000 (S7)\n"
              "records: S0 1, S3 445, S7 1\n"
              "range: 0x00000100 to 0xFFFFEFFF\n"
              "gap: 0x00000CB8 to 0x7FFFFFFF, 2147480392 bytes\n"
              "gap: 0x80000001 to 0xFFFFDFFF, 2147475455 bytes\n");
    for (std::size_t i = 0; i < WideBlocks().size(); ++i) {
        EXPECT_EQ(Block(static_cast<int>(i)), WideBlocks()[i].bytes) << "block " << i;
    }
    EXPECT_FALSE(BlockExists(3));
}

TEST_F(FlashblocksEdgeTest, WideAddressesAsJson) {
    WriteFile("wide.s19", WideFile());
    const Outcome o = RunTool("--json wide.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["result"], 3);
    EXPECT_EQ(json["totalBytes"], 7097);
    ASSERT_EQ(json["blocks"].size(), 3u) << o.out;
    for (std::size_t i = 0; i < WideBlocks().size(); ++i) {
        EXPECT_EQ(json["blocks"][i]["start"], WideBlocks()[i].start) << o.out;
        EXPECT_EQ(json["blocks"][i]["bytes"], WideBlocks()[i].bytes.size()) << o.out;
        EXPECT_EQ(json["blocks"][i]["path"], "../Temp/block" + std::to_string(i) + ".bin");
    }
}

// The start each block's JSON gives as CAPL_GetBlockStartAddress's `long`,
// and the text's mark on the starts that arrive negative.
TEST_F(FlashblocksEdgeTest, StartsAsCaplGetsThem) {
    struct Case {
        std::uint32_t start;
        std::int64_t asLong;
    };
    // 0x80000000 before 0x7FFFFFFF, so that the two are two blocks.
    const Case cases[] = {{0x0, 0},
                          {0x80000000, -2147483647 - 1},
                          {0x7FFFFFFF, 2147483647},
                          {0x80000F38, -2147479752},
                          {0xFFFFFF9C, -100},
                          {0xFFFFFFFF, -1}};
    std::string file;
    for (const Case& c : cases) {
        file += SRecord(3, c.start, Bytes(1)) + "\n";
    }
    WriteFile("starts.s19", file);
    const auto json = nlohmann::json::parse(RunTool("--json --no-write starts.s19").out);
    const std::vector<std::string> text = TextLines(RunTool("--no-write starts.s19").out);
    ASSERT_EQ(json["blocks"].size(), std::size(cases));
    ASSERT_GT(text.size(), std::size(cases) + 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(Address(cases[i].start));
        EXPECT_EQ(json["blocks"][i]["start"], cases[i].start);
        EXPECT_EQ(json["blocks"][i]["startAsLong"], cases[i].asLong);
        const bool marked = text[i + 1].find(Address(cases[i].start) + "* ") != std::string::npos;
        EXPECT_EQ(marked, cases[i].asLong < 0) << text[i + 1];
    }
    EXPECT_EQ(text[std::size(cases) + 2],
              "*: CAPL gets a start of 0x80000000 or more as a negative long, the start less "
              "4294967296: block 1's 0x80000000 as -2147483648 (keep it in a dword; --json gives "
              "each as startAsLong)");
    // None negative, no note.
    WriteFile("low.s19", SRecord(3, 0x7FFFFFFF, Bytes(1)) + "\n");
    EXPECT_EQ(RunTool("--no-write low.s19").out.find('*'), std::string::npos);
}

// -C and a ".hex" file in JSON: the object as for any other parse.
TEST_F(FlashblocksEdgeTest, JsonAfterChangeDirectoryAndOfHex) {
    fs::create_directories("sub/inner");
    WriteFile("sub/inner/app.s19", SRecord(1, 0x10, Bytes(3)) + "\n");
    const Outcome moved = RunTool("--json -C sub/inner app.s19");
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    const auto json = nlohmann::json::parse(moved.out);
    EXPECT_EQ(json["file"], "app.s19");
    EXPECT_EQ(json["result"], 1);
    EXPECT_EQ(json["blocks"][0]["start"], 0x10);
    EXPECT_EQ(ReadBytes("sub/Temp/block0.bin"), Bytes(3));

    WriteFile("app.hex", "");
    const Outcome hex = RunTool("--json app.hex");
    EXPECT_EQ(hex.exitCode, 1) << hex.err;
    // No ".s19" parse before it: 0 blocks, and no byte count (the query's
    // -100 is a result code, not a number of bytes).
    const auto hexJson = nlohmann::json::parse(hex.out);
    EXPECT_EQ(hexJson["result"], 0) << hex.out;
    EXPECT_TRUE(hexJson["totalBytes"].is_null()) << hex.out;
    EXPECT_EQ(hexJson["blocks"], nlohmann::json::array()) << hex.out;
    EXPECT_EQ(hexJson["error"], hex.err.substr(0, hex.err.size() - 1));
}

// "../Temp" is a file: the whole file is read, no block file can be made.
TEST_F(FlashblocksEdgeTest, BlockFolderIsAFile) {
    WriteFile("wide.s19", WideFile());
    WriteFile("../Temp", "");
    const Outcome o = RunTool("wide.s19");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "exactly one line: " << o.err;
    EXPECT_NE(o.err.find("(result -500)"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("../Temp could not"), std::string::npos) << o.err;
}

// 1100 one-byte blocks: the parse stops at the record that would open block
// 1025, and the 1024 block files before it are written.
TEST_F(FlashblocksEdgeTest, TooManyBlocks) {
    std::string text;
    for (std::uint32_t address = 0; address < 2200; address += 2) {
        text += SRecord(1, address, {static_cast<std::uint8_t>(address)}) + "\n";
    }
    WriteFile("many.s19", text);
    const Outcome o = RunTool("many.s19");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "exactly one line: " << o.err;
    EXPECT_NE(o.err.find("(result -600)"), std::string::npos) << o.err;
    // The line names the limit that stopped the parse: blocks, not bytes.
    EXPECT_NE(o.err.find("more than 1024 blocks"), std::string::npos) << o.err;
    EXPECT_TRUE(BlockExists(1023));
    EXPECT_FALSE(BlockExists(1024));
    EXPECT_EQ(Block(1023), std::vector<std::uint8_t>{static_cast<std::uint8_t>(2 * 1023)});
}

struct RefusedCase {
    const char* name;
    const char* arguments;
    int exitCode;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashblocksRefusedTest : public ScratchTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

// Arguments the tool refuses: a message on stderr, nothing on stdout, no parse.
TEST_P(FlashblocksRefusedTest, SaysWhyAndParsesNothing) {
    const RefusedCase& c = GetParam();
    WriteFile("app.s19", SRecord(1, 0x10, Bytes(3)) + "\n");
    const Outcome o = RunTool(c.arguments);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(o.err.empty());
    if (c.exitCode == 1) {
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "exactly one line: " << o.err;
    }
    EXPECT_FALSE(fs::exists(TempDir()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, FlashblocksRefusedTest,
                         ::testing::Values(RefusedCase{"UnknownOption", "--bogus app.s19", 2},
                                           RefusedCase{"NoSuchFolder", "-C nothere app.s19", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A full path of 260 characters or more: the DLL's narrow calls fail their
// read test on Windows, so flashblocks.exe answers -100 too, saying why, while
// 259 characters still parse; on Linux both parse.
TEST_F(FlashblocksEdgeTest, PathOfMaxPathCharacters) {
    const bool windows = !ToolLauncher().empty();
    // Under Wine the full path is Z: and this folder's path with backslashes.
    const std::size_t folder = (windows ? 2 : 0) + fs::current_path().string().size() + 1;
    ASSERT_LT(folder + 20, std::size_t{259});
    for (const std::size_t length : {std::size_t{259}, std::size_t{260}, std::size_t{300}}) {
        // Folders of at most 50 characters, then a name of the rest.
        std::string relative;
        while (length - folder - relative.size() > 60) {
            relative += std::string(49, 'd') + "/";
        }
        const std::size_t rest = length - folder - relative.size();
        const std::string name = relative + std::string(rest - 4, 'f') + ".s19";
        fs::create_directories(fs::path(name).parent_path());
        WriteFile(name, SRecord(1, 0x100, Bytes(16, 1)) + "\n");
        ASSERT_EQ(folder + name.size(), length);
        const Outcome o = RunTool("--no-write " + name);
        if (!windows || length < 260) {
            EXPECT_EQ(o.exitCode, 0) << length << ": " << o.err;
        } else {
            EXPECT_EQ(o.exitCode, 1) << length << ": " << o.out;
            EXPECT_NE(o.err.find("path of 260 characters or more (result -100)"), std::string::npos)
                << o.err;
        }
    }
}
