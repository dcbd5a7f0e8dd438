// The S19 block extractor: reads the file in large chunks, splits it into
// lines, hands each line to the fast path or the plain rules, and groups the
// records into blocks and block files.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "srecord/block_file.h"
#include "srecord/hex_pairs_fast.h"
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
// Skipped once at the very start of the file, as some Windows editors write it.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

struct Extraction {
    Extraction(BlockList list, const LineObserver* lineObserver)
        : blocks(list), observer(lineObserver) {}

    BlockList blocks;
    const LineObserver* observer;  // nullptr but for a checker
    BlockFile out;
    std::uint64_t prevAddress = 0;
    std::uint32_t prevLength = 0;
    bool stopped = false;                  // at the record that would overfill `blocks`
    std::uint64_t linesSeen = 0;           // lines shown to the observer
    std::uint8_t record[kMaxRecordBytes];  // the data of a record that opens a block
};

// Opens the next block at `address`: its entry and its file. Returns false
// when the list is full.
bool OpenBlock(Extraction& x, std::uint64_t address) noexcept {
    BlockList& blocks = x.blocks;
    if (blocks.count >= blocks.capacity) {
        x.stopped = true;
        return false;
    }
    char name[kBlockFileNameSize];
    FormatBlockFileName(blocks.count, name);
    if (x.observer == nullptr || x.observer->writeBlockFiles) {
        OpenBlockFile(x.out, name);
    }
    blocks.entries[blocks.count] = BlockInfo{address, 0};
    ++blocks.count;
    return true;
}

// Enters an accepted record into its block, opening a new block when the
// record does not follow on from the previous one. Returns false when the
// record would overfill the list.
inline bool EnterRecord(Extraction& x, std::uint64_t address, std::uint32_t dataLength) noexcept {
    if ((address != x.prevAddress + x.prevLength || x.prevLength == 0) && !OpenBlock(x, address)) {
        return false;
    }
    x.blocks.entries[x.blocks.count - 1].byteCount += dataLength;
    x.prevAddress = address;
    x.prevLength = dataLength;
    return true;
}

// Shows a line to the observer, if there is one, with its number and the
// fields of what the decoder saw (none for an over-long line).
void See(Extraction& x, LineSeen::Fate fate, bool ended, const char* text, std::uint64_t length,
         std::size_t decodedLength = 0, const SRecordLine& record = {},
         bool opensBlock = false) noexcept {
    if (x.observer != nullptr) {
        // A stopped record names the block it would have opened.
        const std::int32_t block =
            fate == LineSeen::Fate::kStopped ? x.blocks.count : x.blocks.count - 1;
        LineSeen seen{fate,   ++x.linesSeen,  ended, text,       length,    decodedLength,
                      record, RecordFields{}, block, opensBlock, x.out.lost};
        if (text != nullptr) {
            if (x.observer->describe) {
                DescribeRecord(text, decodedLength, seen.fields);
            }
        }
        x.observer->see(x.observer->context, seen);
    }
}

// The plain rules: decodes one line and hands its data to its block. `line`
// has `length` characters; `line[length]` is writable; `ended`: a line end
// follows it. Returns false when the record would overfill the list.
bool TakeLine(Extraction& x, char* line, std::size_t length, bool ended) noexcept {
    if (length > kMaxLineLength) {
        See(x, LineSeen::Fate::kTooLong, ended, nullptr, length);
        return true;
    }
    line[length] = '\0';
    // The line ends at its first NUL, as a C string would.
    std::size_t decoded = length;
    if (const void* nul = std::memchr(line, '\0', length)) {
        decoded = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    }
    SRecordLine record{};
    if (DecodeSRecordLine(line, decoded, record) != 0) {
        See(x, LineSeen::Fate::kRefused, ended, line, length, decoded);
        return true;
    }
    const std::int32_t before = x.blocks.count;
    if (!EnterRecord(x, record.address, record.dataLength)) {
        See(x, LineSeen::Fate::kStopped, ended, line, length, decoded, record);
        return false;
    }
    if (std::uint8_t* bytes = ReserveBlockBytes(x.out)) {
        ConvertRecordData(line, decoded, record, bytes);
        CommitBlockBytes(x.out, record.dataLength);
    }
    See(x, LineSeen::Fate::kRecord, ended, line, length, decoded, record, x.blocks.count != before);
    return true;
}

enum class Taken { kNo, kYes, kStop };

