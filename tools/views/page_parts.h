// What the tool's two pages (tools/views/page.h, a single run;
// tools/views/diff_page.h, two files) share: the map's measures, its fills, numbers and sizes as
// the SVG and the labels write them, and the writer that keeps the first error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tool {
namespace page {

// A map row is kRowWidth pixels, opened by kLabelWidth for its address; each
// run of data is kMinRun pixels plus its share of kDataWidth by its bytes,
// each gap between runs kGapWidth whatever its size.
inline constexpr double kRowWidth = 1200;
inline constexpr double kMargin = 20;
inline constexpr double kLabelWidth = 84;
inline constexpr double kMinRun = 8;
inline constexpr double kDataWidth = 1000;
inline constexpr double kGapWidth = 60;

// The style both pages open with: the text, the headings and the tables.
inline constexpr char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:20px;color:#222;background:#fff}"
    "h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 6px}"
    "table{border-collapse:collapse}th,td{border:1px solid #ccc;padding:2px 8px;"
    "text-align:left;font-family:ui-monospace,monospace;font-size:13px}"
    "th{background:#f0f0f0}td.hash{font-size:11px}";

inline const char* const kFills[] = {"#4e79a7", "#59a14f", "#b07aa1",
                                     "#f28e2b", "#76b7b2", "#9c755f"};

// Where the map puts one run of data, and the gap before it (none before the
// first run).
struct Placed {
    double x = 0;
    double y = 0;
    double width = 0;
    double gapX = 0;
    double gapY = 0;
};

// The runs of a map laid out in rows of kRowWidth, each row opened by the
// start of its first run (a row begins with a run, or with the gap before
// it where that gap does not fit at the end of the row before): `spans` are
// the runs' [start, end) in address order.
struct Layout {
    std::vector<Placed> runs;
    std::vector<std::pair<double, std::uint64_t>> rowStarts;  // y, address
    double height = 0;
};
Layout LayOut(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans, double rowHeight);

// One decimal: an SVG coordinate.
std::string Number(double value);

// A size in the fewest characters: 12 B, 4 KiB, 1.5 MiB.
std::string Size(std::uint64_t bytes);

// Writes to `out`, keeping the errno of the first write that failed.
struct Writer {
    std::FILE* out;
    int error = 0;
    void operator()(const std::string& text);
};

}  // namespace page
}  // namespace tool
