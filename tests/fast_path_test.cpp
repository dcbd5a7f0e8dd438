// Levels 1, 2 and 4 of the fast path's contract (at the top of
// srecord/extract_s19.cpp): the pair conversions and the framings of standard
// lines against the plain rules, and the shaped loop against the run loop
// without it and the plain reading. (ConvertRecordData is no plain rule here:
// it converts through the same bulk conversion as the fast path.)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference.h"
#include "srec_text.h"
#include "srecord/extract_buffers.h"
#include "srecord/hex_pairs_fast.h"
#include "srecord/srecord.h"
#include "srecord/standard_line.h"
#include "srecord/standard_line_sse2.h"

namespace {

using ConvertFn = bool (*)(const char*, std::size_t, std::uint8_t*);

struct Path {
    const char* name;
    ConvertFn convert;
    bool available;
};

void PrintTo(const Path& path, std::ostream* os) {
    *os << path.name;
}

std::vector<Path> Paths() {
    std::vector<Path> paths{{"Table", &hexpairs::ConvertByTable, true},
                            {"Dispatch", &hexpairs::Convert, true}};
#if TAVREL_SSE2_PAIRS
    paths.push_back({"Sse2", &hexpairs::ConvertSse2, hexpairs::HaveSse2()});
#endif
#if TAVREL_AVX2_PAIRS
    paths.push_back({"Avx2", &hexpairs::ConvertAvx2, hexpairs::HaveAvx2()});
#endif
    return paths;
}

// What the plain rule gives for `count` pairs, and whether all were two digits
// (the digits of the plain reading, tests/reference.h).
std::vector<std::uint8_t> ByPlainRule(const char* digits, std::size_t count, bool& allDigits) {
    std::vector<std::uint8_t> bytes(count);
    allDigits = true;
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = HexPairToByte(digits + 2 * i);
        for (const char c : {digits[2 * i], digits[2 * i + 1]}) {
            allDigits = allDigits && reference::Digit(static_cast<unsigned char>(c)) >= 0;
        }
    }
    return bytes;
}

class PairPathTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!GetParam().available) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
    }

    // Converts `text` as pairs, from digits and into bytes that are both held
    // in heap blocks of exactly their size, so that AddressSanitizer reports
    // any read or write beyond them.
    void ExpectLikePlainRule(const std::string& text) {
        const std::size_t count = text.size() / 2;
        const auto digits = std::make_unique<char[]>(2 * count + (count == 0 ? 1 : 0));
        std::memcpy(digits.get(), text.data(), 2 * count);
        const auto out = std::make_unique<std::uint8_t[]>(count == 0 ? 1 : count);
        const bool allDigits = GetParam().convert(digits.get(), count, out.get());
        bool expectedAllDigits = false;
        const auto expected = ByPlainRule(digits.get(), count, expectedAllDigits);
        ASSERT_EQ(std::vector<std::uint8_t>(out.get(), out.get() + count), expected)
            << count << " pairs";
        EXPECT_EQ(allDigits, expectedAllDigits) << count << " pairs";
    }
};

// Every pair of byte values, in one run, and each alone among digits at every
// place of a run of 16 and of 24 pairs, so that no non-digit passes for a digit.
TEST_P(PairPathTest, EveryPairOfByteValues) {
    std::string all;
    const std::string digits = "0123456789abcdefABCDEF";
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
            all.append(pair, 2);
            const int place = (first * 256 + second) % 24;
            for (const int pairs : {16, 24}) {
                std::string text;
                for (int k = 0; k < 2 * pairs; ++k) {
                    text += digits[static_cast<std::size_t>(k * 7 + first) % digits.size()];
                }
                text.replace(static_cast<std::size_t>(2 * (place % pairs)), 2, pair, 2);
                ExpectLikePlainRule(text);
            }
        }
    }
    ExpectLikePlainRule(all);
}

