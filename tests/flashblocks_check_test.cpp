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
    ASSERT_EQ(json["findings"].size(), 1u) << o.out;
    EXPECT_EQ(json["findings"][0]["line"], 3);
    EXPECT_EQ(json["findings"][0]["kind"], "checksum");
    const std::string message = json["findings"][0]["message"];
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
    EXPECT_EQ(json["findings"][0]["kind"], "stopped");
    EXPECT_EQ(json["findings"][0]["line"], 1025);

    const Outcome missing = RunTool("--check missing.s19");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
}

}  // namespace
