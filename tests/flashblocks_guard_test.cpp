// What flashblocks may never do, whatever the arguments: write over its
// input or over a file the parse writes, print a figure of another parse,
// wait where the library does not, or show one fact two ways in two views.
// Run against the Linux tool and, under Wine, flashblocks.exe; the rows that
// need POSIX links, FIFOs or flock run natively only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "crc32.h"
#include "run_tool.h"
#include "scratch.h"
#include "srec_text.h"

namespace {

namespace fs = std::filesystem;

bool UnderWine() {
    return !ToolLauncher().empty();
}

// Runs the tool with standard output given by `redirect` (such as
// "1<>app.s19", which opens the file without emptying it), its stderr to
// ../stderr.txt unless `redirect` gives it (holds "2>"). Under Wine the program gets that stdout
// itself (wine, not the wrappers, which keep its output in files of their own), and its stderr is
// read as Linux output here: CR LF as LF, backslashes as slashes.
Outcome RunToolOut(const std::string& arguments, const std::string& redirect) {
    const std::string launcher = ToolLauncher().empty() ? "" : "wine";
    const std::string command =
        (launcher.empty() ? "" : launcher + " </dev/null ") + "'" + ToolProgram() + "' " +
        arguments + " " + redirect +
        (redirect.find("2>") == std::string::npos ? " 2>../stderr.txt" : "");
    std::filesystem::remove("../stderr.txt");
    const int status = std::system(command.c_str());
    std::string err = Slurp("../stderr.txt");
    if (!launcher.empty()) {
        std::string plain;
        for (const char c : err) {
            if (c != '\r') {
                plain += c == '\\' ? '/' : c;
            }
        }
        err = plain;
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", err};
}

// Two blocks.
std::string AppText() {
    return SRecord(1, 0x1000, Bytes(32, 1)) + "\n" + SRecord(1, 0x2000, Bytes(16, 2)) + "\n";
}

class FlashblocksGuardTest : public ScratchTest {};

// An output that is an input is refused before anything is opened for
// writing: exit 2, the reason named, every file as it was.
enum class Where { kEverywhere, kPosix, kWindows };

struct RefusalCase {
    const char* name;
    Where where;
    std::function<void()> setUp;  // after app.s19 and one parse's block files are there
    std::string arguments;
    std::string redirect;  // of stdout (and stderr), or "" for RunTool's
    int exitCode;
    const char* says;  // on stderr; nullptr where `redirect` gives stderr: it must get nothing
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public FlashblocksGuardTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, EveryFileAsItWas) {
    const RefusalCase& c = GetParam();
    if (c.where == Where::kPosix && UnderWine()) {
        GTEST_SKIP() << "POSIX links and FIFOs";
    }
    if (c.where == Where::kWindows && !UnderWine()) {
        GTEST_SKIP() << "Windows names";
    }
    WriteFile("app.s19", AppText());
    WriteFile("other.s19", SRecord(1, 0x3000, Bytes(8, 5)) + "\n");
    ASSERT_EQ(RunTool("app.s19").exitCode, 0);
    if (c.setUp) {
        c.setUp();
    }
    // Every file of the work folder and of ../Temp, by name.
    const auto files = [] {
        std::map<std::string, std::vector<std::uint8_t>> all;
        for (const char* folder : {".", "../Temp"}) {
            std::error_code none;
            for (const auto& entry : fs::directory_iterator(folder, none)) {
                if (entry.is_regular_file()) {
                    all[entry.path().string()] = ReadBytes(entry.path());
                }
            }
        }
        return all;
    };
    const auto before = files();
    const Outcome o =
        c.redirect.empty() ? RunTool(c.arguments) : RunToolOut(c.arguments, c.redirect);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    if (c.says != nullptr) {
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    }
    EXPECT_EQ(files(), before) << "a file changed";
    for (const auto& entry : fs::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().rfind(".page", 0), std::string::npos)
            << "a temporary page was left: " << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusalTest,
    ::testing::Values(
        RefusalCase{"PageIsTheInput", Where::kEverywhere, nullptr, "--html app.s19 app.s19", "", 2,
                    "refusing to write the page"},
        RefusalCase{"PageAndFileSwapped", Where::kEverywhere, nullptr, "--html app.s19 page.html",
                    "", 2, "which is never a page"},
        RefusalCase{"PageNamesAnotherFlashFile", Where::kEverywhere,
                    [] { std::ofstream("old.S19") << "S9030000FC\n"; }, "--html old.S19 app.s19",
                    "", 2, "which is never a page"},
        RefusalCase{"PageIsTheInputByAnotherSpelling", Where::kEverywhere, nullptr,
                    "--html ../work/app.s19 app.s19", "", 2, "it is the input file"},
        RefusalCase{"PageIsABlockFile", Where::kEverywhere, nullptr,
                    "--html ../Temp/block0.bin app.s19", "", 2, "a file the parse writes"},
        RefusalCase{"PageIsABlockFileNotYetWritten", Where::kEverywhere, nullptr,
                    "--html ../Temp/block7.bin app.s19", "", 2, "a file the parse writes"},
        RefusalCase{"PageIsTheLockFile", Where::kEverywhere, nullptr,
                    "--html ../Temp/blocks.lock app.s19", "", 2, "a file the parse writes"},
        RefusalCase{"PageIsTheInputThroughALink", Where::kPosix,
                    [] { fs::create_symlink("app.s19", "page.html"); }, "--html page.html app.s19",
                    "", 2, "it is the input file"},
        RefusalCase{"PageIsABlockFileThroughAHardLink", Where::kPosix,
                    [] { fs::create_hard_link("../Temp/block0.bin", "page.html"); },
                    "--html page.html app.s19", "", 2, "the same file as ../Temp/block0.bin"},
        RefusalCase{"PageIsAFifo", Where::kPosix, [] { ASSERT_EQ(mkfifo("page.html", 0666), 0); },
                    "--html page.html app.s19", "", 1, "not a regular file"},
        RefusalCase{"StdoutIsTheInput", Where::kEverywhere, nullptr, "app.s19", "1<>app.s19", 2,
                    "standard output is the input file"},
        RefusalCase{"PageIsStdout", Where::kEverywhere, [] { std::ofstream("out.txt") << "kept"; },
                    "--no-write --html out.txt app.s19", "1<>out.txt", 2, "it is standard output"},
        RefusalCase{"PageIsStdoutThroughALink", Where::kPosix,
                    [] {
                        std::ofstream("out.txt") << "kept";
                        fs::create_symlink("out.txt", "page.html");
                    },
                    "--no-write --html page.html app.s19", "1<>out.txt", 2,
                    "it is standard output"},
        RefusalCase{"PageIsABlockFileBeforeTempExists", Where::kEverywhere,
                    [] { fs::remove_all("../Temp"); }, "--html ../Temp/block0.bin app.s19", "", 2,
                    "a file the parse writes"},
        RefusalCase{"StdoutIsTheLockFile", Where::kEverywhere, nullptr, "app.s19",
                    "1<>../Temp/blocks.lock", 2, "the lock file of the parse"},
        // Standard output or error on a file of ../Temp that this run would
        // not write: left by an earlier parse, skipped by this one, or there
        // while no block file is written at all; each judged before anything
        // is read or written. Standard error that is such a file, or an
        // input, gets nothing, and the exit status still tells.
        RefusalCase{"StdoutAppendsToABlockFileOfAnEarlierParse", Where::kEverywhere,
                    [] { std::ofstream("one.s19") << SRecord(1, 0x3000, Bytes(8, 5)) << "\n"; },
                    "--json one.s19", ">>../Temp/block1.bin", 2,
                    "standard output is ../Temp/block1.bin"},
        RefusalCase{"StdoutAppendsToABlockFileWithoutWriting", Where::kEverywhere, nullptr,
                    "--no-write --json app.s19", ">>../Temp/block0.bin", 2,
                    "standard output is ../Temp/block0.bin"},
        RefusalCase{"StdoutAppendsToABlockFileTheParseSkips", Where::kEverywhere,
                    [] { fs::create_hard_link("../Temp/block0.bin", "../block0-link.bin"); },
                    "--json app.s19", ">>../Temp/block0.bin", 2,
                    "standard output is ../Temp/block0.bin"},
        RefusalCase{"StdoutAppendsToABlockFileWhileTheLockIsAFolder", Where::kEverywhere,
                    [] {
                        fs::remove("../Temp/blocks.lock");
                        fs::create_directory("../Temp/blocks.lock");
                    },
                    "--json app.s19",
                    ">>../Temp/block0.bin", 2, "standard output is ../Temp/block0.bin"},
        RefusalCase{"StdoutAppendsToABlockFileForAMissingInput", Where::kEverywhere, nullptr,
                    "--json missing.s19", ">>../Temp/block0.bin", 2,
                    "standard output is ../Temp/block0.bin"},
        RefusalCase{"DiffStderrAppendsToAnInput", Where::kEverywhere, nullptr,
                    "diff app.s19 missing.s19", ">/dev/null 2>>app.s19", 2, nullptr},
        RefusalCase{"StderrAppendsToABlockFileOfAnEarlierParse", Where::kEverywhere, nullptr,
                    "missing.s19", ">/dev/null 2>>../Temp/block1.bin", 1, nullptr},
        RefusalCase{"StderrAppendsToTheLockFile", Where::kEverywhere, nullptr, "missing.s19",
                    ">/dev/null 2>>../Temp/blocks.lock", 1, nullptr},
        RefusalCase{"StderrAndStdoutOnBlockFiles", Where::kEverywhere, nullptr, "app.s19",
                    ">>../Temp/block0.bin 2>>../Temp/block1.bin", 2, nullptr},
        RefusalCase{"StderrAppendsToTheInputOfAParseThatFails", Where::kEverywhere,
                    [] {
                        fs::remove("../Temp/block1.bin");
                        fs::create_directory("../Temp/block1.bin");
                    },
                    "app.s19", ">/dev/null 2>>app.s19", 1, nullptr},
        RefusalCase{"DiffStdoutAppendsToB", Where::kEverywhere, nullptr, "diff app.s19 other.s19",
                    ">>other.s19", 2, "standard output is the input file"},
        RefusalCase{"DiffStdoutIsA", Where::kEverywhere, nullptr, "diff --json app.s19 other.s19",
                    "1<>app.s19", 2, "standard output is the input file"},
        RefusalCase{"DiffPageIsB", Where::kEverywhere, nullptr,
                    "diff --html other.s19 app.s19 other.s19", "", 2, "refusing to write the page"},
        // Windows drops the trailing dots and blanks of a name's last part.
        RefusalCase{"PageWithATrailingDot", Where::kWindows, nullptr, "--html other.s19. app.s19",
                    "", 2, "which is never a page"},
        RefusalCase{"PageWithATrailingBlank", Where::kWindows, nullptr,
                    "--html 'other.s19 ' app.s19", "", 2, "which is never a page"},
        RefusalCase{"PageInOtherCaseWithDotsAndBlanks", Where::kWindows, nullptr,
                    "--html 'OTHER.S19. .' app.s19", "", 2, "which is never a page"},
        RefusalCase{"DiffPageWithATrailingDot", Where::kWindows, nullptr,
                    "diff --html other.s19. app.s19 app.s19", "", 2, "which is never a page"},
        RefusalCase{"PageIsABlockFileWithATrailingDot", Where::kWindows,
                    [] {
                        fs::remove_all("../Temp");
                        fs::create_directory("../Temp");
                    },
                    "--html '..\\Temp\\block0.bin.' app.s19", "", 2, "a file the parse writes"},
        RefusalCase{"PageIsABlockFileWithATrailingBlank", Where::kWindows,
                    [] {
                        fs::remove_all("../Temp");
                        fs::create_directory("../Temp");
                    },
                    "--html '..\\Temp\\block1.bin ' app.s19", "", 2, "a file the parse writes"},
        RefusalCase{"PageIsTheLockFileWithATrailingDot", Where::kWindows, nullptr,
                    "--html '..\\Temp\\blocks.lock.' app.s19", "", 2, "a file the parse writes"},
        RefusalCase{"PageIsAStream", Where::kWindows, nullptr, "--html 'other.s19::$DATA' app.s19",
                    "", 2, "names a stream"}));

// The page replaces PAGE only when it is complete: a failed write leaves no
// temporary file, an existing PAGE keeps its permissions, and a PAGE that is
// a link is written through it: the link stays, its target is the page.
TEST_F(FlashblocksGuardTest, PageReplacedWholeKeepingItsPermissions) {
    WriteFile("app.s19", AppText());
    WriteFile("page.html", "old page");
    if (!UnderWine()) {
        fs::permissions("page.html",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    ASSERT_EQ(RunTool("--html page.html app.s19").exitCode, 0);
    EXPECT_EQ(Slurp("page.html").rfind("<!DOCTYPE html>", 0), 0u);
    if (!UnderWine()) {
        EXPECT_EQ(fs::status("page.html").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_directory("pages");
        WriteFile("pages/target.html", "old page");
        fs::create_symlink("pages/target.html", "link.html");
        fs::create_symlink("link.html", "link-to-link.html");
        ASSERT_EQ(RunTool("--html link-to-link.html app.s19").exitCode, 0);
        EXPECT_TRUE(fs::is_symlink("link.html"));
        EXPECT_TRUE(fs::is_symlink("link-to-link.html"));
        EXPECT_EQ(Slurp("pages/target.html").rfind("<!DOCTYPE html>", 0), 0u);
        for (const auto& entry : fs::directory_iterator("pages")) {
            EXPECT_EQ(entry.path().filename(), "target.html") << "left: " << entry.path();
        }
    }
    for (const auto& entry : fs::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().rfind(".page", 0), std::string::npos);
    }
}

// A page in ../Temp beside the block files is written: only the parse's own
// names are refused there, and the help says so in the same words.
TEST_F(FlashblocksGuardTest, PageInTempBesideTheBlockFiles) {
    WriteFile("app.s19", AppText());
    ASSERT_EQ(RunTool("app.s19").exitCode, 0);
    const Outcome o = RunTool("--html ../Temp/new.html app.s19");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(Slurp("../Temp/new.html").rfind("<!DOCTYPE html>", 0), 0u);
    std::string help = RunTool("--help").out;
    help.erase(std::remove(help.begin(), help.end(), '\n'), help.end());
    EXPECT_NE(help.find("or a file the parse writes (../Temp/block<i>.bin, ../Temp/blocks.lock)"),
              std::string::npos)
        << help;
}

// A write past the file size limit (ulimit -f) is a failure with a line
// that names the file and "File too large", never SIGXFSZ, and leaves no
// temporary page behind.
TEST_F(FlashblocksGuardTest, FileSizeLimitIsAFailureNotASignal) {
    if (UnderWine()) {
        GTEST_SKIP() << "ulimit -f is a POSIX limit";
    }
    // 256 blocks of 32 bytes: a page and a JSON object each past 4 KiB; and
    // 1.25 MiB in one block, whose bytes diff keeps past the 1 MiB it holds
    // in memory (ByteSpool::kInMemory), in a scratch file past 4 KiB.
    std::string text;
    for (std::uint32_t at = 0; at < 0x4000; at += 64) {
        text += SRecord(1, at, Bytes(32, static_cast<std::uint8_t>(at / 64))) + "\n";
    }
    WriteFile("app.s19", text);
    std::string big;
    for (std::uint32_t at = 0; at < 0x140000; at += 64) {
        big += SRecord(2, at, Bytes(64, static_cast<std::uint8_t>(at >> 6))) + "\n";
    }
    WriteFile("big.s19", big);
    WriteFile("b.s19", SRecord(1, 0x100, Bytes(16, 1)) + "\n");
    struct Case {
        const char* arguments;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"--no-write --html page.html app.s19 >/dev/null", 1, "cannot write the page"},
        {"--no-write --json app.s19 >../big.json", 1, "cannot write to standard output"},
        {"diff big.s19 b.s19 >/dev/null", 2, "in a scratch file"},
    };
    for (const Case& c : cases) {
        const std::string command =
            "ulimit -f 4; '" + ToolProgram() + "' " + c.arguments + " 2>../stderr.txt";
        const int status = std::system(("sh -c \"" + command + "\"").c_str());
        const std::string err = Slurp("../stderr.txt");
        ASSERT_TRUE(WIFEXITED(status)) << c.arguments << ": a signal";
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.arguments << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.arguments << ": " << err;
        EXPECT_NE(err.find("File too large"), std::string::npos) << c.arguments << ": " << err;
        for (const auto& entry : fs::directory_iterator(".")) {
            EXPECT_EQ(entry.path().filename().string().rfind(".page", 0), std::string::npos)
                << "a temporary page was left: " << entry.path();
        }
    }
}

// Standard output that is a block file this parse would write: refused
// before the parse, exit 2 naming the clash, nothing written to it, so the
// block file keeps its bytes.
TEST_F(FlashblocksGuardTest, StdoutIsABlockFile) {
    WriteFile("app.s19", AppText());
    ASSERT_EQ(RunTool("app.s19").exitCode, 0);
    const Outcome o = RunToolOut("--hash crc32 app.s19", "1<>../Temp/block1.bin");
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find("standard output is ../Temp/block1.bin"), std::string::npos) << o.err;
    EXPECT_EQ(Block(1), Bytes(16, 2));
    EXPECT_EQ(Block(0), Bytes(32, 1));
    // A pipe is never refused.
    EXPECT_EQ(RunToolOut("app.s19", "| cat >/dev/null").exitCode, 0);
}

// Hashes come from the bytes as this parse decoded them, so a second parse
// that shares ../Temp cannot change them: two processes, several rounds,
// every printed hash that of its own file's blocks.
TEST_F(FlashblocksGuardTest, HashesAreThisParses) {
    WriteFile("a.s19", SRecord(3, 0x1000, Bytes(200, 0xA1)) + "\n" +
                           SRecord(3, 0x9000, Bytes(100, 0xA2)) + "\n");
    WriteFile("b.s19", SRecord(3, 0x1000, Bytes(200, 0xB1)) + "\n" +
                           SRecord(3, 0x9000, Bytes(100, 0xB2)) + "\n");
    const std::string launcher = ToolLauncher();
    const std::string tool = (launcher.empty() ? "" : "'" + launcher + "' ") + "'" + ToolProgram() +
                             "' --json --hash crc32 ";
    for (int round = 0; round < (UnderWine() ? 3 : 10); ++round) {
        const std::string command =
            tool + "a.s19 >../a.json 2>/dev/null & " + tool + "b.s19 >../b.json 2>/dev/null; wait";
        ASSERT_EQ(std::system(command.c_str()), 0);
        for (const char side : {'a', 'b'}) {
            const auto json = nlohmann::json::parse(Slurp(std::string("../") + side + ".json"));
            const std::uint8_t first = side == 'a' ? 0xA1 : 0xB1;
            ASSERT_EQ(json["blocks"].size(), 2u) << json.dump();
            EXPECT_EQ(json["blocks"][0]["crc32"], Crc32Hex(Bytes(200, first))) << round;
            EXPECT_EQ(json["blocks"][1]["crc32"], Crc32Hex(Bytes(100, first + 1))) << round;
        }
    }
}

// Block files that are no regular files: the library refuses them at once,
// and the tool opens none of them after the parse, so nothing waits or reads
// for ever; the hashes are there all the same, the paths null.
TEST_F(FlashblocksGuardTest, NoWaitOnABlockFileThatIsNoFile) {
    if (UnderWine()) {
        GTEST_SKIP() << "POSIX FIFOs and devices";
    }
    WriteFile("app.s19", AppText());
    fs::create_directory(TempDir());
    ASSERT_EQ(mkfifo((TempDir() / "block0.bin").c_str(), 0666), 0);
    fs::create_symlink("/dev/zero", TempDir() / "block1.bin");
    const Outcome o = RunTool("--json --hash crc32 app.s19");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(json["result"], -500);
    EXPECT_EQ(json["blocks"][0]["crc32"], Crc32Hex(Bytes(32, 1)));
    EXPECT_EQ(json["blocks"][1]["crc32"], Crc32Hex(Bytes(16, 2)));
    EXPECT_TRUE(json["blocks"][0]["path"].is_null());
    EXPECT_TRUE(json["blocks"][1]["path"].is_null());
    EXPECT_NE(o.err.find("block 0, ../Temp/block0.bin: not a regular file"), std::string::npos)
        << o.err;
}

// A block file that links to a file of the user's is not written: -500, the
// reason named on stderr, the other file as it was, the other blocks written.
// Wine makes hard links, but follows a POSIX symbolic link as the file it
// names: the symbolic row runs natively only.
TEST_F(FlashblocksGuardTest, ABlockFileThatLinksToAFileOfTheUsers) {
    struct Row {
        const char* link;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"symbolic", [] { fs::create_symlink("../victim.txt", "../Temp/block1.bin"); },
         "block 1, ../Temp/block1.bin: it is a symbolic link"},
        {"hard", [] { fs::create_hard_link("../victim.txt", "../Temp/block1.bin"); },
         "block 1, ../Temp/block1.bin: it has more than one hard link"},
    };
    WriteFile("app.s19", AppText());
    const std::string victim(1354, 'v');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.link);
        if (UnderWine() && std::string(row.link) == "symbolic") {
            continue;
        }
        fs::remove_all(TempDir());
        fs::create_directory(TempDir());
        WriteFile("../victim.txt", victim);
        row.make();
        const Outcome o = RunTool("--json app.s19");
        EXPECT_EQ(o.exitCode, 1) << o.err;
        const auto json = nlohmann::json::parse(o.out);
        EXPECT_EQ(json["result"], -500);
        EXPECT_EQ(json["blocks"][0]["path"], "../Temp/block0.bin");
        EXPECT_TRUE(json["blocks"][1]["path"].is_null());
        EXPECT_NE(o.err.find(row.reason), std::string::npos) << o.err;
        EXPECT_EQ(Slurp("../victim.txt"), victim);
    }
}

