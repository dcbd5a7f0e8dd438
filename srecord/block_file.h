// Buffered output of one block at a time: to its block file, to a sink of the
// caller's, or both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "srecord/raw_buffer.h"
#include "srecord/srecord.h"

struct BlockFile {
    platform::FileHandle file = platform::kNoFile;  // the open block file, if any
    // The buffer takes bytes: the block has a file that has lost nothing, or
    // there is a sink. Set whenever `file`, `lost` or `sink` change.
    bool accepting = false;
    bool lost = false;                // bytes of this block failed to reach its file
    bool anyLost = false;             // some block of this extraction lost bytes
    bool refused = false;             // no block file may be written at all (the lock was not had)
    bool writeFiles = true;           // false: blocks have no file, and lose nothing for it
    const BlockSink* sink = nullptr;  // sees every block's bytes, when not null
    bool blockOpen = false;           // a block is open: OpenBlockFile came, CloseBlockFile not yet
    std::int32_t index = -1;          // the open block's
    std::uint64_t oldLength = 0;      // an existing file's, cut to `written` when closed
    std::uint64_t written = 0;        // bytes of this block that reached its file
    platform::FileIdentity identity;  // of the open block's file, when it has one
    RawBuffer<std::uint8_t> buffer;   // uninitialised until written
    std::size_t size = 0;             // of the buffer
    std::size_t used = 0;
    platform::FileIdentity input;  // the file being read, which no block file may be
    // The first loss of the extraction: its block, why, and the system's error.
    std::int32_t lostBlock = -1;
    ExtractOutcome::Loss loss = ExtractOutcome::Loss::kNone;
    int lossError = 0;
    // Every block file of this extraction, in the order opened, and a hash set
    // over them from the second on: a slot holds an index into `opened` plus
    // 1, or 0 when empty.
    RawBuffer<platform::FileIdentity> opened;  // uninitialised until entered
    std::size_t maxOpened = 0;                 // room in `opened`
    std::size_t openedCount = 0;
    RawBuffer<std::uint16_t> slots;
    std::size_t slotCount = 0;  // a power of two, at least twice `maxOpened`
};

// The most block files one extraction keeps apart (the set's slots hold
// 16-bit indices).
inline constexpr std::size_t kMaxOpened = 16384;

// The block files of one extraction are locked against other processes by
// this file in the Temp folder, which stays empty.
inline constexpr char kLockFileName[] = "blocks.lock";

// ..\Temp\blocks.lock on Windows, ../Temp/blocks.lock elsewhere.
void FormatLockFileName(char (&name)[kBlockFileNameSize]) noexcept;

// Largest number of bytes one record can append.
inline constexpr std::size_t kMaxRecordBytes = 255;

// Allocates the output buffer and the set of opened files, with room for
// `maxFiles` (at most kMaxOpened; the block list's capacity); false when they
// cannot be had.
bool PrepareBlockFile(BlockFile& out, std::size_t bufferSize, std::size_t maxFiles) noexcept;

// Closes the current block, if any, and opens block `index`, whose file is
// `name`: a regular file of that one name, created or rewritten so that it
// holds exactly the block's bytes once closed. Anything else at `name` (a
// FIFO, a device, a symbolic link, dangling or not, a file with more than one
// hard link, the input file itself, a file that an earlier block of this
// extraction was written to) is left alone and the block's bytes are lost; so
// is every block when `out.refused`. Without `out.writeFiles` no file is
// opened and nothing is lost.
void OpenBlockFile(BlockFile& out, std::int32_t index, const char* name) noexcept;

// The slow side of ReserveBlockBytes: flushes a full buffer first.
std::uint8_t* ReserveAfterFlush(BlockFile& out) noexcept;

// Room for kMaxRecordBytes more bytes, or nullptr when the block's bytes go
// nowhere; the caller then reports how many it put there with
// CommitBlockBytes.
inline std::uint8_t* ReserveBlockBytes(BlockFile& out) noexcept {
    if (out.accepting && out.size - out.used >= kMaxRecordBytes) {
        return out.buffer.get() + out.used;
    }
    return ReserveAfterFlush(out);
}

inline void CommitBlockBytes(BlockFile& out, std::size_t count) noexcept {
    out.used += count;
}

// Hands on what is buffered and closes the open block and its file; records a
// failure of either.
void CloseBlockFile(BlockFile& out) noexcept;
