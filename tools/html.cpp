/*
 * Renders a parsed file as a single HTML page, written front to back through one Writer that
 * remembers the first failed write. WriteHtml emits the head, then the map, the block table, the
 * summary and the findings. The map groups blocks into runs, places them in rows and links each
 * shape to its table row through the block's index. Findings come from a spool of tab-separated
 * records, made with HtmlFindingRecord, and the text of their lines is then fetched from the input
 * in one forward pass.
 */
#include "tools/html.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace tool {
namespace {

// The map: rows of kRowWidth pixels; each run of data (blocks that touch or
// overlap) kMinRun pixels plus its share of kDataWidth by its bytes, each gap
// between runs kGapWidth pixels whatever its size, with its size written in it.
constexpr double kRowWidth = 1200;
// The viewBox starts at minus this value across and minus half of it down, so the layout itself
// can count from 0.
constexpr double kMargin = 20;
constexpr double kMinRun = 8;
// The widest run is 8 + 1000 = 1008 pixels, which fits a row of 1200. Raising this or kMinRun must
// keep the sum within kRowWidth, since a run is never split over rows.
constexpr double kDataWidth = 1000;
constexpr double kGapWidth = 60;
// 14 pixels above the bar for the gap's size, 30 for the bar and 22 below it for the run's
// address.
constexpr double kRowHeight = 66;
constexpr double kBarTop = 14;
constexpr double kBarHeight = 30;
// Lanes drawn at most, so a lane is never thinner than 30 / 4 = 7.5 pixels.
constexpr int kMaxLanes = 4;

// Chosen by block index modulo 6 in WriteMap; that divisor must match the number of colours here.
const char* const kFills[] = {"#4e79a7", "#59a14f", "#b07aa1", "#f28e2b", "#76b7b2", "#9c755f"};

// Replaces the characters that HTML treats as markup in text and in quoted attributes. It works
// character by character, so an ampersand it adds is not escaped again: "a<b" becomes "a&lt;b".
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// At least eight digits, more when the address needs them: 4096 gives 0x00001000. The longest
// 64-bit value takes 18 characters, within the buffer.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A size in the fewest characters: 12 B, 4 KiB, 1.5 MiB.
std::string Size(std::uint64_t bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Whole values and those from 100 up go without a decimal: 4096 is "4 KiB", 1536 is "1.5 KiB"
    // and 153700, about 150.1 KiB, is "150 KiB".
    if (unit == 0 || value >= 100 ||
        value == static_cast<double>(static_cast<std::uint64_t>(value))) {
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

// A line's text for the page: printable ASCII as it is, other bytes as \xHH.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is written as \x5C so that a \xHH in the result always stands for a byte,
        // not for text that happened to look like one. A tab becomes \x09.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

// After the first failure further calls do nothing, so the functions below write without checking
// and WriteHtml reports `error` once at the end. EIO stands in when the failed write left errno at
// 0.
struct Writer {
    std::FILE* out;
    int error = 0;
    void operator()(const std::string& text) {
        if (error == 0 && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            error = errno != 0 ? errno : EIO;
        }
    }
};

// Blocks that touch or overlap, drawn as one piece of the map.
struct Run {
    std::uint64_t start;
    // One past the last byte, the highest end among the run's blocks.
    std::uint64_t end;
    std::vector<std::size_t> blocks;  // indexes into HtmlPage::blocks, by start
    double x = 0;
    double y = 0;
    double width = 0;
};

// Sorts indexes rather than the blocks, so the page keeps its own order for the table. The stable
// sort leaves blocks with equal starts in the order given.
std::vector<Run> Runs(const std::vector<HtmlBlock>& blocks) {
    std::vector<std::size_t> order(blocks.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return blocks[a].start < blocks[b].start;
    });
    std::vector<Run> runs;
    for (const std::size_t i : order) {
        const std::uint64_t end = blocks[i].start + blocks[i].bytes;
        // Only a start beyond the run's end opens a new run. After a block at 0x100 of 0x10 bytes,
        // one at 0x110 joins it, while one at 0x111 leaves a gap of one byte.
        if (runs.empty() || blocks[i].start > runs.back().end) {
            runs.push_back({blocks[i].start, end, {}});
        }
        // A block lying inside an earlier, longer one must not pull the end back.
        runs.back().end = std::max(runs.back().end, end);
        runs.back().blocks.push_back(i);
    }
    return runs;
}

// Maps an address from the run's start to its end, both included, onto the run's pixels. Halfway
// through a run at x 100 that is 508 wide gives 354. A run of nothing but empty blocks has no
// span, and the test avoids dividing by zero.
double X(const Run& run, std::uint64_t address) {
    const std::uint64_t span = run.end - run.start;
    return span == 0 ? run.x
                     : run.x + run.width * static_cast<double>(address - run.start) /
                                   static_cast<double>(span);
}

// The layout is finished before anything is written, because the svg element states its height
// first and that depends on the number of rows.
void WriteMap(Writer& w, const HtmlPage& page) {
    std::vector<Run> runs = Runs(page.blocks);
    std::uint64_t dataBytes = 0;
    for (const Run& r : runs) {
        // Summed over runs, not blocks, so bytes given more than once count once and the shares
        // add up to kDataWidth.
        dataBytes += r.end - r.start;
    }
    // Lay the runs and the gaps between them out in rows.
    double x = 0;
    double y = 0;
    struct Gap {
        double x, y;
        std::uint64_t start, end;
    };
    std::vector<Gap> gaps;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        Run& r = runs[k];
        if (k > 0) {
            // A gap that would cross the right edge opens the next row: at x 1150, 1150 + 60
            // exceeds 1200, so it is drawn at 0 one row down.
            if (x + kGapWidth > kRowWidth) {
                x = 0;
                y += kRowHeight;
            }
            gaps.push_back({x, y, runs[k - 1].end, r.start});
            x += kGapWidth;
        }
        // Runs of 3000 and 1000 bytes get 8 + 750 = 758 and 8 + 250 = 258 pixels. When no block
        // holds data, each run is just kMinRun wide.
        r.width = kMinRun + (dataBytes == 0 ? 0
                                            : kDataWidth * static_cast<double>(r.end - r.start) /
                                                  static_cast<double>(dataBytes));
        // Without the test of x, a run too wide for the row would leave an empty row above it.
        if (x + r.width > kRowWidth && x > 0) {
            x = 0;
            y += kRowHeight;
        }
        r.x = x;
        r.y = y;
        x += r.width;
    }
    // y is the top of the last row, so one more row height reaches its bottom. With no runs, one
    // row remains for the "no blocks" text.
    const double height = runs.empty() ? kRowHeight : y + kRowHeight;
    w("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"map\" width=\"" +
      Number(kRowWidth + 2 * kMargin) + "\" height=\"" + Number(height + kMargin) +
      "\" viewBox=\"" + Number(-kMargin) + " " + Number(-kMargin / 2) + " " +
      Number(kRowWidth + 2 * kMargin) + " " + Number(height + kMargin) +
      "\" role=\"img\" aria-label=\"address map\">\n");
    if (runs.empty()) {
        w("<text x=\"0\" y=\"30\" class=\"none\">no blocks</text>\n");
    }
    for (const Gap& g : gaps) {
        // The zigzag has nine strokes of 6 pixels, from 2 to 56 of the gap's 60, and ends on the
        // centre line where it began. The gap's end is exclusive, hence the minus one in its
        // title; Runs leaves at least one byte between runs, so that never falls below the start.
        const double mid = g.y + kBarTop + kBarHeight / 2;
        w("<g class=\"gap\"><title>gap: " + Hex(g.start) + " to " + Hex(g.end - 1) + ", " +
          std::to_string(g.end - g.start) + " bytes</title><path d=\"M" + Number(g.x + 2) + " " +
          Number(mid) + " l6 -6 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -6\"/><text x=\"" +
          Number(g.x + kGapWidth / 2) + "\" y=\"" + Number(g.y + kBarTop - 3) + "\">" +
          Size(g.end - g.start) + "</text></g>\n");
    }
    for (const Run& r : runs) {
        // Overlapping blocks of a run in lanes, each in the first lane free at its start.
        std::vector<std::uint64_t> laneEnds;
        std::vector<int> lane(r.blocks.size());
        for (std::size_t n = 0; n < r.blocks.size(); ++n) {
            const HtmlBlock& b = page.blocks[r.blocks[n]];
            std::size_t l = 0;
            // Lane ends are exclusive, so a block may follow another directly in its lane. Blocks
            // 0 to 100, 50 to 150 and 100 to 200 take lanes 0, 1 and 0. This relies on the run's
            // blocks being sorted by start.
            while (l < laneEnds.size() && laneEnds[l] > b.start) {
                ++l;
            }
            if (l == laneEnds.size()) {
                laneEnds.push_back(0);
            }
            laneEnds[l] = std::max(laneEnds[l], b.start + b.bytes);
            // laneEnds may grow past kMaxLanes, but blocks beyond the fourth lane are drawn
            // together in the last one.
            lane[n] = static_cast<int>(std::min<std::size_t>(l, kMaxLanes - 1));
        }
        // A run holds at least one block, so there is at least one lane and the division below is
        // defined. Two lanes give 15 pixels each.
        const int lanes = static_cast<int>(std::min<std::size_t>(laneEnds.size(), kMaxLanes));
        const double laneHeight = kBarHeight / lanes;
        for (std::size_t n = 0; n < r.blocks.size(); ++n) {
            const HtmlBlock& b = page.blocks[r.blocks[n]];
            const double left = X(r, b.start);
            // Two pixels at least, so that a tiny or empty block can still be seen and clicked.
            const double width = std::max(2.0, X(r, b.start + b.bytes) - left);
            const std::string index = std::to_string(b.index);
            // An empty block has no last byte, and start minus one would name an address outside
            // it.
            const std::string last = b.bytes == 0 ? "" : std::to_string(b.start + b.bytes - 1);
            // The link needs the row id "block-N" that WriteTable gives the same index. The class
            // is what the script at the page's end counts, so renaming either means changing both
            // places.
            std::string shape = "<a href=\"#block-" + index + "\"><rect class=\"block";
            shape += b.bytes == 0 ? " empty" : "";
            shape += "\" data-block=\"" + index + "\" data-start=\"";
            shape += std::to_string(b.start) + "\" data-last=\"" + last + "\" data-bytes=\"";
            shape += std::to_string(b.bytes) + "\" x=\"" + Number(left) + "\" y=\"";
            shape += Number(r.y + kBarTop + lane[n] * laneHeight) + "\" width=\"";
            shape += Number(width) + "\" height=\"" + Number(laneHeight) + "\" fill=\"";
            shape += b.bytes == 0 ? "#bbbbbb" : kFills[b.index % 6];
            shape += "\"><title>block " + index + ": " + Hex(b.start);
            if (b.bytes == 0) {
                shape += ", no data";
            } else {
                shape += " to " + Hex(b.start + b.bytes - 1) + ", ";
                shape += std::to_string(b.bytes) + " bytes";
            }
            w(shape + "</title></rect></a>\n");
        }
        // The run's first address under it where there is room for it.
        if (r.width >= 70) {
            w("<text class=\"address\" x=\"" + Number(r.x) + "\" y=\"" +
              Number(r.y + kBarTop + kBarHeight + 12) + "\">" + Hex(r.start) + "</text>\n");
        }
    }
    // Drawn after the blocks because SVG paints in document order and the mark must lie on top. It
    // sticks out 6 pixels above and below the bar. Runs do not overlap, so the search ends at the
    // first one that holds the whole range.
    for (const AddressRange& o : page.overlaps) {
        for (const Run& r : runs) {
            if (o.start >= r.start && o.end <= r.end) {
                const double left = X(r, o.start);
                w("<rect class=\"overlap\" x=\"" + Number(left) + "\" y=\"" +
                  Number(r.y + kBarTop - 6) + "\" width=\"" +
                  Number(std::max(4.0, X(r, o.end) - left)) + "\" height=\"" +
                  Number(kBarHeight + 12) + "\"><title>given more than once: " + Hex(o.start) +
                  " to " + Hex(o.end - 1) + ", " + std::to_string(o.end - o.start) +
                  " bytes</title></rect>\n");
                break;
            }
        }
    }
    w("</svg>\n");
}

// Hash cells are placed by position only: a block's `hashes` must be as long as `hashNames`, with
// "" where there is none, or the file column shifts.
void WriteTable(Writer& w, const HtmlPage& page) {
    std::string head = "<tr><th>block</th><th>start</th><th>last</th><th>bytes</th>";
    for (const std::string& name : page.hashNames) {
        head += "<th>" + Escape(name) + "</th>";
    }
    w("<table id=\"blocks\">\n<thead>" + head + "<th>file</th></tr></thead>\n<tbody>\n");
    for (const HtmlBlock& b : page.blocks) {
        std::string row = "<tr id=\"block-" + std::to_string(b.index) + "\"><td>" +
                          std::to_string(b.index) + "</td><td>" + Hex(b.start) + "</td><td>" +
                          (b.bytes == 0 ? "-" : Hex(b.start + b.bytes - 1)) + "</td><td>" +
                          std::to_string(b.bytes) + "</td>";
        for (const std::string& hash : b.hashes) {
            row += "<td class=\"hash\">" + (hash.empty() ? "-" : Escape(hash)) + "</td>";
        }
        w(row + "<td>" + Escape(b.file) + "</td></tr>\n");
    }
    w("</tbody>\n</table>\n");
}

// One finding as a table row; `text` stays empty until ReadLineTexts fills it.
struct Shown {
    std::uint64_t line;
    std::string kind;
    std::string message;
    std::string text;
};

// Reads one spool record; false at the end.
bool ReadRecord(std::FILE* in, std::string& record) {
    record.clear();
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') {
        record += static_cast<char>(c);
    }
    // A last record without a newline still counts, and an empty line is a record too; only the
    // end with nothing read gives false.
    return c != EOF || !record.empty();
}

