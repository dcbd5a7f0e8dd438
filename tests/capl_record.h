// The CAPL host's view of the function table that `caplDllTable4` points to,
// for every test that reads the table as the host does: the unit tests, the
// test hosts of tests/host and the long-running host.
//
// The record of one entry is the CAPL DLL interface's: its published header
// declares it under 1-byte alignment (for MSVC, MinGW, GCC and clang, on
// Windows and on Linux), and DLLs built with that header show it: entries 451
// bytes apart in a 32-bit DLL and 719 in a 64-bit one; in the header entry of a
// 32-bit DLL the version 2 at offset 50, the result type 1 at 62 and 0xABCD at
// 63. No padding anywhere; the pointers are unaligned. The offsets below are
// those facts, written down here as numbers: nothing is taken from the
// library's own declaration, so a library laid out otherwise fails against
// them instead of being carried along.
//
// Header only, standard library only, so that the Windows test host compiles
// it as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace capl_record {

// Where each field of an entry starts, in bytes from the entry's start (the
// CAPL name at 0), and how far apart entries lie.
struct Layout {
    std::size_t pointer;  // bytes of a pointer: the function, group, description, names
    std::size_t function, group, description, resultType, parameterCount, parameterTypes,
        arrayDepths, parameterNames, size;
};

inline constexpr std::size_t kNameSize = 50;       // CAPL name, characters with the NUL
inline constexpr std::size_t kMaxParameters = 64;  // places of the three parameter arrays

inline constexpr Layout kPacked32{4, 50, 54, 58, 62, 63, 67, 131, 195, 451};
inline constexpr Layout kPacked64{8, 50, 58, 66, 74, 75, 79, 143, 207, 719};

// The layout a library built for this process's pointer size has.
inline const Layout& ForThisProcess() {
    return sizeof(void*) == 4 ? kPacked32 : kPacked64;
}

// What the header entry carries, by the interface.
inline constexpr char kHeaderName[] = "CDLL_VERSION";
inline constexpr std::uint64_t kInterfaceVersion = 2;
inline constexpr std::uint8_t kHeaderResultType = 1;
inline constexpr std::uint32_t kHeaderParameterCount = 0xABCD;
inline constexpr char kHeaderParameterTypes[] = "CDLL_EXP";

// A table holds at most this many entries before its closing entry, so that a
// table without one is refused instead of read past its end.
inline constexpr std::size_t kMaxEntries = 64;

// Little-endian unsigned value of `size` bytes at `at`, unaligned.
inline std::uint64_t Unsigned(const std::uint8_t* at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | at[i];
    }
    return value;
}

// One entry as its bytes give it.
struct Entry {
    std::vector<std::uint8_t> bytes;  // the whole record
    std::string name;                 // up to the first NUL of the name's 50 characters
    std::uint64_t function = 0, group = 0, description = 0;
    std::uint8_t resultType = 0;
    std::uint32_t parameterCount = 0;
    std::array<std::uint8_t, kMaxParameters> parameterTypes{};
    std::array<std::uint8_t, kMaxParameters> arrayDepths{};
    std::array<std::uint64_t, kMaxParameters> parameterNames{};
};

inline Entry ReadEntry(const std::uint8_t* at, const Layout& layout) {
    Entry e;
    e.bytes.assign(at, at + layout.size);
    std::size_t length = 0;
    while (length < kNameSize && at[length] != 0) {
        ++length;
    }
    e.name.assign(reinterpret_cast<const char*>(at), length);
    e.function = Unsigned(at + layout.function, layout.pointer);
    e.group = Unsigned(at + layout.group, layout.pointer);
    e.description = Unsigned(at + layout.description, layout.pointer);
    e.resultType = at[layout.resultType];
    e.parameterCount = static_cast<std::uint32_t>(Unsigned(at + layout.parameterCount, 4));
    for (std::size_t i = 0; i < kMaxParameters; ++i) {
        e.parameterTypes[i] = at[layout.parameterTypes + i];
        e.arrayDepths[i] = at[layout.arrayDepths + i];
        e.parameterNames[i] =
            Unsigned(at + layout.parameterNames + i * layout.pointer, layout.pointer);
    }
    return e;
}

// The table as the host takes it: the header entry, the function entries and
// the closing entry, or why it is refused.
struct Table {
    std::vector<Entry> entries;  // header first, then the functions
    std::string refused;         // empty: accepted
};

