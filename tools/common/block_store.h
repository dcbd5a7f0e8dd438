// The data bytes of a parse's blocks as the parse hands them on (its block
// sink), in file order, each block's at its own offset: read back after the
// parse where the file gives an address more than once, without reading the
// file again. In memory while they are few, in a scratch file beyond
// (ByteSpool), so that memory stays flat.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "srecord/srecord.h"
#include "tools/common/byte_spool.h"

namespace tool {

class BlockStore {
public:
    BlockStore() = default;
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;

    // The sink that fills the store; the store must outlive the parse.
    BlockSink Sink() noexcept;

    // Copies `count` bytes of block `index` from `from` bytes into it to
    // `out`: false when the block did not hand that many, or the store failed.
    bool Read(std::int32_t index, std::uint64_t from, std::uint8_t* out,
              std::size_t count) noexcept;
    // How many bytes block `index` handed on.
    std::uint64_t Held(std::int32_t index) const noexcept;
    bool Failed() const noexcept { return failed_ || bytes_.Failed(); }
    bool OutOfMemory() const noexcept { return outOfMemory_ || bytes_.OutOfMemory(); }
    // The errno of the first failure (ENOMEM when memory ran out), 0 for none.
    int Error() const noexcept {
        return outOfMemory_ ? ENOMEM : failed_ && bytes_.Error() == 0 ? EIO : bytes_.Error();
    }

private:
    static void Open(void* context, std::int32_t index) noexcept;
    static void Bytes(void* context, const std::uint8_t* data, std::size_t count) noexcept;
    static void Close(void* context, std::int32_t index, const BlockFileSeen& file) noexcept;

    ByteSpool bytes_;
    std::vector<std::uint64_t> offsets_;  // by block, and one past the last: where each starts
    bool failed_ = false;
    bool outOfMemory_ = false;
};

}  // namespace tool
