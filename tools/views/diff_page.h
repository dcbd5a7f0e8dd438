// flashblocks diff --html: one page that needs nothing beside it, with both
// files' maps one above the other on one address scale (laid out from both
// files' runs of data together), the changed ranges marked on both, and the
// first ranges of each list in tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/diff/block_table.h"
#include "tools/diff/model.h"
#include "tools/report/report.h"

namespace tool {

class DiffPage {
public:
    // Lays the map out from both files' blocks; the reports must outlive it.
    DiffPage(const Report& a, const Report& b);

    // Takes a range as the comparison finds it: the first kHtmlFindings of
    // each kind are kept for the tables, and every changed range is marked
    // on the map (marks that fall within a pixel of each other are drawn as
    // one, so that their number stays bounded by the map's width).
    void Add(RangeKind kind, const DiffRange& range);

    // Writes the page, the block table above the ranges: 0, or the errno of
    // the first write that failed.
    int Write(std::FILE* out, const DiffSummary& summary, const BlockTable& table) const;

    struct Run {
        std::uint64_t start;
        std::uint64_t end;
        double x = 0;
        double y = 0;
        double width = 0;
        double gapX = 0;  // where the gap before it is drawn (not for the first run)
        double gapY = 0;
    };
    struct Mark {
        std::size_t run;
        double left;
        double right;
        std::uint64_t start;
        std::uint64_t last;
        std::uint64_t ranges;
    };

private:
    const Report& a_;
    const Report& b_;
    std::vector<Run> runs_;
    double height_ = 0;
    std::vector<std::pair<double, std::uint64_t>> rowStarts_;  // y, address
    std::vector<Mark> marks_;
    std::vector<DiffRange> shown_[5];
};

}  // namespace tool
