#include "tools/views/page_parts.h"

#include <algorithm>
#include <cerrno>

namespace tool {
namespace page {

Layout LayOut(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans, double rowHeight) {
    Layout layout;
    layout.runs.reserve(spans.size());
    std::uint64_t dataBytes = 0;
    for (const auto& [start, end] : spans) {
        dataBytes += end - start;
    }
    const double rowWidth = kRowWidth - kLabelWidth;
    double x = 0;
    double y = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        Placed p;
        const auto bytes = static_cast<double>(spans[k].second - spans[k].first);
        p.width =
            kMinRun + (dataBytes == 0 ? 0 : kDataWidth * bytes / static_cast<double>(dataBytes));
        p.width = std::min(p.width, rowWidth - kGapWidth);
        if (k == 0) {
            layout.rowStarts.emplace_back(0, spans[k].first);
        } else if (x + kGapWidth + p.width <= rowWidth) {
            p.gapX = kLabelWidth + x;
            p.gapY = y;
            x += kGapWidth;
        } else {
            // The run opens the next row, so that the row begins with data:
            // the gap ends this row where it fits, else opens the next.
            const bool gapHere = x + kGapWidth <= rowWidth;
            p.gapX = kLabelWidth + (gapHere ? x : 0);
            p.gapY = gapHere ? y : y + rowHeight;
            x = gapHere ? 0 : kGapWidth;
            y += rowHeight;
            layout.rowStarts.emplace_back(y, spans[k].first);
        }
        p.x = kLabelWidth + x;
        p.y = y;
        x += p.width;
        layout.runs.push_back(p);
    }
    layout.height = spans.empty() ? rowHeight : y + rowHeight;
    return layout;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Size(std::uint64_t bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value >= 100 ||
        value == static_cast<double>(static_cast<std::uint64_t>(value))) {
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

void Writer::operator()(const std::string& text) {
    if (error == 0 && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
        error = errno != 0 ? errno : EIO;
    }
}

}  // namespace page
}  // namespace tool
