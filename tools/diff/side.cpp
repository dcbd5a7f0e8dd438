#include "tools/diff/side.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "tools/report/hashes.h"

namespace tool {

bool Covers(const ReportBlock& b, std::uint64_t address) {
    return b.bytes > 0 && b.start <= address && address - b.start < b.bytes;
}

std::vector<std::uint64_t> Boundaries(const Report& r) {
    std::vector<std::uint64_t> points;
    for (const ReportBlock& b : r.blocks) {
        if (b.bytes > 0) {
            points.push_back(b.start);
            points.push_back(b.start + b.bytes);
        }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

std::vector<Segment> Segments(const Report& r) {
    // One sweep over the blocks' starts and ends in address order, with the
    // blocks that give the address at hand: the one given last counts.
    std::vector<std::pair<std::uint64_t, std::int32_t>>
        edges;  // (address, index + 1 or -(index + 1))
    for (const ReportBlock& b : r.blocks) {
        if (b.bytes > 0) {
            edges.emplace_back(b.start, b.index + 1);
            edges.emplace_back(b.start + b.bytes, -(b.index + 1));
        }
    }
    std::sort(edges.begin(), edges.end());
    std::set<std::int32_t> giving;
    std::vector<Segment> segments;
    for (std::size_t k = 0; k < edges.size();) {
        const std::uint64_t at = edges[k].first;
        for (; k < edges.size() && edges[k].first == at; ++k) {
            if (edges[k].second > 0) {
                giving.insert(edges[k].second - 1);
            } else {
                giving.erase(-edges[k].second - 1);
            }
        }
        if (giving.empty() || k == edges.size()) {
            continue;
        }
        const std::int32_t winner = *giving.rbegin();
        const std::uint64_t next = edges[k].first;
        if (!segments.empty() && segments.back().block == winner && segments.back().end == at) {
            segments.back().end = next;
        } else {
            segments.push_back({at, next, winner});
        }
    }
    return segments;
}

bool SameBytes(Side& x, std::int32_t bx, std::uint64_t atX, Side& y, std::int32_t by,
               std::uint64_t atY, std::uint64_t count, bool& same) {
    std::vector<std::uint8_t> bufferX(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk)));
    std::vector<std::uint8_t> bufferY(bufferX.size());
    same = true;
    for (std::uint64_t done = 0; done < count && same;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kChunk));
        if (!x.store.Read(bx, atX + done, bufferX.data(), n) ||
            !y.store.Read(by, atY + done, bufferY.data(), n)) {
            return false;
        }
        same = std::memcmp(bufferX.data(), bufferY.data(), n) == 0;
        done += n;
    }
    return true;
}

bool BlockCrc32(Side& s, std::int32_t block, std::uint32_t& crc) {
    const std::uint64_t count = s.report.blocks[static_cast<std::size_t>(block)].bytes;
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk)));
    crc = 0;
    for (std::uint64_t done = 0; done < count;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kChunk));
        if (!s.store.Read(block, done, buffer.data(), n)) {
            return false;
        }
        crc = Crc32Update(crc, buffer.data(), n);
        done += n;
    }
    return true;
}

bool HeldBy(Side& a, const std::vector<Segment>& segments, Side& b, std::int32_t block,
            bool& holds) {
    const ReportBlock& own = b.report.blocks[static_cast<std::size_t>(block)];
    const std::uint64_t end = own.start + own.bytes;
    auto seg = std::upper_bound(segments.begin(), segments.end(), own.start,
                                [](std::uint64_t at, const Segment& s) { return at < s.end; });
    holds = true;
    for (std::uint64_t at = own.start; at < end && holds; ++seg) {
        if (seg == segments.end() || seg->start > at) {
            holds = false;
            break;
        }
        const std::uint64_t to = std::min(end, seg->end);
        const std::uint64_t aStart = a.report.blocks[static_cast<std::size_t>(seg->block)].start;
        if (!SameBytes(a, seg->block, at - aStart, b, block, at - own.start, to - at, holds)) {
            return false;
        }
        at = to;
    }
    return true;
}

}  // namespace tool
