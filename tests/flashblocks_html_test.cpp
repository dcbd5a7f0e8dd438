// flashblocks --html: the page beside the usual output. What a browser makes
// of it is scripts/test.d/27-html's; here the page's text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "run_tool.h"
#include "scratch.h"
#include "source_text.h"
#include "srec_text.h"

namespace {

class FlashblocksHtmlTest : public ScratchTest {};

// Each shape of the map: the numbers of its data attributes.
struct Shape {
    std::string block, start, last, bytes;
};

std::vector<Shape> Shapes(const std::string& page) {
    static const std::regex shape(
        R"re(<rect class="block[^"]*" data-block="(\d+)" data-start="(\d+)" data-last="(\d*)" data-bytes="(\d+)")re");
    std::vector<Shape> shapes;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), shape);
         it != std::sregex_iterator(); ++it) {
        shapes.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    }
    return shapes;
}

// One shape a block with the numbers --json gives; the table, the summary, the
// hashes and the findings with their line's text, escaped; nothing from outside.
// The usual output is the same with the option.
TEST_F(FlashblocksHtmlTest, PageBesideTheOutput) {
    WriteFile("p.s19", "S0070000613C623EBB\n" + SRecord(1, 0x1000, Bytes(16)) + "\n" +
                           SRecord(1, 0x1008, Bytes(4)) + "\n" + SRecord(2, 0x20000, {}) + "\n" +
                           "S1051010<&>00\n" + SRecord(3, 0x80000000, Bytes(5)) + "\n");
    const std::string options = "--check --hash crc32 p.s19";
    const Outcome plain = RunTool(options);
    const Outcome o = RunTool("--html page.html " + options);
    EXPECT_EQ(o.exitCode, 3) << o.err;
    EXPECT_EQ(o.out, plain.out);
    EXPECT_EQ(o.err, plain.err);
    const std::string page = Slurp("page.html");
    ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find("</html>\n"), std::string::npos);

    const auto json = nlohmann::json::parse(RunTool("--json --hash crc32 p.s19").out);
    const std::vector<Shape> shapes = Shapes(page);
    ASSERT_EQ(shapes.size(), json["blocks"].size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto& b = json["blocks"][std::stoul(shapes[i].block)];
        EXPECT_EQ(shapes[i].start, b["start"].dump()) << i;
        EXPECT_EQ(shapes[i].last, b["last"].is_null() ? "" : b["last"].dump()) << i;
        EXPECT_EQ(shapes[i].bytes, b["bytes"].dump()) << i;
        EXPECT_NE(page.find("<td class=\"hash\">" + b["crc32"].get<std::string>() + "</td>"),
                  std::string::npos);
    }
    EXPECT_NE(page.find("<title>block 0: 0x00001000 to 0x0000100F, 16 bytes</title>"),
              std::string::npos);
    EXPECT_NE(page.find("<title>given more than once: 0x00001008 to 0x0000100B, 4 bytes</title>"),
              std::string::npos);
    // The empty block at 0x20000 lies in the one gap the summary gives; it
    // does not split it.
    EXPECT_NE(page.find("<title>gap: 0x00001012 to 0x7FFFFFFF, 2147479534 bytes</title>"),
              std::string::npos);
    EXPECT_NE(page.find(">2.0 GiB</text>"), std::string::npos);
    EXPECT_NE(page.find("<title>block 2: 0x00020000, no data</title>"), std::string::npos);
    EXPECT_NE(page.find("header: &quot;a&lt;b&gt;&quot;\n"), std::string::npos);
    EXPECT_NE(page.find("<td>5</td><td>error</td><td>non-hex</td>"), std::string::npos);
    EXPECT_NE(page.find("<code>S1051010&lt;&amp;&gt;00</code>"), std::string::npos);
    EXPECT_EQ(page.find("<&>"), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);
    EXPECT_EQ(page.find("href=\"http"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
}

// 1024 blocks and over 10,000 findings: still a page of a few MB, the line
// text cut, the findings past the limit counted, not shown.
TEST_F(FlashblocksHtmlTest, BoundedForManyBlocksAndFindings) {
    std::string file;
    for (std::uint32_t i = 0; i < 1024; ++i) {
        std::string record = SRecord(1, static_cast<std::uint16_t>(i * 64), Bytes(16));
        record.replace(record.size() - 2, 2, "00");  // a wrong checksum but for 4 of them
        file += record + "\n" + std::string(900, 'x') + "\n" + "X\nX\nX\nX\nX\nX\nX\nX\nX\n";
    }
    WriteFile("many.s19", file);
    const Outcome o = RunTool("--check --no-write --html many.html many.s19");
    EXPECT_EQ(o.exitCode, 3) << o.err;
    const std::string page = Slurp("many.html");
    EXPECT_EQ(Shapes(page).size(), 1024u);
    EXPECT_LT(page.size(), 4u << 20);
    EXPECT_NE(page.find("<p>11260 findings, by kind:</p>"), std::string::npos);
    EXPECT_NE(page.find("<p id=\"left-out\">9260 more findings are left out"), std::string::npos);
    EXPECT_NE(page.find("<code>" + std::string(120, 'x') + "...</code>"), std::string::npos);
    EXPECT_EQ(page.find(std::string(121, 'x')), std::string::npos);
}

// The texts of the elements that `pattern` finds (its first group).
std::vector<std::string> Found(const std::string& page, const std::string& pattern) {
    const std::regex found(pattern);
    std::vector<std::string> texts;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), found);
         it != std::sregex_iterator(); ++it) {
        texts.push_back((*it)[1]);
    }
    return texts;
}

