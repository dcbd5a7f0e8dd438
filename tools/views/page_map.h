// The single run's map of the address space (tools/views/page.h): above 64
// blocks an overview strip to scale first, then the detailed map (folded
// under the overview), and a legend of the marks the map draws.
#pragma once

#include "tools/report/report.h"
#include "tools/views/page_parts.h"

namespace tool {
namespace page {

// A range given more than once is marked at least this wide, however small.
inline constexpr double kMinMark = 6;
// Above this many blocks the overview strip comes first.
inline constexpr std::size_t kOverviewBlocks = 64;

// The overview (when there are more than kOverviewBlocks blocks), the
// detailed map and the legend.
void WriteMaps(Writer& w, const Report& report);

}  // namespace page
}  // namespace tool
