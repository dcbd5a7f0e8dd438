#include "flashfile/flashfile.h"

namespace {

bool IsBlockIndex(std::int32_t blockIndex) noexcept {
    return blockIndex >= 0 && blockIndex < blockCount && blockIndex < kMaxBlocks;
}

}  // namespace

extern "C" std::int32_t TAVREL_CALL GetBlockNum() noexcept { return blockNum; }

extern "C" std::int32_t TAVREL_CALL GetAllByteNumber() noexcept {
    switch (fileType) {
        case FileType::S19: {
            std::uint32_t sum = 0;
            for (std::int32_t i = 0; IsBlockIndex(i); ++i) {
                sum += blockTable[i].byteCount;
            }
            return static_cast<std::int32_t>(sum);
        }
        case FileType::Hex:
            return result::kHexFile;
        default:
            return result::kNoS19Data;
    }
}

extern "C" std::int32_t TAVREL_CALL GetBlockByteNumber(std::int32_t blockIndex) noexcept {
    switch (fileType) {
        case FileType::S19:
            return IsBlockIndex(blockIndex) ? static_cast<std::int32_t>(blockTable[blockIndex].byteCount)
                                            : result::kNoS19Data;
        case FileType::Hex:
            return result::kHexFile;
        default:
            return result::kNoS19Data;
    }
}

extern "C" std::uint64_t TAVREL_CALL GetBlockStartAddress(std::int32_t blockIndex) noexcept {
    switch (fileType) {
        case FileType::S19:
            return IsBlockIndex(blockIndex) ? blockTable[blockIndex].startAddress
                                            : static_cast<std::uint64_t>(result::kNoS19Data);
        case FileType::Hex:
            return static_cast<std::uint64_t>(std::int64_t{result::kHexFile});
        default:
            return static_cast<std::uint64_t>(std::int64_t{result::kNoS19Data});
    }
}
