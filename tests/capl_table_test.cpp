// Reads the CAPL function table back byte by byte, at the offsets of the host's
// record, as a host walking it from caplDllTable4 would.
#include "capl/capl_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"

namespace {

// The host's offsets as the product writes them down (capl_table.h); the test
// host (tests/host/capl_host.cpp) keeps its own copy, the outside view.
constexpr const CaplEntryLayout& kLayout = kCaplEntryLayout;

// What one table record must hold. Here `""` and nullptr differ: `""` demands a non-null pointer
// to an empty text, nullptr demands a null pointer. Only the first parameter's depth and name are
// given, since no expected function has more than one parameter.
struct ExpectedEntry {
    std::string name;
    std::uintptr_t function;
    const char* group;  // nullptr: a null pointer is expected
    const char* description;
    std::uint8_t resultType;
    std::uint32_t parameterCount;
    std::string parameterTypes;
    std::uint8_t firstDepth;
    const char* firstName;
};

// Reads a pointer stored at `bytes` as a number. It goes through memcpy because a field of the
// record may lie at an offset that is not aligned for a pointer.
std::uintptr_t Address(const void* bytes) {
    std::uintptr_t value = 0;
    std::memcpy(&value, bytes, sizeof(void*));
    return value;
}

// The function's address as a number, to be compared with what Address reads from the record.
template <typename F>
std::uintptr_t FunctionAddress(F* function) {
    return reinterpret_cast<std::uintptr_t>(function);
}

// Checks one field and clears it in `bytes`, so that what is left must be zero.
void ExpectText(std::vector<std::uint8_t>& bytes, std::size_t offset, const char* expected,
                const std::string& what) {
    const auto* pointer = reinterpret_cast<const char*>(Address(&bytes[offset]));
    if (expected == nullptr) {
        EXPECT_EQ(pointer, nullptr) << what;
    } else {
        // A failed ASSERT leaves only this function, so ExpectEntry goes on with the other fields.
        // The clearing below is then skipped, but a null pointer has nothing to clear.
        ASSERT_NE(pointer, nullptr) << what;
        EXPECT_EQ(std::string(pointer), std::string(expected)) << what;
    }
    std::memset(&bytes[offset], 0, sizeof(void*));
}

// Works on a copy of the record: each field is compared and then zeroed, so the last loop finds
// any byte set outside the expected values, padding included.
void ExpectEntry(const CaplFunctionEntry& entry, const ExpectedEntry& e) {
    std::vector<std::uint8_t> bytes(kLayout.size);
    std::memcpy(bytes.data(), &entry, kLayout.size);
    const std::string what = "entry " + e.name + ": ";

    // The name must be shorter than its field, so that a terminating zero fits and the clearing
    // below stays inside the field.
    ASSERT_LT(e.name.size(), kCaplNameSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), e.name) << what << "name";
    std::memset(bytes.data(), 0, e.name.size());

    EXPECT_EQ(Address(&bytes[kLayout.function]), e.function) << what << "function";
    std::memset(&bytes[kLayout.function], 0, sizeof(void*));

    ExpectText(bytes, kLayout.group, e.group, what + "group");
    ExpectText(bytes, kLayout.description, e.description, what + "description");

    EXPECT_EQ(bytes[kLayout.resultType], e.resultType) << what << "result type";
    bytes[kLayout.resultType] = 0;

    std::uint32_t count = 0;
    std::memcpy(&count, &bytes[kLayout.parameterCount], 4);
    EXPECT_EQ(count, e.parameterCount) << what << "parameter count";
    std::memset(&bytes[kLayout.parameterCount], 0, 4);

    // Compares just as many characters as expected; a further type character would be left
    // standing and fail the last loop. The length comes from the text, not from the count: the
    // first entry has count 0xABCD but eight characters here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[kLayout.parameterTypes]),
                          e.parameterTypes.size()),
              e.parameterTypes)
        << what << "parameter types";
    std::memset(&bytes[kLayout.parameterTypes], 0, e.parameterTypes.size());

    // Depths and names after the first are not compared, so they must be zero in the last loop.
    EXPECT_EQ(bytes[kLayout.arrayDepths], e.firstDepth) << what << "array depth";
    bytes[kLayout.arrayDepths] = 0;

    ExpectText(bytes, kLayout.parameterNames, e.firstName, what + "first parameter name");

    for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i], 0) << what << "byte " << i << " should be zero";
    }
}