inline std::string Hex(std::uint64_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// Reads the table at `table`: a header entry that is the interface's, then
// entries up to the first whose CAPL name is empty, which must be zero in
// every byte. The texts behind the pointers are not read here.
inline Table ReadTable(const std::uint8_t* table, const Layout& layout) {
    Table t;
    const Entry header = ReadEntry(table, layout);
    const std::string types(reinterpret_cast<const char*>(header.parameterTypes.data()),
                            sizeof kHeaderParameterTypes);
    if (header.name != kHeaderName) {
        t.refused = "the first entry is not named " + std::string(kHeaderName);
    } else if (header.function != kInterfaceVersion) {
        t.refused = "the header entry gives the interface version " + Hex(header.function);
    } else if (header.resultType != kHeaderResultType) {
        t.refused = "the header entry's result type is " + Hex(header.resultType);
    } else if (header.parameterCount != kHeaderParameterCount) {
        t.refused = "the header entry's parameter count is " + Hex(header.parameterCount);
    } else if (types != std::string(kHeaderParameterTypes, sizeof kHeaderParameterTypes)) {
        t.refused = "the header entry's parameter types are not CDLL_EXP";
    }
    if (!t.refused.empty()) {
        return t;
    }
    t.entries.push_back(header);
    for (std::size_t i = 1; i <= kMaxEntries; ++i) {
        const Entry e = ReadEntry(table + i * layout.size, layout);
        if (e.name.empty()) {
            for (std::size_t b = 0; b < layout.size; ++b) {
                if (e.bytes[b] != 0) {
                    t.refused = "the closing entry (entry " + std::to_string(i) +
                                ") is not zero at byte " + std::to_string(b);
                    break;
                }
            }
            return t;
        }
        if (e.name.size() == kNameSize) {
            t.refused = "entry " + std::to_string(i) + ": the CAPL name has no NUL";
            return t;
        }
        t.entries.push_back(e);
    }
    t.refused = "no closing entry within " + std::to_string(kMaxEntries) + " entries";
    return t;
}

// What one entry must hold. Pointers to texts are given as the texts (nullptr
// for a null pointer); the caller checks the texts behind them.
struct Expected {
    const char* name;
    std::uint64_t function;
    const char* group;
    const char* description;
    std::uint8_t resultType;
    std::uint32_t parameterCount;
    const char* parameterTypes;
    std::uint8_t firstDepth;
    const char* firstName;
};

// The record `expected` describes, with the pointers to texts taken from
// `got` where a text is expected (their texts are the caller's to check) and
// zero where a null pointer is: every other byte of an entry is zero. Compared
// with `got.bytes`, it leaves no byte of the record unchecked.
inline std::vector<std::uint8_t> ExpectedBytes(const Expected& expected, const Entry& got,
                                               const Layout& layout) {
    std::vector<std::uint8_t> bytes(layout.size, 0);
    auto put = [&](std::size_t offset, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    std::memcpy(bytes.data(), expected.name, std::strlen(expected.name));
    put(layout.function, expected.function, layout.pointer);
    put(layout.group, expected.group != nullptr ? got.group : 0, layout.pointer);
    put(layout.description, expected.description != nullptr ? got.description : 0, layout.pointer);
    bytes[layout.resultType] = expected.resultType;
    put(layout.parameterCount, expected.parameterCount, 4);
    std::memcpy(&bytes[layout.parameterTypes], expected.parameterTypes,
                std::strlen(expected.parameterTypes));
    bytes[layout.arrayDepths] = expected.firstDepth;
    put(layout.parameterNames, expected.firstName != nullptr ? got.parameterNames[0] : 0,
        layout.pointer);
    return bytes;
}

// The offsets at which `got` differs from `want`, as " offset=value" pairs.
inline std::string Differences(const std::vector<std::uint8_t>& got,
                               const std::vector<std::uint8_t>& want) {
    std::string text;
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) {
            text += " " + std::to_string(i) + "=" + std::to_string(got[i]) + "(expected " +
                    std::to_string(want[i]) + ")";
        }
    }
    if (got.size() != want.size()) {
        text += " size " + std::to_string(got.size());
    }
    return text;
}

