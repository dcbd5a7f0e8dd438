#include <cstdio>
#include <cstring>

#include "flashfile/state.h"
#include "platform/platform.h"
#include "srecord/block_file.h"
#include "srecord/hex_pairs.h"
#include "srecord/raw_buffer.h"
#include "srecord/srecord.h"
#include "srecord/standard_line.h"

namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kOutputSize = std::size_t{1} << 20;
// Longest line taken, not counting its line end.
constexpr std::size_t kMaxLineLength = 1023;
// Behind the data read: the NUL that ends the last line, and the positions a
// short line's record may point at.
constexpr std::size_t kSlack = 16;

struct Extraction {
    BlockFile out;
    std::uint64_t prevAddress = 0;
    std::uint32_t prevLength = 0;
    bool tooManyBlocks = false;
    std::uint8_t record[kMaxRecordBytes];  // the data of a record that opens a block
};

// Opens the next block at `address`: its table entry and its file. Returns
// false when that would be block 1025.
bool OpenBlock(Extraction& x, std::uint64_t address) noexcept {
    if (blockCount == kMaxBlocks) {
        x.tooManyBlocks = true;
        return false;
    }
    char name[50];
    std::snprintf(name, sizeof name, platform::kBlockFilePattern, blockCount);
    OpenBlockFile(x.out, name);
    blockTable[blockCount] = BlockInfo{address, 0};
    ++blockCount;
    return true;
}

// Enters an accepted record into the block table, opening a new block when
// the record does not follow on from the previous one. Returns false when the
// record would open block 1025.
inline bool EnterRecord(Extraction& x, std::uint64_t address, std::uint32_t dataLength) noexcept {
    if ((address != x.prevAddress + x.prevLength || x.prevLength == 0) && !OpenBlock(x, address)) {
        return false;
    }
    blockTable[blockCount - 1].byteCount += dataLength;
    x.prevAddress = address;
    x.prevLength = dataLength;
    return true;
}

