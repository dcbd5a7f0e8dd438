/*
 * Writes one report as a single HTML page: verdict and error if there are any, the facts, the
 * address maps, the block table, the summary and the findings. Every piece goes through one
 * Writer, whose error field WriteHtml returns at the end, so the section functions return nothing
 * themselves. The sections are tied together by element ids, which the links in the facts and the
 * style rules refer to, so an id has to be changed in all those places at once.
 */
#include "tools/views/page.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "tools/common/format.h"
#include "tools/views/page_map.h"
#include "tools/views/page_parts.h"
#include "tools/views/text_json.h"

namespace tool {
namespace {

using page::Writer;

// Names, paths, messages and quoted input go through here before they reach the page, so that a
// "<" in them shows as text and does not start a tag.
std::string Escape(const std::string& text) {
    return HtmlEscape(text);
}

// Opens a table that folds when it is long: the first rows stay in sight.
void OpenFolding(Writer& w, std::size_t rows, const std::string& what) {
    // Above the limit the whole table goes into a closed details element, with only the count and
    // the noun in sight; exactly kHtmlOpenRows rows are still shown open. The noun is written as
    // it is, so callers pass fixed words.
    if (rows > kHtmlOpenRows) {
        w("<details><summary>" + std::to_string(rows) + " " + what +
          " (click to show)</summary>\n");
    }
}

// Has to get the same row count as OpenFolding, or the details element is left unbalanced.
void CloseFolding(Writer& w, std::size_t rows) {
    if (rows > kHtmlOpenRows) {
        w("</details>\n");
    }
}

// The hash columns come from hashNames but the cells from each block's own list, so both need the
// same length and order for values to stand under their heading.
void WriteTable(Writer& w, const Report& page) {
    std::string head = "<tr><th>block</th><th>start</th><th>last</th><th>bytes</th>";
    for (const std::string& name : page.hashNames) {
        head += "<th>" + Escape(name) + "</th>";
    }
    OpenFolding(w, page.blocks.size(), "blocks");
    w("<table id=\"blocks\">\n<thead>" + head + "<th>file</th></tr></thead>\n<tbody>\n");
    for (const ReportBlock& b : page.blocks) {
        // The id makes the row a link target, which the tr:target rule highlights. The last
        // address is inclusive: start 256 with 16 bytes gives 271. An empty block has none and
        // gets a dash, since at start 0 the subtraction would wrap.
        std::string row = "<tr id=\"block-" + std::to_string(b.index) + "\"><td>" +
                          std::to_string(b.index) + "</td><td>" + Address(b.start) + "</td><td>" +
                          (b.bytes == 0 ? "-" : Address(b.start + b.bytes - 1)) + "</td><td>" +
                          std::to_string(b.bytes) + "</td>";
        for (const std::string& hash : b.hashes) {
            row += "<td class=\"hash\">" + (hash.empty() ? "-" : Escape(hash)) + "</td>";
        }
        w(row + "<td>" + (b.hasFile ? Escape(b.path) : "-") + "</td></tr>\n");
    }
    w("</tbody>\n</table>\n");
    CloseFolding(w, page.blocks.size());
}

// Lists the counts by kind for all findings, then a table of at most kHtmlFindings of them, read
// back one at a time into a single record.
void WriteFindings(Writer& w, const Report& page) {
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
    // The minimum is taken in 64 bits because the total may exceed what size_t holds on a 32-bit
    // build; the capped result fits.
    const std::size_t shown = std::min<std::uint64_t>(total, kHtmlFindings);
    OpenFolding(w, shown, "findings");
    w("<table id=\"findings\">\n<thead><tr><th>line</th><th>severity</th><th>kind</th>"
      "<th>address</th><th>message</th><th>text</th></tr></thead>\n<tbody>\n");
    ReportFinding f;
    bool ok = true;
    std::size_t written = 0;
    // Reading has to start from the first finding, hence the rewind. If it fails the table stays
    // empty but is still closed properly.
    if (RewindFindings(page.findings)) {
        while (written < shown && NextFinding(page.findings, f, ok)) {
            // The severity is also the row's class, which is how the tr.error rule colours its
            // second cell; moving the columns means changing that rule.
            w("<tr class=\"" + Escape(f.severity) + "\"><td>" + std::to_string(f.line) +
              "</td><td>" + Escape(f.severity) + "</td><td>" + Escape(f.kind) + "</td><td>" +
              (f.hasAddress ? Address(f.address) : "-") + "</td><td>" + Escape(f.message) +
              "</td><td><code>" + Escape(f.text) + "</code></td></tr>\n");
            ++written;
        }
    }
    w("</tbody>\n</table>\n");
    CloseFolding(w, shown);
    // Counts from the rows written and not from the rows planned, so findings that could not be
    // read back are included: of 30 with 20 planned and 12 read, 18 are reported as left out.
    if (total > written) {
        w("<p id=\"left-out\">" + std::to_string(total - written) +
          " more findings are left out of this page; flashblocks --check lists them all.</p>\n");
    }
}

// The rules of this page after the pages' own (page::kStyle).
constexpr char kOwnStyle[] =
    "tr:target{background:#ffe9a8}"
    "pre{background:#f7f7f7;padding:8px;border:1px solid #ddd}"
    ".error{color:#a00;font-weight:bold}#facts td{font-family:system-ui,sans-serif}"
    "#map text{font:10px ui-monospace,monospace;fill:#555}"
    "#map text.row-address{font-weight:bold;fill:#222}"
    "#map .gap text{text-anchor:middle}#map .gap path{fill:none;stroke:#999;stroke-width:1.5}"
    "#map rect.block{stroke:#fff;stroke-width:0.5}#map a:hover rect{fill:#e15759}"
    "#map rect.block.empty{stroke:#555;stroke-width:1}"
    "#map rect.overlap{fill:#f1ce63;fill-opacity:0.45;stroke:#b08d00;stroke-width:1.5}"
    "#map rect.overlap.conflict{fill:#e15759;fill-opacity:0.45;stroke:#c00;stroke-width:2;"
    "stroke-dasharray:4 2}#map text.block-label{fill:#222}"
    "#overview text{font:10px ui-monospace,monospace;fill:#555}"
    "#overview text.row-address{font-weight:bold;fill:#222}#overview "
    "text.strip-end{text-anchor:end}"
    "#overview rect.strip{fill:#f4f4f4;stroke:#ccc}#overview a:hover rect,#overview rect:hover{"
    "fill:#e15759}#legend{list-style:none;padding:0;margin:6px 0;display:flex;flex-wrap:wrap;"
    "gap:4px 18px}#legend li{display:flex;align-items:center;gap:6px}tr.error "
    "td:nth-child(2){color:#a00;font-weight:bold}"
    ".verdict{padding:6px 10px;border:1px solid #ccc}.verdict.errors{background:#fbe3e3}"
    ".verdict.warnings{background:#fff4d6}.verdict.clean{background:#e5f5e5}";

// What the run found, first: the result, the counts, and links to the sections.
void WriteFacts(Writer& w, const Report& page) {
    // Adds up the blocks' sizes, so bytes given by two blocks count twice: two blocks of 16 bytes
    // that share 4 make 32, not 28.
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
    // Without a check there are no findings to speak of, so the row is dropped and not shown as 0,
    // which would read as a result.
    if (page.check) {
        std::string kinds;
        // The first kind is set off by a colon and the later ones by commas, as in "3: x 1, y 2".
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
    // The findings link depends on the check as WriteHtml writes that section under the same
    // condition; otherwise it would lead nowhere.
    w("<table id=\"facts\">" + rows +
      "</table>\n<p><a href=\"#map-head\">map</a> · <a "
      "href=\"#blocks-head\">blocks</a> · <a href=\"#summary-head\">summary</a>" +
      (page.check ? std::string(" · <a href=\"#findings-head\">findings</a>") : "") + "</p>\n");
}

}  // namespace

// Writes the page from top to bottom and returns 0 or an error number. The stream is flushed but
// not closed, so it stays the caller's to close.
int WriteHtml(std::FILE* out, const Report& page) {
    Writer w{out};
    const std::string name = Escape(page.file);
    w("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<meta name=\"generator\" content=\"flashblocks " +
      Escape(page.version) + "\">\n<title>flashblocks: " + name + "</title>\n<style>" +
      page::kStyle + kOwnStyle + "</style>\n</head>\n<body>\n<h1>flashblocks: " + name + "</h1>\n");
    if (page.check) {
        // The verdict's name serves both as the bold word and as the CSS class, so the names have
        // to match the .verdict rules in kOwnStyle for the box to get its colour.
        w(std::string("<p id=\"verdict\" class=\"verdict ") + VerdictName(page.findings) +
          "\"><strong>" + VerdictName(page.findings) +
          "</strong>: " + VerdictSentence(page.findings) + "</p>\n");
    }
    if (!page.error.empty()) {
        w("<p class=\"error\" id=\"error\">" + Escape(page.error) + "</p>\n");
    }
    WriteFacts(w, page);
    // The sentence about the strip appears only above kOverviewBlocks blocks. The minimum width is
    // cast to int because std::to_string gives a floating value six decimals, 8.0 as 8.000000.
    w("<h2 id=\"map-head\">Address map</h2>\n<p>" + std::to_string(page.blocks.size()) + " block" +
      (page.blocks.size() == 1 ? "" : "s") +
      (page.blocks.size() > page::kOverviewBlocks
           ? "; first the address space to scale in one strip, then the detailed map, folded"
           : "") +
      ". In the detailed map each row begins with the start of its first block; each run of "
      "data is at least " +
      std::to_string(static_cast<int>(page::kMinRun)) +
      " px wide and each gap one width whatever its size; blocks over each other lie in "
      "lanes. Hover a shape for its block, click it for its row.</p>\n");
    page::WriteMaps(w, page);
    w("<h2 id=\"blocks-head\">Blocks</h2>\n");
    WriteTable(w, page);
    // The summary is left out for a hex report, and for a failed one that has no blocks. A failure
    // that still left some blocks gets its summary.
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
    // stdio may hold the end of the page in its buffer, so a full disk can show up only at the
    // flush. It is skipped after an earlier error, which keeps the first one as the result.
    if (w.error == 0 && std::fflush(out) != 0) {
        w.error = errno != 0 ? errno : EIO;
    }
    return w.error;
}

}  // namespace tool
