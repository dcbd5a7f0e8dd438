// The tool's parts that the binary's tests reach only through a whole run:
// the change tracker of diff around its equal-bytes rule, the gaps and the
// ranges given more than once of the summary, the sweep of the addresses the
// blocks cover, the row of the command table a command line names, and the
// words of the failure line for each result code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crc32.h"
#include "flashfile/flashfile.h"
#include "tools/commands/commands.h"
#include "tools/common/cover.h"
#include "tools/diff/trackers.h"
#include "tools/report/failure_text.h"
#include "tools/report/summary.h"

namespace {

using tool::AddressRange;
using tool::DiffRange;
using tool::RangeKind;

// Keeps the ranges in the order the tracker reports them and drops their kind, since the trackers
// in these tests are all built with kChanged.
struct Collected final : tool::RangeSink {
    std::vector<DiffRange> ranges;
    void Range(RangeKind, const DiffRange& range) override { ranges.push_back(range); }
};

// `a` with the bytes at `at` changed.
std::vector<std::uint8_t> Changed(std::vector<std::uint8_t> a, const std::vector<std::size_t>& at) {
    for (const std::size_t k : at) {
        // XOR with a nonzero value changes the byte whatever it was: 0x03 becomes 0x59. An offset
        // listed twice would change back, so the offsets must be distinct, and each must lie below
        // a.size(). The parameter is a copy, so the caller's bytes stay as the other side of the
        // comparison.
        a[k] ^= 0x5A;
    }
    return a;
}

std::vector<std::uint8_t> Bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t k = 0; k < count; ++k) {
        // The factor 7 is odd, so the values repeat only after 256 bytes. In the 200 bytes used
        // here no two are equal, and a range that reports the byte of a wrong offset shows up.
        // Offset 50 gives 353, stored as 97.
        bytes[k] = static_cast<std::uint8_t>(k * 7 + 3);
    }
    return bytes;
}

// One comparison of 200 bytes with a changed copy. The offsets in `ranges` count from 0 and `last`
// is inclusive, so a single changed byte at 50 is {50, 50, 1}.
struct TrackerCase {
    const char* what;
    std::vector<std::size_t> differ;  // offsets of the changed bytes in 200
    // The ranges expected: first, last, differing.
    std::vector<std::vector<std::uint64_t>> ranges;
};

// Feeds both sequences in pieces of `piece` bytes from address 0x1000.
std::vector<DiffRange> Track(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                             std::size_t piece, const std::vector<std::string>& hashes = {}) {
    Collected sink;
    std::string failure;
    tool::ChangeTracker tracker(RangeKind::kChanged, hashes, failure, sink);
    // Only the size of `a` bounds the loop, so `b` must be at least as long. The last piece takes
    // what is left: with pieces of 33, six full ones cover 198 bytes and the seventh has 2.
    for (std::size_t at = 0; at < a.size(); at += piece) {
        const std::size_t n = std::min(piece, a.size() - at);
        tracker.Feed(0x1000 + at, a.data() + at, b.data() + at, n);
    }
    // A range may still be open after the last piece, as when byte 199 differs, so the sink is
    // read only after Close.
    tracker.Close();
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function that
    // returns the ranges can't do.
    EXPECT_EQ(failure, "");
    return sink.ranges;
}

