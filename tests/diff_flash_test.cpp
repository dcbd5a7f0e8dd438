// diff's block table held to the tests' flash model (tests/flash_model.h) on
// random pairs of files: the second made from the first by what releases do
// to a file (bytes changed, addresses given again with other bytes or the
// same, records cut at other sizes, blocks split, joined, grown, moved,
// swapped, added and removed, blocks of 0 bytes, one block's bytes replaced
// by others of the same length and CRC-32), with and without erase sectors.
// Each pair is parsed and compared in this process, as flashblocks diff
// does; then A is flashed in the model, the sectors of the blocks listed
// erased and the blocks listed written in B's order, and the image must be B
// at B's addresses. The verdicts and the reasons must be the model's too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "flash_model.h"
#include "scratch.h"
#include "srec_text.h"
#include "tools/diff/block_table.h"
#include "tools/diff/compare.h"

namespace {

// What the library takes at most.
constexpr std::size_t kMaxBlocks = 1024;

// A piece of a file before it is cut into records: its bytes from `start`.
struct Chunk {
    std::uint32_t start;
    std::vector<std::uint8_t> bytes;
};

class PairMaker {
public:
    explicit PairMaker(std::uint32_t seed) : random_(seed) {}

    std::size_t Below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    bool OneIn(std::size_t n) { return Below(n) == 0; }

    // Up to 256 chunks, most of them few (as many bits as a uniform draw
    // gives, so that small and large files are both common); with `many`,
    // more than the library takes, to be cut to its limit.
    std::vector<Chunk> First(bool many) {
        const std::size_t count = many ? kMaxBlocks + 16 : Below(std::size_t{1} << Below(9)) + 1;
        alphabet_ = OneIn(2) ? 4 : 256;
        span_ = static_cast<std::uint32_t>(count * (4 + Below(24)) + 64);
        std::vector<Chunk> chunks;
        for (std::size_t k = 0; k < count; ++k) {
            chunks.push_back(NewChunk());
        }
        return chunks;
    }

    // B from A by a few of the changes.
    std::vector<Chunk> Second(std::vector<Chunk> chunks) {
        const std::size_t changes = Below(6) + (OneIn(8) ? Below(40) : 0);
        for (std::size_t n = 0; n < changes; ++n) {
            Change(chunks);
        }
        return chunks;
    }

    void Change(std::vector<Chunk>& chunks) {
        if (chunks.empty()) {
            chunks.push_back(NewChunk());
            return;
        }
        const std::size_t k = Below(chunks.size());
        Chunk& c = chunks[k];
        switch (Below(11)) {
            case 0:  // bytes changed
                for (std::size_t m = 0, n = Below(3) + 1; m < n && !c.bytes.empty(); ++m) {
                    c.bytes[Below(c.bytes.size())] = Byte();
                }
                break;
            case 1: {  // some of its addresses given again later, other bytes or the same
                Chunk again = Part(c);
                if (OneIn(2)) {
                    for (auto& byte : again.bytes) {
                        byte = OneIn(3) ? Byte() : byte;
                    }
                }
                chunks.insert(
                    chunks.begin() + static_cast<std::ptrdiff_t>(Below(chunks.size() + 1)), again);
                break;
            }
            case 2: {  // split in two, the halves perhaps in the other order
                if (c.bytes.size() < 2) {
                    break;
                }
                const std::size_t at = Below(c.bytes.size() - 1) + 1;
                Chunk tail{static_cast<std::uint32_t>(c.start + at),
                           {c.bytes.begin() + static_cast<std::ptrdiff_t>(at), c.bytes.end()}};
                c.bytes.resize(at);
                chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(OneIn(2) ? k : k + 1),
                              tail);
                break;
            }
            case 3:  // joined with the next, which is moved to follow it
                if (k + 1 < chunks.size()) {
                    c.bytes.insert(c.bytes.end(), chunks[k + 1].bytes.begin(),
                                   chunks[k + 1].bytes.end());
                    chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(k + 1));
                }
                break;
            case 4:  // grown or shrunk at its end
                if (OneIn(2)) {
                    for (std::size_t m = 0, n = Below(8) + 1; m < n; ++m) {
                        c.bytes.push_back(Byte());
                    }
                } else {
                    c.bytes.resize(Below(c.bytes.size() + 1));
                }
                break;
            case 5:  // moved, its bytes kept
                c.start = Address();
                break;
            case 6:  // swapped with another in file order
                std::swap(c, chunks[Below(chunks.size())]);
                break;
            case 7:  // a block of 0 bytes
                chunks.insert(
                    chunks.begin() + static_cast<std::ptrdiff_t>(Below(chunks.size() + 1)),
                    Chunk{Address(), {}});
                break;
            case 8:  // removed
                chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            case 9:  // added
                chunks.insert(
                    chunks.begin() + static_cast<std::ptrdiff_t>(Below(chunks.size() + 1)),
                    NewChunk());
                break;
            default:  // the 64 counting bytes and their forgery
                if (c.bytes == Counting64(false)) {
                    c.bytes = Counting64(true);
                } else {
                    c.bytes = Counting64(false);
                }
                break;
        }
    }

    // The records of `chunks` in order, each chunk cut at a size of its own.
    std::vector<Rec> Records(const std::vector<Chunk>& chunks) {
        std::vector<Rec> records;
        for (const Chunk& c : chunks) {
            const std::size_t per = Below(OneIn(4) ? 64 : 32) + 1;
            std::size_t at = 0;
            do {
                const std::size_t n = std::min(per, c.bytes.size() - at);
                records.push_back({static_cast<std::uint32_t>(c.start + at),
                                   {c.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    c.bytes.begin() + static_cast<std::ptrdiff_t>(at + n)}});
                at += n;
            } while (at < c.bytes.size());
        }
        return records;
    }

    // None, or a power of two from 1 to 2^31, small ones most often.
    std::uint64_t Sector() {
        if (OneIn(2)) {
            return 0;
        }
        return std::uint64_t{1} << (OneIn(16) ? 31 : Below(13));
    }