// The five functions in the host's order, with their values; the header entry
// first. Function addresses are the caller's (0 here). Help texts in GBK (code
// page 936), the bytes the host shows.
inline const std::vector<Expected>& Entries() {
    static const char kParseHelp[] =
        "\xbd\xe2\xce\xf6\xcb\xa2\xd0\xb4\xce\xc4\xbc\xfe \xd6\xa7\xb3\xd6S19\xba\xcdHex";
    static const char kBlockNumHelp[] =
        "\xbb\xf1\xc8\xa1\xce\xc4\xbc\xfe\xd6\xd0\xb5\xc4\xca\xfd\xbe\xdd\xbf\xe9\xca\xfd\xc1"
        "\xbf";
    static const char kAllBytesHelp[] =
        "\xbb\xf1\xc8\xa1\xce\xc4\xbc\xfe\xd6\xd0\xca\xfd\xbe\xdd\xb5\xc4\xd7\xdc\xb3\xa4\xb6"
        "\xc8";
    static const char kBlockBytesHelp[] =
        "\xbb\xf1\xc8\xa1\xd6\xb8\xb6\xa8\xca\xfd\xbe\xdd\xbf\xe9\xb5\xc4\xca\xfd\xbe\xdd\xb3"
        "\xa4\xb6\xc8";
    static const char kStartHelp[] =
        "\xbb\xf1\xc8\xa1\xd6\xb8\xb6\xa8\xca\xfd\xbe\xdd\xbf\xe9\xb5\xc4\xbf\xaa\xca\xbc\xb5"
        "\xd8\xd6\xb7";
    static_assert(sizeof kParseHelp == 26 && sizeof kBlockNumHelp == 23 &&
                      sizeof kAllBytesHelp == 23 && sizeof kBlockBytesHelp == 25 &&
                      sizeof kStartHelp == 25,
                  "GBK lengths");
    static const std::vector<Expected> kEntries = {
        {kHeaderName, kInterfaceVersion, "", "", kHeaderResultType, kHeaderParameterCount,
         kHeaderParameterTypes, 0, nullptr},
        {"CAPL_ParseFlashFile", 0, "Flash File", kParseHelp, 'L', 1, "C", 1, "filePath"},
        {"CAPL_GetBlockNum", 0, "Flash File", kBlockNumHelp, 'L', 0, "", 0, ""},
        {"CAPL_GetAllByteNumber", 0, "Flash File", kAllBytesHelp, 'L', 0, "", 0, ""},
        {"CAPL_GetBlockByteNumber", 0, "Flash File", kBlockBytesHelp, 'L', 1, "L", 0, "blockIndex"},
        {"CAPL_GetBlockStartAddress", 0, "Flash File", kStartHelp, 'L', 1, "L", 0, "blockIndex"},
    };
    return kEntries;
}

// The name of the export whose address each function entry holds, in the
// order of Entries() (the header's is empty).
inline constexpr const char* kExportNames[] = {"",
                                               "ParseFlashFile",
                                               "GetBlockNum",
                                               "GetAllByteNumber",
                                               "GetBlockByteNumber",
                                               "GetBlockStartAddress"};

// Holds a table the host accepted to Entries(), every byte of every entry:
// `functions` gives the address each function entry must hold (in the order
// of Entries(); the header's place is not read), `text` the text at an
// address of the process (nullptr where it cannot be read). Returns one line
// a failure; empty when all held.
template <typename TextAt>
std::vector<std::string> Audit(const Table& table, const Layout& layout,
                               const std::vector<std::uint64_t>& functions, TextAt text) {
    std::vector<std::string> failures;
    if (!table.refused.empty()) {
        failures.push_back("table refused: " + table.refused);
        return failures;
    }
    const std::vector<Expected>& expected = Entries();
    if (table.entries.size() != expected.size()) {
        failures.push_back(std::to_string(table.entries.size()) +
                           " entries before the closing entry, expected " +
                           std::to_string(expected.size()));
    }
    auto checkText = [&](const std::string& what, std::uint64_t address, const char* want) {
        if (want == nullptr) {
            return;  // a null pointer: held by the bytes
        }
        const char* got = address == 0 ? nullptr : text(address);
        if (got == nullptr) {
            failures.push_back(what + ": no readable text at " + Hex(address));
        } else if (std::strcmp(got, want) != 0) {
            failures.push_back(what + ": got \"" + got + "\", expected \"" + want + "\"");
        }
    };
    for (std::size_t i = 0; i < table.entries.size() && i < expected.size(); ++i) {
        const Entry& got = table.entries[i];
        Expected want = expected[i];
        if (i > 0) {
            want.function = i < functions.size() ? functions[i] : 0;
        }
        const std::string what = "entry " + std::to_string(i) + " (" + want.name + ")";
        if (got.name != want.name) {
            failures.push_back(what + ": named \"" + got.name + "\"");
            continue;
        }
        const std::string stray = Differences(got.bytes, ExpectedBytes(want, got, layout));
        if (!stray.empty()) {
            failures.push_back(what + ": bytes (offset=value):" + stray);
        }
        checkText(what + " group", got.group, want.group);
        checkText(what + " description", got.description, want.description);
        checkText(what + " name of parameter 1", got.parameterNames[0], want.firstName);
    }
    return failures;
}

}  // namespace capl_record
