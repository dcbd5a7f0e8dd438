// Faults put in the parse's way: inputs and block files that are no regular
// files, block files that are the input itself or cannot be written, an input
// cut while it is read, too many blocks, over-long lines that must not be held
// in memory, and bytes that are no digits. Each parse must give its result
// code and leave a state whose queries agree with each other, with no file
// handle left open and the input untouched, and the next parse must work
// again. The faulty parses run in a child process with a time limit, so that
// a parse that hangs or dies fails its case instead of the whole run.
//
// The Windows unit tests (under Wine) run the rows of the table marked
// AlsoOnWindows, in the test process itself (Windows has no fork; CTest's time
// limit stands in for the child's); everything else here is POSIX only.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "blocks_expect.h"
#include "flashfile/flashfile.h"
#include "flashfile/state.h"
#include "reference.h"
#include "scratch.h"
#include "srec_text.h"
#include "srecord/srecord.h"

// The unit tests are linked with --wrap=read: every read of the library
// comes here. When armed, the first read of the input cuts the file behind
// it (app.s19 in the work folder), as a build step that rewrites the file
// while it is read would.
namespace {
long cutInputAfterFirstRead = -1;  // the length to cut the input to, or -1
}  // namespace

#if !defined(_WIN32)

extern "C" ssize_t __real_read(int fd, void* buffer, std::size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, std::size_t count) {
    const ssize_t got = __real_read(fd, buffer, count);
    if (cutInputAfterFirstRead >= 0) {
        (void)truncate("app.s19", cutInputAfterFirstRead);
        cutInputAfterFirstRead = -1;
    }
    return got;
}
#endif