// An array of single characters gets no terminator by itself; strlen and ExpectText need the '\0'
// written at the end.
const char kParseDescription[] = {'\xbd', '\xe2', '\xce', '\xf6', '\xcb', '\xa2', '\xd0',
                                  '\xb4', '\xce', '\xc4', '\xbc', '\xfe', ' ',    '\xd6',
                                  '\xa7', '\xb3', '\xd6', 'S',    '1',    '9',    '\xba',
                                  '\xcd', 'H',    'e',    'x',    '\0'};

// GBK bytes of the other four help texts, as hex.
std::string Gbk(const char* hex) {
    std::string text;
    const std::string digits(hex);
    // Each step takes two digits and skips the space after them: "bb f1" is read at 0 and 3 and
    // gives two bytes. An empty text gives none.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 3) {
        text += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return text;
}

TEST(CaplTable, PointerReachesTable) {
    ASSERT_NE(caplDllTable4, nullptr);
    EXPECT_EQ(static_cast<void*>(caplDllTable4), static_cast<void*>(&caplFunctionTable[0]));
}

TEST(CaplTable, EveryEntryByteForByte) {
    // These strings must outlive `expected`, which keeps only their c_str() pointers.
    const std::string blockNum =
        Gbk("bb f1 c8 a1 ce c4 bc fe d6 d0 b5 c4 ca fd be dd bf e9 ca fd c1 bf");
    const std::string allBytes =
        Gbk("bb f1 c8 a1 ce c4 bc fe d6 d0 ca fd be dd b5 c4 d7 dc b3 a4 b6 c8");
    const std::string blockBytes =
        Gbk("bb f1 c8 a1 d6 b8 b6 a8 ca fd be dd bf e9 b5 c4 ca fd be dd b3 a4 b6 c8");
    const std::string start =
        Gbk("bb f1 c8 a1 d6 b8 b6 a8 ca fd be dd bf e9 b5 c4 bf aa ca bc b5 d8 d6 b7");
    // Tests the expected texts themselves, so that a byte dropped here is not reported as a fault
    // of the table.
    ASSERT_EQ(std::strlen(kParseDescription), 25u);
    ASSERT_EQ(blockNum.size(), 22u);
    ASSERT_EQ(start.size(), 24u);

    // In table order. The first entry is no function: its function field holds the plain number 2,
    // and its name pointer is null where functions without parameters have an empty text.
    const std::vector<ExpectedEntry> expected = {
        {"CDLL_VERSION", 2, "", "", 1, 0xABCD, "CDLL_EXP", 0, nullptr},
        {"CAPL_ParseFlashFile", FunctionAddress(&ParseFlashFile), "Flash File", kParseDescription,
         'L', 1, "C", 1, "filePath"},
        {"CAPL_GetBlockNum", FunctionAddress(&GetBlockNum), "Flash File", blockNum.c_str(), 'L', 0,
         "", 0, ""},
        {"CAPL_GetAllByteNumber", FunctionAddress(&GetAllByteNumber), "Flash File",
         allBytes.c_str(), 'L', 0, "", 0, ""},
        {"CAPL_GetBlockByteNumber", FunctionAddress(&GetBlockByteNumber), "Flash File",
         blockBytes.c_str(), 'L', 1, "L", 0, "blockIndex"},
        {"CAPL_GetBlockStartAddress", FunctionAddress(&GetBlockStartAddress), "Flash File",
         start.c_str(), 'L', 1, "L", 0, "blockIndex"},
    };
    const CaplFunctionEntry* entry = caplDllTable4;
    for (const ExpectedEntry& e : expected) {
        ExpectEntry(*entry++, e);
    }
    // The closing entry is zero in every byte.
    std::vector<std::uint8_t> closing(kLayout.size);
    // After the loop `entry` stands just past the last expected record, so an additional function
    // in the table would fail here.
    std::memcpy(closing.data(), entry, kLayout.size);
    EXPECT_EQ(closing, std::vector<std::uint8_t>(kLayout.size, 0));
}

}  // namespace