// The map of examples/app.s19: its second row opens with block 2, not with
// the gap before it; each block is labelled with its index and start; the
// legend shows what the map draws, and there is no overview for 3 blocks.
TEST_F(FlashblocksHtmlTest, RowsAndBlocksLabelled) {
    WriteFile("app.s19", SourceText("examples/app.s19"));
    ASSERT_EQ(RunTool("--no-write --html app.html app.s19").exitCode, 0);
    const std::string page = Slurp("app.html");
    EXPECT_EQ(Found(page, R"(<text class="row-address"[^>]*>([^<]*)</text>)"),
              (std::vector<std::string>{"0x08000000", "0x0801F000"}));
    EXPECT_EQ(Found(page, R"(<text class="block-label"[^>]*>([^<]*)</text>)"),
              (std::vector<std::string>{"#0 0x08000000", "#1 0x08004000", "#2 0x0801F000"}));
    EXPECT_EQ(Found(page, R"re(<li data-legend="([^"]*)")re"),
              (std::vector<std::string>{"block", "gap"}));
    EXPECT_EQ(page.find("id=\"overview\""), std::string::npos);
}

// In examples/damaged.s19 block 3 (32 bytes) lies over the start of block 0
// and in the range given twice: it has a lane of its own, at least 8 px
// wide, and the mark of the range lies under the blocks.
TEST_F(FlashblocksHtmlTest, NoBlockHiddenUnderAMark) {
    WriteFile("damaged.s19", SourceText("examples/damaged.s19"));
    ASSERT_EQ(RunTool("--no-write --html damaged.html damaged.s19").exitCode, 0);
    const std::string page = Slurp("damaged.html");
    const std::regex shape(
        R"re(<rect class="block" data-block="(\d+)"[^>]* x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)")re");
    std::vector<std::vector<double>> drawn(4);
    for (auto it = std::sregex_iterator(page.begin(), page.end(), shape);
         it != std::sregex_iterator(); ++it) {
        drawn.at(std::stoul((*it)[1])) = {std::stod((*it)[2]), std::stod((*it)[3]),
                                          std::stod((*it)[4])};
    }
    ASSERT_EQ(drawn[3].size(), 3u);
    ASSERT_EQ(drawn[0].size(), 3u);
    EXPECT_GE(drawn[3][2], 8.0);
    EXPECT_NE(drawn[3][1], drawn[0][1]) << "block 3 in block 0's lane";
    const std::size_t mark = page.find("<rect class=\"overlap");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_LT(mark, page.find("<rect class=\"block"));
    EXPECT_NE(page.find("<li data-legend=\"overlap\""), std::string::npos);
}

// Above 64 blocks the overview comes first, the detailed map folded under
// it: one mark a block to scale, blocks closer than a pixel in one mark with
// their count.
TEST_F(FlashblocksHtmlTest, OverviewAboveSixtyFourBlocks) {
    struct Case {
        const char* name;
        std::size_t close;  // blocks of 16 bytes 32 bytes apart from 0x1000
        bool far;           // and one at 0x10000000
        std::vector<std::string> counts;
    };
    const Case cases[] = {
        {"64 blocks: no overview", 63, true, {}},
        {"65 blocks: two marks", 64, true, {"64", "1"}},
        {"99 close, 1 far", 99, true, {"99", "1"}},
        {"80 blocks on a scale of their own: one mark each", 80, false,
         std::vector<std::string>(80, "1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file;
        for (std::size_t i = 0; i < c.close; ++i) {
            file += SRecord(3, static_cast<std::uint32_t>(0x1000 + 32 * i), Bytes(16)) + "\n";
        }
        file += c.far ? SRecord(3, 0x10000000, Bytes(16)) + "\n" : "";
        WriteFile("o.s19", file);
        ASSERT_EQ(RunTool("--no-write --html o.html o.s19").exitCode, 0);
        const std::string page = Slurp("o.html");
        EXPECT_EQ(Found(page, R"re(<rect class="overview-mark[^"]*"[^>]* data-count="(\d+)")re"),
                  c.counts);
        const std::size_t overview =
            page.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"overview\"");
        const std::size_t folded = page.find("<details id=\"map-details\">");
        EXPECT_EQ(overview != std::string::npos, !c.counts.empty());
        EXPECT_EQ(folded != std::string::npos, !c.counts.empty());
        if (!c.counts.empty()) {
            EXPECT_LT(overview, folded);
            EXPECT_LT(folded, page.find("id=\"map\""));
            // The strip runs from the lowest start to the last byte.
            EXPECT_EQ(Found(page, R"(<text class="strip-end"[^>]*>([^<]*)</text>)"),
                      std::vector<std::string>{c.far ? "0x1000000F" : "0x000019EF"});
        }
    }
}

// A failed parse fails as it does without the option, and the page says why;
// a page that cannot be written is one line on stderr and exit 1.
TEST_F(FlashblocksHtmlTest, Failures) {
    const Outcome plain = RunTool("missing.s19");
    const Outcome o = RunTool("--html page.html missing.s19");
    EXPECT_EQ(o.exitCode, plain.exitCode);
    EXPECT_EQ(o.err, plain.err);
    EXPECT_EQ(o.out, plain.out);
    const std::string page = Slurp("page.html");
    EXPECT_NE(page.find("<p class=\"error\" id=\"error\">flashblocks: "), std::string::npos);
    EXPECT_NE(page.find("(result -100)</p>"), std::string::npos);
    EXPECT_TRUE(Shapes(page).empty());

    WriteFile("one.s19", SRecord(1, 0x10, Bytes(3)) + "\n");
    const Outcome unwritable = RunTool("--html nothere/page.html one.s19");
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_EQ(unwritable.err.find('\n'), unwritable.err.size() - 1) << unwritable.err;
    EXPECT_NE(unwritable.err.find("cannot write the page "), std::string::npos) << unwritable.err;
}

}  // namespace
