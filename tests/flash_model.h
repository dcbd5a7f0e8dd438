// The tests' own model of two S-record files and of flashing them: each file
// a list of data records in file order, grouped into blocks as the library
// groups them; a flash written with a file's records holds at each address
// the byte given last. From it, what diff's block table must say of each
// block of B (its verdict, and whether and why it is sent again), and what an
// ECU holds after A is flashed whole and the blocks sent again are written in
// B's order, each erase sector they touch erased first. It is written from
// those rules alone, address by address, and knows nothing of the tool's
// table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// One data record as the test writes it.
struct Rec {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
};

// A file's blocks as the library groups its records: a record continues the
// block when it starts right after the record before it, which held data.
struct ModelBlock {
    std::uint64_t start;
    std::vector<std::uint8_t> bytes;
    std::uint64_t End() const { return start + bytes.size(); }
};

inline std::vector<ModelBlock> BlocksOf(const std::vector<Rec>& records) {
    std::vector<ModelBlock> blocks;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const Rec& r = records[k];
        const bool continues = k > 0 && !records[k - 1].data.empty() &&
                               records[k - 1].address + records[k - 1].data.size() == r.address;
        if (!continues) {
            blocks.push_back({r.address, {}});
        }
        blocks.back().bytes.insert(blocks.back().bytes.end(), r.data.begin(), r.data.end());
    }
    return blocks;
}

inline std::uint64_t Shared(const ModelBlock& x, const ModelBlock& y) {
    const std::uint64_t from = std::max(x.start, y.start);
    const std::uint64_t to = std::min(x.End(), y.End());
    return from < to ? to - from : 0;
}

// 64 bytes counting from 0x00 to 0x3F, or (`forged`) the same with 0x0A made
// 0x50 and 0x14 to 0x17 made 95 03 20 B9: other bytes of the same length and
// CRC-32 (the pair of blocks diff's table once called the same).
inline std::vector<std::uint8_t> Counting64(bool forged) {
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<std::uint8_t>(k);
    }
    if (forged) {
        bytes[0x0A] = 0x50;
        const std::uint8_t tail[4] = {0x95, 0x03, 0x20, 0xB9};
        std::copy(tail, tail + 4, bytes.begin() + 0x14);
    }
    return bytes;
}

// A flash: address to byte.
using Image = std::map<std::uint64_t, std::uint8_t>;

// The blocks written in the order given, the byte written last at each address.
inline Image Flash(const std::vector<ModelBlock>& blocks) {
    Image image;
    for (const ModelBlock& block : blocks) {
        for (std::size_t k = 0; k < block.bytes.size(); ++k) {
            image[block.start + k] = block.bytes[k];
        }
    }
    return image;
}

struct VerdictPair {
    int a, b;  // -1 for none
    std::string verdict;
    bool operator==(const VerdictPair& o) const {
        return a == o.a && b == o.b && verdict == o.verdict;
    }
};

inline std::ostream& operator<<(std::ostream& out, const VerdictPair& p) {
    return out << "{a " << p.a << ", b " << p.b << ", " << p.verdict << "}";
}

// Two files' blocks, each flashed whole.
class FlashModel {
public:
    FlashModel(std::vector<ModelBlock> a, std::vector<ModelBlock> b)
        : a_(std::move(a)), b_(std::move(b)), flashedA_(Flash(a_)), flashedB_(Flash(b_)) {
        for (std::size_t j = 0; j < b_.size(); ++j) {
            for (std::uint64_t at = b_[j].start; at < b_[j].End(); ++at) {
                lastGiver_[at] = j;
            }
        }
    }

    // What the ECU holds after A whole, then, for the blocks of B listed (by
    // index), every sector of `sector` bytes (0 for none) that one of them
    // touches erased, then those blocks written in B's order.
    Image AfterSending(std::vector<int> listed, std::uint64_t sector) const {
        Image image = flashedA_;
        std::sort(listed.begin(), listed.end());
        if (sector != 0) {
            for (const int i : listed) {
                const ModelBlock& block = b_[static_cast<std::size_t>(i)];
                if (block.bytes.empty()) {
                    continue;
                }
                const std::uint64_t from = block.start / sector * sector;
                const std::uint64_t to = (block.End() + sector - 1) / sector * sector;
                image.erase(image.lower_bound(from), image.lower_bound(to));
            }
        }
        for (const int i : listed) {
            const ModelBlock& block = b_[static_cast<std::size_t>(i)];
            for (std::size_t k = 0; k < block.bytes.size(); ++k) {
                image[block.start + k] = block.bytes[k];
            }
        }
        return image;
    }

    // The addresses of B where `image` holds another byte than B flashed whole.
    std::vector<std::uint64_t> WrongAt(const Image& image) const {
        std::vector<std::uint64_t> wrong;
        for (const auto& [address, byte] : flashedB_) {
            const auto it = image.find(address);
            if (it == image.end() || it->second != byte) {
                wrong.push_back(address);
            }
        }
        return wrong;
    }

