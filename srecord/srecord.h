// Motorola S-record reading: the line decoder, the digit-pair conversion and
// the S19 block extractor. This layer knows nothing of CAPL or of the
// library's process-wide state: the extractor fills the block list it is
// handed and reports how it ended; the caller decides what that means.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- One line ----

// One decoded data record (types 1, 2 and 3). Owned by the caller; `dataText`
// points into the caller's line buffer.
struct SRecordLine {
    std::uint64_t address;     // load address, at most 32 significant bits
    std::uint32_t dataLength;  // number of data bytes
    const char* dataText;      // first data digit, position 8, 10 or 12 of the line
};

// Two hexadecimal digit characters to one byte; 0xFF when either is not a
// digit. The second character is not read when the first is not a digit, so a
// pair starting at a string's terminating NUL reads nothing beyond it.
std::uint8_t HexPairToByte(const char* pair) noexcept;

// Decodes one NUL-terminated line without its line end. Returns 0 and fills
// `record` for a data record of type 1, 2 or 3; returns -1 and leaves `record`
// untouched otherwise, also for a byte count that leaves no room for the
// address and the checksum.
std::int32_t DecodeSRecordLine(const char* line, SRecordLine& record) noexcept;

// The same for a line of `length` characters; `line[length]` must be readable
// and must not be a hexadecimal digit (the extractor puts a NUL there).
std::int32_t DecodeSRecordLine(const char* line, std::size_t length, SRecordLine& record) noexcept;

// Writes the `record.dataLength` data bytes of a decoded line to `out`, each
// the HexPairToByte of its pair. Every pair that does not lie whole within the
// line's `length` characters gives 0xFF, so nothing past the line is read.
void ConvertRecordData(const char* line, std::size_t length, const SRecordLine& record,
                       std::uint8_t* out) noexcept;

// ---- A whole file ----

// One block of contiguous data.
struct BlockInfo {
    std::uint64_t startAddress;  // address of the block's first byte
    std::uint32_t byteCount;     // data bytes carried by the block's records
};

// The most data bytes of all blocks together, and so of any one block: the
// largest count a signed 32-bit result can give.
inline constexpr std::uint64_t kMaxAllBytes = 0x7FFFFFFF;

// Where an extraction enters its blocks: entries 0 to `count` - 1 of
// `entries`, which has room for `capacity`, whose byte counts add up to at
// most `byteCapacity`. Entries from `count` up are never touched.
struct BlockList {
    BlockInfo* entries;
    std::int32_t capacity;
    std::int32_t& count;
    std::uint64_t byteCapacity = kMaxAllBytes;
};

// How an extraction ended.
struct ExtractOutcome {
    enum class Read {
        kWhole,       // every line of the file was read
        kCannotRead,  // no regular file, or a read error, or the file shrank while read
        // stopped at the record that would open block `capacity` + 1, or
        // carry the bytes of all blocks past `byteCapacity`
        kStoppedAtCapacity,
        kNoMemory,  // its buffers could not be had: nothing was opened, no block entered
    };
    Read read;
    bool blockFileLost;  // bytes of some block did not reach its file
};

// Where block files go, relative to the current directory: ..\Temp on
// Windows, ../Temp elsewhere.
extern const char kTempDir[];

// Room for the name of any block file.
inline constexpr std::size_t kBlockFileNameSize = 50;

// The name of block `index`'s file: ..\Temp\block<index>.bin on Windows,
// ../Temp/block<index>.bin elsewhere.
void FormatBlockFileName(std::int32_t index, char (&name)[kBlockFileNameSize]) noexcept;

// What the extractor did with one line, for a caller that wants to see every
// line (a checker that reports what the file's author may not have meant).
struct LineSeen {
    enum class Fate {
        kRecord,   // a data record, entered into block `block`
        kRefused,  // DecodeSRecordLine refused it (an empty line too)
        kTooLong,  // longer than 1023 characters: skipped, `text` not given
        kStopped,  // a data record that would open a block beyond the capacity
    };
    Fate fate;
    const char* text;           // the line without its line end; nullptr for kTooLong
    std::uint64_t length;       // its characters before the line end
    std::size_t decodedLength;  // what the decoder saw: up to the first NUL
    SRecordLine record;         // for kRecord and kStopped
    std::int32_t block;         // kRecord: the block it went to; kStopped: the one it would open
    bool opensBlock;            // for kRecord: the record opened that block
};

// Called once for each line, in the order of the file; a final line end adds
// no line. `see` must not throw.
struct LineObserver {
    void (*see)(void* context, const LineSeen& line) noexcept;
    void* context;
};

// Splits the S-record file at `filePath` into blocks of contiguous records:
// tries to create the Temp folder, sets `blocks.count` to 0, then enters each
// block into `blocks` and writes its bytes to its block file. Lines end at an
// LF, a CR-LF or a CR alone; a UTF-8 byte order mark at the start is skipped;
// lines longer than 1023 characters and lines DecodeSRecordLine refuses are
// skipped. Only a regular file is read, and a block file that is no regular
// file, is the input itself or is the file of an earlier block loses its
// block's bytes. The block files are written under a lock of the Temp folder
// that other processes respect (kLockWaitMilliseconds in block_file.h): when
// it is not had in time, every block loses its bytes and no block file is
// touched. Never throws.
//
// With an `observer`, every line takes the plain rules (the fast path gives
// the same blocks and bytes) and is shown to it as it is taken.
ExtractOutcome ExtractS19Blocks(const char* filePath, BlockList blocks,
                                const LineObserver* observer = nullptr) noexcept;
