#include "tools/diff/side.h"

#include <algorithm>
#include <cstring>

#include "tools/report/hashes.h"

namespace tool {

std::vector<AddressRange> BlockRanges(const Report& r) {
    std::vector<AddressRange> ranges;
    ranges.reserve(r.blocks.size());
    for (const ReportBlock& b : r.blocks) {
        ranges.push_back({b.start, b.start + b.bytes});
    }
    return ranges;
}

std::vector<Segment> Segments(const Report& r) {
    // The blocks giving each stretch of addresses: the one given last counts.
    std::vector<Segment> segments;
    SweepCover(BlockRanges(r), [&](std::uint64_t start, std::uint64_t end,
                                   const std::vector<std::size_t>& covering) {
        const std::int32_t winner = r.blocks[covering.back()].index;
        if (!segments.empty() && segments.back().block == winner && segments.back().end == start) {
            segments.back().end = end;
        } else {
            segments.push_back({start, end, winner});
        }
        return true;
    });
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