// A lost block's path is null; the others' name their files.
TEST_F(FlashblocksGuardTest, PathOnlyForAWholeBlockFile) {
    WriteFile("app.s19", AppText());
    fs::create_directories(TempDir() / "block1.bin");
    const auto json = nlohmann::json::parse(RunTool("--json app.s19").out);
    EXPECT_EQ(json["result"], -500);
    EXPECT_EQ(json["blocks"][0]["path"], "../Temp/block0.bin");
    EXPECT_TRUE(json["blocks"][1]["path"].is_null());
    EXPECT_EQ(json["totalBytes"], 48);
    EXPECT_EQ(json["version"], TAVREL_VERSION);
}

// Another parse holds ../Temp: -500 after the wait, the message names the
// lock and nothing in ../Temp is created or touched; --no-write takes no
// lock and creates nothing. A lock file that is a link is not followed.
TEST_F(FlashblocksGuardTest, HeldAndLinkedLock) {
    if (UnderWine()) {
        GTEST_SKIP() << "flock(1) holds the lock from a POSIX process";
    }
    WriteFile("app.s19", AppText());
    fs::create_directory(TempDir());
    const Outcome o = RunToolOut("app.s19", ">/dev/null");
    ASSERT_EQ(o.exitCode, 0);
    fs::remove(TempDir() / "block0.bin");
    fs::remove(TempDir() / "block1.bin");
    const std::string holder = "flock ../Temp/blocks.lock sleep 7 & sleep 0.5; ";
    const std::string launch = "'" + ToolProgram() + "' ";
    const int held = std::system((holder + launch + "app.s19 >/dev/null 2>../stderr.txt; " +
                                  "echo $? >../status.txt; " + launch +
                                  "--no-write app.s19 >../nowrite.txt 2>&1; wait")
                                     .c_str());
    ASSERT_EQ(held, 0);
    EXPECT_EQ(Slurp("../status.txt"), "1\n");
    const std::string err = Slurp("../stderr.txt");
    EXPECT_NE(err.find("another parse held ../Temp/blocks.lock"), std::string::npos) << err;
    EXPECT_FALSE(BlockExists(0)) << "a block file was made in a folder another parse holds";
    EXPECT_FALSE(BlockExists(1));
    EXPECT_NE(Slurp("../nowrite.txt").find("total: 2 blocks"), std::string::npos);

    fs::remove_all(TempDir());
    const Outcome none = RunTool("--no-write app.s19");
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_FALSE(fs::exists(TempDir())) << "--no-write made the Temp folder";

    fs::create_directory(TempDir());
    fs::create_symlink(Root() / "elsewhere.lock", TempDir() / "blocks.lock");
    const Outcome linked = RunTool("app.s19");
    EXPECT_EQ(linked.exitCode, 1);
    EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
    EXPECT_FALSE(fs::exists(Root() / "elsewhere.lock")) << "the link was followed";
}

