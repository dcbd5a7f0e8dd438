// flashblocks diff A B: each pair of files written here is also read by a
// model of its own (a map of address to byte from the records the test wrote,
// the byte given last counting), and the tool's ranges must be the model's.
// Run against the Linux tool and, under Wine, flashblocks.exe.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crc32.h"
#include "flash_model.h"
#include "run_tool.h"
#include "scratch.h"
#include "source_text.h"
#include "srec_text.h"

namespace {

// `bytes` from `start` in records of `per` bytes.
std::vector<Rec> Split(std::uint32_t start, const std::vector<std::uint8_t>& bytes,
                       std::size_t per = 16) {
    std::vector<Rec> records;
    for (std::size_t at = 0; at < bytes.size(); at += per) {
        const std::size_t n = std::min(per, bytes.size() - at);
        records.push_back({static_cast<std::uint32_t>(start + at),
                           {bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n)}});
    }
    return records;
}

std::vector<Rec> Join(std::vector<Rec> a, const std::vector<Rec>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file of the records in the order given, of one type, with a header and an end.
std::string FileOf(const std::vector<Rec>& records, int type = 3) {
    std::string text = "S00600004844521B\n";
    for (const Rec& r : records) {
        text += SRecord(type, r.address, r.data) + "\n";
    }
    return text + (type == 1 ? "S9030000FC\n" : type == 2 ? "S804000000FB\n" : "S70500000000FA\n");
}

// ---- The model ----

struct Model {
    std::map<std::uint64_t, std::uint8_t> bytes;  // the byte given last
    std::map<std::uint64_t, std::vector<std::uint8_t>> given;
};

Model Read(const std::vector<Rec>& records) {
    Model m;
    for (const Rec& r : records) {
        for (std::size_t k = 0; k < r.data.size(); ++k) {
            m.bytes[r.address + k] = r.data[k];
            m.given[r.address + k].push_back(r.data[k]);
        }
    }
    return m;
}

// A range as the JSON gives it, or as the model finds it.
struct Range {
    std::uint64_t start, last, differing;
    int a, b;  // for a conflict: the byte that counts and an earlier one
    bool operator==(const Range& o) const {
        return start == o.start && last == o.last && differing == o.differing && a == o.a &&
               b == o.b;
    }
};

std::ostream& operator<<(std::ostream& out, const Range& r) {
    return out << "[" << r.start << ".." << r.last << " differing " << r.differing << " a " << r.a
               << " b " << r.b << "]";
}

// Two values at each address, in address order: ranges that begin and end
// with a differing pair and hold no 16 equal pairs in a row; a hole in the
// addresses ends a range.
struct Pair {
    std::uint64_t address;
    std::uint8_t x, y;
};

std::vector<Range> Merge(const std::vector<Pair>& pairs) {
    std::vector<Range> ranges;
    bool open = false;
    std::uint64_t previous = 0;
    for (const Pair& p : pairs) {
        if (open && p.address != previous + 1) {
            open = false;
        }
        previous = p.address;
        if (p.x == p.y) {
            continue;
        }
        if (open && p.address - ranges.back().last - 1 < 16) {
            ranges.back().last = p.address;
            ++ranges.back().differing;
        } else {
            ranges.push_back({p.address, p.address, 1, p.x, p.y});
            open = true;
        }
    }
    return ranges;
}

std::vector<Range> Changed(const Model& a, const Model& b) {
    std::vector<Pair> pairs;
    for (const auto& [address, byte] : a.bytes) {
        if (const auto it = b.bytes.find(address); it != b.bytes.end()) {
            pairs.push_back({address, byte, it->second});
        }
    }
    return Merge(pairs);
}

// Maximal runs of addresses of `a` that `b` has not.
std::vector<Range> Only(const Model& a, const Model& b) {
    std::vector<Range> ranges;
    for (const auto& [address, byte] : a.bytes) {
        if (b.bytes.count(address) != 0) {
            continue;
        }
        if (!ranges.empty() && ranges.back().last + 1 == address) {
            ranges.back().last = address;
        } else {
            ranges.push_back({address, address, 0, 0, 0});
        }
    }
    return ranges;
}

// The byte that counts against the first other byte given at that address.
std::vector<Range> Conflicts(const Model& m) {
    std::vector<Pair> pairs;
    for (const auto& [address, values] : m.given) {
        if (values.size() < 2) {
            continue;
        }
        std::uint8_t earlier = values.back();
        for (const std::uint8_t v : values) {
            if (v != values.back()) {
                earlier = v;
                break;
            }
        }
        pairs.push_back({address, values.back(), earlier});
    }
    return Merge(pairs);
}

std::vector<Range> FromJson(const nlohmann::json& list, const char* a = nullptr,
                            const char* b = nullptr) {
    std::vector<Range> ranges;
    for (const auto& r : list) {
        const auto start = r["start"].get<std::uint64_t>();
        const auto last = r["last"].get<std::uint64_t>();
        EXPECT_EQ(r["bytes"].get<std::uint64_t>(), last - start + 1) << r;
        if (a != nullptr) {
            EXPECT_EQ(r["firstDiff"], start) << r;
        }
        ranges.push_back({start, last, a != nullptr ? r["differing"].get<std::uint64_t>() : 0,
                          a != nullptr ? r[a].get<int>() : 0, b != nullptr ? r[b].get<int>() : 0});
    }
    return ranges;
}

// ---- The pairs ----

struct DiffCase {
    const char* name;
    std::vector<Rec> a;
    std::vector<Rec> b;
    int typeA = 3;
    int typeB = 3;
    bool sameLayout = true;
    // What the pair holds, so that a row shows the fault it is named for:
    // c changed, a only in A, b only in B, x a conflict in B.
    std::string holds;
};

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 3)) & 0xFF);
    }
    return bytes;
}

