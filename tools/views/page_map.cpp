#include "tools/views/page_map.h"

#include <algorithm>
#include <map>

#include "tools/common/format.h"
#include "tools/views/page.h"

namespace tool {
namespace page {
namespace {

// The detailed map: rows of kRowWidth pixels; each run of data (blocks that
// touch or overlap) kMinRun pixels plus its share of kDataWidth by its bytes,
// each gap between runs kGapWidth pixels whatever its size, with its size
// written in it. Blocks over each other lie in lanes.
constexpr double kRowHeight = 66;
constexpr double kBarTop = 14;
constexpr double kBarHeight = 30;
constexpr int kMaxLanes = 4;
// Every block with data is drawn at least this wide, as a run is.
constexpr double kMinBlock = kMinRun;
// The width of a character of the labels (10 px monospace); a label is given
// its length, so that the page knows where it ends.
constexpr double kCharWidth = 6;
// The overview: one strip of the address space to scale.
constexpr double kStripTop = 16;
constexpr double kStripHeight = 24;
constexpr double kStripBox = kStripTop + kStripHeight + 18;

const char* const kEmptyFill = "#bbbbbb";
const char* const kMergedFill = "#1f3b5a";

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

// Where the map draws one block: `row` is the y of its row.
struct Shape {
    const ReportBlock* block;
    double row;
    double x, y, width, height;
};

// A shape of one block: a rectangle with its numbers as data attributes, for
// a check from the DOM, and a link to its row.
std::string BlockShape(const Shape& s) {
    const ReportBlock& b = *s.block;
    const std::string index = std::to_string(b.index);
    const std::string last = b.bytes == 0 ? "" : std::to_string(b.start + b.bytes - 1);
    std::string shape = "<a href=\"#block-" + index + "\"><rect class=\"block";
    shape += b.bytes == 0 ? " empty" : "";
    shape += "\" data-block=\"" + index + "\" data-start=\"";
    shape += std::to_string(b.start) + "\" data-last=\"" + last + "\" data-bytes=\"";
    shape += std::to_string(b.bytes) + "\" x=\"" + Number(s.x) + "\" y=\"" + Number(s.y);
    shape += "\" width=\"" + Number(s.width) + "\" height=\"" + Number(s.height) + "\" fill=\"";
    shape += b.bytes == 0 ? kEmptyFill : kFills[b.index % 6];
    shape += "\"><title>block " + index + ": " + Address(b.start);
    if (b.bytes == 0) {
        shape += ", no data";
    } else {
        shape +=
            " to " + Address(b.start + b.bytes - 1) + ", " + std::to_string(b.bytes) + " bytes";
    }
    return shape + "</title></rect></a>\n";
}

// A label of `text` from `x`, of the length the page gives it.
std::string Label(const std::string& cls, const std::string& data, double x, double y,
                  const std::string& text) {
    return "<text class=\"" + cls + "\"" + data + " x=\"" + Number(x) + "\" y=\"" + Number(y) +
           "\" textLength=\"" + Number(kCharWidth * static_cast<double>(text.size())) +
           "\" lengthAdjust=\"spacingAndGlyphs\">" + text + "</text>\n";
}

bool Conflicting(const Report& page, const AddressRange& o) {
    for (const std::uint64_t at : page.findings.conflicts) {
        if (at >= o.start && at < o.end) {
            return true;
        }
    }
    return false;
}

// What the detailed map draws, for its legend.
struct Drawn {
    bool blocks = false;
    bool empty = false;
    bool gaps = false;
    bool overlaps = false;
    bool conflicts = false;
    bool merged = false;    // an overview mark of more than one block
    bool overview = false;  // an overview mark of one block
};

void WriteDetail(Writer& w, const Report& page, Drawn& drawn) {
    std::vector<Run> runs = Runs(page.blocks);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(runs.size());
    for (const Run& r : runs) {
        spans.emplace_back(r.start, r.end);
    }
    const Layout layout = LayOut(spans, kRowHeight);
    std::vector<GapShape> gaps;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Placed& p = layout.runs[k];
        runs[k].x = p.x;
        runs[k].y = p.y;
        runs[k].width = p.width;
        if (k > 0) {
            gaps.push_back({p.gapX, p.gapY, runs[k - 1].end, runs[k].start});
        }
    }

