// flashblocks --html: one page that needs nothing beside it (no network, no
// other file): what the run found first (result, counts, links to the
// sections), a map of the address space as inline SVG, one shape a block, the
// block table with the summary and hashes, and the findings of --check with
// the text of their lines. A view of the report: it computes nothing of its
// own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tools/report/report.h"

namespace tool {

// At most this many findings are shown.
constexpr std::size_t kHtmlFindings = 2000;
// Longer tables are folded (<details>) but for this many rows.
constexpr std::size_t kHtmlOpenRows = 64;

// Writes the page to `out`: 0, or the errno of the first write that failed.
int WriteHtml(std::FILE* out, const Report& report);

}  // namespace tool