std::vector<std::uint8_t> With(std::vector<std::uint8_t> bytes,
                               const std::vector<std::size_t>& flipped) {
    for (const std::size_t at : flipped) {
        bytes[at] ^= 0x5A;
    }
    return bytes;
}

const std::vector<Rec> kImage =
    Join(Split(0x1000, Pattern(256, 1)), Split(0x3000, Pattern(100, 2), 20));

std::vector<DiffCase> Cases() {
    std::vector<DiffCase> cases;
    cases.push_back({"Identical", kImage, kImage, 3, 3, true, ""});
    cases.push_back(
        {"OneByteChanged", kImage,
         Join(Split(0x1000, With(Pattern(256, 1), {77})), Split(0x3000, Pattern(100, 2), 20)), 3, 3,
         true, "c"});
    // 15 equal bytes between two differing ones join them, 16 do not.
    cases.push_back({"EqualRunsJoinAndSplit", kImage,
                     Join(Split(0x1000, With(Pattern(256, 1), {10, 26, 43, 44, 200, 255})),
                          Split(0x3000, Pattern(100, 2), 20)),
                     3, 3, true, "c"});
    {
        std::vector<Rec> removed = kImage;
        removed.erase(removed.begin() + 5);
        cases.push_back({"RecordRemoved", kImage, removed, 3, 3, false, "a"});
    }
    cases.push_back({"RecordAddedFarAway", kImage, Join(kImage, {{0x7F000000u, Pattern(24, 3)}}), 3,
                     3, false, "b"});
    // Addresses below 64 KiB, once as S1 and once as S3 records.
    cases.push_back({"SameImageS1AndS3", kImage, kImage, 1, 3, true, ""});
    // The first block's halves swapped: the same bytes at the same addresses
    // in two blocks instead of one.
    {
        const std::vector<Rec> first = Split(0x1000, Pattern(256, 1));
        std::vector<Rec> swapped(first.begin() + 8, first.end());
        swapped.insert(swapped.end(), first.begin(), first.begin() + 8);
        cases.push_back({"SameBytesOtherBlocks", kImage,
                         Join(swapped, Split(0x3000, Pattern(100, 2), 20)), 3, 3, false, ""});
    }
    // B gives 0x1010 to 0x101F again with two other bytes; the later ones count.
    {
        const std::vector<std::uint8_t> other = With(Pattern(256, 1), {0x12, 0x1D});
        cases.push_back({"ConflictInsideOneFile", kImage,
                         Join(kImage, {{0x1010, {other.begin() + 0x10, other.begin() + 0x20}}}), 3,
                         3, false, "cx"});
    }
    // A changed stretch whose common addresses break: a hole in B ends it.
    {
        std::vector<Rec> b = Split(0x1000, With(Pattern(256, 1), {30, 36}), 4);
        b.erase(b.begin() + 8);  // 0x1020 to 0x1023
        cases.push_back({"HoleEndsAChange", kImage, Join(b, Split(0x3000, Pattern(100, 2), 20)), 3,
                         3, false, "ca"});
    }
    cases.push_back({"OneFileEmpty", kImage, {}, 3, 3, false, "a"});
    // Overlapping ranges: only in A, changed and only in B interleave.
    cases.push_back(
        {"Interleaved", Split(0x2000, Pattern(64, 4)),
         Join(Split(0x2010, With(Pattern(64, 4), {0x20}), 16), {{0x2100, Pattern(3, 5)}}), 3, 3,
         false, "cab"});
    return cases;
}

