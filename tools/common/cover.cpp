/*
 * Turns each range into an opening and a closing edge, sorts them by address and keeps the set of
 * open blocks while walking along. Blocks [0,10) and [5,20) give [0,5) with {0}, [5,10) with {0,1}
 * and [10,20) with {1}.
 */
#include "tools/common/cover.h"

#include <algorithm>

namespace tool {

bool SweepCover(const std::vector<AddressRange>& blocks, const CoverVisit& visit) {
    struct Edge {
        std::uint64_t at;
        std::size_t block;
        bool opens;
    };
    std::vector<Edge> edges;
    edges.reserve(2 * blocks.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        // An empty range would have both edges at one address in no fixed order, and its close
        // could then erase an entry not yet inserted.
        if (blocks[k].end > blocks[k].start) {
            edges.push_back({blocks[k].start, k, true});
            edges.push_back({blocks[k].end, k, false});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::vector<std::size_t> covering;  // ascending
    for (std::size_t e = 0; e < edges.size();) {
        const std::uint64_t at = edges[e].at;
        for (; e < edges.size() && edges[e].at == at; ++e) {
            const auto place = std::lower_bound(covering.begin(), covering.end(), edges[e].block);
            if (edges[e].opens) {
                covering.insert(place, edges[e].block);
            } else {
                covering.erase(place);
            }
        }
        // Visited only after all edges at `at` are applied, so touching ranges do not appear to
        // overlap.
        if (!covering.empty() && e < edges.size() && !visit(at, edges[e].at, covering)) {
            return false;
        }
    }
    return true;
}

}  // namespace tool