    // The blocks of a run in lanes, each in the first lane whose last shape
    // ends before it begins on the page: no block is drawn over another.
    std::vector<Shape> shapes;
    shapes.reserve(page.blocks.size());
    for (const Run& r : runs) {
        std::vector<double> laneEnds;
        const std::size_t first = shapes.size();
        std::vector<std::size_t> lane;
        for (const std::size_t i : r.blocks) {
            const ReportBlock& b = page.blocks[i];
            const double width = std::max(kMinBlock, X(r, b.start + b.bytes) - X(r, b.start));
            const double left = std::max(r.x, std::min(X(r, b.start), r.x + r.width - width));
            std::size_t l = 0;
            while (l < laneEnds.size() && laneEnds[l] > left + 0.01) {
                ++l;
            }
            if (l == laneEnds.size()) {
                laneEnds.push_back(0);
            }
            l = std::min<std::size_t>(l, kMaxLanes - 1);
            laneEnds[l] = std::max(laneEnds[l], left + width);
            lane.push_back(l);
            shapes.push_back({&b, r.y, left, 0, width, 0});
        }
        const double laneHeight = kBarHeight / static_cast<double>(laneEnds.size());
        for (std::size_t n = 0; n < lane.size(); ++n) {
            shapes[first + n].y = r.y + kBarTop + static_cast<double>(lane[n]) * laneHeight;
            shapes[first + n].height = laneHeight;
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
        shapes.push_back({&b, rowY, at - 1, rowY + kBarTop - 4, 2, kBarHeight + 8});
    }

    w("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"map\" width=\"" +
      Number(kRowWidth + 2 * kMargin) + "\" height=\"" + Number(layout.height + kMargin) +
      "\" viewBox=\"" + Number(-kMargin) + " " + Number(-kMargin / 2) + " " +
      Number(kRowWidth + 2 * kMargin) + " " + Number(layout.height + kMargin) +
      "\" role=\"img\" aria-label=\"address map\">\n");
    if (page.blocks.empty()) {
        w("<text x=\"0\" y=\"30\" class=\"none\">no blocks</text>\n");
    }
    // Each row begins with the start of its first block.
    std::map<double, std::uint64_t> rows;
    for (const Shape& s : shapes) {
        const auto [it, added] = rows.emplace(s.row, s.block->start);
        it->second = added ? it->second : std::min(it->second, s.block->start);
    }
    for (const auto& [rowY, address] : rows) {
        w("<text class=\"row-address\" x=\"0\" y=\"" + Number(rowY + kBarTop + kBarHeight / 2 + 4) +
          "\">" + Address(address) + "</text>\n");
    }
    for (const GapShape& g : gaps) {
        const double mid = g.y + kBarTop + kBarHeight / 2;
        w("<g class=\"gap\" data-start=\"" + std::to_string(g.start) + "\" data-last=\"" +
          std::to_string(g.end - 1) + "\"><title>gap: " + Address(g.start) + " to " +
          Address(g.end - 1) + ", " + std::to_string(g.end - g.start) +
          " bytes</title><path d=\"M" + Number(g.x + 2) + " " + Number(mid) +
          " l6 -6 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -12 l6 12 l6 -6\"/><text x=\"" +
          Number(g.x + kGapWidth / 2) + "\" y=\"" + Number(g.y + kBarTop - 3) + "\">" +
          Size(g.end - g.start) + "</text></g>\n");
    }
    // The marks of ranges given more than once lie under the blocks: they
    // stand out above and below the bar and hide none.
    for (const AddressRange& o : page.overlaps) {
        for (const Run& r : runs) {
            if (o.start >= r.start && o.end <= r.end) {
                const double left = X(r, o.start);
                const double width = std::max(kMinMark, X(r, o.end) - left);
                const bool conflict = Conflicting(page, o);
                (conflict ? drawn.conflicts : drawn.overlaps) = true;
                w(std::string(conflict ? "<rect class=\"overlap conflict\" data-start=\""
                                       : "<rect class=\"overlap\" data-start=\"") +
                  std::to_string(o.start) + "\" data-last=\"" + std::to_string(o.end - 1) +
                  "\" x=\"" + Number(std::max(r.x, std::min(left, r.x + r.width - width))) +
                  "\" y=\"" + Number(r.y + kBarTop - 6) + "\" width=\"" + Number(width) +
                  "\" height=\"" + Number(kBarHeight + 12) + "\"><title>given more than once: " +
                  Address(o.start) + " to " + Address(o.end - 1) + ", " +
                  std::to_string(o.end - o.start) + " bytes</title></rect>\n");
                break;
            }
        }
    }
    for (const Shape& s : shapes) {
        w(BlockShape(s));
        (s.block->bytes == 0 ? drawn.empty : drawn.blocks) = true;
    }
    drawn.gaps = !gaps.empty();

    // Under the bar, each block's index and start where they fit before the
    // next label of its row, else its index alone, else none (its title and
    // its row of the table name it).
    std::vector<const Shape*> order;
    order.reserve(shapes.size());
    for (const Shape& s : shapes) {
        order.push_back(&s);
    }
    std::stable_sort(order.begin(), order.end(), [](const Shape* a, const Shape* b) {
        return a->row != b->row ? a->row < b->row : a->x < b->x;
    });
    double row = -1;
    double free = 0;
    for (const Shape* s : order) {
        if (s->row != row) {
            row = s->row;
            free = 0;
        }
        const std::string index = "#" + std::to_string(s->block->index);
        const std::string full = index + " " + Address(s->block->start);
        const double x = std::max(s->x, kLabelWidth);
        if (x < free) {
            continue;
        }
        for (const std::string& text : {full, index}) {
            const double end = x + kCharWidth * static_cast<double>(text.size());
            if (end <= kRowWidth) {
                w(Label("block-label", " data-block=\"" + std::to_string(s->block->index) + "\"", x,
                        row + kBarTop + kBarHeight + 12, text));
                free = end + kCharWidth;
                break;
            }
        }
    }
    w("</svg>\n");
}

// The overview: the address space from the lowest start to the last byte in
// one strip to scale, each block at least 1 px; blocks closer than a pixel to
// the mark before them are one mark with their count.
void WriteOverview(Writer& w, const Report& page, Drawn& drawn) {
    std::vector<const ReportBlock*> order;
    order.reserve(page.blocks.size());
    for (const ReportBlock& b : page.blocks) {
        order.push_back(&b);
    }
    std::stable_sort(order.begin(), order.end(), [](const ReportBlock* a, const ReportBlock* b) {
        return a->start < b->start;
    });
    const auto end = [](const ReportBlock* b) {
        return b->start + std::max<std::uint32_t>(b->bytes, 1);
    };
    const std::uint64_t low = order.front()->start;
    std::uint64_t high = low + 1;
    for (const ReportBlock* b : order) {
        high = std::max(high, end(b));
    }
    const double width = kRowWidth - kLabelWidth;
    const auto at = [&](std::uint64_t address) {
        return kLabelWidth +
               width * static_cast<double>(address - low) / static_cast<double>(high - low);
    };
    struct Mark {
        double left, right;
        std::uint64_t start, last;
        std::size_t count;
        bool data;
    };
    std::vector<Mark> marks;
    for (const ReportBlock* b : order) {
        const double left = at(b->start);
        const double right = std::max(left + 1, at(end(b)));
        const std::uint64_t last = end(b) - 1;
        if (!marks.empty() && left < marks.back().right + 1) {
            Mark& m = marks.back();
            m.right = std::max(m.right, right);
            m.last = std::max(m.last, last);
            ++m.count;
            m.data = m.data || b->bytes > 0;
            continue;
        }
        marks.push_back({left, right, b->start, last, 1, b->bytes > 0});
    }
    w("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"overview\" width=\"" +
      Number(kRowWidth + 2 * kMargin) + "\" height=\"" + Number(kStripBox) + "\" viewBox=\"" +
      Number(-kMargin) + " 0 " + Number(kRowWidth + 2 * kMargin) + " " + Number(kStripBox) +
      "\" role=\"img\" aria-label=\"the address space to scale\">\n");
    w("<rect class=\"strip\" x=\"" + Number(kLabelWidth) + "\" y=\"" + Number(kStripTop) +
      "\" width=\"" + Number(width) + "\" height=\"" + Number(kStripHeight) + "\"/>\n");
    w("<text class=\"row-address\" x=\"0\" y=\"" + Number(kStripTop + kStripHeight / 2 + 4) +
      "\">" + Address(low) + "</text>\n");
    w("<text class=\"strip-end\" x=\"" + Number(kRowWidth) + "\" y=\"" +
      Number(kStripTop + kStripHeight + 12) + "\">" + Address(high - 1) + "</text>\n");
    double free = 0;
    for (const Mark& m : marks) {
        const bool merged = m.count > 1;
        drawn.merged = drawn.merged || merged;
        drawn.overview = drawn.overview || !merged;
        const std::string count = std::to_string(m.count);
        w(std::string("<rect class=\"overview-mark") + (merged ? " merged" : "") +
          "\" data-start=\"" + std::to_string(m.start) + "\" data-last=\"" +
          std::to_string(m.last) + "\" data-count=\"" + count + "\" x=\"" + Number(m.left) +
          "\" y=\"" + Number(kStripTop) + "\" width=\"" + Number(m.right - m.left) +
          "\" height=\"" + Number(kStripHeight) + "\" fill=\"" +
          (!m.data  ? kEmptyFill
           : merged ? kMergedFill
                    : kFills[0]) +
          "\"><title>" + (merged ? count + " blocks: " : std::string("1 block: ")) +
          Address(m.start) + " to " + Address(m.last) + "</title></rect>\n");
        if (merged && m.left >= free) {
            w(Label("count", "", m.left, kStripTop - 4, count));
            free = m.left + kCharWidth * static_cast<double>(count.size() + 1);
        }
    }
    w("</svg>\n");
}

// One swatch of the legend and what it means.
std::string Swatch(const std::string& kind, const std::string& svg, const std::string& text) {
    return "<li data-legend=\"" + kind +
           "\"><svg class=\"swatch\" xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" "
           "height=\"16\" viewBox=\"0 0 30 16\">" +
           svg + "</svg> " + text + "</li>";
}

void WriteLegend(Writer& w, const Drawn& drawn) {
    std::string items;
    if (drawn.overview) {
        items += Swatch("overview-block",
                        "<rect x=\"13\" y=\"2\" width=\"3\" height=\"12\" fill=\"" +
                            std::string(kFills[0]) + "\"/>",
                        "overview: a block, to scale, at least 1 px");
    }
    if (drawn.merged) {
        items += Swatch("overview-merged",
                        "<rect x=\"10\" y=\"2\" width=\"10\" height=\"12\" fill=\"" +
                            std::string(kMergedFill) + "\"/>",
                        "overview: blocks closer than a pixel, one mark, their count above it");
    }
    if (drawn.blocks) {
        std::string fills;
        for (int k = 0; k < 3; ++k) {
            fills += "<rect x=\"" + std::to_string(1 + 10 * k) +
                     "\" y=\"2\" width=\"9\" height=\"12\" fill=\"" + kFills[k] + "\"/>";
        }
        items += Swatch("block", fills,
                        "a block, its colour by its index in turn, at least " +
                            std::to_string(static_cast<int>(kMinBlock)) +
                            " px wide; under it #index and start where they fit");
    }
    if (drawn.empty) {
        items += Swatch("empty",
                        "<rect x=\"14\" y=\"0\" width=\"2\" height=\"16\" fill=\"" +
                            std::string(kEmptyFill) + "\" stroke=\"#555\"/>",
                        "a block without data, where its address falls");
    }
    if (drawn.gaps) {
        items += Swatch("gap",
                        "<path d=\"M1 8 l4 -4 l4 8 l4 -8 l4 8 l4 -8 l4 8 l4 -4\" fill=\"none\" "
                        "stroke=\"#999\" stroke-width=\"1.5\"/>",
                        "a gap between the data, drawn at one width, its size above it");
    }
    if (drawn.overlaps) {
        items += Swatch("overlap",
                        "<rect x=\"2\" y=\"1\" width=\"26\" height=\"14\" fill=\"#f1ce63\" "
                        "fill-opacity=\"0.45\" stroke=\"#b08d00\" stroke-width=\"1.5\"/>",
                        "a range given more than once with the same bytes, at least " +
                            std::to_string(static_cast<int>(kMinMark)) + " px wide");
    }
    if (drawn.conflicts) {
        items += Swatch("conflict",
                        "<rect x=\"2\" y=\"1\" width=\"26\" height=\"14\" fill=\"#e15759\" "
                        "fill-opacity=\"0.45\" stroke=\"#c00\" stroke-width=\"2\" "
                        "stroke-dasharray=\"4 2\"/>",
                        "a range given again with other bytes: a conflict");
    }
    if (!items.empty()) {
        w("<ul id=\"legend\">" + items + "</ul>\n");
    }
}

}  // namespace

void WriteMaps(Writer& w, const Report& page) {
    Drawn drawn;
    if (page.blocks.size() > kOverviewBlocks) {
        WriteOverview(w, page, drawn);
        w("<details id=\"map-details\"><summary>the detailed map of the " +
          std::to_string(page.blocks.size()) + " blocks (click to show)</summary>\n");
        WriteDetail(w, page, drawn);
        w("</details>\n");
    } else {
        WriteDetail(w, page, drawn);
    }
    // The legend names what the maps drew.
    WriteLegend(w, drawn);
}

}  // namespace page
}  // namespace tool