struct Range {
    std::string start;
    std::string last;
    bool operator==(const Range& o) const { return start == o.start && last == o.last; }
};

std::vector<Range> Marked(const std::string& page, const std::string& element) {
    std::vector<Range> ranges;
    const std::regex pattern(element + " data-start=\"(\\d+)\" data-last=\"(\\d+)\"");
    for (std::sregex_iterator it(page.begin(), page.end(), pattern), end; it != end; ++it) {
        ranges.push_back({(*it)[1], (*it)[2]});
    }
    return ranges;
}

std::vector<Range> FromJson(const nlohmann::json& list) {
    std::vector<Range> ranges;
    for (const auto& r : list) {
        ranges.push_back({r["start"].dump(), r["last"].dump()});
    }
    return ranges;
}

// The page's map shows the facts --json gives: its gaps, its ranges given
// more than once, one shape a block, blocks without data included.
TEST_F(FlashblocksGuardTest, MapShowsTheFactsOfJson) {
    const std::vector<std::string> files = {
        "S1051000AABB94\nS1035000AC\nS1058000CCDD4F\n",
        SRecord(1, 0x1000, Bytes(16)) + "\n" + SRecord(1, 0x1008, Bytes(16)) + "\n" +
            SRecord(2, 0x20000, {}) + "\n" + SRecord(3, 0x80000000, Bytes(5)) + "\n",
        SRecord(1, 0x10, {}) + "\n" + SRecord(1, 0x100, Bytes(4)) + "\n" + SRecord(1, 0x100, {}) +
            "\n" + SRecord(1, 0x200, Bytes(8)) + "\n" + SRecord(1, 0x9000, {}) + "\n",
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        WriteFile("m.s19", files[i]);
        ASSERT_EQ(RunTool("--no-write --html m.html m.s19").exitCode, 0) << i;
        const std::string page = Slurp("m.html");
        const auto json = nlohmann::json::parse(RunTool("--json --no-write m.s19").out);
        EXPECT_EQ(Marked(page, "<g class=\"gap\""), FromJson(json["gaps"])) << i;
        EXPECT_EQ(Marked(page, "<rect class=\"overlap\""), FromJson(json["overlaps"])) << i;
        const std::regex shape("<rect class=\"block[^\"]*\" data-block=\"(\\d+)\"");
        std::vector<std::string> blocks;
        for (std::sregex_iterator it(page.begin(), page.end(), shape), end; it != end; ++it) {
            blocks.push_back((*it)[1]);
        }
        std::sort(blocks.begin(), blocks.end());
        std::vector<std::string> expected;
        for (const auto& b : json["blocks"]) {
            expected.push_back(b["index"].dump());
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(blocks, expected) << i;
    }
}

}  // namespace
