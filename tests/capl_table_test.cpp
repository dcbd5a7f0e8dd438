// Reads the CAPL function table back as raw bytes, at the offsets of the CAPL
// DLL interface's packed record (tests/capl_record.h), as a host walking it
// from caplDllTable4 would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "tests/capl_record.h"

// The exported pointer, seen as the host sees it: an address, no type.
extern "C" void* caplDllTable4;

namespace {

template <typename F>
std::uint64_t AddressOf(F* function) {
    return reinterpret_cast<std::uintptr_t>(function);
}

const char* TextAt(std::uint64_t address) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
}

TEST(CaplTable, EveryEntryByteForByteAsTheHostReadsIt) {
    const auto* table = static_cast<const std::uint8_t*>(caplDllTable4);
    ASSERT_NE(table, nullptr);
    const capl_record::Layout& layout = capl_record::ForThisProcess();
    const capl_record::Table read = capl_record::ReadTable(table, layout);
    ASSERT_EQ(read.refused, "");
    const std::vector<std::uint64_t> functions = {0,
                                                  AddressOf(&ParseFlashFile),
                                                  AddressOf(&GetBlockNum),
                                                  AddressOf(&GetAllByteNumber),
                                                  AddressOf(&GetBlockByteNumber),
                                                  AddressOf(&GetBlockStartAddress)};
    for (const std::string& failure : capl_record::Audit(read, layout, functions, TextAt)) {
        ADD_FAILURE() << failure;
    }
}

// A table of a header entry, one function entry and the closing entry, its
// fields written at the offsets of `at`: what a library declaring the record
// with that layout gives a host.
std::vector<std::uint8_t> TableBytes(const capl_record::Layout& at) {
    std::vector<std::uint8_t> bytes(3 * at.size, 0);
    auto put = [&](std::size_t offset, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    static const char kText[] = "";
    const auto text = reinterpret_cast<std::uintptr_t>(kText);
    std::memcpy(bytes.data(), "CDLL_VERSION", 12);
    put(at.function, 2, at.pointer);
    put(at.group, text, at.pointer);
    put(at.description, text, at.pointer);
    bytes[at.resultType] = 1;
    put(at.parameterCount, 0xABCD, 4);
    std::memcpy(&bytes[at.parameterTypes], "CDLL_EXP", 8);
    std::uint8_t* entry = &bytes[at.size];
    std::memcpy(entry, "CAPL_GetBlockNum", 16);
    put(at.size + at.function, 0x1000, at.pointer);
    entry[at.resultType] = 'L';
    return bytes;
}

// The packed record against the natural alignment that a declaration without
// 1-byte packing gives (a 50-character name padded to the pointer, the count
// padded to 4): the host's reading refuses a table in the other layout.
TEST(CaplTable, TheHostsReadingRefusesAnythingButThePackedRecord) {
    const capl_record::Layout natural32{4, 52, 56, 60, 64, 68, 72, 136, 200, 456};
    const capl_record::Layout natural64{8, 56, 64, 72, 80, 84, 88, 152, 216, 728};
    struct Case {
        const char* what;
        capl_record::Layout written;
        capl_record::Layout read;
        const char* refused;  // "": accepted
    };
    const Case cases[] = {
        {"packed, 32-bit", capl_record::kPacked32, capl_record::kPacked32, ""},
        {"packed, 64-bit", capl_record::kPacked64, capl_record::kPacked64, ""},
        {"natural, 32-bit", natural32, capl_record::kPacked32,
         "the header entry gives the interface version 0x20000"},
        {"natural, 64-bit", natural64, capl_record::kPacked64,
         "the header entry gives the interface version 0x2000000000000"},
        {"packed 32-bit read as 64-bit", capl_record::kPacked32, capl_record::kPacked64,
         "the header entry gives the interface version"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = TableBytes(c.written);
        const capl_record::Table read = capl_record::ReadTable(bytes.data(), c.read);
        if (std::strlen(c.refused) == 0) {
            EXPECT_EQ(read.refused, "") << c.what;
            ASSERT_EQ(read.entries.size(), 2u) << c.what;
            EXPECT_EQ(read.entries[1].name, "CAPL_GetBlockNum") << c.what;
            EXPECT_EQ(read.entries[1].function, 0x1000u) << c.what;
            EXPECT_EQ(read.entries[1].resultType, 'L') << c.what;
        } else {
            EXPECT_EQ(read.refused.rfind(c.refused, 0), 0u) << c.what << ": " << read.refused;
            EXPECT_TRUE(read.entries.empty()) << c.what;
        }
    }
}

}  // namespace