// The fast path for a framed standard line: its data go straight into the
// block buffer when the record continues the current block, otherwise through
// `x.record`. Returns kNo when the data digits hold a non-digit, so that the
// plain rules must read the line; kStop when the record would overfill the
// list.
//
// Inlined into both loops of TakeLines, so that the one without an observer
// stays the loop it would be alone.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline Taken
TakeStandardLine(Extraction& x, const StandardLine& line) noexcept {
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

// Where the reading of lines stands between two chunks.
struct Reader {
    bool skipping = false;      // inside an over-long line, up to its line end
    std::uint64_t skipped = 0;  // its characters so far
    bool lfAfterCr = false;     // the last chunk ended in a CR: an LF first is part of its line end
};

// Takes every line that ends within the chunk [`line`, `end`): a line ends at
// an LF, a CR-LF or a CR alone. A CR that is the chunk's last character ends
// its line too; `lfAfterCr` then tells the next chunk to drop an LF that
// follows, unless `atEnd`. Returns the start of the unfinished line that is
// left, which holds no CR or LF; `end` once the list is full (`x.stopped`).
//
// `kObserved`: every line is shown to `x.observer`; a standard line as the
// fast path took it (the plain rules give it the same record and bytes), every
// other line by TakeLine. Without an observer the loop is the fast path alone.
template <bool kObserved>
char* TakeLines(Extraction& x, Reader& r, char* line, char* const end, bool atEnd) noexcept {
    StandardLine standard{};
    char* nextLf = nullptr;  // the first LF at or after `line`, or `end`
    for (;;) {
        const auto available = static_cast<std::size_t>(end - line);
        if (!r.skipping && FrameStandardLine(line, available, standard)) {
            const std::int32_t before = x.blocks.count;
            const Taken taken = TakeStandardLine(x, standard);
            if (kObserved && taken != Taken::kNo) {
                // The line's characters: the count's pairs and the checksum's, after S and the
                // type.
                const std::size_t length = static_cast<std::size_t>(standard.dataText - line) +
                                           std::size_t{2} * standard.dataLength + 2;
                const SRecordLine record{standard.address, standard.dataLength, standard.dataText};
                See(x, taken == Taken::kStop ? LineSeen::Fate::kStopped : LineSeen::Fate::kRecord,
                    true, line, length, length, record, x.blocks.count != before);
            }
            if (taken == Taken::kStop) {
                return end;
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
            return line;
        }
        char* next = lineEnd + 1;
        if (*lineEnd == '\r') {
            if (next != end) {
                next += *next == '\n' ? 1 : 0;
            } else {
                r.lfAfterCr = !atEnd;
            }
        }
        if (r.skipping) {
            r.skipping = false;
            See(x, LineSeen::Fate::kTooLong, true, nullptr,
                r.skipped + static_cast<std::size_t>(lineEnd - line));
        } else if (!TakeLine(x, line, static_cast<std::size_t>(lineEnd - line), true)) {
            return end;
        }
        line = next;
    }
}

// Reads the input in chunks into `base` and hands them to TakeLines. A line
// longer than kMaxLineLength is skipped up to its line end without being
// held. `total` counts the bytes read. Returns false on a read error.
//
// At the top of each round the buffer holds, from `base`, the `kept`
// characters of a line begun in the earlier chunk (none while skipping), and
// the next chunk is read behind them.
bool ReadLines(Extraction& x, std::FILE* in, char* const base, std::uint64_t& total) noexcept {
    Reader r;
    std::size_t kept = 0;
    for (bool atStart = true;; atStart = false) {
        const std::size_t wanted = kChunkSize - kept;
        const std::size_t got = std::fread(base + kept, 1, wanted, in);
        total += got;
        const bool atEnd = got < wanted;
        if (atEnd && std::ferror(in) != 0) {
            return false;
        }
        char* line = base;
        char* const end = base + kept + got;
        if (atStart && got >= 3 && std::memcmp(base, kUtf8ByteOrderMark, 3) == 0) {
            line += 3;
        }
        if (r.lfAfterCr) {
            r.lfAfterCr = false;
            line += line != end && *line == '\n' ? 1 : 0;
        }
        line = x.observer != nullptr ? TakeLines<true>(x, r, line, end, atEnd)
                                     : TakeLines<false>(x, r, line, end, atEnd);
        if (x.stopped) {
            return true;
        }
        const auto rest = static_cast<std::size_t>(end - line);
        if (atEnd) {
            // A last line without a line end is read like any other.
            if (r.skipping) {
                See(x, LineSeen::Fate::kTooLong, false, nullptr, r.skipped + rest);
            } else if (rest > 0) {
                TakeLine(x, line, rest, false);
            }
            return true;
        }
        if (r.skipping || rest > kMaxLineLength) {
            r.skipped = r.skipping ? r.skipped + rest : rest;
            r.skipping = true;
            kept = 0;
        } else {
            std::memmove(base, line, rest);
            kept = rest;
        }
    }
}

}  // namespace

ExtractOutcome ExtractS19Blocks(const char* filePath, BlockList blocks,
                                const LineObserver* observer) {
    blocks.count = 0;
    // Everything that allocates comes first, so that nothing is open when it throws.
    Extraction x(blocks, observer);
    PrepareBlockFile(x.out, kOutputSize);
    // Only what was read is looked at, so a small file touches few of its pages.
    const RawBuffer<char> chunk = AllocateRaw<char>(kChunkSize + kSlack);

    if (observer == nullptr || observer->writeBlockFiles) {
        platform::MakeDir(kTempDir);
    }

    // Only a regular file is read: a FIFO or a device could block for ever or
    // never end.
    std::uint64_t size = 0;
    std::FILE* in = platform::OpenInputFile(filePath, size, x.out.input);
    if (in == nullptr) {
        return {ExtractOutcome::Read::kCannotRead, false};
    }
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::uint64_t total = 0;
    const bool noReadError = ReadLines(x, in, chunk.get(), total);
    CloseBlockFile(x.out);
    std::fclose(in);

    ExtractOutcome outcome{ExtractOutcome::Read::kWhole, x.out.anyLost};
    if (x.stopped) {
        outcome.read = ExtractOutcome::Read::kStoppedAtCapacity;
    } else if (!noReadError || total < size) {
        // A file cut while it was read (a build step still writing it) lost its end.
        outcome.read = ExtractOutcome::Read::kCannotRead;
    }
    return outcome;
}
