#include "tools/views/page.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "tools/common/format.h"
#include "tools/views/page_parts.h"
#include "tools/views/text_json.h"

namespace tool {
namespace {

// The map: rows of kRowWidth pixels; each run of data (blocks that touch or
// overlap) kMinRun pixels plus its share of kDataWidth by its bytes, each gap
// between runs kGapWidth pixels whatever its size, with its size written in it.
using page::kFills;
using page::kGapWidth;
using page::kMargin;
using page::kRowWidth;
using page::Number;
using page::Size;
using page::Writer;
constexpr double kRowHeight = 66;
constexpr double kBarTop = 14;
constexpr double kBarHeight = 30;
constexpr int kMaxLanes = 4;

std::string Escape(const std::string& text) {
    return HtmlEscape(text);
}

std::string Hex(std::uint64_t value) {
    return Address(value);
}

// Blocks with data that touch or overlap, drawn as one piece of the map; the
// spaces between runs are the report's gaps.
struct Run {
    std::uint64_t start;
    std::uint64_t end;
    std::vector<std::size_t> blocks;  // indexes into Report::blocks, by start
    double x = 0;
    double y = 0;
    double width = 0;
};

std::vector<Run> Runs(const std::vector<ReportBlock>& blocks) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].bytes > 0) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return blocks[a].start < blocks[b].start;
    });
    std::vector<Run> runs;
    for (const std::size_t i : order) {
        const std::uint64_t end = blocks[i].start + blocks[i].bytes;
        if (runs.empty() || blocks[i].start > runs.back().end) {
            runs.push_back({blocks[i].start, end, {}});
        }
        runs.back().end = std::max(runs.back().end, end);
        runs.back().blocks.push_back(i);
    }
    return runs;
}

double X(const Run& run, std::uint64_t address) {
    const std::uint64_t span = run.end - run.start;
    return span == 0 ? run.x
                     : run.x + run.width * static_cast<double>(address - run.start) /
                                   static_cast<double>(span);
}

// Where the map draws the gap between two runs.
struct GapShape {
    double x, y;
    std::uint64_t start, end;
};

// A shape of one block: a rectangle with its numbers as data attributes, for
// a check from the DOM, and a link to its row.
std::string BlockShape(const ReportBlock& b, double x, double y, double width, double height) {
    const std::string index = std::to_string(b.index);
    const std::string last = b.bytes == 0 ? "" : std::to_string(b.start + b.bytes - 1);
    std::string shape = "<a href=\"#block-" + index + "\"><rect class=\"block";
    shape += b.bytes == 0 ? " empty" : "";
    shape += "\" data-block=\"" + index + "\" data-start=\"";
    shape += std::to_string(b.start) + "\" data-last=\"" + last + "\" data-bytes=\"";
    shape += std::to_string(b.bytes) + "\" x=\"" + Number(x) + "\" y=\"" + Number(y);
    shape += "\" width=\"" + Number(width) + "\" height=\"" + Number(height) + "\" fill=\"";
    shape += b.bytes == 0 ? "#bbbbbb" : kFills[b.index % 6];
    shape += "\"><title>block " + index + ": " + Hex(b.start);
    if (b.bytes == 0) {
        shape += ", no data";
    } else {
        shape += " to " + Hex(b.start + b.bytes - 1) + ", " + std::to_string(b.bytes) + " bytes";
    }
    return shape + "</title></rect></a>\n";
}

// Each row of the map begins with the address of what it starts with.
using page::kLabelWidth;
// A range given twice is marked at least this wide, however small it is.
constexpr double kMinMark = 6;

