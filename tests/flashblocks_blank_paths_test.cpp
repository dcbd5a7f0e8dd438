// Paths with blanks in what flashblocks prints: the path it resolved, in a
// message and in --json. Run against the Linux tool and, under Wine,
// flashblocks.exe (scripts/test.d/25-windows-tool), whose Z:\...\my folder\...
// cmake/wine-tool.sh must read back as the Linux path, blanks and all.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "run_tool.h"
#include "scratch.h"
#include "srec_text.h"

namespace {

class FlashblocksBlankPathTest : public ScratchTest {};

TEST_F(FlashblocksBlankPathTest, TheResolvedPathKeepsItsBlanks) {
    std::filesystem::create_directories("my folder/a b");
    WriteFile("my folder/a b/app x.s19", SRecord(1, 0x10, Bytes(3)) + "\n");
    const std::string work = std::filesystem::current_path().string();
    const std::string missing = work + "/my folder/a b/missing x.s19";

    const Outcome text = RunTool("-C 'my folder' 'a b/missing x.s19'");
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.err, "flashblocks: " + missing +
                            ": nothing readable exists at this path: No such file or directory "
                            "(result -100)\n");

    const Outcome json = RunTool("--json -C 'my folder' 'a b/missing x.s19'");
    EXPECT_EQ(json.exitCode, 1);
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["error"].get<std::string>(), text.err.substr(0, text.err.size() - 1));

    // A good file in such a folder: its blocks land in the ../Temp of -C.
    const Outcome good = RunTool("-C 'my folder/a b' 'app x.s19'");
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_TRUE(std::filesystem::exists("my folder/Temp/block0.bin"));
}

}  // namespace