    // Why each block of B is sent again: "bytes" when it gives B's last byte
    // at an address where A leaves another; "overlap" when it shares an
    // address with a block that is sent; "sector" when it has bytes in a
    // sector that a block sent touches; "" when it is not sent. The least set
    // closed under the three, found one block at a time.
    std::vector<std::string> SendReasons(std::uint64_t sector) const {
        std::vector<std::string> reasons(b_.size());
        std::vector<std::size_t> queue;
        for (const auto& [address, j] : lastGiver_) {
            const auto it = flashedA_.find(address);
            const std::uint8_t wanted = b_[j].bytes[address - b_[j].start];
            if ((it == flashedA_.end() || it->second != wanted) && reasons[j].empty()) {
                reasons[j] = "bytes";
                queue.push_back(j);
            }
        }
        // A block's sectors are those from its first address's to its last's.
        const auto shareSector = [&](const ModelBlock& x, const ModelBlock& y) {
            return sector != 0 && !x.bytes.empty() && !y.bytes.empty() &&
                   x.start / sector <= (y.End() - 1) / sector &&
                   y.start / sector <= (x.End() - 1) / sector;
        };
        while (!queue.empty()) {
            const std::size_t sent = queue.back();
            queue.pop_back();
            for (std::size_t j = 0; j < b_.size(); ++j) {
                if (!reasons[j].empty()) {
                    continue;
                }
                if (Shared(b_[j], b_[sent]) > 0) {
                    reasons[j] = "overlap";
                } else if (shareSector(b_[j], b_[sent])) {
                    reasons[j] = "sector";
                } else {
                    continue;
                }
                queue.push_back(j);
            }
        }
        // A block reached through a sector that also shares an address with a
        // block sent is sent for that address.
        for (std::size_t j = 0; j < b_.size(); ++j) {
            for (std::size_t k = 0; k < b_.size() && reasons[j] == "sector"; ++k) {
                if (k != j && !reasons[k].empty() && Shared(b_[j], b_[k]) > 0) {
                    reasons[j] = "overlap";
                }
            }
        }
        return reasons;
    }

    // The table as the test reads the two files: a verdict for every block of
    // B, by where its own bytes come from (A flashed whole holding each of
    // them at its address is regrouped), then A's blocks that no block of B
    // covers and none names.
    std::vector<VerdictPair> Verdicts() const {
        const std::vector<ModelBlock>& a = a_;
        const std::vector<ModelBlock>& b = b_;
        std::vector<VerdictPair> pairs;
        std::vector<bool> named(a.size(), false);
        for (std::size_t j = 0; j < b.size(); ++j) {
            int same = -1;
            int carried = -1;
            int most = -1;
            std::uint64_t mostShared = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (same < 0 && a[i].start == b[j].start && a[i].bytes == b[j].bytes) {
                    same = static_cast<int>(i);
                }
                if (carried < 0 && a[i].bytes == b[j].bytes) {
                    carried = static_cast<int>(i);
                }
                if (Shared(a[i], b[j]) > mostShared) {
                    most = static_cast<int>(i);
                    mostShared = Shared(a[i], b[j]);
                }
            }
            bool held = true;
            for (std::size_t k = 0; k < b[j].bytes.size() && held; ++k) {
                const auto it = flashedA_.find(b[j].start + k);
                held = it != flashedA_.end() && it->second == b[j].bytes[k];
            }
            VerdictPair p{-1, static_cast<int>(j), "new"};
            const bool data = !b[j].bytes.empty();
            if (same >= 0) {
                p = {same, p.b, "same"};
            } else if (data && held) {
                p = {most, p.b, "regrouped"};
            } else if (data && carried >= 0) {
                p = {carried, p.b, "moved"};
            } else if (data && most >= 0) {
                p = {most, p.b, "changed"};
            }
            if (p.a >= 0) {
                named[static_cast<std::size_t>(p.a)] = true;
            }
            pairs.push_back(p);
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            bool covered = false;
            for (const ModelBlock& block : b) {
                covered = covered || Shared(a[i], block) > 0;
            }
            if (!covered && !named[i]) {
                pairs.push_back({static_cast<int>(i), -1, "removed"});
            }
        }
        return pairs;
    }

    // Whether some address of A or of B is given by more than one block.
    bool GivesTwice() const {
        std::size_t given = 0;
        for (const auto* blocks : {&a_, &b_}) {
            for (const ModelBlock& block : *blocks) {
                given += block.bytes.size();
            }
        }
        return flashedA_.size() + flashedB_.size() < given;
    }

private:
    std::vector<ModelBlock> a_;
    std::vector<ModelBlock> b_;
    Image flashedA_;
    Image flashedB_;
    std::map<std::uint64_t, std::size_t> lastGiver_;  // B's block that gives B's last byte there
};
