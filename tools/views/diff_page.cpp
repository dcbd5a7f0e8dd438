/*
 * Draws the HTML page that compares two parsed files. The constructor merges the data of both into
 * runs of addresses and gives each a place on the map; Add then takes the differences one at a
 * time, keeping the first of each kind for the lists and turning changed ranges into map marks.
 * Write comes last and puts out the facts, the verdict, the block table, the map and the lists.
 * Totals come from the summary given to Write, not from what Add kept, because the kept lists are
 * capped. Everything on the map relies on the runs being sorted and apart.
 */
#include "tools/views/diff_page.h"

#include <algorithm>
#include <cerrno>

#include "tools/common/format.h"
#include "tools/views/page.h"
#include "tools/views/page_parts.h"

namespace tool {
namespace {

// As the single run's map (tools/views/page_map.cpp): runs of data share kDataWidth by
// their bytes, each at least kMinRun wide, each gap kGapWidth whatever its
// size; here each row holds two lanes, A above B, on the same scale.
using page::kFills;
using page::kGapWidth;
using page::kLabelWidth;
using page::kMargin;
using page::kRowWidth;
using page::Number;
using page::Size;
using page::Writer;
// Room above lane A for the row's address and the gap sizes.
constexpr double kBarTop = 16;
constexpr double kLaneHeight = 24;
constexpr double kLaneGap = 6;
// 16 + 48 + 6 + 24 = 94: lane A spans 16 to 40, lane B 46 to 70, and the last 24 keep the next row
// clear.
constexpr double kRowHeight = kBarTop + 2 * kLaneHeight + kLaneGap + 24;
// A changed range is marked at least this wide, however small it is.
constexpr double kMinMark = 4;

// Zero takes the plural, as in "0 bytes".
std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return N(count) + " " + (count == 1 ? one : many);
}

// B's blocks against A's: a row a pair, then the blocks to send again.
void WriteBlockTable(Writer& w, const BlockTable& table, const Report& a, const Report& b) {
    // A negative index means that this side has no block; two dashes then fill its cells, so that
    // the row still has six columns. Any other index must be valid in that report's blocks.
    const auto cells = [](const Report& r, std::int32_t i) {
        return i < 0 ? std::string("<td>-</td><td>-</td>")
                     : "<td>" + N(static_cast<std::uint64_t>(i)) + "</td><td>" +
                           Address(r.blocks[static_cast<std::size_t>(i)].start) + "</td>";
    };
    const std::size_t rows = table.pairs.size();
    w("<h2 id=\"pairs-head\">Blocks</h2>\n<p>What became of each block of B against A: same "
      "(same start, same bytes), moved (A's bytes at another start), regrouped (the same byte at "
      "every address, in blocks of other bounds), changed, new; then A's blocks that no block of "
      "B covers, removed. Sent again: a block that gives a byte A leaves otherwise (bytes), one "
      "that shares an address with a block sent (overlap)" +
      (table.sector == 0 ? std::string()
                         : ", one with bytes in an erase sector of " + N(table.sector) +
                               " bytes that a block sent touches (sector)") +
      ".</p>\n");
    // A long table starts folded. The test after the table must be the same one, or the details
    // element would be left unclosed.
    if (rows > kHtmlOpenRows) {
        w("<details><summary>" + N(rows) + " rows (click to show)</summary>\n");
    }
    w("<table id=\"pairs\">\n<thead><tr><th>B block</th><th>start</th><th>verdict</th><th>A "
      "block</th><th>start</th><th>send</th></tr></thead>\n<tbody>\n");
    for (const BlockPair& p : table.pairs) {
        const std::string word = VerdictWord(p.verdict);
        const std::string send = ReasonWord(p.send);
        // A missing side is an empty attribute here but a dash in the visible cells, so a script
        // can tell it from block 0.
        std::string row =
            std::string("<tr class=\"") + (send.empty() ? "keep" : "send") + "\" data-a=\"";
        row += p.a < 0 ? "" : N(static_cast<std::uint64_t>(p.a));
        row += "\" data-b=\"";
        row += p.b < 0 ? "" : N(static_cast<std::uint64_t>(p.b));
        row += "\" data-verdict=\"" + word;
        row += "\" data-send=\"" + send + "\">";
        // B comes before A, in the order of the table head.
        row += cells(b, p.b) + "<td>" + word + "</td>" + cells(a, p.a);
        row += "<td>" + (send.empty() ? std::string("-") : send) + "</td></tr>\n";
        w(row);
    }
    w("</tbody>\n</table>\n");
    if (rows > kHtmlOpenRows) {
        w("</details>\n");
    }
    w("<p id=\"reflash\" data-sector=\"" + (table.sector == 0 ? std::string() : N(table.sector)) +
      "\">send again: " + HtmlEscape(SendAgainText(table)) + "</p>\n");
}

// Maps an address linearly onto its run: with start 0x1000, end 0x1100, x 100 and width 200,
// 0x1080 falls at 200. The exclusive end maps to the right edge. The address must not be below the
// start, as the difference is unsigned.
double X(const DiffPage::Run& run, std::uint64_t address) {
    const std::uint64_t span = run.end - run.start;
    return span == 0 ? run.x
                     : run.x + run.width * static_cast<double>(address - run.start) /
                                   static_cast<double>(span);
}

// The run that holds `address`, or runs.size().
std::size_t RunOf(const std::vector<DiffPage::Run>& runs, std::uint64_t address) {
    // Finds the first run that starts after the address; as runs are sorted and apart, only the
    // one before it can hold the address. With runs 0 to 0x100 and 0x200 to 0x300 (ends
    // exclusive), 0x180 leads back to the first, lies past its end and gives 2, the "none" value.
    const auto it = std::upper_bound(
        runs.begin(), runs.end(), address,
        [](std::uint64_t value, const DiffPage::Run& run) { return value < run.start; });
    if (it == runs.begin()) {
        return runs.size();
    }
    const auto k = static_cast<std::size_t>(it - runs.begin() - 1);
    return address < runs[k].end ? k : runs.size();
}

// One block as a rectangle whose tooltip gives its addresses. The caller works out the place and
// size; the colour follows the block's index and repeats every six blocks, with grey for a block
// without data.
std::string BlockShape(const char* side, const ReportBlock& b, double x, double y, double width,
                       double height) {
    const std::string index = N(static_cast<std::uint64_t>(b.index));
    std::string shape = std::string("<rect class=\"block ") + side + (b.bytes == 0 ? " empty" : "");
    shape += "\" data-side=\"" + std::string(side) + "\" data-block=\"" + index +
             "\" data-start=\"" + N(b.start) + "\" data-bytes=\"" + N(b.bytes) + "\" x=\"" +
             Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) + "\" height=\"" +
             Number(height) + "\" fill=\"" + (b.bytes == 0 ? "#bbbbbb" : kFills[b.index % 6]) +
             "\"><title>" + side + ", block " + index + ": " + Address(b.start);
    // The last address is inclusive, so it is formed only when there are bytes: 16 bytes at 0x100
    // end at 0x10F.
    shape += b.bytes == 0 ? ", no data"
                          : " to " + Address(b.start + b.bytes - 1) + ", " + N(b.bytes) + " bytes";
    return shape + "</title></rect>\n";
}

