#include "tools/diff/send_rule.h"

#include <algorithm>

namespace tool {

const char* ReasonWord(SendReason reason) {
    switch (reason) {
        case SendReason::kNone:
            return "";
        case SendReason::kBytes:
            return "bytes";
        case SendReason::kOverlap:
            return "overlap";
        case SendReason::kSector:
            return "sector";
    }
    return "";
}

std::vector<SendReason> SendReasons(const Report& b, const std::vector<bool>& seeds,
                                    std::uint64_t sector) {
    const std::uint64_t size = sector == 0 ? 1 : sector;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < b.blocks.size(); ++i) {
        if (b.blocks[i].bytes > 0) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return b.blocks[x].start < b.blocks[y].start;
    });
    // In start order, a block joins the group before it when it begins below
    // the group's end: by addresses (`shares`, whether it shares one with
    // another block), and by addresses widened to whole sectors (`group`).
    std::vector<std::size_t> group(b.blocks.size(), 0);
    std::vector<bool> shares(b.blocks.size(), false);
    std::vector<bool> groupSent;
    std::uint64_t groupEnd = 0;
    std::uint64_t reach = 0;
    std::size_t previous = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ReportBlock& block = b.blocks[order[k]];
        const std::uint64_t end = block.start + block.bytes;
        const std::uint64_t low = block.start / size * size;
        const std::uint64_t high = (end + size - 1) / size * size;
        if (k == 0 || low >= groupEnd) {
            groupSent.push_back(false);
            groupEnd = high;
        }
        groupEnd = std::max(groupEnd, high);
        group[order[k]] = groupSent.size() - 1;
        if (k > 0 && block.start < reach) {
            shares[order[k]] = true;
            shares[previous] = true;
        }
        if (k == 0 || end > reach) {
            reach = end;
            previous = order[k];
        }
        if (order[k] < seeds.size() && seeds[order[k]]) {
            groupSent.back() = true;
        }
    }
    std::vector<SendReason> reasons(b.blocks.size(), SendReason::kNone);
    for (const std::size_t i : order) {
        if (!groupSent[group[i]]) {
            continue;
        }
        reasons[i] = i < seeds.size() && seeds[i] ? SendReason::kBytes
                     : shares[i]                  ? SendReason::kOverlap
                                                  : SendReason::kSector;
    }
    return reasons;
}

}  // namespace tool