// Fills in the text of the lines the findings name, reading `input` once
// (lines end at LF, CR LF or CR, as the library reads them).
void ReadLineTexts(const std::string& input, std::vector<Shown>& shown) {
    // Sorting indexes by line lets one forward pass serve findings in any order, while the table
    // keeps the order of the spool.
    std::vector<std::size_t> order(shown.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return shown[a].line < shown[b].line; });
    // When there is nothing to look up or the input cannot be opened, the texts stay empty and the
    // findings are still listed.
    std::FILE* in = order.empty() ? nullptr : std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
        return;
    }
    std::uint64_t number = 1;
    std::size_t next = 0;
    std::string text;
    bool cut = false;
    int c = 0;
    while (next < order.size() && c != EOF) {
        text.clear();
        cut = false;
        while ((c = std::getc(in)) != EOF && c != '\n' && c != '\r') {
            // The limit counts bytes of the input, before Printable lengthens some of them. The
            // rest of the line is read and dropped, so a line of 121 bytes shows 120 and "...",
            // and memory stays bounded however long the line is.
            if (text.size() < kHtmlLineText) {
                text += static_cast<char>(c);
            } else {
                cut = true;
            }
        }
        // An LF after the CR belongs to the same line end; anything else is the start of the next
        // line and goes back to the stream. Otherwise CR LF would count as two lines and shift the
        // numbers after it.
        if (c == '\r') {
            const int after = std::getc(in);
            if (after != '\n' && after != EOF) {
                std::ungetc(after, in);
            }
        }
        // A loop, since several findings can name one line.
        while (next < order.size() && shown[order[next]].line == number) {
            shown[order[next]].text = Printable(text) + (cut ? "..." : "");
            ++next;
        }
        ++number;
    }
    std::fclose(in);
}

