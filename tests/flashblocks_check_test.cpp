// flashblocks --check: one fixture file for each kind of finding in
// tests/check/, each with its expected exit status and finding lines in
// <name>.expected (scripts/test.d/25-windows-tool runs these tests against
// flashblocks.exe under Wine).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// The lines of `out` that report a finding in `file`.
std::vector<std::string> FindingLines(const std::string& out, const std::string& file) {
    std::vector<std::string> found;
    for (const std::string& line : TextLines(out)) {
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
        TextLines(Slurp((fs::path(CHECK_FIXTURES) / (name + ".expected")).string()));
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
    // Findings turn a success into 3; any other status stays as it was.
    const Expected expected = ReadExpected(GetParam());
    EXPECT_EQ(checked.exitCode, expected.exitCode);
    EXPECT_EQ(plain.exitCode, expected.exitCode == 3 ? 0 : expected.exitCode);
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

// A linker places sections at 8-byte alignment and objcopy writes each from
// its start: a section of whole 16-byte records that ends 16 bytes before
// the next (.got before .got.plt in /usr/bin/ls) is no missing record. In a
// run of records at multiples of their length the same gap is named.
TEST_F(CheckToolTest, HoleOnlyInARunOnItsOwnAlignment) {
    struct Case {
        std::uint32_t first;  // the run's first address
        bool named;
    };
    for (const Case c : {Case{0x23F88, false}, Case{0x23F90, true}}) {
        std::string text;
        for (std::uint32_t k = 0; k < 8; ++k) {
            if (k != 5) {  // one record's length left out after the fifth
                text +=
                    SRecord(2, c.first + 16 * k, Bytes(16, static_cast<std::uint8_t>(k))) + "\n";
            }
        }
        WriteFile("run.s19", text + "S804000000FB\n");
        const Outcome o = RunTool("--check --no-write run.s19");
        EXPECT_EQ(o.out.find(": warning: hole:") != std::string::npos, c.named)
            << std::hex << c.first << "\n"
            << o.out;
    }
    // A real binary, as objcopy writes it, is clean.
    ASSERT_EQ(std::system("objcopy -O srec /bin/ls ls.s19"), 0);
    const Outcome ls = RunTool("--check --no-write ls.s19");
    EXPECT_EQ(FindingLines(ls.out, "ls.s19"), std::vector<std::string>{}) << ls.out;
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
    EXPECT_EQ(TextLines(o.err).size(), 1u) << o.err;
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
            ASSERT_EQ(TextLines(o.err).size(), 1u) << o.err;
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
    EXPECT_NE(text.out.find(
                  "overlaps.s19:1024: warning: overlap: block 1023 overlaps 1023 earlier blocks: 0 "
                  "(0x00000000 to 0x0000000F), 1 (0x00000000 to 0x0000000F)"),
              std::string::npos);
    EXPECT_NE(text.out.find(", 7 (0x00000000 to 0x0000000F), and 1015 more; the bytes agree\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("overlaps.s19:2: warning: overlap: block 1 overlaps block 0: "
                            "0x00000000 to 0x0000000F given twice; the bytes agree\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("\n0 errors, 1023 warnings\n"), std::string::npos);
}

// Files made by objcopy and srec_cat (tests/check/valid/make.sh) from images
// whose sections are aligned to 16, 32 and 64 bytes, with short last records,
// S1 below 64 KiB and S3 above, descending addresses, a header given twice,
// 16- and 32-byte lines mixed: nothing to report, not even from the run
// heuristics (mixed-type, stray, hole).
// The same for the files of the cross toolchains in valid/cross/
// (make-cross.sh): objcopy of nine binutils, sdcc and srec_cat with their
// options. Among both, monitors in S2 records of 16 bytes whose layout
// leaves gaps of one and two records inside a run, between 0xFF bytes (the
// shape of an HCS12 serial monitor's image: hcs12-erased-left-out.s19, a
// producer that leaves out the records of 0xFF alone; cross/hcs12-monitor.s19).
TEST_F(CheckToolTest, ValidFilesAreClean) {
    std::vector<std::string> names;
    for (const char* folder : {"valid", "valid/cross"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(CHECK_FIXTURES) / folder)) {
            if (entry.path().extension() == ".s19") {
                names.push_back(std::string(folder) + "/" + entry.path().filename().string());
            }
        }
    }
    ASSERT_GE(names.size(), 80u);
    for (const std::string& path : names) {
        const std::string name = fs::path(path).filename().string();
        fs::copy_file(fs::path(CHECK_FIXTURES) / path, name);
        const Outcome o = RunTool("--check --no-write " + name);
        EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
        EXPECT_EQ(FindingLines(o.out, name), std::vector<std::string>{}) << o.out;
        const std::vector<std::string> lines = TextLines(o.out);
        ASSERT_GE(lines.size(), 2u) << o.out;
        EXPECT_EQ(lines[lines.size() - 2], "no findings") << name;
        EXPECT_EQ(lines.back(), "verdict: clean: the file reads as its producer wrote it") << name;
    }
}

// In JSON every finding gives its severity, the address it is about (or
// null), the column at fault (0 for none) and, where its message has two
// values, the expected and the found one: numbers where they are numbers.
TEST_F(CheckToolTest, JsonFindingDetails) {
    struct Case {
        const char* fixture;
        std::size_t index;
        const char* kind;
        const char* severity;
        nlohmann::json address;
        int column;
        nlohmann::json expected;
        nlohmann::json found;
    };
    const Case cases[] = {
        {"checksum", 1, "checksum", "error", 0x1010, 41, 0x54, 0},
        {"non-hex", 0, "non-hex", "error", 0x2002, 13, nullptr, 1},
        {"short", 0, "short", "error", 0x30002, 15, 4, 2},
        {"mixed-type", 0, "mixed-type", "warning", 0x80027, 2, "S3", "S2"},
        {"stray", 0, "stray", "warning", 0x08F02700, 7, 0x08002700, 0x08F02700},
        {"hole", 0, "hole", "warning", 0x08002700, 0, nullptr, 32},
        {"conflict", 0, "conflict", "error", 0x2015, 0, 0x35, 0x6F},
        {"overlap", 0, "overlap", "warning", 0x1008, 0, nullptr, nullptr},
        {"record-count", 0, "record-count", "error", nullptr, 5, 3, 2},
        {"no-end", 0, "no-end", "warning", nullptr, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string file = std::string(c.fixture) + ".s19";
        fs::copy_file(fs::path(CHECK_FIXTURES) / file, file);
        const Outcome o = RunTool("--check --json --no-write " + file);
        EXPECT_EQ(o.exitCode, 3) << o.err;
        const auto findings = nlohmann::json::parse(o.out)["findings"];
        ASSERT_GT(findings.size(), c.index) << o.out;
        const auto& f = findings[c.index];
        EXPECT_EQ(f["kind"], c.kind) << f;
        EXPECT_EQ(f["severity"], c.severity) << f;
        EXPECT_EQ(f["address"], c.address) << f;
        EXPECT_EQ(f["column"], c.column) << f;
        EXPECT_EQ(f["expected"], c.expected) << f;
        EXPECT_EQ(f["found"], c.found) << f;
    }
}

// The text output ends with how many errors and warnings there were, then
// the verdict, which --json gives as "verdict" and the page opens with.
TEST_F(CheckToolTest, CountLineAndVerdict) {
    struct Case {
        const char* fixture;
        const char* count;
        const char* verdict;
    };
    const char* const kErrors =
        "do not flash this file until the errors are understood: its blocks may not be what its "
        "producer wrote";
    const char* const kWarnings =
        "the blocks are as the file gives them; read the warnings before flashing";
    const Case cases[] = {
        {"checksum", "4 errors, 0 warnings", "errors"},
        {"overlap", "0 errors, 1 warning", "warnings"},
        {"past-4g", "1 error, 0 warnings", "errors"},
        {"non-hex", "6 errors, 0 warnings", "errors"},
        {"empty-record", "0 errors, 2 warnings", "warnings"},
        {"stopped", "1 error, 0 warnings", "errors"},
        {"clean-line-ends", "no findings", "clean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string file = std::string(c.fixture) + ".s19";
        fs::copy_file(fs::path(CHECK_FIXTURES) / file, file);
        const Outcome o = RunTool("--check --no-write " + file);
        const std::vector<std::string> lines = TextLines(o.out);
        ASSERT_GE(lines.size(), 2u) << o.out;
        EXPECT_EQ(lines[lines.size() - 2], c.count) << o.out;
        const std::string sentence = std::string(c.verdict) == "errors" ? kErrors
                                     : std::string(c.verdict) == "warnings"
                                         ? kWarnings
                                         : "the file reads as "
                                           "its producer wrote it";
        EXPECT_EQ(lines.back(), "verdict: " + std::string(c.verdict) + ": " + sentence);
        const auto json = nlohmann::json::parse(RunTool("--check --json --no-write " + file).out);
        EXPECT_EQ(json["verdict"], c.verdict);
        ASSERT_EQ(RunTool("--check --no-write --html page.html " + file).exitCode, o.exitCode);
        const std::string page = Slurp("page.html");
        const std::size_t verdict =
            page.find("<p id=\"verdict\" class=\"verdict " + std::string(c.verdict) +
                      "\"><strong>" + c.verdict + "</strong>: " + sentence + "</p>");
        EXPECT_NE(verdict, std::string::npos) << page.substr(0, 1500);
        EXPECT_LT(verdict, page.find("<table id=\"facts\">"));
        EXPECT_EQ(page.find("success"), std::string::npos);
    }
    // Without --check no verdict.
    EXPECT_FALSE(
        nlohmann::json::parse(RunTool("--json --no-write checksum.s19").out).contains("verdict"));
}

// A file of no line at all: no-data at line 1, and no no-end.
TEST_F(CheckToolTest, EmptyFileHasNoData) {
    WriteFile("empty.s19", "");
    const Outcome o = RunTool("--check --no-write empty.s19");
    EXPECT_EQ(o.exitCode, 3) << o.err;
    EXPECT_EQ(FindingLines(o.out, "empty.s19"),
              std::vector<std::string>{"empty.s19:1: warning: no-data: the file is empty: a "
                                       "flashing script would send nothing"})
        << o.out;
    const auto json = nlohmann::json::parse(RunTool("--check --json --no-write empty.s19").out);
    ASSERT_EQ(json["findings"].size(), 1u);
    EXPECT_EQ(json["findings"][0]["line"], 1);
    EXPECT_EQ(json["findings"][0]["kind"], "no-data");
}

// A data record whose type digit turned into 9 is one error on its own line,
// naming the bytes lost: no hole on the line before, no after-end on the
// line after; the entry is that of the end record that closes the data, or
// none when none does.
TEST_F(CheckToolTest, DataRecordReadAsEndRecord) {
    const std::string data =
        "S00600004844521B\n"
        "S1131000000102030405060708090A0B0C0D0E0F64\n"
        "S1131010000102030405060708090A0B0C0D0E0F54\n"
        "S9131020000102030405060708090A0B0C0D0E0F44\n"
        "S1131030000102030405060708090A0B0C0D0E0F34\n"
        "S1131040000102030405060708090A0B0C0D0E0F24\n";
    struct Case {
        std::string end;
        const char* entryText;
        nlohmann::json entry;
        std::vector<std::string> findings;
    };
    const std::string misplaced =
        "typed.s19:4: error: misplaced-record: an S9 record between data records: read as S1, as "
        "they are, it is a data record of 16 bytes at 0x00001020 to 0x0000102F, right after the "
        "data of line 3; as an S9 its bytes are lost";
    const Case cases[] = {
        {"S9032000DC\n", "entry: 0x00002000 (S9)", 0x2000, {misplaced}},
        {"",
         "entry: none",
         nullptr,
         {misplaced,
          "typed.s19:6: warning: no-end: the file ends without a termination record "
          "(S7, S8 or S9), so it may be cut short"}},
    };
    for (const Case& c : cases) {
        WriteFile("typed.s19", data + c.end);
        const Outcome o = RunTool("--check --no-write typed.s19");
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_EQ(FindingLines(o.out, "typed.s19"), c.findings) << o.out;
        EXPECT_NE(o.out.find("\n" + std::string(c.entryText) + "\n"), std::string::npos) << o.out;
        EXPECT_EQ(nlohmann::json::parse(RunTool("--json --no-write typed.s19").out)["entry"],
                  c.entry);
    }
}

// Damage that moves or splits records, as the tool names it: each case's
// finding line, from a run of eight 16-byte S3 records (lines 2 to 9 after
// the header) and an S7.
TEST_F(CheckToolTest, DamageNamedOnItsLine) {
    std::vector<std::string> run;
    for (std::uint32_t k = 0; k < 8; ++k) {
        run.push_back(SRecord(3, 0x08000100 + 16 * k, Bytes(16, static_cast<std::uint8_t>(k))));
    }
    const std::string head = "S0060000666978B2\n";
    const std::string end = "S70508000100F1\n";
    auto file = [&](const std::vector<std::string>& lines) {
        std::string text = head;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text + end;
    };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string finding;  // the first finding line
    };
    std::vector<std::string> swapped = run;
    std::swap(swapped[3], swapped[4]);
    std::vector<std::string> split = run;
    split.insert(split.begin() + 3, run[2].substr(20));
    split[2] = run[2].substr(0, 20);
    std::vector<std::string> lostTwo = run;
    lostTwo.erase(lostTwo.begin() + 3, lostTwo.begin() + 5);
    // The last record of a section short (5 bytes), the next section's
    // first record's address changed from 0x0800F015 to 0x0800F815.
    std::vector<std::string> shortBefore = {
        SRecord(3, 0x0800F000, Bytes(16)), SRecord(3, 0x0800F010, Bytes(5)),
        SRecord(3, 0x0800F815, Bytes(16, 1)), SRecord(3, 0x0800F025, Bytes(16, 2)),
        SRecord(3, 0x0800F035, Bytes(16, 3))};
    // A lone S1 record (a vector table) far below the others, its type digit
    // turned into 2.
    std::vector<std::string> lone = {"S2" + SRecord(1, 0x0000, Bytes(16)).substr(2)};
    for (std::uint32_t k = 0; k < 4; ++k) {
        lone.push_back(SRecord(1, 0x0400 + 16 * k, Bytes(16, static_cast<std::uint8_t>(k))));
    }
    const Case cases[] = {
        {"lone type", lone,
         "run.s19:2: warning: mixed-type: the only S2 record among 4 S1 records, at 0x00000000, "
         "which S1 reaches: likely an S1 record whose type digit changed (the checksum does not "
         "cover it); its data landed at 0x00000000 to 0x0000000E"},
        // Line 5 comes too early, line 6 fills what the run jumped over:
        // both are out of place.
        {"swapped", swapped,
         "run.s19:5: warning: out-of-place: this record belongs after line 6: its data, "
         "0x08000140 to 0x0800014F, fill exactly the gap between the blocks there, which would "
         "otherwise be one"},
        {"split", split,
         "run.s19:4: error: short: the byte count says 16 data bytes, the line holds 4: 12 padded "
         "with 0xFF"},
        {"two lost", lostTwo,
         "run.s19:4: warning: hole: after this line's data the run skips 0x08000130 to "
         "0x0800014F, then goes on: two records of 16 bytes may be missing"},
        {"stray after a short record", shortBefore,
         "run.s19:4: warning: stray: the record's address 0x0800F815 leaves its run: the run "
         "would go on at 0x0800F015, where a hole of 16 bytes opens; its data landed at "
         "0x0800F815 to 0x0800F824"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("run.s19", file(c.lines));
        const Outcome o = RunTool("--check --no-write run.s19");
        const std::vector<std::string> found = FindingLines(o.out, "run.s19");
        ASSERT_FALSE(found.empty()) << o.out;
        EXPECT_EQ(found[0], c.finding) << o.out;
    }
    WriteFile("run.s19", file(swapped));
    EXPECT_NE(RunTool("--check --no-write run.s19")
                  .out.find("run.s19:6: warning: out-of-place: this record belongs after line 4: "
                            "its data, 0x08000130 to 0x0800013F, fill exactly the range the run "
                            "jumped over there; here they split the blocks around them\n"),
              std::string::npos);
    // The second half of the split line says what it continues.
    WriteFile("run.s19", file(split));
    EXPECT_NE(RunTool("--check --no-write run.s19")
                  .out.find("run.s19:5: warning: not-a-record: not an S-record: \"" +
                            run[2].substr(20, 20) +
                            "\"...; it continues line 4, which ends "
                            "short: joined, the two make one whole S3 "
                            "record whose checksum matches\n"),
              std::string::npos);
}

// Findings come in line order in every view, the overlaps (found after the
// parse, from a second read) and the run findings (judged a record later)
// among the others.
TEST_F(CheckToolTest, FindingsInLineOrder) {
    fs::copy_file(fs::path(CHECK_FIXTURES) / "overlap.s19", "overlap.s19");
    std::string text = Slurp("overlap.s19");
    // A line of no record right after the line that opens the overlapping block.
    std::vector<std::string> lines = TextLines(text);
    std::size_t opener = 0;
    {
        const auto json =
            nlohmann::json::parse(RunTool("--check --json --no-write overlap.s19").out);
        opener = json["findings"][0]["line"];
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(opener), "hello");
    std::string changed;
    for (const std::string& line : lines) {
        changed += line + "\n";
    }
    WriteFile("overlap.s19", changed);
    const Outcome o = RunTool("--check --no-write overlap.s19");
    std::vector<std::uint64_t> numbers;
    for (const std::string& line : FindingLines(o.out, "overlap.s19")) {
        numbers.push_back(std::stoull(line.substr(line.find(':') + 1)));
    }
    ASSERT_GE(numbers.size(), 2u) << o.out;
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << o.out;
    const auto json = nlohmann::json::parse(RunTool("--check --json --no-write overlap.s19").out);
    std::vector<std::uint64_t> jsonLines;
    for (const auto& f : json["findings"]) {
        jsonLines.push_back(f["line"]);
    }
    EXPECT_EQ(jsonLines, numbers);
}

// --check reads its input once, as a plain run does, whether ranges are given
// again with the same bytes or with others (whose conflict names the line of
// the first value): the opens of the file, as strace(1) sees the system
// calls, with block files written and without.
TEST_F(CheckToolTest, ReadsItsInputOnce) {
    const std::string first =
        SRecord(1, 0x1000, Bytes(16, 1)) + "\n" + SRecord(1, 0x1010, Bytes(16, 2)) + "\n";
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    const Case cases[] = {
        {"once", first + SRecord(1, 0x3000, Bytes(16, 3)) + "\n", "no findings"},
        {"same", first + SRecord(1, 0x1000, Bytes(16, 1)) + "\n", "the bytes agree"},
        {"other", first + SRecord(1, 0x1010, Bytes(16, 7)) + "\n",
         "other bytes, first at 0x00001010: 0x07 here, 0x02 in block 0, line 2"},
    };
    for (const Case& c : cases) {
        for (const char* options : {"--check --no-write", "--check --json --html page.html"}) {
            SCOPED_TRACE(std::string(c.name) + " " + options);
            const std::string file = std::string(c.name) + ".s19";
            WriteFile(file, c.text);
            const std::string command = "strace -f -qq -e trace=open,openat -o ../trace.txt '" +
                                        std::string(FLASHBLOCKS_PATH) + "' " + options + " " +
                                        file + " >../out.txt 2>../err.txt";
            const int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status)) << command;
            ASSERT_NE(WEXITSTATUS(status), 127) << "strace(1) is missing: scripts/deps core";
            if (std::strstr(options, "--json") == nullptr) {
                EXPECT_NE(Slurp("../out.txt").find(c.says), std::string::npos)
                    << Slurp("../out.txt");
            }
            std::size_t opens = 0;
            for (const std::string& line : TextLines(Slurp("../trace.txt"))) {
                opens += line.find("\"" + file + "\"") != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(opens, 1u) << Slurp("../trace.txt");
        }
    }
}

// The bytes given twice are compared from the bytes the parse handed on,
// kept in a scratch file when they are many (here 9 MiB): memory stays flat,
// and a byte that differs near their end is found.
TEST_F(CheckToolTest, ManyBytesGivenTwice) {
    constexpr std::uint32_t kBytes = 9u << 20;
    constexpr std::uint32_t kRecord = 240;
    auto line = [](std::uint32_t address, std::uint8_t changed) {
        std::uint8_t bytes[4 + 1 + kRecord];
        bytes[0] = 4 + kRecord + 1;
        for (int k = 0; k < 4; ++k) {
            bytes[1 + k] = static_cast<std::uint8_t>(address >> (24 - 8 * k));
        }
        for (std::uint32_t k = 0; k < kRecord; ++k) {
            bytes[5 + k] = static_cast<std::uint8_t>((address + k) * 7);
        }
        bytes[5 + kRecord - 1] ^= changed;
        unsigned sum = 0;
        std::string text = "S3";
        char pair[3];
        for (std::size_t k = 0; k < sizeof bytes; ++k) {
            sum += bytes[k];
            std::snprintf(pair, sizeof pair, "%02X", bytes[k]);
            text += pair;
        }
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(~sum & 0xFF));
        return text + pair + "\n";
    };
    {
        std::ofstream out("twice.s19", std::ios::binary);
        for (int copy = 0; copy < 2; ++copy) {
            for (std::uint32_t at = 0; at < kBytes; at += kRecord) {
                const bool last = copy == 1 && at + 2 * kRecord >= kBytes;
                out << line(0x10000000 + at, last ? 0x80 : 0);
            }
        }
        out << "S70510000000EA\n";
    }
    const std::string command = std::string("/usr/bin/time -q -f %M -o ../rss.txt '") +
                                FLASHBLOCKS_PATH + "' --check --no-write twice.s19 >../out.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::vector<std::string> found = FindingLines(Slurp("../out.txt"), "twice.s19");
    const std::uint32_t lastRecord = (kBytes - 1) / kRecord * kRecord;
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "twice.s19:%u: error: conflict: block 1 overlaps block 0: 0x10000000 to "
                  "0x%08X given twice; other bytes, first at 0x%08X: ",
                  kBytes / kRecord + (kBytes % kRecord != 0 ? 1u : 0u) + 1u,
                  0x10000000 + lastRecord + kRecord - 1, 0x10000000 + lastRecord - 1);
    ASSERT_EQ(found.size(), 1u) << Slurp("../out.txt").substr(0, 2000);
    EXPECT_EQ(found[0].substr(0, std::strlen(expected)), expected);
    // The line that gave the first value: that record in the first copy.
    const std::string origin = " in block 0, line " + std::to_string(lastRecord / kRecord);
    EXPECT_EQ(found[0].substr(found[0].size() - origin.size()), origin) << found[0];
#if !defined(__SANITIZE_ADDRESS__)
    const long kib = std::stol(Slurp("../rss.txt"));
    EXPECT_LT(kib, 64 * 1024) << "peak " << kib << " KiB";
#endif
}

// Memory running out while the bytes given twice are kept is a failure, not
// a finding: with the memory a process may take cut ever lower, a run on a
// file of a range given twice either compares the bytes or stops on "out of
// memory while checking" (exit 1); it never gives the overlap uncompared.
TEST_F(CheckToolTest, OutOfMemoryWhileKeepingTheBytesIsAFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits below";
#else
    {
        std::ofstream out("twice.s19", std::ios::binary);
        for (int copy = 0; copy < 2; ++copy) {
            for (std::uint32_t k = 0; k < 200000; ++k) {
                out << SRecord(3, 0x10000000 + 16 * k, Bytes(16, static_cast<std::uint8_t>(k)))
                    << "\n";
            }
        }
        out << "S70510000000EA\n";
    }
    int compared = 0;
    int outOfMemory = 0;
    for (int kib = 8000; kib <= 16000; kib += 1000) {
        SCOPED_TRACE(kib);
        const std::string command = "ulimit -v " + std::to_string(kib) + "; '" + FLASHBLOCKS_PATH +
                                    "' --check --no-write twice.s19 >../out.txt 2>../err.txt";
        const int status = std::system(("sh -c \"" + command + "\"").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const std::string out = Slurp("../out.txt");
        const std::string err = Slurp("../err.txt");
        EXPECT_EQ(out.find("changed"), std::string::npos) << out;
        EXPECT_EQ(out.find("could not be kept"), std::string::npos) << out;
        if (WEXITSTATUS(status) == 3) {
            EXPECT_NE(out.find("given twice; the bytes agree\n"), std::string::npos) << out;
            ++compared;
        } else if (WEXITSTATUS(status) != 127) {  // 127: too little to start at all
            EXPECT_EQ(WEXITSTATUS(status), 1) << out << err;
            EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
            ++outOfMemory;
        }
    }
    EXPECT_GT(compared, 0);
    static_cast<void>(outOfMemory);
#endif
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
        EXPECT_EQ(TextLines(err).size(), 1u) << err;
        EXPECT_NE(err.find("cannot write to standard output: " + std::string(c.reason)),
                  std::string::npos)
            << c.command << ": " << err;
    }
}

}  // namespace
