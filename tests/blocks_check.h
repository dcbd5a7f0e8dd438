// What a parse must leave behind, and the check of the library against it,
// for every test program: the GoogleTest suites ask the library they are
// linked with, the long-running host the library it loaded (also as a Windows
// program). Plain C++17 and nothing else: each check returns its mismatches as
// lines of text, which the caller reports its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "platform/platform.h"

// One block of contiguous data: where it starts and the bytes it holds.
struct ExpectedBlock {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;
};

// What the block queries answer from.
enum class Answers {
    kBlocks,     // the blocks of the last ".s19" parse
    kHexFile,    // -100: the last file accepted was ".hex"
    kNoS19Data,  // -1: nothing accepted since load, or the last extension was refused
};

// The state the queries must show. `blocks` are those of the last ".s19"
// parse, which GetBlockNum counts whatever `answers` says.
struct ExpectedState {
    Answers answers = Answers::kNoS19Data;
    std::vector<ExpectedBlock> blocks;
};

// The library's five entry points: as a host finds them in the CAPL function
// table, or the functions a test program is linked with.
struct EntryPoints {
    std::int32_t(TAVREL_CALL* parseFlashFile)(const char*) = nullptr;
    std::int32_t(TAVREL_CALL* getBlockNum)() = nullptr;
    std::int32_t(TAVREL_CALL* getAllByteNumber)() = nullptr;
    std::int32_t(TAVREL_CALL* getBlockByteNumber)(std::int32_t) = nullptr;
    std::uint64_t(TAVREL_CALL* getBlockStartAddress)(std::int32_t) = nullptr;
};

namespace blockscheck {

template <typename T>
void Compare(std::vector<std::string>& wrong, const std::string& query, T got, T want) {
    if (got != want) {
        wrong.push_back(query + " gave " + std::to_string(got) + ", expected " +
                        std::to_string(want));
    }
}

inline std::string Call(const char* query, std::int32_t index) {
    return std::string(query) + "(" + std::to_string(index) + ")";
}

}  // namespace blockscheck

// Asks the four block queries, at every block and at indexes outside the
// blocks (one past the last, -1, 1024, INT32_MIN, INT32_MAX), and lists every
// answer that differs from `expected`. Empty when all agree.
inline std::vector<std::string> CheckQueries(const EntryPoints& library,
                                             const ExpectedState& expected) {
    using blockscheck::Call;
    using blockscheck::Compare;
    std::vector<std::string> wrong;
    const auto count = static_cast<std::int32_t>(expected.blocks.size());
    Compare(wrong, "GetBlockNum()", library.getBlockNum(), count);
    std::set<std::int32_t> outside = {count, -1, 1024, INT32_MIN, INT32_MAX};
    if (expected.answers != Answers::kBlocks) {
        // Every index gives the code, a block's as much as any other.
        const std::int32_t code = expected.answers == Answers::kHexFile ? -100 : -1;
        const auto address = static_cast<std::uint64_t>(std::int64_t{code});
        Compare(wrong, "GetAllByteNumber()", library.getAllByteNumber(), code);
        outside.insert({0, 1});
        for (const std::int32_t index : outside) {
            Compare(wrong, Call("GetBlockByteNumber", index), library.getBlockByteNumber(index),
                    code);
            Compare(wrong, Call("GetBlockStartAddress", index), library.getBlockStartAddress(index),
                    address);
        }
        return wrong;
    }
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const ExpectedBlock& block = expected.blocks[static_cast<std::size_t>(i)];
        Compare(wrong, Call("GetBlockStartAddress", i), library.getBlockStartAddress(i),
                block.start);
        Compare(wrong, Call("GetBlockByteNumber", i), library.getBlockByteNumber(i),
                static_cast<std::int32_t>(block.bytes.size()));
        sum += static_cast<std::uint32_t>(block.bytes.size());
    }
    Compare(wrong, "GetAllByteNumber()", library.getAllByteNumber(),
            static_cast<std::int32_t>(sum));
    for (const std::int32_t index : outside) {
        Compare(wrong, Call("GetBlockByteNumber", index), library.getBlockByteNumber(index), -1);
        Compare(wrong, Call("GetBlockStartAddress", index), library.getBlockStartAddress(index),
                ~std::uint64_t{0});
    }
    return wrong;
}

// Checks the block files in ../Temp, relative to the current folder: each
// block's file (an empty block's too) holds exactly its bytes, but for the
// blocks in `lost`, whose file must not (it is no regular file, or holds
// another number of bytes).
// Lists every file that differs. Empty when all agree.
inline std::vector<std::string> CheckBlockFiles(const std::vector<ExpectedBlock>& blocks,
                                                const std::set<std::size_t>& lost = {}) {
    namespace fs = std::filesystem;
    std::vector<std::string> wrong;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const fs::path file = fs::path("..") / "Temp" / ("block" + std::to_string(i) + ".bin");
        const std::vector<std::uint8_t>& want = blocks[i].bytes;
        std::error_code ec;
        if (lost.count(i) != 0) {
            if (fs::is_regular_file(fs::symlink_status(file, ec)) &&
                fs::file_size(file, ec) == want.size()) {
                wrong.push_back(file.string() + " holds all " + std::to_string(want.size()) +
                                " bytes of its block, which was expected to lose them");
            }
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            wrong.push_back(file.string() + " cannot be opened");
            continue;
        }
        const std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
        if (got == want) {
            continue;
        }
        std::size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) {
            ++at;
        }
        wrong.push_back(file.string() + " differs from its block at byte " + std::to_string(at) +
                        ": it holds " + std::to_string(got.size()) + " bytes, the block " +
                        std::to_string(want.size()));
    }
    return wrong;
}
