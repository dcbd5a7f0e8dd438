#include "srecord/block_file.h"

#include <cstdio>

#include "platform/platform.h"
#include "srecord/extract_buffers.h"
#include "srecord/srecord.h"

const char kTempDir[] = {'.', '.', platform::kPathSeparator, 'T', 'e', 'm', 'p', '\0'};

void FormatBlockFileName(std::int32_t index, char (&name)[kBlockFileNameSize]) noexcept {
    std::snprintf(name, sizeof name, "%s%cblock%ld.bin", kTempDir, platform::kPathSeparator,
                  static_cast<long>(index));
}

namespace {

void Flush(BlockFile& out) noexcept {
    if (out.used == 0) {
        return;
    }
    const std::size_t done = std::fwrite(out.buffer.get(), 1, out.used, out.file);
    out.written += done;
    if (done != out.used) {
        out.lost = true;
        out.anyLost = true;
    }
    out.used = 0;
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
        Flush(out);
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