TEST(ChangeTrackerTest, EqualRunsOfSixteenSplitARange) {
    // Offsets 20 and 36 have the 15 equal bytes 21 to 35 between them and stay one range; 20 and
    // 37 have 16 and split. The rule looks at each gap by itself, so the chain from 10 to 58 is
    // one range of 49 bytes although only 4 of them differ.
    const TrackerCase cases[] = {
        {"the same bytes", {}, {}},
        {"one byte", {50}, {{50, 50, 1}}},
        {"the first and the last byte", {0, 199}, {{0, 0, 1}, {199, 199, 1}}},
        {"15 equal bytes between: one range", {20, 36}, {{20, 36, 2}}},
        {"16 equal bytes between: two ranges", {20, 37}, {{20, 20, 1}, {37, 37, 1}}},
        {"a run of differing bytes", {60, 61, 62, 63}, {{60, 63, 4}}},
        {"a chain of gaps of 15", {10, 26, 42, 58}, {{10, 58, 4}}},
        {"gaps of 15 then 16", {10, 26, 43}, {{10, 26, 2}, {43, 43, 1}}},
    };
    const std::vector<std::uint8_t> a = Bytes(200);
    for (const TrackerCase& c : cases) {
        const std::vector<std::uint8_t> b = Changed(a, c.differ);
        // However the bytes come, in one piece or in pieces that cut the
        // runs of equal bytes, the ranges are the same.
        for (const std::size_t piece :
             {std::size_t{200}, std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{33}}) {
            // The tracker has to carry its run of equal bytes from one Feed to the next. For the
            // changes at 20 and 37, pieces of 16 cut the equal run 21 to 36 at offset 32, and
            // pieces of 1 cut it at every byte.
            const std::vector<DiffRange> got = Track(a, b, piece);
            // This must stop the test on a mismatch, because the loop below indexes c.ranges by
            // the number of ranges received.
            ASSERT_EQ(got.size(), c.ranges.size()) << c.what << ", pieces of " << piece;
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].start, 0x1000 + c.ranges[k][0]) << c.what << ", piece " << piece;
                EXPECT_EQ(got[k].last, 0x1000 + c.ranges[k][1]) << c.what << ", piece " << piece;
                EXPECT_EQ(got[k].differing, c.ranges[k][2]) << c.what << ", piece " << piece;
                // A range also carries the byte of each side at its first difference, here looked
                // up at the expected start offset.
                EXPECT_EQ(got[k].a, a[c.ranges[k][0]]) << c.what;
                EXPECT_EQ(got[k].b, b[c.ranges[k][0]]) << c.what;
            }
        }
    }
}

TEST(ChangeTrackerTest, ARangeHashesItsBytesFromFirstToLastDifference) {
    const std::vector<std::uint8_t> a = Bytes(200);
    // Offsets 30 and 45 have 14 equal bytes between them and join; 45 and 100 have 54 and split.
    // That gives the two ranges 30 to 45 and 100 to 100.
    const std::vector<std::uint8_t> b = Changed(a, {30, 45, 100});
    for (const std::size_t piece : {std::size_t{200}, std::size_t{1}, std::size_t{9}}) {
        const std::vector<DiffRange> got = Track(a, b, piece, {"crc32"});
        ASSERT_EQ(got.size(), 2u);
        // `last` is inclusive, hence the + 1 for the end iterator. The first range hashes 16
        // bytes, the 14 equal ones included, and the second a single byte.
        const auto crcOf = [](const std::vector<std::uint8_t>& v, std::size_t first,
                              std::size_t last) {
            return Crc32Hex({v.begin() + static_cast<std::ptrdiff_t>(first),
                             v.begin() + static_cast<std::ptrdiff_t>(last + 1)});
        };
        ASSERT_EQ(got[0].hashA.size(), 1u);
        EXPECT_EQ(got[0].hashA[0], crcOf(a, 30, 45)) << "pieces of " << piece;
        EXPECT_EQ(got[0].hashB[0], crcOf(b, 30, 45)) << "pieces of " << piece;
        EXPECT_EQ(got[1].hashA[0], crcOf(a, 100, 100)) << "pieces of " << piece;
    }
}