// Indexed by the same numbers as the summary's counts and the kept lists: 0 for changed, 1 and 2
// for one side only, 3 and 4 for conflicts. Write tests these positions directly, so a new order
// would need its conditions changed too.
const char* const kKindNames[5] = {"changed", "only-a", "only-b", "conflicts-a", "conflicts-b"};
const char* const kKindTitles[5] = {"Changed", "Only in A", "Only in B", "Conflicts in A",
                                    "Conflicts in B"};

// The rules of this page after the pages' own (page::kStyle).
constexpr char kOwnStyle[] =
    "#facts td{font-family:system-ui,sans-serif}"
    ".same{color:#2a7a2a;font-weight:bold}.different{color:#a00;font-weight:bold}"
    "#map text{font:10px ui-monospace,monospace;fill:#555}"
    "#map text.row-address{font-weight:bold;fill:#222}#map text.lane{font-weight:bold}"
    "#map .gap text{text-anchor:middle}#map .gap path{fill:none;stroke:#999;stroke-width:1.5}"
    "#map rect.block{stroke:#fff;stroke-width:0.5;fill-opacity:0.85}"
    "#map rect.block.empty{stroke:#555;stroke-width:1}"
    "#map rect.changed{fill:#e15759;fill-opacity:0.35;stroke:#c00;stroke-width:1.5}"
    "#pairs tr.send td{color:#a00;font-weight:bold}";

}  // namespace

