// flashblocks --html: one page that needs nothing beside it (no network, no
// other file): a map of the address space as inline SVG, one shape a block,
// the block table with the summary and hashes, and the findings of --check
// with the text of their lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/summary.h"

namespace tool {

struct HtmlBlock {
    std::int32_t index;
    std::uint64_t start;
    std::uint32_t bytes;
    std::string file;                 // "-" without a block file
    std::vector<std::string> hashes;  // in the order of HtmlPage::hashNames, "" for none
};

struct HtmlPage {
    std::string file;   // the input as named on the command line
    std::string error;  // the line of a failed parse, or ""
    std::string note;   // instead of the table (a .hex file), or ""
    std::vector<HtmlBlock> blocks;
    std::vector<std::string> hashNames;
    std::string summary;  // the summary's text lines
    std::vector<AddressRange> overlaps;
    bool check = false;
};

// At most this many findings are shown, each line's text cut to kHtmlLineText characters.
constexpr std::size_t kHtmlFindings = 2000;
constexpr std::size_t kHtmlLineText = 120;

// One finding as kept for the page in a spool: "LINE\tKIND\tMESSAGE\n".
std::string HtmlFindingRecord(std::uint64_t line, const char* kind, const std::string& message);

// Writes the page to `out`. The findings are read back from `findings` (records of
// HtmlFindingRecord, nullptr for none) and their lines' text from `input`.
// 0, or the errno of the first write that failed.
int WriteHtml(std::FILE* out, const HtmlPage& page, std::FILE* findings, const std::string& input);

}  // namespace tool