// Every count from 0 to 100 pairs, so that each way of ending a run of steps
// of 8, 16 or 32 pairs is met, with a non-digit or none at each position in turn.
TEST_P(PairPathTest, EveryCountAndPositionOfANonDigit) {
    std::mt19937 random(5);
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t count = 0; count <= 100; ++count) {
        std::string text;
        for (std::size_t i = 0; i < 2 * count; ++i) {
            text += digits[random() % digits.size()];
        }
        ExpectLikePlainRule(text);
        for (std::size_t at = 0; at < text.size(); ++at) {
            for (const char bad : {'\0', 'G', '\n', '\xff', '/', ':', '@', '`', 'g'}) {
                std::string spoilt = text;
                spoilt[at] = bad;
                ExpectLikePlainRule(spoilt);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PairPathTest, ::testing::ValuesIn(Paths()),
                         [](const auto& info) { return std::string(info.param.name); });

// ConvertRecordData on lines cut short at every length: each pair that lies
// whole within the line is read by the plain rule, every other pair is 0xFF.
TEST(ConvertRecordData, LinesCutAtEveryLength) {
    for (const int type : {1, 2, 3}) {
        const std::string full = SRecord(type, 0x1234, Bytes(40, 0xC0));
        const std::size_t dataAt = 4 + 2 * (type + 1);
        for (std::size_t length = dataAt; length <= full.size(); ++length) {
            // The line in a heap block of its length and its NUL.
            const auto line = std::make_unique<char[]>(length + 1);
            std::memcpy(line.get(), full.data(), length);
            line[length] = '\0';
            SRecordLine record{};
            ASSERT_EQ(DecodeSRecordLine(line.get(), length, record), 0);
            ASSERT_EQ(record.dataLength, 40u);
            std::vector<std::uint8_t> out(record.dataLength);
            ConvertRecordData(line.get(), length, record, out.data());
            for (std::size_t i = 0; i < out.size(); ++i) {
                const std::size_t at = dataAt + 2 * i;
                const unsigned expected = at + 1 < length ? HexPairToByte(line.get() + at) : 0xFF;
                ASSERT_EQ(out[i], expected)
                    << "type " << type << ", length " << length << ", byte " << i;
            }
        }
    }
}

// What the reader takes from the start of `text` by the plain rules: the line
// up to its first CR or LF (a CR-LF is one line end), ending at its first NUL.
// Nothing is taken when the text ends before the line end is known.
struct PlainLine {
    bool accepted = false;
    std::uint64_t address = 0;
    std::vector<std::uint8_t> data;
    std::size_t taken = 0;  // characters up to and including the line end
};

PlainLine ByPlainRules(const std::string& text) {
    PlainLine plain;
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos || (text[end] == '\r' && end + 1 == text.size())) {
        return plain;
    }
    plain.taken = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    std::string line = text.substr(0, end);
    line = line.substr(0, line.find('\0'));
    SRecordLine record{};
    if (line.size() > 1023 || DecodeSRecordLine(line.c_str(), line.size(), record) != 0) {
        return plain;
    }
    plain.accepted = true;
    plain.address = record.address;
    // Each pair that lies whole within the line by HexPairToByte, every other one 0xFF.
    const auto dataAt = static_cast<std::size_t>(record.dataText - line.c_str());
    for (std::size_t i = 0; i < record.dataLength; ++i) {
        const std::size_t at = dataAt + 2 * i;
        plain.data.push_back(at + 1 < line.size() ? HexPairToByte(line.c_str() + at)
                                                  : std::uint8_t{0xFF});
    }
    return plain;
}

#if TAVREL_SSE2_PAIRS
// What FrameLike gives for `text` with `shape`: nothing, or what
// FrameStandardLine gave (`framed`, `line`).
void ExpectLikeAgrees(const char* text, std::size_t size, const LineShape& shape, bool framed,
                      const StandardLine& line) {
    StandardLine like{};
    if (!FrameLike(text, size, true, shape, like)) {
        return;
    }
    EXPECT_TRUE(framed) << std::string(text, size);
    if (framed) {
        EXPECT_EQ(like.address, line.address);
        EXPECT_EQ(like.dataLength, line.dataLength);
        EXPECT_EQ(like.dataText, line.dataText);
        EXPECT_EQ(like.taken, line.taken);
    }
}
#endif

// The framings the extractor takes, where SSE2 is there (the header in one
// step; a line framed from the shape of the line before) give what
// FrameStandardLine gives. `shape`: that of a line before, or none, and then
// a framed line is framed from its own shape too, where it has one.
bool ExpectFramingsAgree(const char* text, std::size_t size, StandardLine& line,
                         const LineShape* shape = nullptr) {
    const bool framed = FrameStandardLine(text, size, line);
#if TAVREL_SSE2_PAIRS
    if (hexpairs::HaveSse2()) {
        StandardLine fast{};
        EXPECT_EQ(FrameStandardLineFast(text, size, true, fast), framed) << std::string(text, size);
        if (framed) {
            EXPECT_EQ(fast.address, line.address);
            EXPECT_EQ(fast.dataLength, line.dataLength);
            EXPECT_EQ(fast.dataText, line.dataText);
            EXPECT_EQ(fast.taken, line.taken);
        }
        if (shape != nullptr) {
            ExpectLikeAgrees(text, size, *shape, framed, line);
        } else if (framed) {
            // Every line of 16 characters or more with an LF or a CR-LF has a shape.
            const LineShape own = ShapeOf(text, line);
            StandardLine like{};
            EXPECT_EQ(FrameLike(text, size, true, own, like), own.length >= 16)
                << std::string(text, size);
            ExpectLikeAgrees(text, size, own, framed, line);
        }
    }
#else
    (void)shape;
#endif
    return framed;
}

// The fast path on the start of `text`; returns whether it took the line, and
// then expects exactly what the plain rules give.
bool ExpectFastLikePlain(const std::string& text, const LineShape* shape = nullptr) {
    // The text in a heap block of its size: nothing beyond it may be read.
    const auto copy = std::make_unique<char[]>(text.empty() ? 1 : text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    StandardLine line{};
    if (!ExpectFramingsAgree(copy.get(), text.size(), line, shape)) {
        return false;
    }
    std::vector<std::uint8_t> data(line.dataLength);
    if (!hexpairs::Convert(line.dataText, line.dataLength, data.data())) {
        return false;
    }
    const PlainLine plain = ByPlainRules(text);
    EXPECT_TRUE(plain.accepted) << text;
    EXPECT_EQ(line.taken, plain.taken) << text;
    EXPECT_EQ(line.address, plain.address) << text;
    EXPECT_EQ(data, plain.data) << text;
    return true;
}

std::vector<std::string> StandardLines() {
    std::vector<std::string> lines;
    for (const int type : {1, 2, 3}) {
        const auto address = static_cast<std::uint32_t>(0xFEDCBA98u >> (8 * (3 - type)));
        for (const std::size_t size : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 64, 250}) {
            lines.push_back(
                SRecord(type, address, Bytes(size, static_cast<std::uint8_t>(size * 3))));
        }
    }
    return lines;
}

// Standard records with any line end are taken by the fast path, whatever
// follows them; a CR alone once the character after it is there.
TEST(StandardLine, TakesStandardRecords) {
    for (const std::string& record : StandardLines()) {
        for (const char* end : {"\n", "\r\n"}) {
            for (const char* next : {"", "S9030000FC\n", "\n"}) {
                EXPECT_TRUE(ExpectFastLikePlain(record + end + next)) << record;
            }
        }
        for (const char* next : {"S9030000FC\r", "\r\n", "x"}) {
            EXPECT_TRUE(ExpectFastLikePlain(record + "\r" + next)) << record;
        }
        // Lower-case digits are digits.
        std::string lower = record;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        lower[0] = 'S';
        EXPECT_TRUE(ExpectFastLikePlain(lower + "\n")) << lower;
    }
}

// Lines that are no standard record, or whose line end is not within the
// text, are left to the plain rules.
TEST(StandardLine, LeavesOtherLines) {
    const std::string record = SRecord(1, 0x1234, Bytes(4));
    for (const std::string& text :
         std::vector<std::string>{record, record + "\r", record + " \n", record + "0\n",
                                  record + " \r", record.substr(0, record.size() - 1) + "\n",
                                  "s" + record.substr(1) + "\n", "S0" + record.substr(2) + "\n",
                                  "S5030001FB\n", "S1021234\n", "\n", "", "S1", "S107"}) {
        StandardLine line{};
        EXPECT_FALSE(ExpectFramingsAgree(text.data(), text.size(), line)) << text;
        // Nor are they framed from the shape of the standard line.
        const std::string standard = record + "\n";
        StandardLine framed{};
        ASSERT_TRUE(FrameStandardLine(standard.data(), standard.size(), framed));
        const LineShape shape = ShapeOf(standard.data(), framed);
        EXPECT_FALSE(ExpectFramingsAgree(text.data(), text.size(), line, &shape)) << text;
    }
}

// Any one character of a standard line replaced by any byte: whenever the fast
// path still takes the line, the plain rules give the same record; so too
// when it is framed from the shape of the line as it was.
TEST(StandardLine, AgreesWithPlainRulesOnSpoiltLines) {
    std::size_t taken = 0;
    std::size_t left = 0;
    for (const std::string& record : StandardLines()) {
        if (record.size() > 80) {
            continue;
        }
        const std::string text = record + "\r\n" + SRecord(1, 0x55AA, Bytes(3)) + "\n";
        StandardLine unspoilt{};
        ASSERT_TRUE(FrameStandardLine(text.data(), text.size(), unspoilt));
        const LineShape shape = ShapeOf(text.data(), unspoilt);
        for (std::size_t at = 0; at < record.size() + 2; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string spoilt = text;
                spoilt[at] = static_cast<char>(value);
                (ExpectFastLikePlain(spoilt) ? taken : left) += 1;
                ExpectFastLikePlain(spoilt, &shape);
            }
        }
    }
    // Both outcomes occur: digits for digits are taken, everything else is left.
    EXPECT_GT(taken, 0u);
    EXPECT_GT(left, 0u);
}

