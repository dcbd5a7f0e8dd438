#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "reference.h"
#include "srecord/srecord.h"

namespace {

struct PairCase {
    const char* pair;
    unsigned expected;
};

// Test listings show the case by its text.
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.pair));
}

class HexPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(HexPairTest, ConvertsPair) {
    EXPECT_EQ(HexPairToByte(GetParam().pair), GetParam().expected) << GetParam().pair;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, HexPairTest,
    ::testing::Values(PairCase{"00", 0x00}, PairCase{"09", 0x09}, PairCase{"0a", 0x0A},
                      PairCase{"0F", 0x0F}, PairCase{"A5", 0xA5}, PairCase{"a5", 0xA5},
                      PairCase{"fF", 0xFF}, PairCase{"7e", 0x7E}, PairCase{"G1", 0xFF},
                      PairCase{"1G", 0xFF}, PairCase{" 1", 0xFF}, PairCase{"1 ", 0xFF},
                      PairCase{"x1", 0xFF}, PairCase{"-1", 0xFF}, PairCase{"+1", 0xFF},
                      PairCase{"\x80"
                               "1",
                               0xFF},
                      PairCase{"1\xff", 0xFF}, PairCase{"1", 0xFF}, PairCase{"", 0xFF},
                      PairCase{"/:", 0xFF}, PairCase{"@`", 0xFF}, PairCase{"gG", 0xFF}));

// Every byte value before and after a digit, against the plain reading
// (tests/reference.h): exactly the 22 digit characters are digits.
TEST(HexPair, EveryByteValue) {
    int digits = 0;
    for (int c = 0; c < 256; ++c) {
        for (const bool first : {true, false}) {
            const char pair[3] = {first ? static_cast<char>(c) : '7',
                                  first ? '7' : static_cast<char>(c), '\0'};
            const auto* text = reinterpret_cast<const unsigned char*>(pair);
            EXPECT_EQ(HexPairToByte(pair), reference::Pair(text, 2, 0)) << c << " first " << first;
        }
        const char pair[3] = {static_cast<char>(c), '7', '\0'};
        digits += HexPairToByte(pair) != 0xFF ? 1 : 0;
    }
    EXPECT_EQ(digits, 22);
}

// A non-digit first character stops the read: under AddressSanitizer a read of
// the second character of these one-byte buffers would be reported.
TEST(HexPair, SecondCharacterNotReadAfterNonDigit) {
    for (const char first : {'\0', 'G', ' '}) {
        auto buffer = std::make_unique<char[]>(1);
        buffer[0] = first;
        EXPECT_EQ(HexPairToByte(buffer.get()), 0xFF);
    }
}

struct LineCase {
    const char* line;
    int result;
    std::uint64_t address;
    std::uint32_t dataLength;
    std::ptrdiff_t dataPosition;
};

// Test listings show the case by its text.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.line));
}

class DecodeLineTest : public ::testing::TestWithParam<LineCase> {};

constexpr std::uint64_t kUntouched = 0xDEADBEEF;