void WriteFindings(Writer& w, std::FILE* findings, const std::string& input) {
    std::vector<Shown> shown;
    std::uint64_t total = 0;
    // The spool may just have been written through this same stream; C requires a flush or a seek
    // before reading from it, and the seek also returns to the first record.
    if (findings != nullptr && std::fflush(findings) == 0 &&
        std::fseek(findings, 0, SEEK_SET) == 0) {
        std::string record;
        while (ReadRecord(findings, record)) {
            ++total;
            // Counting goes on past the limit so that the total is right, but nothing more is
            // kept.
            if (shown.size() >= kHtmlFindings) {
                continue;
            }
            // Only the first two tabs separate fields, so a message may hold tabs itself. In
            // "12\tkind\ttext" the number parse stops at the first tab and gives 12.
            const std::size_t tab = record.find('\t');
            const std::size_t tab2 = tab == std::string::npos ? tab : record.find('\t', tab + 1);
            if (tab2 == std::string::npos) {
                continue;
            }
            shown.push_back({std::strtoull(record.c_str(), nullptr, 10),
                             record.substr(tab + 1, tab2 - tab - 1), record.substr(tab2 + 1), ""});
        }
    }
    ReadLineTexts(input, shown);
    w("<h2>Findings</h2>\n");
    if (total == 0) {
        w("<p id=\"findings\" class=\"none\">No findings.</p>\n");
        return;
    }
    w("<p>" + std::to_string(total) + " finding" + (total == 1 ? "" : "s") + ".</p>\n");
    w("<table id=\"findings\">\n<thead><tr><th>line</th><th>kind</th><th>message</th>"
      "<th>text</th></tr></thead>\n<tbody>\n");
    for (const Shown& s : shown) {
        w("<tr><td>" + std::to_string(s.line) + "</td><td>" + Escape(s.kind) + "</td><td>" +
          Escape(s.message) + "</td><td><code>" + Escape(s.text) + "</code></td></tr>\n");
    }
    w("</tbody>\n</table>\n");
    // With 2500 well-formed findings the table has 2000 rows and this line says 500.
    if (total > shown.size()) {
        w("<p id=\"left-out\">" + std::to_string(total - shown.size()) +
          " more findings are left out of this page; flashblocks --check lists them all.</p>\n");
    }
}