// ---- Level 4: the shaped loop

// A file built line by line, each record continuing from the one before
// unless an address is given.
struct RunText {
    std::string text;
    std::uint32_t next = 0;

    RunText& Lines(int type, std::size_t count, std::size_t size, const char* end = "\n") {
        for (std::size_t i = 0; i < count; ++i) {
            text += SRecord(type, next, Bytes(size, static_cast<std::uint8_t>(next * 7))) + end;
            next += static_cast<std::uint32_t>(size);
        }
        return *this;
    }
    RunText& At(std::uint32_t address) {
        next = address;
        return *this;
    }
    // The character `fromEnd` places before the end of the text, 1 the last.
    RunText& Spoil(std::size_t fromEnd, char c) {
        text[text.size() - fromEnd] = c;
        return *this;
    }
};

struct ShapeCase {
    const char* name;
    std::string text;
    std::int32_t capacity = 1024;
    std::uint64_t byteCapacity = kMaxAllBytes;
};

std::vector<ShapeCase> ShapeCases() {
    std::vector<ShapeCase> cases;
    const auto add = [&](const char* name, const RunText& run) {
        cases.push_back({name, run.text});
    };
    // The first line of another shape, and a count change inside a run.
    add("CountChanges", RunText{}
                            .At(0x1000)
                            .Lines(3, 30, 32)
                            .Lines(3, 3, 16)
                            .Lines(3, 30, 32)
                            .Lines(3, 1, 31)
                            .Lines(3, 20, 32));
    add("TypeChanges", RunText{}
                           .At(0xF000)
                           .Lines(1, 127, 32)
                           .Lines(2, 20, 32)
                           .At(0xFFFC00)
                           .Lines(2, 32, 32)
                           .Lines(3, 20, 32));
    // Addresses up to the end of the 32-bit space (and of the 16-bit one), the
    // next line at 0, and a record that would end past 2^32.
    add("Wrap32", RunText{}.At(0xFFFFF800).Lines(3, 64, 32).At(0).Lines(3, 10, 32));
    add("WrapUneven", RunText{}.At(0xFFFFFF00 - 24 * 9).Lines(3, 20, 24).At(0).Lines(3, 10, 24));
    add("WrapEndsAt2To32", RunText{}.At(0xFFFFFE00).Lines(3, 16, 32).At(0).Lines(3, 4, 32));
    add("Wrap16", RunText{}.At(0xFC00).Lines(1, 32, 32).At(0).Lines(1, 10, 32));
    add("LineEndChanges", RunText{}
                              .Lines(3, 20, 32, "\n")
                              .Lines(3, 20, 32, "\r\n")
                              .Lines(3, 20, 32, "\r")
                              .Lines(3, 20, 32, "\n")
                              .Lines(3, 3, 32, "\r\n")
                              .Lines(3, 1, 32, "\n")
                              .Lines(3, 20, 32, "\r\n"));
    add("GapsAndRepeats",
        RunText{}.At(0x100).Lines(2, 20, 40).At(0x2000).Lines(2, 20, 40).At(0x2000).Lines(2, 20,
                                                                                          40));
    // Data lengths at the loop's edges: none, 7 (left to the run loop), 8, 15,
    // 16, 17, 31, 33, 64 and 250 bytes a record.
    {
        RunText run;
        for (const std::size_t size : {0, 7, 8, 15, 16, 17, 31, 33, 64, 250}) {
            run.Lines(3, 12, size).At(0x40000 * static_cast<std::uint32_t>(size + 1));
        }
        add("DataLengths", run);
    }
    // One character spoilt in the middle of a run: the first four, the
    // address, a data digit, the checksum, the line end.
    const struct {
        const char* name;
        std::size_t fromEnd;  // in the 40th line of 78 characters and an LF
        char c;
    } spoilt[] = {
        {"SpoiltMark", 79, 's'},    {"SpoiltType", 78, '2'},         {"SpoiltCount", 77, 'G'},
        {"SpoiltAddress", 70, 'g'}, {"SpoiltAddressValue", 70, '9'}, {"SpoiltFirstData", 67, ':'},
        {"SpoiltLastData", 4, '@'}, {"SpoiltChecksum", 2, 'x'},      {"LfInChecksum", 3, '\n'},
        {"CrInChecksum", 2, '\r'},  {"NulInChecksum", 3, '\0'},      {"SpoiltLineEnd", 1, '\r'},
        {"NulInData", 30, '\0'}};
    for (const auto& s : spoilt) {
        RunText run;
        run.At(0x8000).Lines(3, 40, 32).Spoil(s.fromEnd, s.c).Lines(3, 20, 32);
        add(s.name, run);
    }
    {
        RunText run;
        run.At(0x20).Lines(3, 30, 32);
        for (char& c : run.text) {
            c = c == 'S' ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        run.Lines(3, 30, 32);
        add("LowerCaseDigits", run);
    }
    // Stops inside a run: the bytes of all blocks, the blocks.
    ShapeCase bytes{"ByteCapacity", RunText{}.Lines(3, 60, 32).text, 1024, 32 * 45 + 7};
    cases.push_back(bytes);
    ShapeCase blocks{
        "BlockCapacity",
        RunText{}.Lines(3, 20, 32).At(0x9000).Lines(3, 20, 32).At(0x200).Lines(3, 20, 32).text, 2};
    cases.push_back(blocks);
    return cases;
}

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

// The blocks of an extraction from memory, as a sink sees them.
reference::Parse ExtractFromMemory(const std::string& text, std::int32_t capacity,
                                   std::uint64_t byteCapacity) {
    struct Sink {
        std::vector<reference::Block> blocks;
    } sink;
    const BlockSink blockSink{
        [](void* context, std::int32_t) noexcept {
            static_cast<Sink*>(context)->blocks.emplace_back();
        },
        [](void* context, const std::uint8_t* data, std::size_t count) noexcept {
            auto& bytes = static_cast<Sink*>(context)->blocks.back().bytes;
            bytes.insert(bytes.end(), data, data + count);
        },
        [](void*, std::int32_t, const BlockFileSeen&) noexcept {}, &sink};
    std::vector<BlockInfo> entries(static_cast<std::size_t>(capacity));
    std::int32_t count = 0;
    ExtractOptions options;
    options.writeBlockFiles = false;
    options.sink = &blockSink;
    const ExtractOutcome outcome = ExtractS19BlocksFromMemory(
        text.data(), text.size(), BlockList{entries.data(), capacity, count, byteCapacity},
        options);
    reference::Parse parse;
    parse.result = outcome.read == ExtractOutcome::Read::kStoppedAtCapacity ? -600 : count;
    for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(sink.blocks.size()); ++i) {
        sink.blocks[static_cast<std::size_t>(i)].start =
            entries[static_cast<std::size_t>(i)].startAddress;
    }
    parse.blocks = std::move(sink.blocks);
    return parse;
}

