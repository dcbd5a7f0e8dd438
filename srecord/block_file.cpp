#include "srecord/block_file.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "srecord/extract_buffers.h"
#include "srecord/srecord.h"

const char kTempDir[] = {'.', '.', platform::kPathSeparator, 'T', 'e', 'm', 'p', '\0'};

void FormatBlockFileName(std::int32_t index, char (&name)[kBlockFileNameSize]) noexcept {
    std::snprintf(name, sizeof name, "%s%cblock%ld.bin", kTempDir, platform::kPathSeparator,
                  static_cast<long>(index));
}

namespace {

// Writes what is buffered; with `wholePages`, only its whole pages (the file
// offset stays on a page, so that the system copies page to page, which is
// much faster than at an offset within one), moving the rest to the front.
void Flush(BlockFile& out, bool wholePages = false) noexcept {
    const std::size_t count = wholePages ? out.used & ~(kBufferAlignment - 1) : out.used;
    if (count == 0) {
        return;
    }
    const std::size_t done = std::fwrite(out.buffer.get(), 1, count, out.file);
    out.written += done;
    if (done != count) {
        out.lost = true;
        out.anyLost = true;
    }
    std::memmove(out.buffer.get(), out.buffer.get() + count, out.used - count);
    out.used -= count;
}

}  // namespace

void PrepareBlockFile(BlockFile& out, std::size_t bufferSize) {
    out.size = bufferSize < kMaxRecordBytes ? kMaxRecordBytes : bufferSize;
    out.buffer = AllocateRaw<std::uint8_t>(out.size, kBufferAlignment);
}

void OpenBlockFile(BlockFile& out, const char* name) noexcept {
    CloseBlockFile(out);
    out.lost = false;
    out.written = 0;
    out.file = platform::OpenOutputFile(name, out.input, out.oldLength);
    if (out.file == nullptr) {
        out.lost = true;
        out.anyLost = true;
        return;
    }
    // Writes go out in whole buffers of our own.
    std::setvbuf(out.file, nullptr, _IONBF, 0);
}

std::uint8_t* ReserveAfterFlush(BlockFile& out) noexcept {
    if (out.file == nullptr || out.lost) {
        return nullptr;
    }
    if (out.size - out.used < kMaxRecordBytes) {
        Flush(out, true);
        if (!out.lost && out.size - out.used < kMaxRecordBytes) {
            Flush(out);  // a buffer of less than a page and a record
        }
        if (out.lost) {
            return nullptr;
        }
    }
    return out.buffer.get() + out.used;
}

void CloseBlockFile(BlockFile& out) noexcept {
    if (out.file == nullptr) {
        return;
    }
    if (!out.lost) {
        Flush(out);
    }
    out.used = 0;
    // Nothing of the file's earlier content stays behind the block's bytes.
    if (out.written < out.oldLength && !platform::CutToLength(out.file, out.written)) {
        out.anyLost = true;
    }
    if (std::fclose(out.file) != 0) {
        out.anyLost = true;
    }
    out.file = nullptr;
}