TEST_P(DecodeLineTest, Decodes) {
    const LineCase& c = GetParam();
    SRecordLine record{kUntouched, 77, nullptr};
    ASSERT_EQ(DecodeSRecordLine(c.line, record), c.result) << c.line;
    if (c.result == 0) {
        EXPECT_EQ(record.address, c.address) << c.line;
        EXPECT_EQ(record.dataLength, c.dataLength) << c.line;
        EXPECT_EQ(record.dataText - c.line, c.dataPosition) << c.line;
    } else {
        EXPECT_EQ(record.address, kUntouched);
        EXPECT_EQ(record.dataLength, 77u);
        EXPECT_EQ(record.dataText, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeLineTest,
    ::testing::Values(
        // Too short, also when the first characters are those of a record.
        LineCase{"", -1, 0, 0, 0}, LineCase{"S", -1, 0, 0, 0}, LineCase{"S1", -1, 0, 0, 0},
        LineCase{"S107", -1, 0, 0, 0}, LineCase{"S10712", 0, 0x12FF, 4, 8},
        LineCase{"S1071", -1, 0, 0, 0},
        // The standard example and its checksum ignored.
        LineCase{"S107123401020304A8", 0, 0x1234, 4, 8},
        LineCase{"S107123401020304FF", 0, 0x1234, 4, 8},
        LineCase{"S107123401020304", 0, 0x1234, 4, 8},
        // Types 2 and 3: wider addresses, most significant byte first.
        LineCase{"S2081234560102030400", 0, 0x123456, 4, 10},
        LineCase{"S30912345678010203040000", 0, 0x12345678, 4, 12},
        LineCase{"S309FFFFFFFF0102030400", 0, 0xFFFFFFFF, 4, 12},
        // Refused record types and texts whose position 1 is no 1, 2 or 3.
        LineCase{"S00600004844521B", -1, 0, 0, 0}, LineCase{"S5030001FB", -1, 0, 0, 0},
        LineCase{"S70500000000FA", -1, 0, 0, 0}, LineCase{"S804000000FB", -1, 0, 0, 0},
        LineCase{"S9030000FC", -1, 0, 0, 0}, LineCase{"S40500000000", -1, 0, 0, 0},
        LineCase{" S107123401020304A8", -1, 0, 0, 0},
        LineCase{"S\xb1"
                 "07123401",
                 -1, 0, 0, 0},
        LineCase{"      ", -1, 0, 0, 0},
        // The record mark is not examined.
        LineCase{"X107123401020304A8", 0, 0x1234, 4, 8},
        LineCase{"s107123401020304A8", 0, 0x1234, 4, 8},
        // Non-digits in the address or byte count read as 0xFF.
        LineCase{"S1070G1201020304", 0, 0xFF12, 4, 8},
        LineCase{"S1gg123401020304", 0, 0x1234, 252, 8},
        LineCase{"S1\x80\x81"
                 "123401020304",
                 0, 0x1234, 252, 8},
        LineCase{"S1ff123401020304", 0, 0x1234, 252, 8},
        // Byte count of exactly addressBytes + 1: no data.
        LineCase{"S1031234B8", 0, 0x1234, 0, 8}, LineCase{"S204123456", 0, 0x123456, 0, 10},
        LineCase{"S30512345678", 0, 0x12345678, 0, 12},
        // Byte count below addressBytes + 1: refused.
        LineCase{"S1021234", -1, 0, 0, 0}, LineCase{"S1001234", -1, 0, 0, 0},
        LineCase{"S203123456", -1, 0, 0, 0}, LineCase{"S30412345678", -1, 0, 0, 0},
        // Lines ending inside their address field: the missing pairs are 0xFF.
        LineCase{"S103AB", 0, 0xABFF, 0, 8}, LineCase{"S103ABC", 0, 0xABFF, 0, 8},
        LineCase{"S204AB", 0, 0xABFFFF, 0, 10}, LineCase{"S204ABCD", 0, 0xABCDFF, 0, 10},
        LineCase{"S305AB", 0, 0xABFFFFFF, 0, 12}, LineCase{"S305ABCDEF1", 0, 0xABCDEFFF, 0, 12},
        // Characters after the checksum, blanks, a CR: the same record.
        LineCase{"S107123401020304A8  trailing\r", 0, 0x1234, 4, 8},
        // Shorter than its byte count says, but long enough for its address.
        LineCase{"S1FF1234", 0, 0x1234, 252, 8}));

// Positions beyond the line's end are not read, whatever the buffer holds there.
TEST(DecodeLine, IgnoresBufferBeyondLine) {
    char buffer[32];
    std::memset(buffer, '5', sizeof buffer);
    std::memcpy(buffer, "S305AB", 6);
    buffer[6] = '\0';
    SRecordLine record{};
    ASSERT_EQ(DecodeSRecordLine(buffer, record), 0);
    EXPECT_EQ(record.address, 0xABFFFFFFu);
}

struct DataCase {
    const char* line;
    std::vector<std::uint8_t> bytes;
};

// Test listings show the case by its text.
void PrintTo(const DataCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.line));
}

class ConvertDataTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(ConvertDataTest, Converts) {
    const DataCase& c = GetParam();
    SRecordLine record{};
    ASSERT_EQ(DecodeSRecordLine(c.line, record), 0);
    ASSERT_EQ(record.dataLength, c.bytes.size());
    std::vector<std::uint8_t> out(record.dataLength, 0x11);
    ConvertRecordData(c.line, std::strlen(c.line), record, out.data());
    EXPECT_EQ(out, c.bytes) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Data, ConvertDataTest,
                         ::testing::Values(DataCase{"S107123401020304A8", {1, 2, 3, 4}},
                                           DataCase{"S1071234a1B2c3D4A8", {0xA1, 0xB2, 0xC3, 0xD4}},
                                           DataCase{"S10712340G02zz04A8", {0xFF, 0x02, 0xFF, 0x04}},
                                           // Cut short: a half pair and missing pairs give 0xFF.
                                           DataCase{"S107123401020", {1, 2, 0xFF, 0xFF}},
                                           DataCase{"S1071234", {0xFF, 0xFF, 0xFF, 0xFF}},
                                           DataCase{"S103AB", {}}));

}  // namespace