void WriteMap(Writer& w, const Report& page) {
    std::vector<Run> runs = Runs(page.blocks);
    // The runs and the gaps between them in rows, each row opened by the
    // address it starts at.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(runs.size());
    for (const Run& r : runs) {
        spans.emplace_back(r.start, r.end);
    }
    const page::Layout layout = page::LayOut(spans, kRowHeight);
    std::vector<GapShape> gaps;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const page::Placed& p = layout.runs[k];
        runs[k].x = p.x;
        runs[k].y = p.y;
        runs[k].width = p.width;
        if (k > 0) {
            gaps.push_back({p.gapX, p.gapY, runs[k - 1].end, runs[k].start});
        }
    }
    const auto& rowStarts = layout.rowStarts;
    const double height = layout.height;
    w("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"map\" width=\"" +
      Number(kRowWidth + 2 * kMargin) + "\" height=\"" + Number(height + kMargin) +
      "\" viewBox=\"" + Number(-kMargin) + " " + Number(-kMargin / 2) + " " +
      Number(kRowWidth + 2 * kMargin) + " " + Number(height + kMargin) +
      "\" role=\"img\" aria-label=\"address map\">\n");
    if (runs.empty() && page.blocks.empty()) {
        w("<text x=\"0\" y=\"30\" class=\"none\">no blocks</text>\n");
    }
    for (const auto& [rowY, address] : rowStarts) {
        w("<text class=\"row-address\" x=\"0\" y=\"" + Number(rowY + kBarTop + kBarHeight / 2 + 4) +
          "\">" + Hex(address) + "</text>\n");
    }
    for (const GapShape& g : gaps) {
        const double mid = g.y + kBarTop + kBarHeight / 2;
        w("<g class=\"gap\" data-start=\"" + std::to_string(g.start) + "\" data-last=\"" +
          std::to_string(g.end - 1) + "\"><title>gap: " + Hex(g.start) + " to " + Hex(g.end - 1) +
          ", " + std::to_string(g.end - g.start) + " bytes</title><path d=\"M" + Number(g.x + 2) +
          " " + Number(mid) +
          " l6 -6 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -6\"/><text x=\"" +
          Number(g.x + kGapWidth / 2) + "\" y=\"" + Number(g.y + kBarTop - 3) + "\">" +
          Size(g.end - g.start) + "</text></g>\n");
    }
    for (const Run& r : runs) {
        // Overlapping blocks of a run in lanes, each in the first lane free at its start.
        std::vector<std::uint64_t> laneEnds;
        std::vector<int> lane(r.blocks.size());
        for (std::size_t n = 0; n < r.blocks.size(); ++n) {
            const ReportBlock& b = page.blocks[r.blocks[n]];
            std::size_t l = 0;
            while (l < laneEnds.size() && laneEnds[l] > b.start) {
                ++l;
            }
            if (l == laneEnds.size()) {
                laneEnds.push_back(0);
            }
            laneEnds[l] = std::max(laneEnds[l], b.start + b.bytes);
            lane[n] = static_cast<int>(std::min<std::size_t>(l, kMaxLanes - 1));
        }
        const int lanes = static_cast<int>(std::min<std::size_t>(laneEnds.size(), kMaxLanes));
        const double laneHeight = kBarHeight / lanes;
        for (std::size_t n = 0; n < r.blocks.size(); ++n) {
            const ReportBlock& b = page.blocks[r.blocks[n]];
            const double left = X(r, b.start);
            w(BlockShape(b, left, r.y + kBarTop + lane[n] * laneHeight,
                         std::max(2.0, X(r, b.start + b.bytes) - left), laneHeight));
        }
        // The run's first address under it where there is room for it.
        if (r.width >= 70) {
            w("<text class=\"address\" x=\"" + Number(r.x) + "\" y=\"" +
              Number(r.y + kBarTop + kBarHeight + 12) + "\">" + Hex(r.start) + "</text>\n");
        }
    }
    // A block without data: a thin mark where its address falls, in the run
    // or the gap that holds it, else at the nearest end of the map.
    for (const ReportBlock& b : page.blocks) {
        if (b.bytes != 0) {
            continue;
        }
        double at = kLabelWidth;
        double rowY = 0;
        bool placed = false;
        for (const Run& r : runs) {
            if (b.start >= r.start && b.start <= r.end) {
                at = X(r, b.start);
                rowY = r.y;
                placed = true;
                break;
            }
        }
        for (std::size_t k = 0; !placed && k < gaps.size(); ++k) {
            if (b.start > gaps[k].start && b.start < gaps[k].end) {
                at = gaps[k].x + kGapWidth / 2;
                rowY = gaps[k].y;
                placed = true;
            }
        }
        if (!placed && !runs.empty() && b.start > runs.back().end) {
            at = runs.back().x + runs.back().width;
            rowY = runs.back().y;
        }
        w(BlockShape(b, at - 1, rowY + kBarTop - 4, 2, kBarHeight + 8));
    }
    for (const AddressRange& o : page.overlaps) {
        for (const Run& r : runs) {
            if (o.start >= r.start && o.end <= r.end) {
                const double left = X(r, o.start);
                const double width = std::max(kMinMark, X(r, o.end) - left);
                // A range whose bytes differ where given again is a conflict.
                bool conflict = false;
                for (const std::uint64_t at : page.findings.conflicts) {
                    conflict = conflict || (at >= o.start && at < o.end);
                }
                w(std::string(conflict ? "<rect class=\"overlap conflict\" data-start=\""
                                       : "<rect class=\"overlap\" data-start=\"") +
                  std::to_string(o.start) + "\" data-last=\"" + std::to_string(o.end - 1) +
                  "\" x=\"" + Number(std::min(left, r.x + r.width - width)) + "\" y=\"" +
                  Number(r.y + kBarTop - 6) + "\" width=\"" + Number(width) + "\" height=\"" +
                  Number(kBarHeight + 12) + "\"><title>given more than once: " + Hex(o.start) +
                  " to " + Hex(o.end - 1) + ", " + std::to_string(o.end - o.start) +
                  " bytes</title></rect>\n");
                break;
            }
        }
    }
    w("</svg>\n");
}

