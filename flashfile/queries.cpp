#include "flashfile/flashfile.h"
#include "flashfile/state.h"

namespace {

// The answer of every block query when the last accepted file gives no S19 data
// (-100 after a .hex file, -1 otherwise), or 0 when the block table answers.
std::int32_t NoS19DataAnswer() noexcept {
    switch (fileType) {
        case FileType::S19:
            return 0;
        case FileType::Hex:
            return result::kHexFile;
        default:
            return result::kNoS19Data;
    }
}

bool IsBlockIndex(std::int32_t blockIndex) noexcept {
    return blockIndex >= 0 && blockIndex < blockCount && blockIndex < kMaxBlocks;
}

std::uint64_t AsAddress(std::int32_t code) noexcept {
    return static_cast<std::uint64_t>(std::int64_t{code});
}

}  // namespace

extern "C" std::int32_t TAVREL_CALL GetBlockNum() noexcept {
    return blockNum;
}

extern "C" std::int32_t TAVREL_CALL GetAllByteNumber() noexcept {
    if (const std::int32_t code = NoS19DataAnswer()) {
        return code;
    }
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; IsBlockIndex(i); ++i) {
        sum += blockTable[i].byteCount;
    }
    return static_cast<std::int32_t>(sum);
}

extern "C" std::int32_t TAVREL_CALL GetBlockByteNumber(std::int32_t blockIndex) noexcept {
    if (const std::int32_t code = NoS19DataAnswer()) {
        return code;
    }
    return IsBlockIndex(blockIndex) ? static_cast<std::int32_t>(blockTable[blockIndex].byteCount)
                                    : result::kNoS19Data;
}

extern "C" std::uint64_t TAVREL_CALL GetBlockStartAddress(std::int32_t blockIndex) noexcept {
    if (const std::int32_t code = NoS19DataAnswer()) {
        return AsAddress(code);
    }
    return IsBlockIndex(blockIndex) ? blockTable[blockIndex].startAddress
                                    : AsAddress(result::kNoS19Data);
}