// The selectors repeat the ids and classes written by the functions above. The tr:target rule
// lights up the row a click on the map leads to, and the overlap fill is translucent so that the
// blocks under it show.
constexpr char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:20px;color:#222;background:#fff}"
    "h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 6px}"
    "table{border-collapse:collapse}th,td{border:1px solid #ccc;padding:2px 8px;"
    "text-align:left;font-family:ui-monospace,monospace;font-size:13px}"
    "th{background:#f0f0f0}td.hash{font-size:11px}tr:target{background:#ffe9a8}"
    "pre{background:#f7f7f7;padding:8px;border:1px solid #ddd}"
    ".error{color:#a00;font-weight:bold}"
    "#map text{font:10px ui-monospace,monospace;fill:#555}"
    "#map .gap text{text-anchor:middle}#map .gap path{fill:none;stroke:#999;stroke-width:1.5}"
    "#map rect.block{stroke:#fff;stroke-width:0.5}#map a:hover rect{fill:#e15759}"
    "#map rect.overlap{fill:#e15759;fill-opacity:0.35;stroke:#c00;stroke-width:1.5}";

}  // namespace

// ReadRecord ends a record at a newline, so those in the message become spaces. Only the message
// is treated: `kind` must hold neither a tab nor a newline, or WriteFindings would split the
// record in the wrong place.
std::string HtmlFindingRecord(std::uint64_t line, const char* kind, const std::string& message) {
    std::string text = std::to_string(line) + "\t" + kind + "\t" + message;
    std::replace(text.begin() + static_cast<std::ptrdiff_t>(text.size() - message.size()),
                 text.end(), '\n', ' ');
    return text + "\n";
}