// Opens a table that folds when it is long: the first rows stay in sight.
void OpenFolding(Writer& w, std::size_t rows, const std::string& what) {
    if (rows > kHtmlOpenRows) {
        w("<details><summary>" + std::to_string(rows) + " " + what +
          " (click to show)</summary>\n");
    }
}

void CloseFolding(Writer& w, std::size_t rows) {
    if (rows > kHtmlOpenRows) {
        w("</details>\n");
    }
}

void WriteTable(Writer& w, const Report& page) {
    std::string head = "<tr><th>block</th><th>start</th><th>last</th><th>bytes</th>";
    for (const std::string& name : page.hashNames) {
        head += "<th>" + Escape(name) + "</th>";
    }
    OpenFolding(w, page.blocks.size(), "blocks");
    w("<table id=\"blocks\">\n<thead>" + head + "<th>file</th></tr></thead>\n<tbody>\n");
    for (const ReportBlock& b : page.blocks) {
        std::string row = "<tr id=\"block-" + std::to_string(b.index) + "\"><td>" +
                          std::to_string(b.index) + "</td><td>" + Hex(b.start) + "</td><td>" +
                          (b.bytes == 0 ? "-" : Hex(b.start + b.bytes - 1)) + "</td><td>" +
                          std::to_string(b.bytes) + "</td>";
        for (const std::string& hash : b.hashes) {
            row += "<td class=\"hash\">" + (hash.empty() ? "-" : Escape(hash)) + "</td>";
        }
        w(row + "<td>" + (b.hasFile ? Escape(b.path) : "-") + "</td></tr>\n");
    }
    w("</tbody>\n</table>\n");
    CloseFolding(w, page.blocks.size());
}