TEST(ChangeTrackerTest, ABreakInTheAddressesEndsARange) {
    const std::vector<std::uint8_t> a = Bytes(8);
    // The same 8 bytes are fed twice, with the first and the last changed. The last difference of
    // the first feed is then at 0x107 and the first of the second at 0x109, so only the skipped
    // address 0x108 keeps them apart.
    const std::vector<std::uint8_t> b = Changed(a, {7, 0});
    Collected sink;
    std::string failure;
    const std::vector<std::string> none;
    tool::ChangeTracker tracker(RangeKind::kChanged, none, failure, sink);
    tracker.Feed(0x100, a.data(), b.data(), 8);
    // One address skipped: fed on, the two would make one range.
    tracker.Feed(0x109, a.data(), b.data(), 8);
    tracker.Close();
    ASSERT_EQ(sink.ranges.size(), 2u);
    EXPECT_EQ(sink.ranges[0].start, 0x100u);
    EXPECT_EQ(sink.ranges[0].last, 0x107u);
    EXPECT_EQ(sink.ranges[0].differing, 2u);
    EXPECT_EQ(sink.ranges[1].start, 0x109u);
    EXPECT_EQ(sink.ranges[1].last, 0x110u);
}

// The ranges here are half open: {0x100, 0x200} ends before 0x200, so a block that starts at 0x200
// touches it and leaves no gap.
struct RangesCase {
    const char* what;
    std::vector<AddressRange> blocks;
    std::vector<AddressRange> gaps;
    std::vector<AddressRange> twice;
};

TEST(SummaryRangesTest, GapsAndRangesGivenMoreThanOnce) {
    // Gaps lie between blocks only; the addresses below the lowest and above the highest block are
    // not listed. With three blocks over one range, 0x180 to 0x200 is covered three times and the
    // rest of 0x100 to 0x200 twice, yet the result is one range. The end 0x100000000 needs more
    // than 32 bits.
    const RangesCase cases[] = {
        {"no block", {}, {}, {}},
        {"one block", {{0x100, 0x200}}, {}, {}},
        {"two blocks that touch", {{0x100, 0x200}, {0x200, 0x300}}, {}, {}},
        {"a gap", {{0x100, 0x200}, {0x280, 0x300}}, {{0x200, 0x280}}, {}},
        {"in descending order", {{0x280, 0x300}, {0x100, 0x200}}, {{0x200, 0x280}}, {}},
        {"one inside another", {{0x100, 0x400}, {0x200, 0x280}}, {}, {{0x200, 0x280}}},
        {"three over one range",
         {{0x100, 0x200}, {0x100, 0x200}, {0x180, 0x300}},
         {},
         {{0x100, 0x200}}},
        {"overlaps apart, and a gap",
         {{0x0, 0x20}, {0x10, 0x30}, {0x80, 0xA0}, {0x90, 0xB0}},
         {{0x30, 0x80}},
         {{0x10, 0x20}, {0x90, 0xA0}}},
        {"up to the top of the address space",
         {{0xFFFFFF00, 0x100000000}, {0x0, 0x10}},
         {{0x10, 0xFFFFFF00}},
         {}},
    };
    // Both sides are compared as text, so a failure prints the ranges, in decimal, and their order
    // counts too.
    const auto text = [](const std::vector<AddressRange>& ranges) {
        std::string out;
        for (const AddressRange& r : ranges) {
            out += std::to_string(r.start) + "-" + std::to_string(r.end) + " ";
        }
        return out;
    };
    for (const RangesCase& c : cases) {
        EXPECT_EQ(text(tool::Gaps(c.blocks)), text(c.gaps)) << c.what;
        EXPECT_EQ(text(tool::GivenMoreThanOnce(c.blocks)), text(c.twice)) << c.what;
    }
}

// The number after the colon is a block's position in `blocks` as given, not its rank by address:
// in "apart" the block at 0x0 is number 1 and its stretch still comes first.
struct SweepCase {
    const char* what;
    std::vector<AddressRange> blocks;
    const char* stretches;  // "start-end:blocks" in address order, hexadecimal addresses
};

