// The flashblocks command as an engineer runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "run_tool.h"
#include "scratch.h"
#include "srec_text.h"

namespace {

class FlashblocksTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        WriteFile("app.s19", "S00600004844521B\n" + SRecord(1, 0x1000, Bytes(16)) + "\n" +
                                 SRecord(1, 0x1010, Bytes(16)) + "\n" +
                                 SRecord(3, 0x80000000, Bytes(5)) + "\nS9030000FC\n");
    }
};

TEST_F(FlashblocksTest, TextTable) {
    const Outcome o = RunTool("app.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("block  start       last             bytes  file\n"
                         "    0  0x00001000  0x0000101F          32  ../Temp/block0.bin\n"
                         "    1  0x80000000* 0x80000004           5  ../Temp/block1.bin\n"
                         "total: 2 blocks, 37 bytes\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(Block(1), Bytes(5));
}

// After the table: the S0 header as text, the entry address, the records of
// each type, the range the data cover, the gaps and the ranges given twice;
// --json carries the same. A block without data has no last address.
TEST_F(FlashblocksTest, Summary) {
    WriteFile("sum.s19", "S00A0000417070010A2D316B\n" + SRecord(1, 0x1000, Bytes(16)) + "\n" +
                             SRecord(1, 0x1008, Bytes(16)) + "\n" + SRecord(2, 0x2000, {}) + "\n" +
                             SRecord(1, 0x3000, Bytes(2)) + "\nS5030004F8\nS9031000EC\n");
    const Outcome o = RunTool("sum.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("    2  0x00002000  -                    0  ../Temp/block2.bin\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("total: 4 blocks, 34 bytes\n"
                         "header: \"App\\x01\\x0a-1\"\n"
                         "entry: 0x00001000 (S9)\n"
                         "records: S0 1, S1 3, S2 1, S5 1, S9 1\n"
                         "range: 0x00001000 to 0x00003001\n"
                         "gap: 0x00001018 to 0x00002FFF, 8168 bytes\n"
                         "given more than once: 0x00001008 to 0x0000100F, 8 bytes\n"),
              std::string::npos)
        << o.out;
    const auto json = nlohmann::json::parse(RunTool("--json sum.s19").out);
    EXPECT_EQ(json["header"], "App\\x01\\x0a-1");
    EXPECT_EQ(json["entry"], 0x1000);
    EXPECT_EQ(json["records"], nlohmann::json::parse(R"({"S0":1,"S1":3,"S2":1,"S5":1,"S9":1})"));
    EXPECT_EQ(json["gaps"], nlohmann::json::parse(R"([{"start":4120,"last":12287,"bytes":8168}])"));
    EXPECT_EQ(json["overlaps"], nlohmann::json::parse(R"([{"start":4104,"last":4111,"bytes":8}])"));
    EXPECT_EQ(json["blocks"][0]["last"], 0x100F);
    EXPECT_TRUE(json["blocks"][2]["last"].is_null());

    WriteFile("bare.s19", SRecord(1, 0x10, Bytes(1)) + "\n");
    const Outcome bare = RunTool("bare.s19");
    EXPECT_NE(bare.out.find("header: none\nentry: none\nrecords: S1 1\nrange: 0x00000010 to "
                            "0x00000010\n"),
              std::string::npos)
        << bare.out;
}

TEST_F(FlashblocksTest, Json) {
    const Outcome o = RunTool("--json app.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["file"], "app.s19");
    EXPECT_EQ(json["result"], 2);
    EXPECT_EQ(json["totalBytes"], 37);
    ASSERT_EQ(json["blocks"].size(), 2u);
    EXPECT_EQ(json["blocks"][0],
              nlohmann::json::parse(
                  R"({"index": 0, "start": 4096, "startAsLong": 4096, "last": 4127, "bytes": 32,
                "path": "../Temp/block0.bin"})"));
    EXPECT_EQ(json["blocks"][1]["start"], 0x80000000u);
}

// -C runs the parse as if started in DIR: ../Temp is next to DIR.
TEST_F(FlashblocksTest, ChangeDirectory) {
    std::filesystem::create_directories("sub/inner");
    WriteFile("sub/inner/app.s19", SRecord(1, 0x10, Bytes(3)) + "\n");
    const Outcome o = RunTool("-C sub/inner app.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadBytes("sub/Temp/block0.bin"), Bytes(3));
}

struct FailureCase {
    const char* name;
    const char* setup;  // a file or folder to make first, or ""
    bool folder;
    const char* path;
    const char* code;
};

// Test listings show the case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashblocksFailureTest : public FlashblocksTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlashblocksFailureTest, OneLineOnStderr) {
    const FailureCase& c = GetParam();
    if (c.folder) {
        std::filesystem::create_directory(c.setup);
    } else if (*c.setup != '\0') {
        WriteFile(c.setup, "");
    }
    const Outcome o = RunTool(std::string("'") + c.path + "'");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "exactly one line: " << o.err;
    EXPECT_NE(o.err.find(c.path), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.code), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FlashblocksFailureTest,
    ::testing::Values(FailureCase{"Missing", "", false, "missing.s19", "(result -100)"},
                      FailureCase{"NoDot", "image", false, "image", "(result -200)"},
                      FailureCase{"Refused", "app.txt", false, "app.txt", "(result -300)"},
                      FailureCase{"Directory", "x.s19", true, "x.s19", "(result -400)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A path that is not UTF-8 still gives one valid JSON object: each byte that
// is not part of valid UTF-8 as \xHH, valid UTF-8 as it is.
TEST_F(FlashblocksTest, JsonOfNonUtf8Path) {
    if (!ToolLauncher().empty()) {
        GTEST_SKIP() << "names in the ANSI code page are tried by scripts/test.d/25-windows-tool";
    }
    const std::string name = "\xb9\xcc-\xe5\x9b\xba.s19";  // GBK, then UTF-8
    WriteFile(name, SRecord(1, 0x10, Bytes(3)) + "\n");
    const Outcome o = RunTool("--json '" + name + "'");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["result"], 1);
    EXPECT_EQ(json["file"].get<std::string>(), "\\xb9\\xcc-\xe5\x9b\xba.s19");
}

// An error names the path as the tool resolved it (a relative FILE from the
// folder -C gave) and the operating system's reason.
TEST_F(FlashblocksTest, ErrorsNameTheResolvedPathAndTheReason) {
    std::filesystem::create_directories("sub/x.s19");
    const std::string work = std::filesystem::current_path().string();
    const Outcome missing = RunTool("-C sub missing.s19");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "flashblocks: " + work +
                               "/sub/missing.s19: nothing readable exists at this path: No such "
                               "file or directory (result -100)\n");
    const Outcome folder = RunTool("-C sub x.s19");
    EXPECT_NE(folder.err.find(work + "/sub/x.s19: the file cannot be opened or read"),
              std::string::npos)
        << folder.err;
    EXPECT_NE(folder.err.find(": Is a directory (result -400)\n"), std::string::npos) << folder.err;
    // -500: which block file failed, and why.
    WriteFile(TempDir().string(), "");
    const Outcome temp = RunTool("app.s19");
    EXPECT_NE(temp.err.find(": ../Temp is a file, not a folder (no block file and no lock file "
                            "can be made there) (result -500)\n"),
              std::string::npos)
        << temp.err;
    std::filesystem::remove(TempDir());
    std::filesystem::create_directories(TempDir() / "block1.bin");
    for (const char* check : {"", "--check "}) {
        const Outcome block = RunTool(std::string(check) + "app.s19");
        EXPECT_NE(block.err.find(": block 1, ../Temp/block1.bin: not a regular file (result -500)"),
                  std::string::npos)
            << block.err;
    }
    // An absolute path as the platform spells it: under Wine the drive Z: and
    // backslashes (a leading "/" would read as an option of Windows style).
    std::string absolutePath = work + "/nothere/app.s19";
    if (!ToolLauncher().empty()) {
        std::replace(absolutePath.begin(), absolutePath.end(), '/', '\\');
        absolutePath = "Z:" + absolutePath;
    }
    const Outcome absolute = RunTool("'" + absolutePath + "'");
    EXPECT_NE(absolute.err.find("flashblocks: " + work + "/nothere/app.s19: "), std::string::npos)
        << absolute.err;
}

// --no-write parses as without it, but no Temp folder and no block file come
// to be: the file column reads -, the JSON path null; --check finds the same.
TEST_F(FlashblocksTest, NoWrite) {
    WriteFile("bad.s19", SRecord(1, 0x10, Bytes(3)) + "\nS1030000FF\nS1030000FF\n");
    for (const char* file : {"app.s19", "bad.s19"}) {
        for (const char* options : {"", "--check ", "--json ", "--json --check "}) {
            std::filesystem::remove_all(TempDir());
            const Outcome written = RunTool(std::string(options) + file);
            std::filesystem::remove_all(TempDir());
            const Outcome o = RunTool(std::string("--no-write ") + options + file);
            EXPECT_EQ(o.exitCode, written.exitCode) << options << file;
            EXPECT_EQ(o.err, written.err);
            EXPECT_FALSE(std::filesystem::exists(TempDir())) << options << file;
            std::string expected = written.out;
            for (const char* path :
                 {"../Temp/block0.bin", "../Temp/block1.bin", "../Temp/block2.bin"}) {
                const bool json = *options == '-' && options[2] == 'j';
                const std::string from = json ? "\"" + std::string(path) + "\"" : path;
                for (std::size_t at; (at = expected.find(from)) != std::string::npos;) {
                    expected.replace(at, from.size(), json ? "null" : "-");
                }
            }
            EXPECT_EQ(o.out, expected) << options << file;
        }
    }
}

// --hash adds a column per algorithm and a field per JSON block, from the
// bytes each block file holds: the check values of "123456789".
TEST_F(FlashblocksTest, Hashes) {
    const std::string digits = "123456789";
    WriteFile("h.s19", SRecord(1, 0x10, std::vector<std::uint8_t>(digits.begin(), digits.end())) +
                           "\n" + SRecord(1, 0x100, {}) + "\nS9030000FC\n");
    const char* const crc = "cbf43926";
    const char* const sha = "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225";
    const Outcome o = RunTool("--hash crc32 --hash sha256 h.s19");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("block  start       last             bytes  crc32     sha256" +
                         std::string(58, ' ') + "  file\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(
        o.out.find("           9  " + std::string(crc) + "  " + sha + "  ../Temp/block0.bin\n"),
        std::string::npos)
        << o.out;
    // The empty block's file holds no byte.
    EXPECT_NE(o.out.find("           0  00000000  "
                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  "
                         "../Temp/block1.bin\n"),
              std::string::npos)
        << o.out;
    const auto json = nlohmann::json::parse(RunTool("--json --hash sha256 h.s19").out);
    EXPECT_EQ(json["blocks"][0]["sha256"], sha);
    EXPECT_FALSE(json["blocks"][0].contains("crc32"));
    // The hashes are of the bytes as the parse decoded them: the same without
    // block files.
    const auto none = nlohmann::json::parse(RunTool("--json --no-write --hash crc32 h.s19").out);
    EXPECT_EQ(none["blocks"][0]["crc32"], crc);
    EXPECT_TRUE(none["blocks"][0]["path"].is_null());
    EXPECT_EQ(RunTool("--hash md5 h.s19").exitCode, 2);
}

TEST_F(FlashblocksTest, NoArgumentIsUsage) {
    const Outcome o = RunTool("");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_EQ(o.err.rfind("usage: flashblocks", 0), 0u) << o.err;
}

// The version CMake's project() gives, alone on stdout; no FILE needed.
TEST_F(FlashblocksTest, Version) {
    const Outcome o = RunTool("--version");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "flashblocks " TAVREL_VERSION "\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(std::filesystem::exists(TempDir()));
}

// The help names -C's value DIR and says where a relative FILE is taken from.
TEST_F(FlashblocksTest, Help) {
    const Outcome o = RunTool("--help");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out.rfind("Parses an S-record file", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("Usage: flashblocks [OPTIONS] FILE\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n  -C DIR "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("a relative FILE is taken from DIR"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n  --version "), std::string::npos) << o.out;
    EXPECT_FALSE(std::filesystem::exists(TempDir()));
}

// A rooted path is a path, also where options may be written /x (Windows);
// /? and -h print the help there as everywhere.
TEST_F(FlashblocksTest, RootedPathAndHelpSpellings) {
    const std::string rooted = std::filesystem::current_path().string() + "/app.s19";
    const Outcome o = RunTool("'" + rooted + "'");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("total: 2 blocks, 37 bytes\n"), std::string::npos) << o.out;
    for (const char* help : {"'/?'", "-h"}) {
        const Outcome h = RunTool(help);
        EXPECT_EQ(h.exitCode, 0) << help << ": " << h.err;
        EXPECT_EQ(h.out.rfind("Parses an S-record file", 0), 0u) << help << ": " << h.out;
    }
}

// The tool carries the library: a copy of it alone in a folder still parses.
TEST_F(FlashblocksTest, RunsAsOneFile) {
    std::filesystem::create_directory(Root() / "bin");
    const std::filesystem::path copy =
        Root() / "bin" / std::filesystem::path(ToolProgram()).filename();
    std::filesystem::copy_file(ToolProgram(), copy);
    const Outcome o = RunTool("app.s19", copy.string());
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("total: 2 blocks, 37 bytes\n"), std::string::npos) << o.out;
}

// A .hex file is accepted by the library but not read: a failure for the
// tool, with what the CAPL queries then answer and how to convert it.
TEST_F(FlashblocksTest, HexFileIsNoSuccess) {
    WriteFile("app.hex", "");
    const Outcome o = RunTool("app.hex");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_NE(o.err.find("accepts .hex files without reading them"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("answer -100"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("objcopy -I ihex -O srec in.hex out.s19"), std::string::npos) << o.err;
}

}  // namespace
