/*
 * Formats numbers and byte counts as text, and writes text to a stream until a write fails, after
 * which the error number stays set and nothing more is written.
 */
#include "tools/page_parts.h"

#include <cerrno>

namespace tool {
namespace page {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Size(std::uint64_t bytes) {
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 becomes 1.5 and prints as "1.5 KiB", while 2048 prints as "2 KiB"; sizes beyond TiB
    // stay in TiB.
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