TEST(SweepCoverTest, StretchesWithTheBlocksCoveringThem) {
    // A stretch ends wherever the set of covering blocks changes. In the chain of overlaps the
    // edges 0, 10, 18, 20, 30 and 40 make five stretches. Addresses that no block covers get no
    // visit.
    const SweepCase cases[] = {
        {"no block", {}, ""},
        {"an empty block covers nothing", {{0x10, 0x10}, {0x20, 0x30}}, "20-30:1 "},
        {"two blocks that touch", {{0x0, 0x10}, {0x10, 0x20}}, "0-10:0 10-20:1 "},
        {"apart", {{0x40, 0x50}, {0x0, 0x10}}, "0-10:1 40-50:0 "},
        {"one inside an earlier one", {{0x0, 0x30}, {0x10, 0x20}}, "0-10:0 10-20:0,1 20-30:0 "},
        {"the same range three times", {{0x8, 0x10}, {0x8, 0x10}, {0x8, 0x10}}, "8-10:0,1,2 "},
        {"a later block under an earlier one, listed by index",
         {{0x10, 0x20}, {0x0, 0x30}},
         "0-10:1 10-20:0,1 20-30:1 "},
        {"a chain of overlaps",
         {{0x0, 0x20}, {0x10, 0x30}, {0x18, 0x40}},
         "0-10:0 10-18:0,1 18-20:0,1,2 20-30:1,2 30-40:2 "},
        {"up to the top of the address space",
         {{0xFFFFFF00, 0x100000000}, {0xFFFFFFF0, 0x100000000}},
         "ffffff00-fffffff0:0 fffffff0-100000000:0,1 "},
    };
    for (const SweepCase& c : cases) {
        std::string got;
        const bool whole = tool::SweepCover(
            c.blocks,
            [&](std::uint64_t start, std::uint64_t end, const std::vector<std::size_t>& covering) {
                // Two 64-bit values take at most 16 hexadecimal digits each; with the dash, the
                // colon and the final NUL that is 35 characters.
                char range[48];
                std::snprintf(range, sizeof range,
                              "%llx-%llx:", static_cast<unsigned long long>(start),
                              static_cast<unsigned long long>(end));
                got += range;
                for (std::size_t k = 0; k < covering.size(); ++k) {
                    got += (k == 0 ? "" : ",") + std::to_string(covering[k]);
                }
                // Each stretch ends in a space, the last one too, which is why the expected texts
                // do.
                got += " ";
                return true;
            });
        EXPECT_TRUE(whole) << c.what;
        EXPECT_EQ(got, c.stretches) << c.what;
    }
    // A visit that says stop ends the sweep there.
    int visits = 0;
    // The visit returns true for the first stretch and false for the second, so the third block is
    // never visited and the sweep reports that it did not finish.
    EXPECT_FALSE(tool::SweepCover({{0x0, 0x10}, {0x20, 0x30}, {0x40, 0x50}},
                                  [&](std::uint64_t, std::uint64_t,
                                      const std::vector<std::size_t>&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
}

TEST(CommandTableTest, TheWordAfterTheProgramNamesTheRow) {
    struct Case {
        std::vector<const char*> argv;
        const char* row;  // the row's word, "" for the single run
    };
    // Only the first word after the program counts, and it must match whole and in the same case:
    // "dif", "diffs" and "DIFF" all fall to the single run, as does a "diff" that follows an
    // option.
    const Case cases[] = {
        {{"flashblocks"}, ""},
        {{"flashblocks", "app.s19"}, ""},
        {{"flashblocks", "diff", "a.s19", "b.s19"}, "diff"},
        {{"flashblocks", "diff"}, "diff"},
        {{"flashblocks", "dif", "a.s19"}, ""},
        {{"flashblocks", "diffs", "a.s19"}, ""},
        {{"flashblocks", "DIFF", "a.s19"}, ""},
        {{"flashblocks", "", "a.s19"}, ""},
        {{"flashblocks", "--json", "diff"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = c.argv;
        // The array ends in a null pointer as the argv of main does; argc is taken from the case
        // and leaves it out.
        argv.push_back(nullptr);
        const int argc = static_cast<int>(c.argv.size());
        EXPECT_STREQ(tool::CommandFor(argc, argv.data()).name, c.row) << argc << " arguments";
        // The same words as Windows hands them over, in UTF-16.
        std::vector<std::wstring> wide;
        for (const char* word : c.argv) {
            // Each char is widened to one wchar_t, which is right for the plain ASCII words used
            // here.
            wide.emplace_back(word, word + std::char_traits<char>::length(word));
        }
        // The pointers are taken only once `wide` is complete. Adding a string can move the
        // earlier ones, and pointers taken before that would dangle.
        std::vector<const wchar_t*> wideArgv;
        for (const std::wstring& word : wide) {
            wideArgv.push_back(word.c_str());
        }
        wideArgv.push_back(nullptr);
        EXPECT_STREQ(tool::CommandFor(argc, wideArgv.data()).name, c.row)
            << argc << " wide arguments";
    }
}

// `why` matters where one code has several causes: kBlockFileFailed and kTooManyBlocks each stand
// twice in the table with different outcomes and different words.
struct FailureCase {
    std::int32_t code;
    ExtractOutcome why;
    const char* begins;  // what the words begin with
};

TEST(FailureTextTest, EachResultCodeHasItsWords) {
    ExtractOutcome timedOut;
    timedOut.lock = ExtractOutcome::Lock::kTimedOut;
    ExtractOutcome lost;
    lost.lostBlock = 2;
    lost.loss = ExtractOutcome::Loss::kIsInput;
    ExtractOutcome byteLimit;
    byteLimit.stop = ExtractOutcome::Stop::kByteLimit;
    // The last row holds a code that the other rows don't use and expects the general words for
    // it.
    const FailureCase cases[] = {
        {result::kNotReadable, {}, "nothing readable exists at this path"},
        {result::kNoExtension, {}, "the path holds no \".\", so it has no extension"},
        {result::kRefusedExtension, {}, "the extension is neither .s19 nor .hex"},
        {result::kCannotRead, {}, "the file cannot be opened or read"},
        {result::kBlockFileFailed, timedOut, "another parse held "},
        {result::kBlockFileFailed, lost, "a block file in "},
        {result::kTooManyBlocks, {}, "the file holds more than 1024 blocks"},
        {result::kTooManyBlocks, byteLimit, "the data pass "},
        {result::kInternalError, {}, "the parse was stopped by an internal error"},
        {-12345, {}, "the parse failed"},
    };
    for (const FailureCase& c : cases) {
        const std::string words = tool::DescribeFailure("no-such-file.s19", c.code, c.why);
        // rfind from position 0 can match only at the start, so this is a test of the prefix.
        EXPECT_EQ(words.rfind(c.begins, 0), 0u) << c.code << ": " << words;
    }
    const std::string input = tool::DescribeFailure("x.s19", result::kBlockFileFailed, lost);
    EXPECT_NE(input.find("block 2, "), std::string::npos) << input;
    EXPECT_NE(input.find("it is the input file itself"), std::string::npos) << input;
    // Each reason a block file was lost has words of its own.
    const std::pair<ExtractOutcome::Loss, const char*> losses[] = {
        {ExtractOutcome::Loss::kNotRegular, "not a regular file"},
        {ExtractOutcome::Loss::kIsLink, "it is a symbolic link"},
        {ExtractOutcome::Loss::kManyLinks, "it has more than one hard link"},
        {ExtractOutcome::Loss::kIsEarlier, "it is the file of an earlier block"},
        {ExtractOutcome::Loss::kWriteFailed, "a write failed: "},
        {ExtractOutcome::Loss::kCutFailed, "cutting it to the block's length failed: "},
        {ExtractOutcome::Loss::kCloseFailed, "closing it failed: "},
    };
    for (const auto& [loss, says] : losses) {
        // `lost` keeps lostBlock 2 from above, so each message must name block2.bin; only the
        // reason changes from one round to the next.
        lost.loss = loss;
        // The error number is set for each loss, but the expected words that end in ": " stop
        // there: what follows is not compared.
        lost.lossError = 5;
        const std::string words = tool::DescribeFailure("x.s19", result::kBlockFileFailed, lost);
        EXPECT_NE(words.find(std::string("../Temp/block2.bin: ") + says), std::string::npos)
            << words;
    }
}

}  // namespace