class DiffTableTest : public ScratchTest, public ::testing::WithParamInterface<DiffCase> {};

TEST_P(DiffTableTest, RangesAsTheModelReadsThem) {
    const DiffCase& c = GetParam();
    WriteFile("a.s19", c.a.empty() ? "" : FileOf(c.a, c.typeA));
    WriteFile("b.s19", c.b.empty() ? "" : FileOf(c.b, c.typeB));
    const Model a = Read(c.a);
    const Model b = Read(c.b);
    const std::vector<Range> changed = Changed(a, b);
    const std::vector<Range> onlyA = Only(a, b);
    const std::vector<Range> onlyB = Only(b, a);
    const bool same = changed.empty() && onlyA.empty() && onlyB.empty();
    const auto holds = [&](char kind) { return c.holds.find(kind) != std::string::npos; };
    ASSERT_EQ(!changed.empty(), holds('c'));
    ASSERT_EQ(!onlyA.empty(), holds('a'));
    ASSERT_EQ(!onlyB.empty(), holds('b'));
    ASSERT_EQ(!Conflicts(b).empty(), holds('x'));

    const Outcome o = RunTool("diff --json a.s19 b.s19");
    EXPECT_EQ(o.exitCode, same ? 0 : 1) << o.err;
    EXPECT_EQ(o.err, "");
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_EQ(FromJson(json["changed"], "a", "b"), changed);
    EXPECT_EQ(FromJson(json["onlyA"]), onlyA);
    EXPECT_EQ(FromJson(json["onlyB"]), onlyB);
    EXPECT_EQ(FromJson(json["conflictsA"], "kept", "earlier"), Conflicts(a));
    EXPECT_EQ(FromJson(json["conflictsB"], "kept", "earlier"), Conflicts(b));
    EXPECT_EQ(json["sameData"], same);
    EXPECT_EQ(json["sameLayout"], c.sameLayout);
    EXPECT_EQ(json["firstBlockDiff"].is_null(), c.sameLayout);
    EXPECT_EQ(json["version"], TAVREL_VERSION);

    // Each side is the object a single run prints for that file.
    for (const char* side : {"a", "b"}) {
        const Outcome single = RunTool(std::string("--json --no-write ") + side + ".s19");
        EXPECT_EQ(json[side], nlohmann::json::parse(single.out)) << side;
    }

    // The text: the same ranges, in address order, whatever their kind.
    const Outcome text = RunTool("diff a.s19 b.s19");
    EXPECT_EQ(text.exitCode, o.exitCode);
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    for (const Range& r : changed) {
        expected.emplace_back(r.start, "changed");
    }
    for (const Range& r : onlyA) {
        expected.emplace_back(r.start, "only in A");
    }
    for (const Range& r : onlyB) {
        expected.emplace_back(r.start, "only in B");
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::pair<std::uint64_t, std::string>> shown;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": 0x");
        const std::string kind = line.substr(0, colon);
        if (colon != std::string::npos &&
            (kind == "changed" || kind == "only in A" || kind == "only in B")) {
            shown.emplace_back(std::stoull(line.substr(colon + 2, 10), nullptr, 16), kind);
        }
    }
    EXPECT_EQ(shown, expected) << text.out;
    EXPECT_NE(text.out.find(same ? "\nsame data: " : "\ndifferent data: "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(c.sameLayout ? "\nlayout: the same " : "\nlayout: other blocks "),
              std::string::npos)
        << text.out;
}

