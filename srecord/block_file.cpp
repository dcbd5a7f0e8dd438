#include "srecord/block_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "srecord/extract_buffers.h"
#include "srecord/srecord.h"

const char kTempDir[] = {'.', '.', platform::kPathSeparator, 'T', 'e', 'm', 'p', '\0'};

// Written out by hand rather than by snprintf: a parse names up to 1024 files.
void FormatBlockFileName(std::int32_t index, char (&name)[kBlockFileNameSize]) noexcept {
    static constexpr char kBlock[] = "block";
    static constexpr char kBin[] = ".bin";
    char* at = name;
    at = std::copy(kTempDir, kTempDir + sizeof kTempDir - 1, at);
    *at++ = platform::kPathSeparator;
    at = std::copy(kBlock, kBlock + sizeof kBlock - 1, at);
    std::uint32_t magnitude = static_cast<std::uint32_t>(index);
    if (index < 0) {
        *at++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        *at++ = digits[--count];
    }
    std::copy(kBin, kBin + sizeof kBin, at);  // with its NUL
}

void FormatLockFileName(char (&name)[kBlockFileNameSize]) noexcept {
    std::snprintf(name, sizeof name, "%s%c%s", kTempDir, platform::kPathSeparator, kLockFileName);
}

namespace {

// Records that the open block's bytes do not all reach its file; the first
// such loss of the extraction is kept with its reason.
void Lose(BlockFile& out, ExtractOutcome::Loss loss, int error = 0) noexcept {
    out.lost = true;
    out.anyLost = true;
    out.accepting = out.sink != nullptr;
    if (out.lostBlock < 0) {
        out.lostBlock = out.index;
        out.loss = loss;
        out.lossError = error;
    }
}

// Hands on what is buffered, to the sink and to the file; with `wholePages`,
// only its whole pages (the file offset stays on a page, so that the system
// copies page to page, which is much faster than at an offset within one),
// moving the rest to the front.
void Flush(BlockFile& out, bool wholePages = false) noexcept {
    const std::size_t count = wholePages ? out.used & ~(kBufferAlignment - 1) : out.used;
    if (count == 0) {
        return;
    }
    if (out.sink != nullptr) {
        out.sink->bytes(out.sink->context, out.buffer.get(), count);
    }
    if (out.file != platform::kNoFile && !out.lost) {
        int error = 0;
        if (platform::WriteAll(out.file, out.buffer.get(), count, error)) {
            out.written += count;
        } else {
            Lose(out, ExtractOutcome::Loss::kWriteFailed, error);
        }
    }
    std::memmove(out.buffer.get(), out.buffer.get() + count, out.used - count);
    out.used -= count;
}

// The slot of `identity` in the hash set, or of the empty slot where it
// belongs.
std::size_t SlotOf(const BlockFile& out, const platform::FileIdentity& identity) noexcept {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    std::size_t slot =
        static_cast<std::size_t>(((identity.index ^ (identity.volume << 17)) * kMultiplier) >> 40) &
        (out.slotCount - 1);
    while (out.slots[slot] != 0 &&
           !platform::SameFile(out.opened[out.slots[slot] - 1u], identity)) {
        slot = (slot + 1) & (out.slotCount - 1);
    }
    return slot;
}

// Enters `identity` into the set of opened block files; false when it is
// there already. Beyond `maxOpened` files (more than the block list holds)
// nothing more is entered. The set is cleared when the second file comes, so
// that a parse of one block touches none of it.
bool FirstOpened(BlockFile& out, const platform::FileIdentity& identity) noexcept {
    if (out.openedCount == 0) {
        out.opened[0] = identity;
        out.openedCount = 1;
        return true;
    }
    if (out.openedCount == 1) {
        std::memset(out.slots.get(), 0, out.slotCount * sizeof(std::uint16_t));
        out.slots[SlotOf(out, out.opened[0])] = 1;
    }
    const std::size_t slot = SlotOf(out, identity);
    if (out.slots[slot] != 0) {
        return false;
    }
    if (out.openedCount < out.maxOpened) {
        out.opened[out.openedCount] = identity;
        ++out.openedCount;
        out.slots[slot] = static_cast<std::uint16_t>(out.openedCount);
    }
    return true;
}

}  // namespace

