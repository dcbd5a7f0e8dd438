// flashblocks --check: one fixture file for each kind of finding in
// tests/check/, each with its expected exit status and finding lines in
// <name>.expected (scripts/test.d/25-windows-tool runs these tests against
// flashblocks.exe under Wine).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of `out` that report a finding in `file`.
std::vector<std::string> FindingLines(const std::string& out, const std::string& file) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(out)) {
        if (line.rfind(file + ":", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

struct Expected {
    int exitCode = -1;
    std::vector<std::string> findings;
};

// <name>.expected: "exit N", then the finding lines in order.
Expected ReadExpected(const std::string& name) {
    Expected e;
    std::vector<std::string> lines =
        Lines(Slurp((fs::path(CHECK_FIXTURES) / (name + ".expected")).string()));
    if (!lines.empty() && lines[0].rfind("exit ", 0) == 0) {
        e.exitCode = std::stoi(lines[0].substr(5));
        e.findings.assign(lines.begin() + 1, lines.end());
    }
    return e;
}

// The fixtures: every <name>.s19 in the folder, one for each kind of finding
// and some with none ("clean-line-ends").
std::vector<std::string> Fixtures() {
    std::vector<std::string> names;
    std::error_code ec;  // a missing folder gives none, which the test below reports
    for (fs::directory_iterator it(CHECK_FIXTURES, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".s19") {
            names.push_back(it->path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> kFixtures = Fixtures();

// An empty folder would leave the table below without a case.
TEST(CheckFixtures, FolderHoldsThem) {
    EXPECT_FALSE(kFixtures.empty()) << "no .s19 in " << CHECK_FIXTURES;
}

class CheckTest : public ScratchTest, public ::testing::WithParamInterface<std::string> {
protected:
    std::string Fixture() const {
        const std::string file = std::string(GetParam()) + ".s19";
        fs::copy_file(fs::path(CHECK_FIXTURES) / file, file);
        return file;
    }
};

TEST_P(CheckTest, FindingsAndExitStatus) {
    const std::string file = Fixture();
    const Expected expected = ReadExpected(GetParam());
    ASSERT_GE(expected.exitCode, 0) << "no " << GetParam() << ".expected";
    const Outcome o = RunTool("--check " + file);
    EXPECT_EQ(o.exitCode, expected.exitCode) << o.err;
    EXPECT_EQ(FindingLines(o.out, file), expected.findings) << o.out;
    // Every kind that the fixture is named for shows up.
    if (expected.exitCode == 3) {
        EXPECT_NE(o.out.find(": " + std::string(GetParam()) + ": "), std::string::npos) << o.out;
    }
}

// --check parses as the tool always does: the same table, the same block files.
TEST_P(CheckTest, SameTableAndBlockFilesAsWithout) {
    const std::string file = Fixture();
    const Outcome plain = RunTool(file);
    std::vector<std::vector<std::uint8_t>> blocks;
    for (int i = 0; BlockExists(i); ++i) {
        blocks.push_back(Block(i));
    }
    fs::remove_all(TempDir());
    const Outcome checked = RunTool("--check " + file);
    EXPECT_EQ(checked.err, plain.err);
    EXPECT_EQ(checked.out.substr(0, plain.out.size()), plain.out);
    EXPECT_EQ(plain.exitCode == 0 ? 3 : plain.exitCode,
              checked.exitCode == 0 ? 3 : checked.exitCode);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(Block(static_cast<int>(i)), blocks[i]) << "block " << i;
    }
    EXPECT_FALSE(BlockExists(static_cast<int>(blocks.size())));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckTest, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name) {
        c = c == '-' ? '_' : c;
    }
    return name;
});

class CheckToolTest : public ScratchTest {};

// A file written by objcopy from a binary on this machine has nothing to report.
TEST_F(CheckToolTest, ObjcopyOutputIsClean) {
    ASSERT_EQ(std::system("objcopy -I binary -O srec --srec-len=64 /bin/sh sh.s19"), 0);
    const Outcome o = RunTool("--check sh.s19");
    EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
    EXPECT_EQ(FindingLines(o.out, "sh.s19"), std::vector<std::string>{}) << o.out;
    EXPECT_NE(o.out.find("total: 1 block, "), std::string::npos) << o.out;
}

// With --json the findings come as an array of objects; an empty one when
// there is none.
TEST_F(CheckToolTest, JsonFindings) {
    fs::copy_file(fs::path(CHECK_FIXTURES) / "checksum.s19", "checksum.s19");
    const Outcome o = RunTool("--check --json checksum.s19");
    EXPECT_EQ(o.exitCode, 3) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["result"], 1);
    ASSERT_EQ(json["findings"].size(), 4u) << o.out;
    EXPECT_EQ(json["findings"][1]["line"], 3);
    EXPECT_EQ(json["findings"][1]["kind"], "checksum");
    const std::string message = json["findings"][1]["message"];
    EXPECT_NE(message.find("0x00"), std::string::npos) << message;
    EXPECT_NE(message.find("0x54"), std::string::npos) << message;

    fs::copy_file(fs::path(CHECK_FIXTURES) / "clean-line-ends.s19", "clean.s19");
    const Outcome clean = RunTool("--check --json clean.s19");
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(nlohmann::json::parse(clean.out)["findings"], nlohmann::json::array());
}

// Without --check nothing changes: no findings, exit 0 for a damaged file.
TEST_F(CheckToolTest, NothingWithoutCheck) {
    fs::copy_file(fs::path(CHECK_FIXTURES) / "checksum.s19", "checksum.s19");
    const Outcome o = RunTool("--json checksum.s19");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_FALSE(nlohmann::json::parse(o.out).contains("findings"));
    EXPECT_EQ(RunTool("checksum.s19").out.find("checksum.s19:"), std::string::npos);
}

// A parse that fails still says why on one stderr line, exit 1; the findings
// until then go to stdout.
TEST_F(CheckToolTest, FailedParseKeepsItsExitStatus) {
    fs::copy_file(fs::path(CHECK_FIXTURES) / "stopped.s19", "stopped.s19");
    const Outcome o = RunTool("--check --json stopped.s19");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
    EXPECT_NE(o.err.find("(result -600)"), std::string::npos) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["result"], -600);
    EXPECT_EQ(json["error"], o.err.substr(0, o.err.size() - 1));
    EXPECT_EQ(json["blocks"].size(), 1024u);
    EXPECT_EQ(json["findings"][0]["kind"], "stopped");
    EXPECT_EQ(json["findings"][0]["line"], 1025);

    const Outcome missing = RunTool("--check missing.s19");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
}

// Every failure gives one JSON object too: the file, the result, the error as
// stderr gives it and the blocks the parse left; the findings with --check.
TEST_F(CheckToolTest, JsonForEveryFailure) {
    fs::create_directory("folder.s19");
    WriteFile("app.txt", "");
    for (const char* file : {"missing.s19", "folder.s19", "app.txt"}) {
        for (const char* check : {"", "--check "}) {
            const Outcome o = RunTool(std::string("--json ") + check + file);
            EXPECT_EQ(o.exitCode, 1) << file;
            ASSERT_EQ(Lines(o.err).size(), 1u) << o.err;
            const auto json = nlohmann::json::parse(o.out);
            EXPECT_EQ(json["file"], file);
            EXPECT_LT(json["result"], 0);
            EXPECT_EQ(json["error"], o.err.substr(0, o.err.size() - 1));
            EXPECT_EQ(json["blocks"], nlohmann::json::array());
            EXPECT_EQ(json.contains("findings"), *check != '\0') << o.out;
        }
    }
}

// Findings go out as they are found: the peak memory does not grow with their
// number, for a file of hundreds of thousands of bad lines and for 1024
// blocks that all overlap each other (one finding a block, with a bounded list).
TEST_F(CheckToolTest, MemoryFlatInTheNumberOfFindings) {
    {
        std::ofstream out("bad.s19", std::ios::binary);
        for (int i = 0; i < 500000; ++i) {
            out << "hello, line " << i << "\n";
        }
    }
    {
        std::ofstream out("overlaps.s19", std::ios::binary);
        for (int i = 0; i < 1024; ++i) {
            out << "S1130000000102030405060708090A0B0C0D0E0F74\n";
        }
        out << "S9030000FC\n";
    }
    ASSERT_GT(fs::file_size("bad.s19"), std::uintmax_t{8} << 20);
    for (const char* arguments : {"--check bad.s19", "--check --json bad.s19",
                                  "--check overlaps.s19", "--check --json overlaps.s19"}) {
        const std::string command = std::string("/usr/bin/time -q -f %M -o ../rss.txt '") +
                                    FLASHBLOCKS_PATH + "' " + arguments + " >../out.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << arguments;
        const long kib = std::stol(Slurp("../rss.txt"));
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: no bound there.
        static_cast<void>(kib);
#else
        EXPECT_LT(kib, 64 * 1024) << arguments << ": peak " << kib << " KiB";
#endif
    }
    const std::string overlaps = Slurp("../out.txt");
    EXPECT_EQ(nlohmann::json::parse(overlaps)["findings"].size(), 1023u);
    const Outcome text = RunTool("--check overlaps.s19");
    EXPECT_NE(
        text.out.find("overlaps.s19:1024: warning: overlap: block 1023 overlaps 1023 earlier blocks: 0 "
                      "(0x00000000 to 0x0000000F), 1 (0x00000000 to 0x0000000F)"),
        std::string::npos);
    EXPECT_NE(text.out.find(", 7 (0x00000000 to 0x0000000F), and 1015 more; the bytes agree\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("overlaps.s19:2: warning: overlap: block 1 overlaps block 0: "
                            "0x00000000 to 0x0000000F given twice; the bytes agree\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("\n0 errors, 1023 warnings\n"), std::string::npos);
}

// A write that fails (a full disk, a closed stdout, a pipe whose reader has
// gone while SIGPIPE is ignored) is exit 1 with the reason on stderr, never 0
// or 3 with nothing written.
TEST_F(CheckToolTest, WriteErrorsAreReported) {
    fs::copy_file(fs::path(CHECK_FIXTURES) / "checksum.s19", "checksum.s19");
    const std::string tool = std::string("'") + FLASHBLOCKS_PATH + "' ";
    struct Case {
        std::string command;
        const char* reason;
    };
    const Case cases[] = {
        {tool + "--check checksum.s19 >/dev/full", "No space left on device"},
        {tool + "--check --json checksum.s19 >/dev/full", "No space left on device"},
        {tool + "checksum.s19 >&-", "Bad file descriptor"},
        {"(trap '' PIPE; sleep 0.5; " + tool +
             "--check checksum.s19; echo $? >../status.txt) | true",
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        fs::remove("../status.txt");
        const int status = std::system(("{ " + c.command + "; } 2>../stderr.txt").c_str());
        const int exitCode =
            fs::exists("../status.txt") ? std::stoi(Slurp("../status.txt")) : WEXITSTATUS(status);
        EXPECT_EQ(exitCode, 1) << c.command;
        const std::string err = Slurp("../stderr.txt");
        EXPECT_EQ(Lines(err).size(), 1u) << err;
        EXPECT_NE(err.find("cannot write to standard output: " + std::string(c.reason)),
                  std::string::npos)
            << c.command << ": " << err;
    }
}

}  // namespace