void WriteFindings(Writer& w, Report& page) {
    w("<h2 id=\"findings-head\">Findings</h2>\n");
    const std::uint64_t total = page.findings.count;
    if (total == 0) {
        w("<p id=\"findings\" class=\"none\">No findings.</p>\n");
        return;
    }
    std::string counts;
    for (const auto& [kind, count] : page.findings.byKind) {
        counts += "<li><code>" + Escape(kind) + "</code>: " + std::to_string(count) + "</li>";
    }
    w("<p>" + std::to_string(total) + " finding" + (total == 1 ? "" : "s") +
      ", by kind:</p>\n<ul id=\"finding-kinds\">" + counts + "</ul>\n");
    const std::size_t shown = std::min<std::uint64_t>(total, kHtmlFindings);
    OpenFolding(w, shown, "findings");
    w("<table id=\"findings\">\n<thead><tr><th>line</th><th>severity</th><th>kind</th>"
      "<th>address</th><th>message</th><th>text</th></tr></thead>\n<tbody>\n");
    ReportFinding f;
    bool ok = true;
    std::size_t written = 0;
    if (RewindFindings(page.findings)) {
        while (written < shown && NextFinding(page.findings, f, ok)) {
            w("<tr class=\"" + Escape(f.severity) + "\"><td>" + std::to_string(f.line) +
              "</td><td>" + Escape(f.severity) + "</td><td>" + Escape(f.kind) + "</td><td>" +
              (f.hasAddress ? Hex(f.address) : "-") + "</td><td>" + Escape(f.message) +
              "</td><td><code>" + Escape(f.text) + "</code></td></tr>\n");
            ++written;
        }
    }
    w("</tbody>\n</table>\n");
    CloseFolding(w, shown);
    if (total > written) {
        w("<p id=\"left-out\">" + std::to_string(total - written) +
          " more findings are left out of this page; flashblocks --check lists them all.</p>\n");
    }
}

constexpr char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:20px;color:#222;background:#fff}"
    "h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 6px}"
    "table{border-collapse:collapse}th,td{border:1px solid #ccc;padding:2px 8px;"
    "text-align:left;font-family:ui-monospace,monospace;font-size:13px}"
    "th{background:#f0f0f0}td.hash{font-size:11px}tr:target{background:#ffe9a8}"
    "pre{background:#f7f7f7;padding:8px;border:1px solid #ddd}"
    ".error{color:#a00;font-weight:bold}#facts td{font-family:system-ui,sans-serif}"
    "#map text{font:10px ui-monospace,monospace;fill:#555}"
    "#map text.row-address{font-weight:bold;fill:#222}"
    "#map .gap text{text-anchor:middle}#map .gap path{fill:none;stroke:#999;stroke-width:1.5}"
    "#map rect.block{stroke:#fff;stroke-width:0.5}#map a:hover rect{fill:#e15759}"
    "#map rect.block.empty{stroke:#555;stroke-width:1}"
    "#map rect.overlap{fill:#f1ce63;fill-opacity:0.45;stroke:#b08d00;stroke-width:1.5}"
    "#map rect.overlap.conflict{fill:#e15759;fill-opacity:0.45;stroke:#c00;stroke-width:2;"
    "stroke-dasharray:4 2}tr.error td:nth-child(2){color:#a00;font-weight:bold}"
    ".verdict{padding:6px 10px;border:1px solid #ccc}.verdict.errors{background:#fbe3e3}"
    ".verdict.warnings{background:#fff4d6}.verdict.clean{background:#e5f5e5}";

