/*
 * Answers questions about the last parse from a state's block table. The exported calls pass a
 * lambda to Answer, which runs the matching query on the process's state between WaitForParse and
 * EndWait. Except for the block count, queries first let the file type decide whether the table
 * may answer at all.
 */
#include "flashfile/flashfile.h"
#include "flashfile/parse_state.h"
#include "flashfile/state.h"
#include "platform/platform.h"

namespace {

// The answer of every block query when the last accepted file gives no S19 data
// (-100 after a .hex file, -1 otherwise), or 0 when the block table answers.
std::int32_t NoS19DataAnswer(const ParseState& state) noexcept {
    switch (state.fileType) {
        case FileType::S19:
            return 0;
        case FileType::Hex:
            return result::kHexFile;
        default:
            return result::kNoS19Data;
    }
}

// The last test keeps a read inside the array even if the count were larger than the table.
bool IsBlockIndex(const ParseState& state, std::int32_t blockIndex) noexcept {
    return blockIndex >= 0 && blockIndex < state.blockCount && blockIndex < kMaxBlocks;
}

// Widening through the signed 64-bit type extends the sign: -1 becomes 0xFFFFFFFFFFFFFFFF, not
// 0xFFFFFFFF, which a 32-bit start address could equal.
std::uint64_t AsAddress(std::int32_t code) noexcept {
    return static_cast<std::uint64_t>(std::int64_t{code});
}

// Runs a query on the process's state once no parse is in progress.
template <typename Query>
auto Answer(Query query) noexcept {
    platform::WaitForParse();
    // Held by value, so it stays valid once EndWait lets another parse change the state.
    const auto answer = query(processState);
    platform::EndWait();
    return answer;
}

}  // namespace

std::int32_t QueryBlockNum(const ParseState& state) noexcept {
    // No file type test: after a parse with 3 blocks, a .hex file leaves 3 here while the other
    // queries give -100.
    return state.blockCount;
}

std::int32_t QueryAllBytes(const ParseState& state) noexcept {
    if (const std::int32_t code = NoS19DataAnswer(state)) {
        return code;
    }
    std::uint32_t sum = 0;
    // An S19 state without blocks skips the loop and gives 0, not an error code.
    for (std::int32_t i = 0; IsBlockIndex(state, i); ++i) {
        sum += state.blockTable[i].byteCount;
    }
    return static_cast<std::int32_t>(sum);
}

std::int32_t QueryBlockBytes(const ParseState& state, std::int32_t blockIndex) noexcept {
    if (const std::int32_t code = NoS19DataAnswer(state)) {
        return code;
    }
    return IsBlockIndex(state, blockIndex)
               ? static_cast<std::int32_t>(state.blockTable[blockIndex].byteCount)
               : result::kNoS19Data;
}

std::uint64_t QueryBlockStart(const ParseState& state, std::int32_t blockIndex) noexcept {
    if (const std::int32_t code = NoS19DataAnswer(state)) {
        return AsAddress(code);
    }
    return IsBlockIndex(state, blockIndex) ? state.blockTable[blockIndex].startAddress
                                           : AsAddress(result::kNoS19Data);
}

extern "C" std::int32_t TAVREL_CALL GetBlockNum() noexcept {
    return Answer([](const ParseState& s) noexcept { return QueryBlockNum(s); });
}

extern "C" std::int32_t TAVREL_CALL GetAllByteNumber() noexcept {
    return Answer([](const ParseState& s) noexcept { return QueryAllBytes(s); });
}

extern "C" std::int32_t TAVREL_CALL GetBlockByteNumber(std::int32_t blockIndex) noexcept {
    return Answer(
        [blockIndex](const ParseState& s) noexcept { return QueryBlockBytes(s, blockIndex); });
}

extern "C" std::uint64_t TAVREL_CALL GetBlockStartAddress(std::int32_t blockIndex) noexcept {
    return Answer(
        [blockIndex](const ParseState& s) noexcept { return QueryBlockStart(s, blockIndex); });
}