private:
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Below(alphabet_)); }
    std::uint32_t Address() { return static_cast<std::uint32_t>(0x10000 + Below(span_)); }

    Chunk NewChunk() {
        if (OneIn(40)) {
            return {Address(), Counting64(OneIn(2))};
        }
        Chunk c{Address(), std::vector<std::uint8_t>(Below(16) + (OneIn(16) ? 0 : 1))};
        for (auto& byte : c.bytes) {
            byte = Byte();
        }
        return c;
    }

    // A stretch of `c`'s addresses with its bytes.
    Chunk Part(const Chunk& c) {
        if (c.bytes.empty()) {
            return c;
        }
        const std::size_t from = Below(c.bytes.size());
        const std::size_t to = from + 1 + Below(c.bytes.size() - from);
        return {static_cast<std::uint32_t>(c.start + from),
                {c.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 c.bytes.begin() + static_cast<std::ptrdiff_t>(to)}};
    }

    std::mt19937 random_;
    std::size_t alphabet_ = 256;
    std::uint32_t span_ = 1024;
};

std::string FileText(const std::vector<Rec>& records) {
    std::string text = "S00600004844521B\n";
    for (const Rec& r : records) {
        text += SRecord(3, r.address, r.data) + "\n";
    }
    return text + "S70500000000FA\n";
}

struct Discard final : tool::RangeSink {
    void Range(tool::RangeKind, const tool::DiffRange&) override {}
};

// What the tool makes of a pair, in this process.
struct Table {
    std::vector<ModelBlock> blocksA;  // as the parse gave them (start and length)
    std::vector<ModelBlock> blocksB;
    tool::BlockTable table;
    std::string failure;
};

std::vector<ModelBlock> Bounds(const tool::Report& r) {
    std::vector<ModelBlock> blocks;
    for (const tool::ReportBlock& b : r.blocks) {
        blocks.push_back({b.start, std::vector<std::uint8_t>(b.bytes)});
    }
    return blocks;
}

Table RunDiff(const std::string& a, const std::string& b, std::uint64_t sector) {
    Table t;
    tool::Side sideA;
    tool::Side sideB;
    for (const auto& [file, side] : {std::make_pair(a, &sideA), std::make_pair(b, &sideB)}) {
        t.failure = tool::ParseSide(file, {}, TAVREL_VERSION, false, *side);
        if (!t.failure.empty()) {
            return t;
        }
    }
    tool::DiffSummary summary;
    std::string hashFailure;
    Discard discard;
    std::vector<tool::Piece> pieces;
    if (!tool::CompareData(sideA, sideB, {}, hashFailure, discard, summary, pieces) ||
        !tool::MakeBlockTable(sideA, sideB, pieces, sector, t.table)) {
        t.failure = "cannot read back the scratch files";
    }
    t.blocksA = Bounds(sideA.report);
    t.blocksB = Bounds(sideB.report);
    return t;
}

std::string Show(const std::vector<ModelBlock>& blocks) {
    std::ostringstream out;
    for (const ModelBlock& b : blocks) {
        out << " [0x" << std::hex << b.start << " +" << std::dec << b.bytes.size() << "]";
    }
    return out.str();
}

// 10,000 pairs in ten runs of 1,000 seeds each, which CTest runs side by side.
constexpr std::uint32_t kRuns = 10;
constexpr std::uint32_t kPairs = 1000;