// Fixes the map's geometry before any range arrives, since Add already needs the runs' places to
// turn addresses into pixels.
DiffPage::DiffPage(const Report& a, const Report& b) : a_(a), b_(b) {
    // The runs of data of both files together: blocks of either that touch
    // or overlap are one run.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const Report* r : {&a, &b}) {
        for (const ReportBlock& block : r->blocks) {
            if (block.bytes > 0) {
                // Ends are exclusive here. Blocks without data are left out, so they never make or
                // extend a run.
                spans.emplace_back(block.start, block.start + block.bytes);
            }
        }
    }
    // The merge below is a single pass that looks only at the last run, so it needs the spans by
    // start address.
    std::sort(spans.begin(), spans.end());
    for (const auto& [start, end] : spans) {
        // The strict test joins spans that touch: one ending at 0x10 and one starting at 0x10
        // become one run, while a start at 0x11 opens another.
        if (runs_.empty() || start > runs_.back().end) {
            runs_.push_back({start, end});
        }
        // The maximum matters for a span inside an earlier one: 0x20 to 0x40 must not shorten a
        // run that already reaches 0x100.
        runs_.back().end = std::max(runs_.back().end, end);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> placed;
    placed.reserve(runs_.size());
    for (const Run& r : runs_) {
        placed.emplace_back(r.start, r.end);
    }
    const page::Layout layout = page::LayOut(placed, kRowHeight);
    // Places are copied back by index, so the layout has to keep the order of the runs it was
    // given.
    for (std::size_t k = 0; k < runs_.size(); ++k) {
        const page::Placed& p = layout.runs[k];
        runs_[k].x = p.x;
        runs_[k].y = p.y;
        runs_[k].width = p.width;
        runs_[k].gapX = p.gapX;
        runs_[k].gapY = p.gapY;
    }
    rowStarts_ = layout.rowStarts;
    height_ = layout.height;
}

// Takes one difference. Changed ranges must come in ascending address order, because a new one is
// compared with the last mark only.
void DiffPage::Add(RangeKind kind, const DiffRange& range) {
    const auto k = static_cast<std::size_t>(kind);
    // Ranges past the cap are dropped from the list alone; a changed one still gets its mark on
    // the map below.
    if (shown_[k].size() < kHtmlFindings) {
        shown_[k].push_back(range);
    }
    if (kind != RangeKind::kChanged) {
        return;
    }
    const std::size_t run = RunOf(runs_, range.start);
    if (run == runs_.size()) {
        return;
    }
    const double left = X(runs_[run], range.start);
    // `last` is inclusive, so one is added to reach the right edge of its byte.
    const double right = X(runs_[run], range.last + 1);
    // Ranges at most one pixel apart in the same run share a mark, which keeps the number of
    // shapes down: after a mark ending at 50.4, a range starting at 51.2 joins it and one at 51.5
    // starts its own.
    if (!marks_.empty() && marks_.back().run == run && left <= marks_.back().right + 1) {
        Mark& m = marks_.back();
        m.right = std::max(m.right, right);
        // The mark's address span grows over the equal bytes between the ranges; the count tells
        // the tooltip that it stands for several.
        m.last = range.last;
        ++m.ranges;
        return;
    }
    marks_.push_back({run, left, right, range.start, range.last, 1});
}