namespace {

namespace fs = std::filesystem;

// The records of `blocks`, 32 data bytes a line, each block after a gap.
std::string Text(const std::vector<ExpectedBlock>& blocks) {
    return SRecordFile(blocks);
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

// The open file descriptors of the process (on Windows, where the test process
// holds handles of its own, 0: the check is POSIX only).
std::size_t OpenDescriptors() {
    std::size_t count = 0;
#if !defined(_WIN32)
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) {
        ++count;
    }
#endif
    return count;
}

// Parses `path` and lists every way its outcome differs from `result` and
// `expected`: the result code, a file handle left open, the state the parse
// entry left, and the answers of the queries. Empty when all agree.
std::vector<std::string> ParseAndCheck(const char* path, std::int32_t result,
                                       const std::vector<ExpectedBlock>& expected) {
    std::vector<std::string> wrong;
    const std::size_t before = OpenDescriptors();
    const std::int32_t got = ParseFlashFile(path);
    const std::size_t after = OpenDescriptors();
    if (got != result) {
        wrong.push_back("ParseFlashFile gave " + std::to_string(got) + ", expected " +
                        std::to_string(result));
    }
    if (after != before) {
        wrong.push_back("a file handle outlived the parse: " + std::to_string(before) +
                        " open before, " + std::to_string(after) + " after");
    }
    if (processState.fileType != FileType::S19) {
        wrong.push_back("the file type is " +
                        std::to_string(static_cast<int>(processState.fileType)) + ", not S19");
    }
    if (processState.blockCount != static_cast<std::int32_t>(expected.size())) {
        wrong.push_back("the block table holds " + std::to_string(processState.blockCount) +
                        " blocks, expected " + std::to_string(expected.size()));
    }
    const std::vector<std::string> queries =
        CheckQueries(kLinkedLibrary, {Answers::kBlocks, expected});
    wrong.insert(wrong.end(), queries.begin(), queries.end());
    return wrong;
}

// Mismatches as one text, a line each, for a child process to hand back.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

constexpr unsigned kChildSeconds = 60;

// Runs `work` in a child process and hands back the text it returned. The
// child is killed by SIGALRM after kChildSeconds, so that a hang fails the test.
::testing::AssertionResult InChild(const std::function<std::string()>& work, std::string& report) {
#if defined(_WIN32)
    report = work();
    return ::testing::AssertionSuccess();
#else
    int ends[2];
    if (pipe(ends) != 0) {
        return ::testing::AssertionFailure() << "no pipe";
    }
    const pid_t child = fork();
    if (child < 0) {
        return ::testing::AssertionFailure() << "no child";
    }
    if (child == 0) {
        close(ends[0]);
        alarm(kChildSeconds);
        const std::string r = work();
        const char* p = r.data();
        std::size_t left = r.size();
        while (left > 0) {
            const ssize_t n = write(ends[1], p, left);
            if (n <= 0) {
                _exit(3);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(ends[1]);
    report.clear();
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status)
                                             << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    }
    if (n < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure()
               << "the child did not finish its report, status " << status;
    }
    return ::testing::AssertionSuccess();
#endif
}

// The signal mask and the pending signals of the calling thread (nothing on
// Windows).
#if defined(_WIN32)
struct SignalState {};
SignalState Signals() {
    return {};
}
std::vector<std::string> SignalsChanged(const SignalState&, const SignalState&) {
    return {};
}
#else
struct SignalState {
    sigset_t mask;
    sigset_t pending;
};

SignalState Signals() {
    SignalState s{};
    pthread_sigmask(SIG_BLOCK, nullptr, &s.mask);
    sigpending(&s.pending);
    return s;
}

// What a parse changed of the signal state: nothing may stay pending, no mask
// may change.
std::vector<std::string> SignalsChanged(const SignalState& before, const SignalState& after) {
    std::vector<std::string> wrong;
    for (int signal = 1; signal < 32; ++signal) {
        if (sigismember(&before.mask, signal) != sigismember(&after.mask, signal)) {
            wrong.push_back("the parse changed the mask of signal " + std::to_string(signal));
        }
        if (sigismember(&before.pending, signal) != sigismember(&after.pending, signal)) {
            wrong.push_back("the parse left signal " + std::to_string(signal) + " pending");
        }
    }
    return wrong;
}
#endif

struct FaultCase {
    const char* name;
    std::vector<ExpectedBlock> (*blocks)();  // what the file holds
    std::function<void()> inject;            // runs in the work folder, after the file is written
    std::function<void()> inChild;           // runs in the child right before the parse
    std::function<void()> clear;             // undoes `inject`
    std::int32_t result;
    std::size_t blocksAfter;      // blocks entered by the faulty parse
    std::set<std::size_t> lost;   // blocks whose files cannot hold their bytes
    const char* needs = nullptr;  // a file the case reads, skipped where it cannot be read
    bool inputCut = false;        // the fault changes the input on purpose
    // Checks of the parent after the faulty parse, one line a mismatch.
    std::function<std::vector<std::string>()> verify = [] { return std::vector<std::string>{}; };
    bool alsoOnWindows = false;  // run by the Windows unit tests too
};

// Marks a row that the Windows unit tests run too.
FaultCase AlsoOnWindows(FaultCase c) {
    c.alsoOnWindows = true;
    return c;
}

// Test listings show the case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

void WriteInput() {
    fs::remove("app.s19");
    std::ofstream("app.s19", std::ios::binary) << Text(FourBlocks());
}

// The earlier parse has made Temp and block files already: the faults replace them.
void TempIsAFile() {
    fs::remove_all("../Temp");
    std::ofstream("../Temp") << "not a folder";
}
fs::path BlockPath(const char* name) {
    return fs::path("../Temp") / name;
}
void ReplaceByLink(const fs::path& at, const fs::path& target) {
    fs::remove(at);
    fs::create_symlink(target, at);
}
#if !defined(_WIN32)
void ReplaceByFifo(const fs::path& at) {
    fs::remove(at);
    ASSERT_EQ(mkfifo(at.c_str(), 0666), 0) << at;
}
// A listening Unix socket's file; the socket itself is closed again.
void ReplaceBySocket(const fs::path& at) {
    fs::remove(at);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}
// Files of this process may grow to `bytes` only. SIGXFSZ keeps its default
// action, which ends the process: the library must hold it back.
void LimitFileSize(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// The lock of ../Temp, held by this process (and so by none of its children,
// whose parse opens the file anew) until ReleaseTempLock.
int tempLock = -1;
void HoldTempLock() {
    tempLock = open("../Temp/blocks.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(tempLock, 0);
    ASSERT_EQ(flock(tempLock, LOCK_EX), 0);
}
void ReleaseTempLock() {
    close(tempLock);
    tempLock = -1;
}
// A process that took the lock of ../Temp and was killed holding it.
void LockOfAKilledProcess() {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open("../Temp/blocks.lock", O_RDONLY | O_CREAT, 0666);
        if (fd >= 0 && flock(fd, LOCK_EX) == 0) {
            raise(SIGKILL);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// A reader holds the FIFO open, so that opening it for writing would succeed.
void OpenForReading(const char* path) {
    (void)open(path, O_RDONLY | O_NONBLOCK);
}

#else
// The faults that need POSIX; the rows that use them do not run on Windows.
void Unavailable() {
    ADD_FAILURE() << "a POSIX fault";
}
void ReplaceByFifo(const fs::path&) {
    Unavailable();
}
void ReplaceBySocket(const fs::path&) {
    Unavailable();
}
void LimitFileSize(unsigned long) {
    Unavailable();
}
void HoldTempLock() {
    Unavailable();
}
void ReleaseTempLock() {
    Unavailable();
}
void LockOfAKilledProcess() {
    Unavailable();
}
void OpenForReading(const char*) {
    Unavailable();
}
#endif

// A file of the user's beside ../Temp, which a block file links to.
const char kVictim[] = "../victim.txt";
const std::string& VictimText() {
    static const std::string text(1354, 'v');
    return text;
}
void WriteVictim() {
    std::ofstream(kVictim, std::ios::binary) << VictimText();
}
std::vector<std::string> VictimUntouched() {
    std::ifstream in(kVictim, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (got != VictimText()) {
        return {std::string(kVictim) + " was changed: it holds " + std::to_string(got.size()) +
                " bytes"};
    }
    return {};
}
// A link that names no file is not followed: nothing is made where it points.
std::vector<std::string> DanglingLinkLeft() {
    std::vector<std::string> wrong;
    if (!fs::is_symlink(BlockPath("block2.bin"))) {
        wrong.push_back("../Temp/block2.bin is no longer a link");
    }
    if (fs::exists(fs::symlink_status("../nowhere.bin"))) {
        wrong.push_back("../nowhere.bin was made through the link");
    }
    return wrong;
}
// ../Temp is a link to ../RealTemp, made from the folder the earlier parse
// wrote.
void MakeTempALink() {
    fs::rename("../Temp", "../RealTemp");
    fs::create_directory_symlink("RealTemp", "../Temp");
}
void RemoveTempLink() {
    fs::remove("../Temp");
    fs::remove_all("../RealTemp");
}
std::vector<std::string> WrittenThroughTheTempLink() {
    if (!fs::is_symlink("../Temp") || !fs::is_regular_file("../RealTemp/block3.bin")) {
        return {"the block files are not in ../RealTemp, behind the link ../Temp"};
    }
    return {};
}
// A block file that an earlier parse left longer than its new block.
void StaleBlockFile() {
    std::ofstream(BlockPath("block2.bin"), std::ios::binary) << std::string(5000, '\xEE');
}

// The bytes of the block files that the parse before the faulty one wrote.
std::vector<std::string> EarlierBlockFilesUntouched() {
    return CheckBlockFiles({{0x1000, Bytes(7)}, {0x2000, Bytes(9)}});
}
std::vector<std::string> NoBlockFile1024() {
    if (fs::exists("../Temp/block1024.bin")) {
        return {"../Temp/block1024.bin was written"};
    }
    return {};
}
std::vector<std::string> LockFileEmpty() {
    std::error_code ec;
    if (!fs::is_regular_file("../Temp/blocks.lock") ||
        fs::file_size("../Temp/blocks.lock", ec) != 0) {
        return {"../Temp/blocks.lock is no empty file"};
    }
    return {};
}
std::vector<FaultCase> FaultCases() {
    const std::set<std::size_t> allFour = {0, 1, 2, 3};
    std::set<std::size_t> all1024;
    for (std::size_t i = 0; i < 1024; ++i) {
        all1024.insert(i);
    }
    const auto none = [] {};
    const auto removeTemp = [] { fs::remove_all("../Temp"); };
    return {
        // Inputs that are no regular file: -400 at once, nothing read.
        // POSIX opens a directory and fails the first read; the Windows
        // runtime refuses to open it. Both end in -400.
        AlsoOnWindows({"InputIsADirectory",
                       FourBlocks,
                       [] {
                           fs::remove("app.s19");
                           fs::create_directory("app.s19");
                       },
                       none,
                       WriteInput,
                       -400,
                       0,
                       {}}),
        {"InputLinksToDevNull",
         FourBlocks,
         [] { ReplaceByLink("app.s19", "/dev/null"); },
         none,
         WriteInput,
         -400,
         0,
         {},
         "/dev/null"},
        {"InputLinksToDevZero",
         FourBlocks,
         [] { ReplaceByLink("app.s19", "/dev/zero"); },
         none,
         WriteInput,
         -400,
         0,
         {},
         "/dev/zero"},
        {"InputIsAFifoWithoutWriter",
         FourBlocks,
         [] { ReplaceByFifo("app.s19"); },
         none,
         WriteInput,
         -400,
         0,
         {}},
        // A regular file whose read would wait.
        {"InputLinksToProcKmsg",
         FourBlocks,
         [] { ReplaceByLink("app.s19", "/proc/kmsg"); },
         none,
         WriteInput,
         -400,
         0,
         {},
         "/proc/kmsg"},
        {"InputIsASocket",
         FourBlocks,
         [] { ReplaceBySocket("app.s19"); },
         none,
         WriteInput,
         -400,
         0,
         {}},
        // Cut to 1.5 MiB behind the first read.
        {"InputCutWhileRead",
         FourBlocks,
         [] { cutInputAfterFirstRead = 3 << 19; },
         none,
         [] {
             cutInputAfterFirstRead = -1;
             WriteInput();
         },
         -400,
         0,
         {},
         nullptr,
         true},
        // Block files that cannot hold their bytes: -500, the rest of the file still read.
        AlsoOnWindows({"TempIsAFile", FourBlocks, TempIsAFile, none, removeTemp, -500, 4, allFour}),
        // Only its own block is lost: those before and after it are written.
        AlsoOnWindows({"BlockFileIsADirectory",
                       FourBlocks,
                       [] { fs::create_directories("../Temp/block2.bin"); },
                       none,
                       removeTemp,
                       -500,
                       4,
                       {2}}),
        {"BlockFileIsAFifoWithoutReader",
         FourBlocks,
         [] { ReplaceByFifo(BlockPath("block1.bin")); },
         none,
         removeTemp,
         -500,
         4,
         {1}},
        {"BlockFileIsAFifoWithReader",
         FourBlocks,
         [] { ReplaceByFifo(BlockPath("block2.bin")); },
         [] { OpenForReading("../Temp/block2.bin"); },
         removeTemp,
         -500,
         4,
         {2}},
        {"BlockFileLinksToDevNull",
         FourBlocks,
         [] { ReplaceByLink(BlockPath("block0.bin"), "/dev/null"); },
         none,
         removeTemp,
         -500,
         4,
         {0},
         "/dev/null"},
        {"BlockFileLinksToDevFull",
         FourBlocks,
         [] { ReplaceByLink(BlockPath("block1.bin"), "/dev/full"); },
         none,
         removeTemp,
         -500,
         4,
         {1},
         "/dev/full"},
        {"BlockFileLinksToTheInput",
         FourBlocks,
         [] { ReplaceByLink(BlockPath("block1.bin"), "../work/app.s19"); },
         none,
         removeTemp,
         -500,
         4,
         {1}},
        {"BlockFileIsAHardLinkToTheInput",
         FourBlocks,
         [] {
             fs::remove(BlockPath("block0.bin"));
             fs::create_hard_link("app.s19", BlockPath("block0.bin"));
         },
         none,
         removeTemp,
         -500,
         4,
         {0}},
        // A block file that is another block's by a hard link: both names
        // belong to a file with two links, so neither is written.
        {"BlockFileIsAHardLinkToAnEarlierBlock",
         FourBlocks,
         [] {
             fs::remove(BlockPath("block1.bin"));
             fs::create_hard_link(BlockPath("block0.bin"), BlockPath("block1.bin"));
         },
         none,
         removeTemp,
         -500,
         4,
         {0, 1}},
        {"BlockFileLinksToAnEarlierBlock",
         FourBlocks,
         [] { ReplaceByLink(BlockPath("block3.bin"), "block1.bin"); },
         none,
         removeTemp,
         -500,
         4,
         {3}},
        // A block file that links to a file of the user's, by a symbolic link
        // (never followed, dangling or not) or a hard link: that file is
        // left as it was. (Wine makes hard links but no symbolic ones: it
        // follows a POSIX link as the file it names, and CreateSymbolicLinkW
        // makes nothing.)
        {"BlockFileLinksToAFile",
         FourBlocks,
         [] {
             WriteVictim();
             ReplaceByLink(BlockPath("block2.bin"), kVictim);
         },
         none,
         removeTemp,
         -500,
         4,
         {2},
         nullptr,
         false,
         VictimUntouched},
        {"BlockFileIsADanglingLink",
         FourBlocks,
         [] { ReplaceByLink(BlockPath("block2.bin"), "../nowhere.bin"); },
         none,
         removeTemp,
         -500,
         4,
         {2},
         nullptr,
         false,
         DanglingLinkLeft},
        AlsoOnWindows({"BlockFileIsAHardLinkToAFile",
                       FourBlocks,
                       [] {
                           WriteVictim();
                           fs::remove(BlockPath("block2.bin"));
                           fs::create_hard_link(kVictim, BlockPath("block2.bin"));
                       },
                       none,
                       removeTemp,
                       -500,
                       4,
                       {2},
                       nullptr,
                       false,
                       VictimUntouched}),
        // The folder ../Temp itself may be a link, and a block file that is
        // the library's own is rewritten and cut to its block.
        {"TempIsALink",
         FourBlocks,
         MakeTempALink,
         none,
         RemoveTempLink,
         4,
         4,
         {},
         nullptr,
         false,
         WrittenThroughTheTempLink},
        AlsoOnWindows(
            {"StaleBlockFileIsRewritten", FourBlocks, StaleBlockFile, none, none, 4, 4, {}}),
        // Another process holds ../Temp for longer than a parse waits: no
        // block file is touched.
        {"TempLockedByAnotherProcess", FourBlocks, HoldTempLock, none, ReleaseTempLock, -500, 4,
         allFour, nullptr, false, EarlierBlockFilesUntouched},
        // The lock dies with its holder.
        {"TempLockOfAKilledProcess",
         FourBlocks,
         LockOfAKilledProcess,
         none,
         none,
         4,
         4,
         {},
         nullptr,
         false,
         LockFileEmpty},
        // Block 1 is the one larger than 1 MiB: a write inside it fails.
        {"WriteFailsInsideBlock",
         FourBlocks,
         none,
         [] { LimitFileSize(1 << 20); },
         none,
         -500,
         4,
         {1}},
        // Block 2's 32 bytes go out in one write when its file is closed.
        {"WriteFailsAtClose", FourBlocks, none, [] { LimitFileSize(20); }, none, -500, 4, {1, 2}},
        // Too many blocks: -600 after 1024, which wins over -500.
        AlsoOnWindows({"MoreThan1024Blocks",
                       ManyBlocks,
                       none,
                       none,
                       none,
                       -600,
                       1024,
                       {},
                       nullptr,
                       false,
                       NoBlockFile1024}),
        AlsoOnWindows({"MoreThan1024BlocksAndTempIsAFile", ManyBlocks, TempIsAFile, none,
                       removeTemp, -600, 1024, all1024}),
    };
}

// The rows this platform runs.
std::vector<FaultCase> FaultCasesHere() {
    std::vector<FaultCase> cases = FaultCases();
#if defined(_WIN32)
    std::vector<FaultCase> here;
    for (const FaultCase& c : cases) {
        if (c.alsoOnWindows) {
            here.push_back(c);
        }
    }
    cases = here;
#endif
    return cases;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FaultInjectionTest : public ScratchTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultInjectionTest, ResultCodeAndConsistentState) {
    const FaultCase& c = GetParam();
#if !defined(_WIN32)
    if (c.needs != nullptr) {
        const int fd = open(c.needs, O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            GTEST_SKIP() << c.needs << " cannot be read here: " << std::strerror(errno);
        }
        close(fd);
    }
#endif
    const std::vector<ExpectedBlock> blocks = c.blocks();
    const std::vector<ExpectedBlock> entered(
        blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(c.blocksAfter));

    // An earlier parse leaves state that the faulty one must replace.
    WriteFile("before.s19", Text({{0x1000, Bytes(7)}, {0x2000, Bytes(9)}}));
    ASSERT_EQ(ParseFlashFile("before.s19"), 2);
    WriteFile("app.s19", Text(blocks));
    const std::string input = ReadText("app.s19");
    c.inject();

    {
        SCOPED_TRACE("the faulty parse");
        std::string mismatches;
        ASSERT_TRUE(InChild(
            [&c, &entered] {
                c.inChild();
                const SignalState before = Signals();
                std::vector<std::string> wrong = ParseAndCheck("app.s19", c.result, entered);
                const std::vector<std::string> signals = SignalsChanged(before, Signals());
                wrong.insert(wrong.end(), signals.begin(), signals.end());
                return Joined(wrong);
            },
            mismatches));
        ExpectNoMismatches(SplitLines(mismatches));
        ExpectNoMismatches(CheckBlockFiles(entered, c.lost));
        ExpectNoMismatches(c.verify());
        if (!c.inputCut && fs::is_regular_file(fs::symlink_status("app.s19"))) {
            EXPECT_TRUE(ReadText("app.s19") == input) << "the input was changed";
        }
    }

    // Without the fault the same file parses in full.
    SCOPED_TRACE("the parse without the fault");
    c.clear();
    const std::int32_t healthy = c.result == -600 ? -600 : static_cast<std::int32_t>(blocks.size());
    const std::vector<ExpectedBlock> all(
        blocks.begin(),
        blocks.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(blocks.size(), 1024)));
    ExpectNoMismatches(ParseAndCheck("app.s19", healthy, all));
    ExpectNoMismatches(CheckBlockFiles(all));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjectionTest, ::testing::ValuesIn(FaultCasesHere()),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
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
    return {
        {"LineOf64MiBWithoutLineEnd",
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
        {"LoneCrsOnly", [](std::ofstream& out) { Repeat(out, "\r", k64MiB); }, 0, 0},
        {"RecordAfter64MiBOfLoneCrs",
         [a](std::ofstream& out) {
             Repeat(out, "\r", k64MiB);
             out << a << "\r";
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
ChildReport ParseMeasured(const char* path) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    ChildReport r{};
    r.result = ParseFlashFile(path);
    r.allBytes = GetAllByteNumber();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    r.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
    return r;
}

class BoundedMemoryTest : public ScratchTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(BoundedMemoryTest, ParsesWithSmallPeakMemory) {
    {
        std::ofstream out("app.s19", std::ios::binary | std::ios::trunc);
        GetParam().write(out);
        ASSERT_TRUE(out.good());
    }
    ASSERT_GE(fs::file_size("app.s19"), k64MiB);
    std::string bytes;
    ASSERT_TRUE(InChild(
        [] {
            const ChildReport r = ParseMeasured("app.s19");
            return std::string(reinterpret_cast<const char*>(&r), sizeof r);
        },
        bytes));
    ChildReport report{};
    ASSERT_EQ(bytes.size(), sizeof report) << "the child's report";
    std::memcpy(&report, bytes.data(), sizeof report);
    EXPECT_EQ(report.result, GetParam().result);
    EXPECT_EQ(report.allBytes, GetParam().allBytes);
    RecordProperty("peakGrowthKiB", std::to_string(report.peakGrowthKiB));
    // The reader's chunk and the output buffer are far below 1 MiB; a held line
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
    ExpectNoMismatches(
        ParseAndCheck("app.s19", static_cast<std::int32_t>(c.blocks.size()), c.blocks));
    ExpectNoMismatches(CheckBlockFiles(c.blocks));
}

INSTANTIATE_TEST_SUITE_P(Bytes, ByteValueTest, ::testing::ValuesIn(ByteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every byte value as the first digit of a data pair and of an address pair:
// exactly the 22 digit characters are read as digits.
class ByteScanTest : public ScratchTest {};

// The pair of `c` and '7'.
std::uint8_t PairWithSeven(int c) {
    const unsigned char pair[2] = {static_cast<unsigned char>(c), '7'};
    return static_cast<std::uint8_t>(reference::Pair(pair, 2, 0));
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
        // A NUL ends the line and a CR or LF splits it before the pair: 0xFF as well.
        expected.push_back({0x100u * static_cast<unsigned>(c), {PairWithSeven(c)}});
    }
    WriteFile("app.s19", text);
    ExpectNoMismatches(ParseAndCheck("app.s19", 256, expected));
    ExpectNoMismatches(CheckBlockFiles(expected));
}

TEST_F(ByteScanTest, EveryByteValueInAddress) {
    // The low address byte's pair is c and '7'; the data byte is AA.
    std::string text;
    std::vector<ExpectedBlock> expected;
    for (int c = 0; c < 256; ++c) {
        text += std::string("S10410") + static_cast<char>(c) + "7AA00\n";
        if (c == 0 || c == '\n' || c == '\r') {
            // The line ends right after "S10410": the cut pair and the data
            // byte beyond the end read 0xFF ("7AA00" after a line end is refused).
            expected.push_back({0x10FF, {0xFF}});
        } else {
            expected.push_back({0x1000u + PairWithSeven(c), {0xAA}});
        }
    }
    WriteFile("app.s19", text);
    ExpectNoMismatches(ParseAndCheck("app.s19", 256, expected));
    ExpectNoMismatches(CheckBlockFiles(expected));
}

// --- Two processes parsing into one ../Temp at once ---

// Two parses that start together from sibling folders, and so share ../Temp,
// must not mix their block files: each returns its block count, and every
// block file then holds one file's block whole, all of them the same file's.
// The files have the same length and the same blocks, with other bytes, so
// that a mix cannot hide behind a cut.
class TwoProcessesTest : public ScratchTest {};

std::vector<ExpectedBlock> SameShapeBlocks(std::uint8_t first) {
    return {{0x08000000, Bytes(16, first)},
            {0x08100000, Bytes(std::size_t{3} << 20, first)},
            {0x08800000, Bytes(32, first)},
            {0x80000000, Bytes(5, first)}};
}

// The bytes of a file, read in large pieces (quick under the sanitizers too).
std::vector<std::uint8_t> ReadWhole(const fs::path& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        std::vector<std::uint8_t> piece(std::size_t{1} << 20);
        std::size_t got = 0;
        while ((got = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
            bytes.insert(bytes.end(), piece.begin(),
                         piece.begin() + static_cast<std::ptrdiff_t>(got));
        }
        std::fclose(in);
    }
    return bytes;
}

// Starts a child that parses `path` from `folder` once a byte arrives on
// `go`, and reports the result on `done`.
pid_t StartParse(const fs::path& folder, const char* path, int go, int done) {
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    alarm(kChildSeconds);
    char byte = 0;
    std::int32_t result = 1;
    if (chdir(folder.c_str()) == 0 && read(go, &byte, 1) == 1) {
        result = ParseFlashFile(path);
    }
    _exit(write(done, &result, sizeof result) == sizeof result ? 0 : 3);
}

TEST_F(TwoProcessesTest, BlockFilesAreOneParsesWhole) {
    const std::vector<ExpectedBlock> a = SameShapeBlocks(0x01);
    const std::vector<ExpectedBlock> b = SameShapeBlocks(0x81);
    WriteFile("a.s19", Text(a));
    fs::create_directory(Root() / "other");
    WriteFile((Root() / "other" / "b.s19").string(), Text(b));
    ASSERT_EQ(fs::file_size("a.s19"), fs::file_size(Root() / "other" / "b.s19"));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int go[2];
        int done[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t first = StartParse(WorkDir(), "a.s19", go[0], done[1]);
        const pid_t second = StartParse(Root() / "other", "b.s19", go[0], done[1]);
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        for (const pid_t child : {first, second}) {
            std::int32_t result = 0;
            EXPECT_EQ(read(done[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
            EXPECT_EQ(result, 4);
            int status = 0;
            EXPECT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        for (const int fd : {go[0], go[1], done[0], done[1]}) {
            close(fd);
        }
        std::vector<std::vector<std::uint8_t>> files;
        for (std::size_t i = 0; i < a.size(); ++i) {
            files.push_back(ReadWhole(BlockPath(("block" + std::to_string(i) + ".bin").c_str())));
        }
        const auto holds = [&files](const std::vector<ExpectedBlock>& blocks) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (files[i] != blocks[i].bytes) {
                    return false;
                }
            }
            return true;
        };
        if (!holds(a) && !holds(b)) {
            ADD_FAILURE() << "the block files are neither a.s19's nor b.s19's whole";
            ExpectNoMismatches(CheckBlockFiles(a));
        }
    }
}

// --- The byte limit: no count past 2^31 - 1 ---

// The extractor with a byte capacity of 300 instead of 2^31 - 1, on records
// of 32 bytes: reading stops at the record that would carry all blocks past
// it, and the block files hold what was counted.
struct ByteLimitCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::size_t>> records;  // address, data bytes
    std::uint64_t capacity;
    ExtractOutcome::Read read;
    std::vector<std::pair<std::uint32_t, std::size_t>> blocks;  // start, bytes
};

// Test listings show the case by its name.
void PrintTo(const ByteLimitCase& c, std::ostream* os) {
    *os << c.name;
}

// `count` records of 32 bytes from `address` on, one after the other.
std::vector<std::pair<std::uint32_t, std::size_t>> Run(std::uint32_t address, int count) {
    std::vector<std::pair<std::uint32_t, std::size_t>> records;
    for (int i = 0; i < count; ++i) {
        records.emplace_back(address + 32u * static_cast<std::uint32_t>(i), 32);
    }
    return records;
}

std::vector<std::pair<std::uint32_t, std::size_t>> Runs(
    std::vector<std::pair<std::uint32_t, std::size_t>> a,
    const std::vector<std::pair<std::uint32_t, std::size_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ByteLimitCase> ByteLimitCases() {
    using Read = ExtractOutcome::Read;
    return {
        {"OneBlockPastIt", Run(0x1000, 10), 300, Read::kStoppedAtCapacity, {{0x1000, 288}}},
        {"OneBlockUpToIt", Run(0x1000, 10), 320, Read::kWhole, {{0x1000, 320}}},
        {"AllBlocksPastIt",
         Runs(Run(0x1000, 5), Run(0x8000, 5)),
         300,
         Read::kStoppedAtCapacity,
         {{0x1000, 160}, {0x8000, 128}}},
        {"RecordThatWouldOpenABlockPastIt",
         Runs(Run(0x1000, 9), Run(0x8000, 2)),
         300,
         Read::kStoppedAtCapacity,
         {{0x1000, 288}}},
        {"EmptyRecordsAtIt",
         Runs(Run(0x1000, 9), {{0x9000, 0}, {0x9000, 0}}),
         288,
         Read::kWhole,
         {{0x1000, 288}, {0x9000, 0}, {0x9000, 0}}},
    };
}

class ByteLimitTest : public ScratchTest, public ::testing::WithParamInterface<ByteLimitCase> {};

TEST_P(ByteLimitTest, StopsAtTheRecordThatWouldPassIt) {
    const ByteLimitCase& c = GetParam();
    std::string text;
    for (const auto& [address, length] : c.records) {
        text += SRecord(3, address, Bytes(length, static_cast<std::uint8_t>(address))) + "\n";
    }
    WriteFile("app.s19", text);
    // Longer block files from before, to be cut to what was counted.
    fs::create_directory(TempDir());
    for (int i = 0; i < 3; ++i) {
        WriteFile((TempDir() / ("block" + std::to_string(i) + ".bin")).string(),
                  std::string(1000, 'x'));
    }
    BlockInfo entries[kMaxBlocks];
    std::int32_t count = -1;
    const ExtractOutcome outcome =
        ExtractS19Blocks("app.s19", BlockList{entries, kMaxBlocks, count, c.capacity});
    EXPECT_EQ(outcome.read, c.read);
    EXPECT_FALSE(outcome.blockFileLost);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.blocks.size()));
    std::vector<ExpectedBlock> expected;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        EXPECT_EQ(entries[i].startAddress, c.blocks[i].first) << i;
        EXPECT_EQ(entries[i].byteCount, c.blocks[i].second) << i;
        std::vector<std::uint8_t> bytes;
        for (const auto& [address, length] : c.records) {
            if (length > 0 && address >= c.blocks[i].first &&
                address + length <= c.blocks[i].first + c.blocks[i].second) {
                bytes = Concat(bytes, Bytes(length, static_cast<std::uint8_t>(address)));
            }
        }
        expected.push_back({c.blocks[i].first, bytes});
    }
    ExpectNoMismatches(CheckBlockFiles(expected));
}

INSTANTIATE_TEST_SUITE_P(ByteLimit, ByteLimitTest, ::testing::ValuesIn(ByteLimitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The real limit, through the parse entry: a block of 2^31 - 148 bytes from
// 112 MB of short records (the address alone, each padded to 250 bytes of
// 0xFF), and records beyond it. Needs 2 GiB for the block file: run by
// scripts/test.d/15-large-block with TAVREL_LARGE_TESTS=1 and the scratch on
// tmpfs; skipped otherwise.
class LargeBlockTest : public ScratchTest {};

TEST_F(LargeBlockTest, CountStopsBelow2GiB) {
    if (std::getenv("TAVREL_LARGE_TESTS") == nullptr) {
        GTEST_SKIP() << "set TAVREL_LARGE_TESTS=1 to write a block file of 2 GiB";
    }
    constexpr std::uint64_t kRecordBytes = 250;
    constexpr std::uint64_t kFit = kMaxAllBytes / kRecordBytes;  // records within the limit
    constexpr std::uint64_t kBlockBytes = kFit * kRecordBytes;
    const fs::space_info room = fs::space(Root());
    if (room.available < kBlockBytes + (std::uint64_t{256} << 20)) {
        GTEST_SKIP() << "only " << (room.available >> 20) << " MiB free at " << Root()
                     << "; the block file needs 2 GiB";
    }
    {
        std::ofstream out("app.s19", std::ios::binary);
        std::string chunk;
        for (std::uint64_t i = 0; i < kFit + 1000; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "S3FF%08X\n",
                          static_cast<unsigned>(0x10000000 + i * kRecordBytes));
            chunk += line;
            if (chunk.size() >= (std::size_t{1} << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
        ASSERT_TRUE(out.good());
    }
    // A longer block file from before, sparse, to be cut.
    fs::create_directory(TempDir());
    { std::ofstream(TempDir() / "block0.bin"); }
    fs::resize_file(TempDir() / "block0.bin", std::uint64_t{3} << 30);

    std::string report;
    ASSERT_TRUE(InChild(
        [] {
            const std::int32_t r[4] = {ParseFlashFile("app.s19"), GetBlockNum(),
                                       GetBlockByteNumber(0), GetAllByteNumber()};
            return std::string(reinterpret_cast<const char*>(r), sizeof r);
        },
        report));
    std::int32_t r[4] = {};
    ASSERT_EQ(report.size(), sizeof r);
    std::memcpy(r, report.data(), sizeof r);
    EXPECT_EQ(r[0], -600);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], static_cast<std::int32_t>(kBlockBytes));
    EXPECT_EQ(r[3], static_cast<std::int32_t>(kBlockBytes));
    ASSERT_EQ(fs::file_size(TempDir() / "block0.bin"), kBlockBytes);
    std::ifstream in(TempDir() / "block0.bin", std::ios::binary);
    std::vector<char> piece(std::size_t{4} << 20);
    const std::vector<char> ff(piece.size(), '\xff');
    std::uint64_t at = 0;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        ASSERT_EQ(std::memcmp(piece.data(), ff.data(), got), 0)
            << "a byte other than 0xFF near " << at;
        at += got;
    }
    EXPECT_EQ(at, kBlockBytes);
    EXPECT_FALSE(BlockExists(1));
}

#endif

}  // namespace