class DiffFlashTest : public ScratchTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(DiffFlashTest, ListedBlocksMakeTheEcuHoldB) {
    std::size_t wrongImages = 0;
    std::size_t wrongVerdicts = 0;
    std::size_t wrongReasons = 0;
    std::size_t withSector = 0;
    std::size_t withRepeats = 0;
    std::size_t sentForOverlap = 0;
    std::size_t sentForSector = 0;
    std::size_t largest = 0;
    std::size_t shown = 0;
    std::uint32_t pairs = 0;
    for (std::uint32_t seed = GetParam() * kPairs + 1; pairs < kPairs; ++seed) {
        PairMaker make(seed);
        std::vector<Chunk> first = make.First(seed % 500 == 0);
        if (make.OneIn(4)) {
            make.Change(first);  // A with addresses given again too, at times
        }
        std::vector<Chunk> second = make.Second(first);
        std::vector<Rec> recordsA = make.Records(first);
        std::vector<Rec> recordsB = make.Records(second);
        // Within the library's limit of blocks: the last chunks left out.
        while (BlocksOf(recordsA).size() > kMaxBlocks) {
            first.pop_back();
            recordsA = make.Records(first);
        }
        while (BlocksOf(recordsB).size() > kMaxBlocks) {
            second.pop_back();
            recordsB = make.Records(second);
        }
        const std::vector<ModelBlock> a = BlocksOf(recordsA);
        const std::vector<ModelBlock> b = BlocksOf(recordsB);
        const std::uint64_t sector = make.Sector();
        // New files each time: a file cut to nothing and written again is
        // flushed to the disk by some file systems.
        const std::string nameA = "a.s19";
        const std::string nameB = "b.s19";
        std::filesystem::remove(nameA);
        std::filesystem::remove(nameB);
        WriteFile(nameA, FileText(recordsA));
        WriteFile(nameB, FileText(recordsB));
        const Table got = RunDiff(nameA, nameB, sector);
        ASSERT_EQ(got.failure, "") << "seed " << seed;
        ASSERT_EQ(Show(got.blocksA), Show(a)) << "seed " << seed << ": the model's blocks of A";
        ASSERT_EQ(Show(got.blocksB), Show(b)) << "seed " << seed << ": the model's blocks of B";
        ++pairs;
        largest = std::max({largest, a.size(), b.size()});
        withSector += sector != 0 ? 1 : 0;
        const FlashModel model(a, b);
        withRepeats += model.GivesTwice() ? 1 : 0;

        const bool imageWrong =
            !model.WrongAt(model.AfterSending(got.table.reflash, sector)).empty();
        std::vector<VerdictPair> verdicts;
        std::vector<std::string> reasons;
        for (const tool::BlockPair& p : got.table.pairs) {
            verdicts.push_back({p.a, p.b, tool::VerdictWord(p.verdict)});
            if (p.b >= 0) {
                reasons.push_back(tool::ReasonWord(p.send));
                sentForOverlap += p.send == tool::SendReason::kOverlap ? 1 : 0;
                sentForSector += p.send == tool::SendReason::kSector ? 1 : 0;
            }
        }
        const bool verdictsWrong = verdicts != model.Verdicts();
        const bool reasonsWrong = reasons != model.SendReasons(sector);
        wrongImages += imageWrong ? 1 : 0;
        wrongVerdicts += verdictsWrong ? 1 : 0;
        wrongReasons += reasonsWrong ? 1 : 0;
        if ((imageWrong || verdictsWrong || reasonsWrong) && shown++ < 5) {
            ADD_FAILURE() << "seed " << seed << ", sector " << sector << ": image "
                          << (imageWrong ? "wrong" : "right") << ", verdicts "
                          << (verdictsWrong ? "wrong" : "right") << ", reasons "
                          << (reasonsWrong ? "wrong" : "right") << "\nA:" << Show(a)
                          << "\nB:" << Show(b);
        }
    }
    std::cout << pairs << " pairs (" << withSector << " with --sector, " << withRepeats
              << " with an address given twice, up to " << largest << " blocks; " << sentForOverlap
              << " blocks sent for an overlap, " << sentForSector
              << " for a sector): " << wrongImages << " wrong images, " << wrongVerdicts
              << " pairs with a wrong verdict, " << wrongReasons << " with a wrong reason\n";
    EXPECT_EQ(wrongImages, 0u);
    EXPECT_EQ(wrongVerdicts, 0u);
    EXPECT_EQ(wrongReasons, 0u);
    // The pairs reach what they are for.
    EXPECT_GT(withSector, kPairs / 4);
    EXPECT_GT(withRepeats, kPairs / 4);
    EXPECT_GT(sentForOverlap, 0u);
    EXPECT_GT(sentForSector, 0u);
    EXPECT_EQ(largest, kMaxBlocks);
    EXPECT_EQ(pairs, kPairs);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DiffFlashTest, ::testing::Range(std::uint32_t{0}, kRuns),
                         [](const auto& info) {
                             return "From" + std::to_string(info.param * kPairs + 1);
                         });

}  // namespace
