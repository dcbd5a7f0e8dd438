// Memory running out anywhere in a run of flashblocks, after its start-up,
// ends in an exit status and a line on stderr, never in a signal, and never
// in a success that printed less than a whole run does: tests/failing_tool.cpp
// is the tool with an allocator that fails every allocation from the N-th
// on, run here for every N up to the run's own number of allocations.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch.h"
#include "srec_text.h"

namespace {

std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct OomCase {
    const char* name;
    const char* arguments;
    int failure;  // the command's exit status for a failure
};

struct FailingRun {
    bool exited;
    int status;
    std::string out;
    std::string err;
    long allocations;
};

FailingRun RunFailing(const char* arguments, long failFrom) {
    const std::string command = "FLASHBLOCKS_FAIL_FROM=" + std::to_string(failFrom) +
                                " FLASHBLOCKS_ALLOCATIONS=../allocations.txt '" FAILING_TOOL_PATH
                                "' " +
                                arguments + " >../stdout.txt 2>../stderr.txt";
    std::remove("../allocations.txt");
    const int status = std::system(command.c_str());
    const std::string counted = Slurp("../allocations.txt");
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp("../stdout.txt"),
            Slurp("../stderr.txt"), counted.empty() ? -1 : std::stol(counted)};
}

class ToolOomTest : public ScratchTest, public ::testing::WithParamInterface<OomCase> {};

TEST_P(ToolOomTest, EveryAllocationFailingEndsInAStatusAndALine) {
    const OomCase& c = GetParam();
    // Two files with an overlap, a conflict, a gap and findings of --check.
    WriteFile("a.s19", "S00600004844521B\n" + SRecord(1, 0x1000, Bytes(32, 1)) + "\n" +
                           SRecord(1, 0x1010, Bytes(16, 9)) + "\n" +
                           SRecord(1, 0x2000, Bytes(16, 2)) + "\nS9030000FC\n");
    WriteFile("b.s19", SRecord(1, 0x1000, Bytes(32, 1)) + "\n" + SRecord(1, 0x2004, Bytes(16, 3)) +
                           "\nS9030000FC\n");
    const FailingRun whole = RunFailing(c.arguments, 1L << 40);
    ASSERT_TRUE(whole.exited);
    ASSERT_GT(whole.allocations, 0);
    for (long n = 0; n <= whole.allocations; ++n) {
        const FailingRun run = RunFailing(c.arguments, n);
        ASSERT_TRUE(run.exited) << c.name << ": a signal with allocation " << n << " failing";
        if (run.status == whole.status && run.out == whole.out) {
            continue;  // what failed was handled, and the run is whole
        }
        ASSERT_EQ(run.status, c.failure) << c.name << ", allocation " << n << ": " << run.err;
        ASSERT_FALSE(run.err.empty()) << c.name << ", allocation " << n;
        ASSERT_EQ(run.err.back(), '\n') << c.name << ", allocation " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolOomTest,
    ::testing::Values(OomCase{"check", "--check --hash sha256 --json a.s19", 1},
                      OomCase{"page", "--check --hash crc32 --html page.html a.s19", 1},
                      OomCase{"diff", "diff --json --hash crc32 a.s19 b.s19", 2},
                      OomCase{"diffPage", "diff --html diff.html a.s19 b.s19", 2}),
    [](const ::testing::TestParamInfo<OomCase>& info) { return std::string(info.param.name); });

}  // namespace