// Writes the whole page and returns 0, or the error number of a failed write or flush. The file is
// left open for the caller.
int DiffPage::Write(std::FILE* out, const DiffSummary& s, const BlockTable& table) const {
    Writer w{out};
    const std::string title = HtmlEscape(a_.file) + " and " + HtmlEscape(b_.file);
    w("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta "
      "name=\"generator\" content=\"flashblocks " +
      HtmlEscape(a_.version) + "\">\n<title>flashblocks diff: " + title + "</title>\n<style>" +
      page::kStyle + kOwnStyle + "</style>\n</head>\n<body>\n<h1>flashblocks diff: " + title +
      "</h1>\n");

    // What the comparison found, first.
    const auto row = [&](const std::string& head, const std::string& va, const std::string& vb) {
        // The cells go in as markup, so text taken from a file must be escaped before it gets
        // here, as the header and file names are.
        return "<tr><th>" + head + "</th><td>" + va + "</td><td>" + vb + "</td></tr>";
    };
    const auto header = [](const Report& r) {
        // The quotes are added before escaping, so they are escaped together with the text.
        return r.hasHeader ? "<code>" + HtmlEscape("\"" + r.header + "\"") + "</code>"
                           : std::string("none");
    };
    const auto entry = [](const Report& r) {
        return r.hasEntry ? Address(r.entry) + " (S" + std::string(1, r.entryType) + ")"
                          : std::string("none");
    };
    const auto input = [](const Report& r) {
        return N(r.inputBytes) + " bytes" +
               (r.inputSha256.empty() ? "" : ", SHA-256 <code>" + r.inputSha256 + "</code>");
    };
    std::string facts = "<tr><th></th><th>A</th><th>B</th></tr>";
    facts += row("file", HtmlEscape(a_.file), HtmlEscape(b_.file));
    facts += row("blocks", N(a_.blocks.size()), N(b_.blocks.size()));
    facts += row("bytes", N(a_.totalBytes), N(b_.totalBytes));
    facts += row("header", header(a_), header(b_));
    facts += row("entry", entry(a_), entry(b_));
    facts += row("input", input(a_), input(b_));
    facts += row("conflicts", N(s.count[3]), N(s.count[4]));
    w("<table id=\"facts\">" + facts + "</table>\n");
    // The verdict rests on the data alone; the layout line after it is separate, since two files
    // can hold the same bytes in differently cut blocks.
    std::string verdict =
        s.sameData
            ? "<p id=\"verdict\" class=\"same\" data-same=\"true\">same data: " + N(s.commonBytes) +
                  " bytes</p>\n"
            : "<p id=\"verdict\" class=\"different\" data-same=\"false\">different data: " +
                  Plural(s.count[0], "changed range", "changed ranges") + " (" +
                  Plural(s.differing, "byte differs", "bytes differ") + "), " +
                  Plural(s.bytes[1], "byte", "bytes") + " only in A, " +
                  Plural(s.bytes[2], "byte", "bytes") + " only in B</p>\n";
    // The first differing block is read only when the layouts differ.
    verdict += "<p id=\"layout\" data-same=\"" + std::string(s.sameLayout ? "true" : "false") +
               "\">layout: " +
               (s.sameLayout
                    ? "the same blocks"
                    : "other blocks from block " + N(static_cast<std::uint64_t>(s.firstBlockDiff)) +
                          "; the block table says what became of each") +
               "</p>\n";
    w(verdict);
    WriteBlockTable(w, table, a_, b_);

    // The map: both files on one scale.
    w("<h2 id=\"map-head\">Address map</h2>\n<p>A above, B below, on one scale laid out from both "
      "files' data; each row begins with the start of its first block; each gap is drawn at one "
      "width and "
      "labelled with its size; red marks the changed ranges on both, each at least " +
      N(static_cast<std::uint64_t>(kMinMark)) +
      " px wide (ranges closer than a pixel drawn as one). Hover a shape for what it "
      "is.</p>\n");
    // The view box has the same size as the drawing, so one unit is one pixel and the widths below
    // are in pixels. Its negative origin makes the margin, leaving x = 0 as the left edge of the
    // rows.
    w("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"map\" width=\"" +
      Number(kRowWidth + 2 * kMargin) + "\" height=\"" + Number(height_ + kMargin) +
      "\" viewBox=\"" + Number(-kMargin) + " " + Number(-kMargin / 2) + " " +
      Number(kRowWidth + 2 * kMargin) + " " + Number(height_ + kMargin) +
      "\" role=\"img\" aria-label=\"address maps of A and B\">\n");
    if (runs_.empty()) {
        w("<text x=\"0\" y=\"30\">no data in either file</text>\n");
    }
    // Offsets of the lanes from the top of a row: 16 for A and 46 for B.
    const double laneY[2] = {kBarTop, kBarTop + kLaneHeight + kLaneGap};
    for (const auto& [rowY, address] : rowStarts_) {
        w("<text class=\"row-address\" x=\"0\" y=\"" + Number(rowY + kBarTop - 4) + "\">" +
          Address(address) + "</text>\n");
        for (int side = 0; side < 2; ++side) {
            // The y of SVG text is its baseline, so 4 is added to the lane's middle to centre the
            // letter by eye.
            w("<text class=\"lane\" x=\"" + Number(kLabelWidth - 14) + "\" y=\"" +
              Number(rowY + laneY[side] + kLaneHeight / 2 + 4) + "\">" + (side == 0 ? "A" : "B") +
              "</text>\n");
        }
    }
    // Starts at 1, as each gap lies between a run and the one before. The merge left at least one
    // address between them, so the size is never 0 and the last address never precedes the first.
    for (std::size_t k = 1; k < runs_.size(); ++k) {
        const Run& r = runs_[k];
        const Run& p = runs_[k - 1];
        const double gx = r.gapX;
        const double gy = r.gapY;
        // Halfway between the lanes, 43 below the top of the row, as the gap belongs to both
        // files.
        const double mid = gy + kBarTop + kLaneHeight + kLaneGap / 2;
        // The zigzag is nine strokes of 6, 54 wide in all, swinging 6 above and below the middle
        // and ending level with its start.
        w("<g class=\"gap\" data-start=\"" + N(p.end) + "\" data-last=\"" + N(r.start - 1) +
          "\"><title>gap: " + Address(p.end) + " to " + Address(r.start - 1) + ", " +
          N(r.start - p.end) + " bytes</title><path d=\"M" + Number(gx + 2) + " " + Number(mid) +
          " l6 -6 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -6\"/><text x=\"" +
          Number(gx + kGapWidth / 2) + "\" y=\"" + Number(gy + kBarTop - 4) + "\">" +
          Size(r.start - p.end) + "</text></g>\n");
    }
    for (int side = 0; side < 2; ++side) {
        const Report& r = side == 0 ? a_ : b_;
        const char* const name = side == 0 ? "A" : "B";
        for (const ReportBlock& b : r.blocks) {
            // A block with data is always found, since the runs were built from these same blocks;
            // the code for such blocks therefore indexes without a test.
            std::size_t run = RunOf(runs_, b.start);
            if (b.bytes == 0) {
                // A block without data: a thin mark where its address falls.
                if (run == runs_.size()) {
                    for (run = 0; run < runs_.size() && runs_[run].end < b.start; ++run) {
                    }
                    // With no runs at all the index becomes 0, and the lines below test for that
                    // case before using it.
                    run = run == runs_.size() ? (runs_.empty() ? 0 : runs_.size() - 1) : run;
                }
                const double at = runs_.empty() ? kLabelWidth
                                                : std::clamp(X(runs_[run], b.start), runs_[run].x,
                                                             runs_[run].x + runs_[run].width);
                const double y = runs_.empty() ? 0 : runs_[run].y;
                // Two pixels wide and 3 beyond the lane at top and bottom, so the mark shows even
                // on top of a block with data.
                w(BlockShape(name, b, at - 1, y + laneY[side] - 3, 2, kLaneHeight + 6));
                continue;
            }
            const Run& at = runs_[run];
            const double left = X(at, b.start);
            // At least 2 pixels wide, or a few bytes in a large run would vanish.
            w(BlockShape(name, b, left, at.y + laneY[side],
                         std::max(2.0, X(at, b.start + b.bytes) - left), kLaneHeight));
        }
    }
    // SVG paints in document order, so the marks come after the blocks to lie over them.
    for (const Mark& m : marks_) {
        const Run& r = runs_[m.run];
        const double width = std::max(kMinMark, m.right - m.left);
        // A widened mark is pushed left to stay in its run: in a run from 100 to 150, a mark from
        // 149 to 149.5 becomes 4 wide and starts at 146.
        const double left = std::max(r.x, std::min(m.left, r.x + r.width - width));
        const std::string what = "changed: " + Address(m.start) + " to " + Address(m.last) +
                                 (m.ranges > 1 ? " (" + N(m.ranges) + " ranges)" : "");
        // The same mark is drawn on both lanes, as a changed range has bytes in both files.
        for (int side = 0; side < 2; ++side) {
            w(std::string("<rect class=\"changed\" data-side=\"") + (side == 0 ? "A" : "B") +
              "\" data-start=\"" + N(m.start) + "\" data-last=\"" + N(m.last) +
              "\" data-ranges=\"" + N(m.ranges) + "\" x=\"" + Number(left) + "\" y=\"" +
              Number(r.y + laneY[side] - 2) + "\" width=\"" + Number(width) + "\" height=\"" +
              Number(kLaneHeight + 4) + "\"><title>" + what + "</title></rect>\n");
        }
    }
    w("</svg>\n");

    // The lists, the first kHtmlFindings of each.
    const std::vector<std::string>& names = a_.hashNames;
    for (std::size_t k = 0; k < 5; ++k) {
        const std::uint64_t total = s.count[k];
        // Conflict lists appear only when there are some; the three comparison lists always
        // appear, with "None." when empty.
        if (k >= 3 && total == 0) {
            continue;
        }
        w("<h2 id=\"" + std::string(kKindNames[k]) + "-head\">" + kKindTitles[k] + " (" + N(total) +
          ")</h2>\n");
        if (total == 0) {
            w("<p id=\"" + std::string(kKindNames[k]) + "\" class=\"none\">None.</p>\n");
            continue;
        }
        // Byte values exist only where two bytes were compared: between the files, or within one
        // file that gives an address twice.
        const bool values = k == 0 || k >= 3;
        std::string head = "<tr><th>start</th><th>last</th><th>bytes</th>";
        if (values) {
            head += k == 0 ? "<th>differing</th><th>A at start</th><th>B at start</th>"
                           : "<th>differing</th><th>counts</th><th>given before</th>";
        }
        if (k < 3) {
            // A's hash names head B's columns too, so both reports must have the same names in the
            // same order. A range that only one file has gets a column for that file alone; the
            // rows below repeat these conditions and must stay in step.
            for (const std::string& name : names) {
                head += k != 2 ? "<th>" + HtmlEscape(name) + " A</th>" : "";
                head += k != 1 ? "<th>" + HtmlEscape(name) + " B</th>" : "";
            }
        }
        // Folding depends on the rows really on the page, not on the total.
        const std::size_t shown = shown_[k].size();
        if (shown > kHtmlOpenRows) {
            w("<details><summary>" + N(shown) + " ranges (click to show)</summary>\n");
        }
        w("<table id=\"" + std::string(kKindNames[k]) + "\">\n<thead>" + head +
          "</tr></thead>\n<tbody>\n");
        for (const DiffRange& r : shown_[k]) {
            std::string line = "<tr data-start=\"" + N(r.start) + "\" data-last=\"" + N(r.last) +
                               "\"><td>" + Address(r.start) + "</td><td>" + Address(r.last) +
                               "</td><td>" + N(r.last - r.start + 1) + "</td>";
            if (values) {
                char pair[32];
                // Two two-digit values with the cell break between them take 17 characters, well
                // within the buffer.
                std::snprintf(pair, sizeof pair, "0x%02X</td><td>0x%02X", r.a, r.b);
                line += "<td>" + N(r.differing) + "</td><td>" + pair + "</td>";
            }
            for (std::size_t h = 0; k < 3 && h < names.size(); ++h) {
                const auto cell = [&](const std::vector<std::string>& v) {
                    // A hash that is absent from the range shows as a dash, which keeps the
                    // columns aligned.
                    return "<td class=\"hash\">" + (h < v.size() ? HtmlEscape(v[h]) : "-") +
                           "</td>";
                };
                line += k != 2 ? cell(r.hashA) : "";
                line += k != 1 ? cell(r.hashB) : "";
            }
            w(line + "</tr>\n");
        }
        w("</tbody>\n</table>\n");
        if (shown > kHtmlOpenRows) {
            w("</details>\n");
        }
        // The heading gives the full total, so the reader is told how many rows the cap left out.
        if (total > shown) {
            w("<p class=\"left-out\">" + N(total - shown) +
              " more are left out of this page; flashblocks diff lists them all.</p>\n");
        }
    }
    w("</body>\n</html>\n");
    // Buffered output may fail only when flushed, so success is not known before this. An earlier
    // write error is kept, and EIO stands in when errno is 0, so that a failure never returns 0.
    if (w.error == 0 && std::fflush(out) != 0) {
        w.error = errno != 0 ? errno : EIO;
    }
    return w.error;
}

}  // namespace tool
