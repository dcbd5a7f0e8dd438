/*
 * Collects the bytes of successive blocks in one spool and notes where each block starts, so that
 * a block can be read back by index. The parse drives Open and Bytes through the sink; Held and
 * Read then find a block's end at the next block's start, or at the spool's size for the last one.
 */
#include "tools/common/block_store.h"

#include "flashfile/parse_state.h"

namespace tool {

BlockSink BlockStore::Sink() noexcept {
    return BlockSink{Open, Bytes, Close, this};
}

void BlockStore::Open(void* context, std::int32_t index) noexcept {
    auto& s = *static_cast<BlockStore*>(context);
    // Blocks come in order, each once: block i starts where the bytes stand now.
    try {
        // After blocks 0 and 1 only index 2 is accepted; a repeat or a gap would shift every later
        // lookup, so it fails the store for good.
        if (s.failed_ || index < 0 || static_cast<std::size_t>(index) != s.offsets_.size()) {
            s.failed_ = true;
            return;
        }
        // Room is reserved once, on the first block, so that later blocks up to kMaxBlocks need no
        // reallocation.
        if (s.offsets_.capacity() == 0) {
            s.offsets_.reserve(static_cast<std::size_t>(kMaxBlocks) + 1);
        }
        s.offsets_.push_back(s.bytes_.Size());
    } catch (...) {
        s.failed_ = true;
        s.outOfMemory_ = true;
    }
}

void BlockStore::Bytes(void* context, const std::uint8_t* data, std::size_t count) noexcept {
    // A failed append is kept inside the spool and shows through Failed().
    static_cast<BlockStore*>(context)->bytes_.Append(data, count);
}

void BlockStore::Close(void*, std::int32_t, const BlockFileSeen&) noexcept {}

std::uint64_t BlockStore::Held(std::int32_t index) const noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= offsets_.size()) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(index);
    // With offsets 0 and 100 and 130 bytes in all, block 0 holds 100 and block 1 holds 30.
    return (at + 1 < offsets_.size() ? offsets_[at + 1] : bytes_.Size()) - offsets_[at];
}

bool BlockStore::Read(std::int32_t index, std::uint64_t from, std::uint8_t* out,
                      std::size_t count) noexcept {
    if (Failed() || index < 0 || static_cast<std::size_t>(index) >= offsets_.size()) {
        return false;
    }
    const auto at = static_cast<std::size_t>(index);
    const std::uint64_t start = offsets_[at];
    const std::uint64_t end = at + 1 < offsets_.size() ? offsets_[at + 1] : bytes_.Size();
    // Compared by subtraction because from + count could wrap around. In a block of 30 bytes, from
    // 20 allows a count of at most 10.
    if (from > end - start || count > end - start - from) {
        return false;
    }
    return bytes_.Read(start + from, out, count);
}

}  // namespace tool