INSTANTIATE_TEST_SUITE_P(Pairs, DiffTableTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The block table ----

struct TableCase {
    const char* name;
    std::vector<Rec> a;
    std::vector<Rec> b;
    // The verdicts and why each block of B is sent again ("" for not), in
    // order, so that a row shows what it is named for.
    std::vector<std::string> verdicts;
    std::vector<std::string> sends;
    std::uint64_t sector = 0;  // --sector, 0 for none
};

std::vector<TableCase> TableCases() {
    const std::vector<Rec> first = Split(0x1000, Pattern(256, 1));
    const std::vector<Rec> second = Split(0x3000, Pattern(100, 2), 20);
    // The first block's halves given in the other order: two blocks.
    std::vector<Rec> halves(first.begin() + 8, first.end());
    halves.insert(halves.end(), first.begin(), first.begin() + 8);
    std::vector<TableCase> cases;
    cases.push_back({"SameFile", kImage, kImage, {"same", "same"}, {"", ""}});
    cases.push_back({"OneByteChanged",
                     kImage,
                     Join(Split(0x1000, With(Pattern(256, 1), {77})), second),
                     {"changed", "same"},
                     {"bytes", ""}});
    cases.push_back({"SectionMoved",
                     kImage,
                     Join(first, Split(0x2800, Pattern(100, 2), 20)),
                     {"same", "moved"},
                     {"", "bytes"}});
    cases.push_back({"BlockAdded",
                     kImage,
                     Join(kImage, {{0x7F000000u, Pattern(24, 3)}}),
                     {"same", "same", "new"},
                     {"", "", "bytes"}});
    cases.push_back({"BlockRemoved", kImage, first, {"same", "removed"}, {""}});
    cases.push_back({"BlockGrown",
                     kImage,
                     Join(first, Join(second, {{0x3000 + 100, Pattern(20, 4)}})),
                     {"same", "changed"},
                     {"", "bytes"}});
    cases.push_back({"SplitInTwo",
                     kImage,
                     Join(halves, second),
                     {"regrouped", "regrouped", "same"},
                     {"", "", ""}});
    cases.push_back({"TwoJoined", Join(halves, second), kImage, {"regrouped", "same"}, {"", ""}});
    cases.push_back({"AllNewAllRemoved", first, second, {"new", "removed"}, {"bytes"}});
    // Addresses given twice with other bytes. A: S1050100AABB94, S1050100CCDD50;
    // B: S1050100AABB94. B's block is A's first, which A's second wrote over.
    const Rec aabb{0x100, {0xAA, 0xBB}};
    const Rec ccdd{0x100, {0xCC, 0xDD}};
    cases.push_back({"RepeatInA", {aabb, ccdd}, {aabb}, {"same"}, {"bytes"}});
    // A: S104010102F7, S104010001F9; B: S1050100EEFF0C, S104010102F7. Sending
    // B's first block writes over 0x101, so its second goes again too.
    cases.push_back({"SentBlockWritesOverALaterOne",
                     {{0x101, {0x02}}, {0x100, {0x01}}},
                     {{0x100, {0xEE, 0xFF}}, {0x101, {0x02}}},
                     {"changed", "same"},
                     {"bytes", "overlap"}});
    cases.push_back(
        {"RepeatsSwapped", {aabb, ccdd}, {ccdd, aabb}, {"same", "same"}, {"overlap", "bytes"}});
    // The same length and CRC-32, other bytes: at A's start, and at another.
    cases.push_back({"SameCrcOtherBytes",
                     Split(0x8000, Counting64(false)),
                     Split(0x8000, Counting64(true)),
                     {"changed"},
                     {"bytes"}});
    cases.push_back({"SameCrcOtherBytesElsewhere",
                     Split(0x8000, Counting64(false)),
                     Split(0x9000, Counting64(true)),
                     {"new", "removed"},
                     {"bytes"}});
    // A: S10801000001020304EC; B: S1040100FFFB, S1040300AA4E, S104010101F8,
    // S1040300AA4E, S1060102FF0304F0. Block 2 (0x101) holds A's byte, between
    // two changed bytes, and shares no address with another block.
    cases.push_back({"HeldByteBetweenChanges",
                     {{0x100, {0x00, 0x01, 0x02, 0x03, 0x04}}},
                     {{0x100, {0xFF}},
                      {0x300, {0xAA}},
                      {0x101, {0x01}},
                      {0x300, {0xAA}},
                      {0x102, {0xFF, 0x03, 0x04}}},
                     {"changed", "new", "regrouped", "new", "changed"},
                     {"bytes", "overlap", "", "bytes", "bytes"}});
    // Erase sectors: a block that holds A's bytes beside a changed one is
    // sent when both lie in one sector, and not when they do not.
    const std::vector<Rec> twoA = {{0x1000, Pattern(16, 5)}, {0x1020, Pattern(16, 6)}};
    const std::vector<Rec> twoB = {{0x1000, With(Pattern(16, 5), {3})}, {0x1020, Pattern(16, 6)}};
    cases.push_back(
        {"NeighbourInTheSector", twoA, twoB, {"changed", "same"}, {"bytes", "sector"}, 256});
    cases.push_back(
        {"NeighbourInAnotherSector", twoA, twoB, {"changed", "same"}, {"bytes", ""}, 32});
    return cases;
}

// The premise of the two rows above with Counting64: other bytes, the same
// CRC-32 (zlib's, tests/crc32.h).
TEST(ForgedBlock, OtherBytesSameCrc32) {
    EXPECT_NE(Counting64(false), Counting64(true));
    EXPECT_EQ(Crc32(Counting64(false)), Crc32(Counting64(true)));
}

class BlockTableTest : public ScratchTest, public ::testing::WithParamInterface<TableCase> {};

int IndexOf(const nlohmann::json& value) {
    return value.is_null() ? -1 : value.get<int>();
}

// The pairs and the blocks to send again in --json, the text and the page,
// against the model; and A flashed, then the blocks listed, holds B.
TEST_P(BlockTableTest, PairsAsTheModelReadsThem) {
    const TableCase& c = GetParam();
    WriteFile("a.s19", FileOf(c.a));
    WriteFile("b.s19", FileOf(c.b));
    const FlashModel model(BlocksOf(c.a), BlocksOf(c.b));
    const std::vector<VerdictPair> want = model.Verdicts();
    const std::vector<std::string> sends = model.SendReasons(c.sector);
    std::vector<std::string> words;
    std::vector<int> reflash;
    for (const VerdictPair& p : want) {
        words.push_back(p.verdict);
    }
    for (std::size_t j = 0; j < sends.size(); ++j) {
        if (!sends[j].empty()) {
            reflash.push_back(static_cast<int>(j));
        }
    }
    ASSERT_EQ(words, c.verdicts) << "the model does not give what the case is named for";
    ASSERT_EQ(sends, c.sends) << "the model does not give what the case is named for";
    ASSERT_TRUE(model.WrongAt(model.AfterSending(reflash, c.sector)).empty());

    const std::string sector = c.sector == 0 ? "" : "--sector " + std::to_string(c.sector) + " ";
    const Outcome o = RunTool("diff --json --html page.html " + sector + "a.s19 b.s19");
    ASSERT_LE(o.exitCode, 1) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    std::vector<VerdictPair> got;
    std::vector<std::string> gotSends;
    for (const auto& p : json["pairs"]) {
        got.push_back({IndexOf(p["a"]), IndexOf(p["b"]), p["verdict"]});
        if (!p["b"].is_null()) {
            gotSends.push_back(p.contains("send") && !p["send"].is_null() ? p["send"] : "");
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(gotSends, sends);
    const std::vector<int> listed = json["reflash"].get<std::vector<int>>();
    EXPECT_EQ(listed, reflash);
    EXPECT_EQ(model.WrongAt(model.AfterSending(listed, c.sector)), std::vector<std::uint64_t>{})
        << "A flashed, then the blocks listed, leaves these addresses other than B";
    EXPECT_EQ(json["sector"], c.sector == 0 ? nlohmann::json() : nlohmann::json(c.sector));

    // The page: a row a pair, the same, each with why it is sent.
    const std::string page = Slurp("page.html");
    const std::regex row(
        R"re(<tr class="(\w+)" data-a="(\d*)" data-b="(\d*)" data-verdict="(\w+)" data-send="(\w*)")re");
    std::vector<VerdictPair> rows;
    std::vector<std::string> rowSends;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row);
         it != std::sregex_iterator(); ++it) {
        const auto index = [](const std::string& text) {
            return text.empty() ? -1 : std::stoi(text);
        };
        rows.push_back({index((*it)[2]), index((*it)[3]), (*it)[4]});
        EXPECT_EQ((*it)[1], (*it)[5].length() == 0 ? "keep" : "send");
        if ((*it)[3].length() != 0) {
            rowSends.push_back((*it)[5]);
        }
    }
    EXPECT_EQ(rows, want);
    EXPECT_EQ(rowSends, sends);
    EXPECT_LT(page.find("id=\"pairs\""), page.find("id=\"changed-head\""));

    // The text: a row a pair, its verdict word between B's block and A's,
    // then why it is sent.
    const Outcome text = RunTool("diff " + sector + "a.s19 b.s19");
    std::vector<std::string> shown;
    std::vector<std::string> shownSends;
    const std::regex line(
        R"(^ +(\d+|-)  (0x[0-9A-F]{8}|-) +(\w+) +(\d+|-)  (0x[0-9A-F]{8}|-) +(bytes|overlap|sector|-)$)");
    for (const std::string& l : TextLines(text.out)) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            shown.push_back(m[3]);
            if (m[1] != "-") {
                shownSends.push_back(m[6] == "-" ? "" : m[6].str());
            }
        }
    }
    EXPECT_EQ(shown, words) << text.out;
    EXPECT_EQ(shownSends, sends) << text.out;
    std::string sendAgain = "send again: ";
    if (reflash.empty()) {
        sendAgain += "no block of B";
    } else {
        sendAgain +=
            std::to_string(reflash.size()) + (reflash.size() == 1 ? " block" : " blocks") + " of B";
        for (std::size_t k = 0; k < reflash.size(); ++k) {
            sendAgain += (k == 0 ? ": " : ", ") + std::to_string(reflash[k]) + " (" +
                         sends[static_cast<std::size_t>(reflash[k])] + ")";
        }
        if (c.sector != 0) {
            sendAgain += "; erase sectors of " + std::to_string(c.sector) + " bytes";
        }
    }
    EXPECT_NE(text.out.find("\n" + sendAgain + "\n"), std::string::npos) << text.out;
    EXPECT_NE(page.find(">" + sendAgain + "</p>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pairs, BlockTableTest, ::testing::ValuesIn(TableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class FlashblocksDiffTest : public ScratchTest {};

std::string Crc32Of(const Model& m, std::uint64_t start, std::uint64_t last) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t at = start; at <= last; ++at) {
        bytes.push_back(m.bytes.at(at));
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", Crc32(bytes));
    return text;
}

// The text of one small pair, line by line.
TEST_F(FlashblocksDiffTest, Text) {
    WriteFile("old.s19", FileOf(Split(0x08000000, Pattern(64, 1))));
    const std::vector<Rec> b =
        Join(Split(0x08000000, With(Pattern(48, 1), {3, 5})), {{0x08001000, Pattern(16, 2)}});
    WriteFile("new.s19", FileOf(b));
    const Outcome o = RunTool("diff old.s19 new.s19");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    const std::vector<std::uint8_t> old = Pattern(64, 1);
    char values[64];
    std::snprintf(values, sizeof values, "0x%02X in A, 0x%02X in B", old[3], old[3] ^ 0x5A);
    EXPECT_EQ(o.out, std::string("A: old.s19, 1 block, 64 bytes\n"
                                 "B: new.s19, 2 blocks, 64 bytes\n"
                                 "changed: 0x08000003 to 0x08000005, 3 bytes, 2 differ, first at "
                                 "0x08000003: ") +
                         values +
                         "\n"
                         "only in A: 0x08000030 to 0x0800003F, 16 bytes\n"
                         "only in B: 0x08001000 to 0x0800100F, 16 bytes\n"
                         "B block  start       verdict    A block  start       send\n"
                         "      0  0x08000000  changed          0  0x08000000  bytes\n"
                         "      1  0x08001000  new              -  -           bytes\n"
                         "send again: 2 blocks of B: 0 (bytes), 1 (bytes)\n"
                         "different data: 1 changed range (2 bytes differ), 16 bytes only in A, "
                         "16 bytes only in B\n"
                         "layout: other blocks from block 0: 0x08000000, 64 bytes in A, "
                         "0x08000000, 48 bytes in B\n");
}

// --hash: each side's bytes of every range, and the blocks as a single run gives them.
TEST_F(FlashblocksDiffTest, HashesOfEachSide) {
    const std::vector<Rec> a = Split(0x4000, Pattern(200, 1));
    const std::vector<Rec> b =
        Join(Split(0x4000, With(Pattern(160, 1), {20, 30, 100})), {{0x9000, Pattern(9, 3)}});
    WriteFile("a.s19", FileOf(a));
    WriteFile("b.s19", FileOf(b));
    const Model ma = Read(a);
    const Model mb = Read(b);
    const Outcome o = RunTool("diff --json --hash crc32 --hash sha256 a.s19 b.s19");
    ASSERT_EQ(o.exitCode, 1) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    ASSERT_EQ(json["changed"].size(), 2u);
    for (const auto& r : json["changed"]) {
        EXPECT_EQ(r["crc32"]["a"], Crc32Of(ma, r["start"], r["last"])) << r;
        EXPECT_EQ(r["crc32"]["b"], Crc32Of(mb, r["start"], r["last"])) << r;
        EXPECT_EQ(r["sha256"]["a"].get<std::string>().size(), 64u);
        EXPECT_NE(r["sha256"]["a"], r["sha256"]["b"]);
    }
    ASSERT_EQ(json["onlyA"].size(), 1u);
    EXPECT_EQ(json["onlyA"][0]["crc32"]["a"], Crc32Of(ma, 0x4000 + 160, 0x4000 + 199));
    EXPECT_TRUE(json["onlyA"][0]["crc32"]["b"].is_null());
    ASSERT_EQ(json["onlyB"].size(), 1u);
    EXPECT_EQ(json["onlyB"][0]["crc32"]["b"], Crc32Of(mb, 0x9000, 0x9008));
    EXPECT_TRUE(json["onlyB"][0]["sha256"]["a"].is_null());
    const auto single =
        nlohmann::json::parse(RunTool("--json --no-write --hash crc32 --hash sha256 a.s19").out);
    EXPECT_EQ(json["a"], single);
}

// Exit 0 for the same data whatever the layout, unless --layout; 2 for a
// usage error and for a file that cannot be read whole, with a line that
// names it, and nothing on stdout.
TEST_F(FlashblocksDiffTest, ExitCodes) {
    const std::vector<Rec> first = Split(0x1000, Pattern(64, 1));
    std::vector<Rec> swapped(first.begin() + 2, first.end());
    swapped.insert(swapped.end(), first.begin(), first.begin() + 2);
    WriteFile("a.s19", FileOf(first));
    WriteFile("b.s19", FileOf(swapped));
    std::vector<Rec> many;
    for (std::uint32_t k = 0; k < 1025; ++k) {
        many.push_back({0x10000 + 4 * k, {1}});
    }
    WriteFile("many.s19", FileOf(many));
    WriteFile("x.hex", ":00000001FF\n");
    WriteFile("noext", FileOf(first));

    EXPECT_EQ(RunTool("diff a.s19 a.s19").exitCode, 0);
    EXPECT_EQ(RunTool("diff a.s19 b.s19").exitCode, 0);
    EXPECT_EQ(RunTool("diff --layout a.s19 a.s19").exitCode, 0);
    const Outcome layout = RunTool("diff --layout a.s19 b.s19");
    EXPECT_EQ(layout.exitCode, 1);
    EXPECT_NE(layout.out.find("same data: 64 bytes\n"), std::string::npos) << layout.out;
    EXPECT_NE(layout.out.find("layout: other blocks from block 0: 0x00001000, 64 bytes in A, "
                              "0x00001020, 32 bytes in B\n"),
              std::string::npos)
        << layout.out;

    for (const char* usage : {"diff", "diff a.s19", "diff a.s19 b.s19 c.s19",
                              "diff --hash md5 a.s19 b.s19", "diff --check a.s19 b.s19"}) {
        const Outcome o = RunTool(usage);
        EXPECT_EQ(o.exitCode, 2) << usage;
    }
    struct Bad {
        const char* arguments;
        const char* named;
        const char* why;
    };
    for (const Bad& bad : {Bad{"diff missing.s19 a.s19", "missing.s19", "(result -100)"},
                           Bad{"diff a.s19 many.s19", "many.s19", "more than 1024 blocks"},
                           Bad{"diff --json a.s19 many.s19", "many.s19", "(result -600)"},
                           Bad{"diff x.hex a.s19", "x.hex", "objcopy"},
                           Bad{"diff a.s19 noext", "noext", "(result -200)"}}) {
        const Outcome o = RunTool(bad.arguments);
        EXPECT_EQ(o.exitCode, 2) << bad.arguments;
        EXPECT_EQ(o.out, "") << bad.arguments;
        EXPECT_NE(o.err.find(bad.named), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(bad.why), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("a.s19"), std::string::npos) << o.err;
    }
    // --sector takes a power of two from 1 to 2^31, decimal or 0x hex; any
    // other SIZE is a usage error whose line names it, and nothing is read.
    for (const char* good : {"1", "4096", "0x1000", "0X80000000", "2147483648"}) {
        const Outcome o = RunTool(std::string("diff --sector ") + good + " a.s19 b.s19");
        EXPECT_EQ(o.exitCode, 0) << good << ": " << o.err;
    }
    for (const char* bad : {"0", "3", "4095", "0x", "0x1001", "4294967296", "0x100000000", "-4096",
                            "4k", "1e3", "99999999999999999999", "\"\""}) {
        const Outcome o = RunTool(std::string("diff --sector ") + bad + " a.s19 missing.s19");
        EXPECT_EQ(o.exitCode, 2) << bad;
        EXPECT_EQ(o.out, "") << bad;
        const std::string named = std::string(bad) == "\"\"" ? "--sector " : bad;
        EXPECT_NE(o.err.find(named), std::string::npos) << bad << ": " << o.err;
        EXPECT_EQ(o.err.find("missing.s19"), std::string::npos) << o.err;
    }
    // No block file and no lock: nothing in ../Temp.
    EXPECT_FALSE(std::filesystem::exists(TempDir()));
}

// The page: refused when it is either input, written beside the output
// otherwise, with both maps and the changed ranges marked on each.
TEST_F(FlashblocksDiffTest, Page) {
    WriteFile("a.s19", FileOf(kImage));
    const std::vector<Rec> b =
        Join(Split(0x1000, With(Pattern(256, 1), {5, 100})), {{0x8000, Pattern(8, 1)}});
    WriteFile("b.s19", FileOf(b));
    for (const char* input : {"a.s19", "b.s19", "./../work/b.s19"}) {
        const std::string before = Slurp(input);
        const Outcome o = RunTool(std::string("diff --html ") + input + " a.s19 b.s19");
        EXPECT_EQ(o.exitCode, 2) << input;
        EXPECT_NE(o.err.find("refusing to write the page"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(Slurp(input), before);
    }
    const Outcome plain = RunTool("diff a.s19 b.s19");
    const Outcome o = RunTool("diff --html page.html a.s19 b.s19");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_EQ(o.out, plain.out);
    const std::string page = Slurp("page.html");
    ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = page.find(what); at != std::string::npos;
             at = page.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    // A's two blocks and B's two, each in its lane.
    EXPECT_EQ(count("<rect class=\"block A"), 2u);
    EXPECT_EQ(count("<rect class=\"block B"), 2u);
    // Two changed ranges, one mark each on both maps.
    const auto json = nlohmann::json::parse(RunTool("diff --json a.s19 b.s19").out);
    ASSERT_EQ(json["changed"].size(), 2u);
    for (const auto& r : json["changed"]) {
        const std::string mark = "data-start=\"" + r["start"].dump() + "\" data-last=\"" +
                                 r["last"].dump() + "\" data-ranges=\"1\"";
        EXPECT_EQ(count("<rect class=\"changed\" data-side=\"A\" " + mark), 1u) << mark;
        EXPECT_EQ(count("<rect class=\"changed\" data-side=\"B\" " + mark), 1u) << mark;
    }
    EXPECT_NE(page.find("id=\"verdict\" class=\"different\""), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);
    EXPECT_EQ(page.find("href=\"http"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
}

// Each row of the page's map opens with the start of its first block: here
// the second row opens with the gap before 0x8000, which does not fit at the
// end of the first, and is labelled 0x8000, not 0x0000405A.
TEST_F(FlashblocksDiffTest, RowsOpenWithTheirFirstBlock) {
    const std::vector<Rec> image =
        Join(Join(Split(0x1000, Pattern(900, 1)), Split(0x4000, Pattern(90, 2))),
             {{0x8000, Pattern(10, 3)}});
    WriteFile("a.s19", FileOf(image));
    WriteFile("b.s19", FileOf(image));
    ASSERT_EQ(RunTool("diff --html page.html a.s19 b.s19").exitCode, 0);
    const std::string page = Slurp("page.html");
    std::vector<std::string> rows;
    const std::regex label(R"(<text class="row-address"[^>]*>([^<]*)</text>)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), label);
         it != std::sregex_iterator(); ++it) {
        rows.push_back((*it)[1]);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"0x00001000", "0x00008000"}));
}

// A count of one in the singular, on the page as in the text.
TEST_F(FlashblocksDiffTest, CountsOfOne) {
    WriteFile("a.s19", FileOf(Split(0x1000, Pattern(32, 1))));
    WriteFile("b.s19", FileOf(Join(Split(0x1000, With(Pattern(31, 1), {4})), {{0x2000, {7}}})));
    const Outcome o = RunTool("diff --html page.html a.s19 b.s19");
    ASSERT_EQ(o.exitCode, 1) << o.err;
    const std::string counts =
        "different data: 1 changed range (1 byte differs), 1 byte only in A, 1 byte only in B";
    EXPECT_NE(o.out.find(counts + "\n"), std::string::npos) << o.out;
    EXPECT_NE(Slurp("page.html").find(">" + counts + "</p>"), std::string::npos);
    EXPECT_NE(Slurp("page.html").find("send again: 2 blocks of B: 0 (bytes), 1 (bytes)"),
              std::string::npos);
}

}  // namespace