bool PrepareBlockFile(BlockFile& out, std::size_t bufferSize, std::size_t maxFiles) noexcept {
    out.size = bufferSize < kMaxRecordBytes ? kMaxRecordBytes : bufferSize;
    out.buffer = AllocateRaw<std::uint8_t>(out.size, kBufferAlignment);
    out.maxOpened = maxFiles < 1 ? 1 : (maxFiles > kMaxOpened ? kMaxOpened : maxFiles);
    out.slotCount = 2;
    while (out.slotCount < 2 * out.maxOpened) {
        out.slotCount *= 2;
    }
    out.opened = AllocateRaw<platform::FileIdentity>(out.maxOpened);
    out.slots = AllocateRaw<std::uint16_t>(out.slotCount);
    if (out.buffer == nullptr || out.opened == nullptr || out.slots == nullptr) {
        return false;
    }
    out.openedCount = 0;
    return true;
}

void OpenBlockFile(BlockFile& out, std::int32_t index, const char* name) noexcept {
    CloseBlockFile(out);
    out.lost = false;
    out.written = 0;
    out.index = index;
    out.blockOpen = true;
    out.accepting = out.sink != nullptr;
    if (out.sink != nullptr) {
        out.sink->open(out.sink->context, index);
    }
    if (!out.writeFiles) {
        return;
    }
    if (out.refused) {
        Lose(out, ExtractOutcome::Loss::kNoLock);
        return;
    }
    using Loss = ExtractOutcome::Loss;
    int error = 0;
    std::uint64_t links = 0;
    out.file = platform::OpenOutputFile(name, out.identity, out.oldLength, links, error);
    if (out.file == platform::kNoFile) {
        Lose(out,
             error == platform::kNotRegular ? Loss::kNotRegular
             : error == platform::kIsLink   ? Loss::kIsLink
                                            : Loss::kCannotCreate,
             error);
        return;
    }
    // Only a file that is this block's alone is written: the input, a file
    // that has another name too (which may be anybody's), and a file written
    // for an earlier block are closed again untouched. A file of an earlier
    // block is entered only when it had one name.
    const Loss refused = platform::SameFile(out.identity, out.input) ? Loss::kIsInput
                         : links > 1                                 ? Loss::kManyLinks
                         : !FirstOpened(out, out.identity)           ? Loss::kIsEarlier
                                                                     : Loss::kNone;
    if (refused != Loss::kNone) {
        (void)platform::CloseFile(out.file, error);
        out.file = platform::kNoFile;
        Lose(out, refused);
        return;
    }
    out.accepting = true;
}

std::uint8_t* ReserveAfterFlush(BlockFile& out) noexcept {
    if (!out.accepting) {
        return nullptr;
    }
    if (out.size - out.used < kMaxRecordBytes) {
        Flush(out, true);
        if (out.accepting && out.size - out.used < kMaxRecordBytes) {
            Flush(out);  // a buffer of less than a page and a record
        }
        if (!out.accepting) {
            return nullptr;
        }
    }
    return out.buffer.get() + out.used;
}

void CloseBlockFile(BlockFile& out) noexcept {
    if (!out.blockOpen) {
        return;
    }
    if (out.accepting) {
        Flush(out);
    }
    out.used = 0;
    const bool hadFile = out.file != platform::kNoFile;
    if (hadFile) {
        int error = 0;
        // Nothing of the file's earlier content stays behind the block's bytes.
        if (out.written < out.oldLength && !platform::CutToLength(out.file, out.written, error)) {
            Lose(out, ExtractOutcome::Loss::kCutFailed, error);
        }
        if (!platform::CloseFile(out.file, error)) {
            Lose(out, ExtractOutcome::Loss::kCloseFailed, error);
        }
        out.file = platform::kNoFile;
    }
    out.accepting = false;
    out.blockOpen = false;
    if (out.sink != nullptr) {
        out.sink->close(out.sink->context, out.index,
                        BlockFileSeen{hadFile && !out.lost, hadFile, out.identity});
    }
}