void ExpectSameParse(const reference::Parse& got, const reference::Parse& expected,
                     const std::string& what) {
    ASSERT_EQ(got.result, expected.result) << what;
    ASSERT_EQ(got.blocks.size(), expected.blocks.size()) << what;
    for (std::size_t i = 0; i < got.blocks.size(); ++i) {
        ASSERT_EQ(got.blocks[i].start, expected.blocks[i].start) << what << ", block " << i;
        ASSERT_TRUE(got.blocks[i].bytes == expected.blocks[i].bytes) << what << ", block " << i;
    }
}

// Restores the switches a test changes.
struct Switches {
    hexpairs::Path path = hexpairs::ChosenPath();
    bool shaped = ShapedRunsUsed();
    ~Switches() {
        hexpairs::ForcePath(path);
        UseShapedRuns(shaped);
    }
};

class ShapedRunTest : public ::testing::TestWithParam<ShapeCase> {};

// On every pair path, with the shaped loop and without, each case gives the
// blocks of the plain reading, with the end of the reader's first chunk at
// every place of the case's first 400 characters (a filler line skipped as
// too long before it), so that the buffer ends inside every part of a line.
TEST_P(ShapedRunTest, SameBlocksWithAndWithoutIt) {
    const ShapeCase& c = GetParam();
    const reference::Parse expected =
        reference::Extract(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(),
                           static_cast<std::size_t>(c.capacity), c.byteCapacity);
    ASSERT_GT(expected.blocks.size(), 0u);
    const Switches restore;
    for (const hexpairs::Path path :
         {hexpairs::Path::kTable, hexpairs::Path::kSse2, hexpairs::Path::kAvx2}) {
        if (!hexpairs::ForcePath(path)) {
            continue;
        }
        const std::size_t places = std::min<std::size_t>(c.text.size(), 400);
        for (std::size_t boundary = 0; boundary <= places; ++boundary) {
            // The filler ends `boundary` characters before the chunk's end.
            const std::string text =
                boundary == 0 ? c.text
                              : std::string(kReadChunkSize - boundary - 1, 'x') + "\n" + c.text;
            for (const bool shaped : {true, false}) {
                UseShapedRuns(shaped);
                ExpectSameParse(ExtractFromMemory(text, c.capacity, c.byteCapacity), expected,
                                std::string("path ") + std::to_string(static_cast<int>(path)) +
                                    (shaped ? ", shaped" : ", line by line") + ", boundary " +
                                    std::to_string(boundary));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapedRunTest, ::testing::ValuesIn(ShapeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A block larger than the block buffer, in runs that each end at its room, on
// every path and with the reader's chunk ending at places across a line.
TEST(ShapedRun, BlockBeyondTheBlockBuffer) {
    RunText run;
    run.At(0x10000000)
        .Lines(3, 3 * kBlockBufferSize / 32 + 5, 32)
        .Lines(3, 2, 24)
        .Lines(3, 100, 32);
    const std::string& base = run.text;
    const reference::Parse expected =
        reference::Extract(reinterpret_cast<const unsigned char*>(base.data()), base.size());
    ASSERT_EQ(expected.blocks.size(), 1u);
    const Switches restore;
    for (const hexpairs::Path path : {hexpairs::Path::kSse2, hexpairs::Path::kAvx2}) {
        if (!hexpairs::ForcePath(path)) {
            continue;
        }
        for (const std::size_t skew : {0, 1, 40, 77, 78}) {
            const std::string text = std::string(skew, '\n') + base;
            for (const bool shaped : {true, false}) {
                UseShapedRuns(shaped);
                ExpectSameParse(ExtractFromMemory(text, 1024, kMaxAllBytes), expected,
                                "skew " + std::to_string(skew));
            }
        }
    }
}

// The fields an observer that asks for them (LineObserver::describe) gets
// for every line, those the fast path framed included: DescribeRecord's of
// the line's text, on every pair path, with the reader's chunk ending inside
// the lines. The lines: standard records of the three types and lengths
// from 1 to 255 bytes (data of 0xFF too), checksums that do not match,
// lower-case digits, CR-LF and lone CR line ends, and lines the plain rules
// take (a trailing character, a non-digit).
TEST(ObservedFields, FramedLinesGiveDescribeRecordsFields) {
    std::mt19937 random(37);
    std::string text;
    const char* const ends[] = {"\n", "\r\n", "\r"};
    for (int k = 0; k < 600; ++k) {
        const int type = 1 + k % 3;
        const std::size_t length = k % 7 == 0 ? 255 - 4 : 1 + random() % 40;
        std::vector<std::uint8_t> data(length);
        for (std::uint8_t& byte : data) {
            byte = k % 5 == 0 ? 0xFF : static_cast<std::uint8_t>(random());
        }
        const std::uint32_t address =
            static_cast<std::uint32_t>(random()) & (type == 1 ? 0x7FFF : 0x7FFFFF);
        std::string line = SRecord(type, address, data);
        switch (k % 11) {
            case 1:
                line[line.size() - 1] = line[line.size() - 1] == '0' ? '1' : '0';
                break;
            case 2:
                for (char& c : line) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                line[0] = 'S';
                break;
            case 3:
                line += "7";
                break;
            case 4:
                line[10] = 'G';
                break;
            default:
                break;
        }
        text += line + ends[k % 3];
    }
    struct Seen {
        std::size_t lines = 0;
        std::size_t differ = 0;
        std::string first;
    } seen;
    const LineObserver observer{
        [](void* context, const LineSeen& line) noexcept {
            auto& s = *static_cast<Seen*>(context);
            ++s.lines;
            if (line.text == nullptr) {  // the filler, too long to be read
                return;
            }
            RecordFields expected{};
            DescribeRecord(line.text, line.decodedLength, expected);
            const RecordFields& got = line.fields;
            if (got.type != expected.type || got.fieldBytes != expected.fieldBytes ||
                got.countWhole != expected.countWhole || got.byteCount != expected.byteCount ||
                got.dataLength != expected.dataLength ||
                got.checksumDigits != expected.checksumDigits ||
                got.checksum != expected.checksum || got.expected != expected.expected ||
                got.allDigits != expected.allDigits) {
                if (s.differ++ == 0) {
                    s.first = std::string(line.text, line.length);
                }
            }
        },
        &seen, true};
    const Switches restore;
    for (const hexpairs::Path path :
         {hexpairs::Path::kTable, hexpairs::Path::kSse2, hexpairs::Path::kAvx2}) {
        if (!hexpairs::ForcePath(path)) {
            continue;
        }
        for (const std::size_t skew : {0, 1, 17, 40}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(path)) + ", skew " + std::to_string(skew));
            const std::string skewed =
                std::string(kReadChunkSize - 200 - skew - 1, 'x') + "\n" + text;
            seen = Seen{};
            std::vector<BlockInfo> entries(1024);
            std::int32_t count = 0;
            ExtractOptions options;
            options.writeBlockFiles = false;
            options.observer = &observer;
            ExtractS19BlocksFromMemory(skewed.data(), skewed.size(),
                                       BlockList{entries.data(), 1024, count, kMaxAllBytes},
                                       options);
            EXPECT_EQ(seen.lines, 601u);
            EXPECT_EQ(seen.differ, 0u) << seen.first;
        }
    }
}

}  // namespace
