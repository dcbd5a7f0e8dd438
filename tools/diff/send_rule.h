// Which blocks of B to send again after A, and why. The ECU holds A written
// whole in file order, the byte given last at each address; the blocks sent
// again are written in B's order, after every erase sector they touch (with a
// sector size) is erased. A block is sent when it gives B's last byte at an
// address where A leaves another one (a seed); when it shares an address with
// a block that is sent, since that one writes over it; and, with a sector
// size, when it has bytes in a sector that a block sent touches. The least
// set closed under these is the blocks of B, joined where they share an
// address (or a sector), in the groups that hold a seed: one sort of B's
// blocks by start and one sweep.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/report/report.h"

namespace tool {

enum class SendReason {
    kNone,     // not sent
    kBytes,    // it gives B's last byte at an address where A leaves another
    kOverlap,  // it shares an address with a block that is sent
    kSector,   // it has bytes in an erase sector that a block sent touches
};

// "bytes", "overlap", "sector"; "" for kNone.
const char* ReasonWord(SendReason reason);

// The largest erase sector --sector takes.
inline constexpr std::uint64_t kMaxSector = std::uint64_t{1} << 31;

// By B's block index, from the seeds by block index; `sector` 0 for none,
// else a power of two up to kMaxSector.
std::vector<SendReason> SendReasons(const Report& b, const std::vector<bool>& seeds,
                                    std::uint64_t sector);

}  // namespace tool