int WriteHtml(std::FILE* out, const HtmlPage& page, std::FILE* findings, const std::string& input) {
    Writer w{out};
    // Printable turns bytes outside ASCII into \xHH, so a file name in another encoding cannot
    // break the page's UTF-8.
    const std::string name = Escape(Printable(page.file));
    w("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<title>flashblocks: " +
      name + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>flashblocks: " + name +
      "</h1>\n");
    if (!page.error.empty()) {
        w("<p class=\"error\" id=\"error\">" + Escape(page.error) + "</p>\n");
    }
    if (!page.note.empty()) {
        w("<p id=\"note\">" + Escape(page.note) + "</p>\n");
    }
    w("<h2>Address map</h2>\n<p>" + std::to_string(page.blocks.size()) + " block" +
      (page.blocks.size() == 1 ? "" : "s") +
      "; each gap is drawn at one width and labelled with its size, each run of data at least " +
      std::to_string(static_cast<int>(kMinRun)) +
      " px wide; red marks a range given more than once. Hover a shape for "
      "its block, click it for its row.</p>\n");
    WriteMap(w, page);
    w("<h2>Blocks</h2>\n");
    WriteTable(w, page);
    if (!page.summary.empty()) {
        w("<h2>Summary</h2>\n<pre id=\"summary\">" + Escape(page.summary) + "</pre>\n");
    }
    // Without `check` the section is missing altogether, which differs from a check that found
    // nothing and says so.
    if (page.check) {
        WriteFindings(w, findings, input);
    }
    // Shows that the page's script ran: the number of shapes, for a check from the DOM.
    w("<script>document.documentElement.setAttribute('data-shapes',"
      "String(document.querySelectorAll('#map rect.block').length));</script>\n</body>\n"
      "</html>\n");
    // Buffered text may fail to reach the file only now, so the flush belongs to the result. The
    // stream stays open for the caller to close.
    if (w.error == 0 && std::fflush(out) != 0) {
        w.error = errno != 0 ? errno : EIO;
    }
    return w.error;
}

}  // namespace tool