// What the run found, first: the result, the counts, and links to the sections.
void WriteFacts(Writer& w, const Report& page) {
    std::uint64_t bytes = 0;
    for (const ReportBlock& b : page.blocks) {
        bytes += b.bytes;
    }
    // The code as the DLL's ParseFlashFile returns it and what it means there;
    // whether the file reads as its producer wrote it is the verdict's.
    std::string rows = "<tr><th>result</th><td>" + std::to_string(page.result) +
                       (page.error.empty() ? " (ParseFlashFile gives the number of blocks)"
                                           : " (ParseFlashFile fails with this code)") +
                       "</td></tr>";
    rows += "<tr><th>blocks</th><td><a href=\"#blocks-head\">" +
            std::to_string(page.blocks.size()) + "</a></td></tr>";
    rows += "<tr><th>bytes</th><td>" + std::to_string(bytes) + "</td></tr>";
    rows += "<tr><th>gaps</th><td><a href=\"#summary-head\">" + std::to_string(page.gaps.size()) +
            "</a></td></tr>";
    rows += "<tr><th>given more than once</th><td>" + std::to_string(page.overlaps.size()) +
            "</td></tr>";
    if (page.check) {
        std::string kinds;
        for (const auto& [kind, count] : page.findings.byKind) {
            kinds += (kinds.empty() ? ": " : ", ") + Escape(kind) + " " + std::to_string(count);
        }
        rows += "<tr><th>findings</th><td><a href=\"#findings-head\">" +
                std::to_string(page.findings.count) + "</a>" + kinds + "</td></tr>";
    }
    rows += "<tr><th>input</th><td>" + std::to_string(page.inputBytes) + " bytes" +
            (page.inputSha256.empty() ? "" : ", SHA-256 <code>" + page.inputSha256 + "</code>") +
            "</td></tr>";
    rows += "<tr><th>made by</th><td>flashblocks " + Escape(page.version) + "</td></tr>";
    w("<table id=\"facts\">" + rows +
      "</table>\n<p><a href=\"#map-head\">map</a> · <a "
      "href=\"#blocks-head\">blocks</a> · <a href=\"#summary-head\">summary</a>" +
      (page.check ? std::string(" · <a href=\"#findings-head\">findings</a>") : "") + "</p>\n");
}

}  // namespace

int WriteHtml(std::FILE* out, Report& page) {
    Writer w{out};
    const std::string name = Escape(page.file);
    w("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<meta name=\"generator\" content=\"flashblocks " +
      Escape(page.version) + "\">\n<title>flashblocks: " + name + "</title>\n<style>" + kStyle +
      "</style>\n</head>\n<body>\n<h1>flashblocks: " + name + "</h1>\n");
    if (page.check) {
        w(std::string("<p id=\"verdict\" class=\"verdict ") + VerdictName(page.findings) +
          "\"><strong>" + VerdictName(page.findings) +
          "</strong>: " + VerdictSentence(page.findings) + "</p>\n");
    }
    if (!page.error.empty()) {
        w("<p class=\"error\" id=\"error\">" + Escape(page.error) + "</p>\n");
    }
    WriteFacts(w, page);
    w("<h2 id=\"map-head\">Address map</h2>\n<p>" + std::to_string(page.blocks.size()) + " block" +
      (page.blocks.size() == 1 ? "" : "s") +
      "; each row begins with its address; each gap is drawn at one width and labelled with its "
      "size, each run of data at least " +
      std::to_string(static_cast<int>(page::kMinRun)) +
      " px wide; yellow marks a range given more than once with the same bytes, red (dashed) one "
      "given again with other bytes, a conflict; each at least " +
      std::to_string(static_cast<int>(kMinMark)) +
      " px wide. Hover a shape for its block, click it for its row.</p>\n");
    WriteMap(w, page);
    w("<h2 id=\"blocks-head\">Blocks</h2>\n");
    WriteTable(w, page);
    if (!page.hex && (page.error.empty() || !page.blocks.empty())) {
        w("<h2 id=\"summary-head\">Summary</h2>\n<pre id=\"summary\">" + Escape(SummaryText(page)) +
          "</pre>\n");
    }
    if (page.check) {
        WriteFindings(w, page);
    }
    // Shows that the page's script ran: the number of shapes, for a check from the DOM.
    w("<script>document.documentElement.setAttribute('data-shapes',"
      "String(document.querySelectorAll('#map rect.block').length));</script>\n</body>\n"
      "</html>\n");
    if (w.error == 0 && std::fflush(out) != 0) {
        w.error = errno != 0 ? errno : EIO;
    }
    return w.error;
}

}  // namespace tool