// The plain rules: decodes one line and hands its data to its block. `line`
// has `length` characters; `line[length]` is writable. Returns false when the
// record would open block 1025.
bool TakeLine(Extraction& x, char* line, std::size_t length) noexcept {
    if (length > kMaxLineLength) {
        return true;
    }
    line[length] = '\0';
    // The line ends at its first NUL, as a C string would.
    if (const void* nul = std::memchr(line, '\0', length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    }
    SRecordLine record{};
    if (DecodeSRecordLine(line, length, record) != 0) {
        return true;
    }
    if (!EnterRecord(x, record.address, record.dataLength)) {
        return false;
    }
    if (std::uint8_t* bytes = ReserveBlockBytes(x.out)) {
        ConvertRecordData(line, length, record, bytes);
        CommitBlockBytes(x.out, record.dataLength);
    }
    return true;
}

enum class Taken { kNo, kYes, kStop };

// The fast path for a framed standard line: its data go straight into the
// block buffer when the record continues the current block, otherwise through
// `x.record`. Returns kNo when the data digits hold a non-digit, so that the
// plain rules must read the line; kStop when the record would open block 1025.
Taken TakeStandardLine(Extraction& x, const StandardLine& line) noexcept {
    const bool continues = line.address == x.prevAddress + x.prevLength && x.prevLength != 0;
    std::uint8_t* const direct = continues ? ReserveBlockBytes(x.out) : nullptr;
    if (!hexpairs::Convert(line.dataText, line.dataLength, direct != nullptr ? direct : x.record)) {
        return Taken::kNo;
    }
    if (!EnterRecord(x, line.address, line.dataLength)) {
        return Taken::kStop;
    }
    if (direct != nullptr) {
        CommitBlockBytes(x.out, line.dataLength);
    } else if (std::uint8_t* bytes = ReserveBlockBytes(x.out)) {
        std::memcpy(bytes, x.record, line.dataLength);
        CommitBlockBytes(x.out, line.dataLength);
    }
    return Taken::kYes;
}

// Skipped once at the very start of the file, as some Windows editors write it.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// Reads the input in chunks and hands each line to the fast path or, when it
// is no standard record, to TakeLine. A line ends at an LF, a CR-LF or a CR
// alone; a line longer than kMaxLineLength is skipped up to its line end
// without being held. `total` counts the bytes read. Returns false on a read
// error.
//
// At the top of each round the buffer holds, from `base`, the `kept`
// characters of a line begun in the earlier chunk (none while `skipping`),
// which the next chunk is read behind. The inner loop takes every line that
// ends within the chunk; what is left is the start of the next line.
bool ReadLines(Extraction& x, std::FILE* in, char* const base, std::uint64_t& total) noexcept {
    StandardLine standard{};
    std::size_t kept = 0;
    bool skipping = false;   // inside an over-long line, up to its line end
    bool lfAfterCr = false;  // the last chunk ended in a CR: an LF first is part of its line end
    bool atStart = true;     // of the file
    for (;;) {
        const std::size_t wanted = kChunkSize - kept;
        const std::size_t got = std::fread(base + kept, 1, wanted, in);
        total += got;
        const bool atEnd = got < wanted;
        if (atEnd && std::ferror(in) != 0) {
            return false;
        }
        char* line = base;
        char* const end = base + kept + got;
        if (atStart) {
            atStart = false;
            if (got >= 3 && std::memcmp(base, kUtf8ByteOrderMark, 3) == 0) {
                line += 3;
            }
        }
        if (lfAfterCr) {
            lfAfterCr = false;
            if (line != end && *line == '\n') {
                ++line;
            }
        }
        char* nextLf = nullptr;  // the first LF at or after `line`, or `end`
        for (;;) {
            const auto available = static_cast<std::size_t>(end - line);
            if (!skipping && FrameStandardLine(line, available, standard)) {
                const Taken taken = TakeStandardLine(x, standard);
                if (taken == Taken::kStop) {
                    return true;
                }
                if (taken == Taken::kYes) {
                    line += standard.taken;
                    continue;
                }
            }
            if (nextLf == nullptr || nextLf < line) {
                void* const lf = std::memchr(line, '\n', available);
                nextLf = lf != nullptr ? static_cast<char*>(lf) : end;
            }
            void* const cr = std::memchr(line, '\r', static_cast<std::size_t>(nextLf - line));
            char* const lineEnd = cr != nullptr ? static_cast<char*>(cr) : nextLf;
            if (lineEnd == end) {
                break;
            }
            char* next = lineEnd + 1;
            if (*lineEnd == '\r') {
                if (next != end) {
                    next += *next == '\n' ? 1 : 0;
                } else {
                    lfAfterCr = !atEnd;
                }
            }
            if (skipping) {
                skipping = false;
            } else if (!TakeLine(x, line, static_cast<std::size_t>(lineEnd - line))) {
                return true;
            }
            line = next;
        }
        const auto rest = static_cast<std::size_t>(end - line);
        if (atEnd) {
            // A last line without a line end is read like any other.
            if (!skipping && rest > 0) {
                TakeLine(x, line, rest);
            }
            return true;
        }
        if (skipping || rest > kMaxLineLength) {
            skipping = true;
            kept = 0;
        } else {
            std::memmove(base, line, rest);
            kept = rest;
        }
    }
}

}  // namespace

std::int32_t ExtractS19Blocks(const char* filePath) {
    blockCount = 0;
    // Everything that allocates comes first, so that nothing is open when it throws.
    Extraction x;
    PrepareBlockFile(x.out, kOutputSize);
    // Only what was read is looked at, so a small file touches few of its pages.
    const RawBuffer<char> chunk = AllocateRaw<char>(kChunkSize + kSlack);

    platform::MakeDir(platform::kTempDir);

    // Only a regular file is read: a FIFO or a device could block for ever or
    // never end.
    std::uint64_t size = 0;
    std::FILE* in = platform::OpenInputFile(filePath, size, x.out.input);
    if (in == nullptr) {
        return result::kCannotRead;
    }
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::uint64_t total = 0;
    bool readAll = ReadLines(x, in, chunk.get(), total);
    CloseBlockFile(x.out);
    std::fclose(in);
    // A file cut while it was read (a build step still writing it) lost its end.
    if (!x.tooManyBlocks && total < size) {
        readAll = false;
    }

    if (!readAll) {
        blockCount = 0;
        return result::kCannotRead;
    }
    if (x.tooManyBlocks) {
        return result::kTooManyBlocks;
    }
    if (x.out.anyLost) {
        return result::kBlockFileFailed;
    }
    return blockCount;
}
