// Motorola S-record reading: the line decoder, the digit-pair conversion and
// the S19 block extractor. This layer knows nothing of CAPL or of the
// library's process-wide state: the extractor fills the block list it is
// handed and reports how it ended; the caller decides what that means.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "srecord/build_switches.h"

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

// The most data bytes of all blocks together, and so of any one block, that
// an extraction ever counts: the largest count a signed 32-bit result can
// give. A block list's byteCapacity, by default this, may be smaller (the
// whole-file fuzzers make it 6,144 bytes, so that their inputs reach it).
inline constexpr std::uint64_t kMaxAllBytes = 0x7FFFFFFF;

// Where an extraction enters its blocks: entries 0 to `count` - 1 of
// `entries`, which has room for `capacity`, whose byte counts add up to at
// most `byteCapacity`. Entries from `count` up are never touched. Block files
// of at most kMaxOpened (srecord/block_file.h) blocks are told apart: beyond
// them a block file that is a link to an earlier one is no longer found.
struct BlockList {
    BlockInfo* entries;
    std::int32_t capacity;
    std::int32_t& count;
    std::uint64_t byteCapacity = kMaxAllBytes;
};

// How an extraction ended, and why it failed where it did: for the library's
// own callers (a tool's message), never for the CAPL entry points, whose
// result code says it all.
struct ExtractOutcome {
    enum class Read {
        kWhole,       // every line of the file was read
        kCannotRead,  // no regular file, or a read error, or the file shrank while read
        // stopped at the record that would open block `capacity` + 1, or
        // carry the bytes of all blocks past `byteCapacity`
        kStoppedAtCapacity,
        kNoMemory,  // its buffers could not be had: nothing was opened, no block entered
    };
    // Which limit stopped a kStoppedAtCapacity.
    enum class Stop { kNone, kBlockLimit, kByteLimit };
    // What became of the lock of the Temp folder.
    enum class Lock {
        kNotNeeded,   // no block file was to be written
        kHeld,        // taken, and released again before the extraction returned
        kTimedOut,    // another parse held it for the whole wait
        kCannotOpen,  // the lock file cannot be opened (`lockError`)
    };
    // Why the bytes of `lostBlock` did not reach its file.
    enum class Loss {
        kNone,
        kNoLock,        // the lock was not had, so no block file was touched
        kCannotCreate,  // opening or creating the file failed (`lossError`)
        kNotRegular,    // the name holds no regular file (a FIFO, a device, a folder)
        kIsLink,        // the name is a symbolic link (a junction), not followed
        kManyLinks,     // the file has other names too (hard links)
        kIsInput,       // the file is the input itself (through a link)
        kIsEarlier,     // the file of an earlier block of this extraction (through a link)
        kWriteFailed,   // a write failed (`lossError`), such as a full disk
        kCutFailed,     // cutting it to the block's length failed (`lossError`)
        kCloseFailed,   // closing it failed (`lossError`)
    };
    Read read;
    bool blockFileLost;  // bytes of some block did not reach its file
    Stop stop = Stop::kNone;
    Lock lock = Lock::kNotNeeded;
    int lockError = 0;            // the system's error, or one of platform::kIsLink, kNotRegular
    std::int32_t lostBlock = -1;  // the first block whose file lost bytes
    Loss loss = Loss::kNone;
    int lossError = 0;  // the system's error where the loss has one
    int readError = 0;  // for kCannotRead: the system's error, platform::kNotRegular or kShortRead
};

// Where block files go, relative to the current directory: ..\Temp on
// Windows, ../Temp elsewhere.
extern const char kTempDir[];

// Room for the name of any block file.
inline constexpr std::size_t kBlockFileNameSize = 50;

// The name of block `index`'s file: ..\Temp\block<index>.bin on Windows,
// ../Temp/block<index>.bin elsewhere.
void FormatBlockFileName(std::int32_t index, char (&name)[kBlockFileNameSize]) noexcept;

// What the fields of one line hold, read as the standard lays them out for the
// record type at position 1 (see srecord/record_type.h): for a checker that
// compares a line with what its author may have meant.
struct RecordFields {
    char type;                 // the character at position 1; '\0' for a shorter line
    unsigned fieldBytes;       // srecordtype::FieldBytes(type): 0 for no known type
    bool countWhole;           // the line holds both digits of the byte count
    std::uint32_t byteCount;   // the byte count as HexPairToByte reads it
    std::uint32_t dataLength;  // byteCount - fieldBytes - 1; 0 when that leaves no room
    unsigned checksumDigits;   // how many of the checksum's 2 digits the line holds
    std::uint8_t checksum;     // the checksum found, when both digits are there
    std::uint8_t expected;     // the ones' complement of the sum of count, field and data
                               // bytes as read, when the checksum is there
    bool allDigits;            // every character of count, field, data and checksum that
                               // the line holds is a hexadecimal digit
};

// Reads the fields of the line `text` of `length` characters (up to its first
// NUL; `text[length]` must be readable) by the rules of record_type.h, with
// HexPairToByte for each pair. Nothing past `length` is read.
void DescribeRecord(const char* text, std::size_t length, RecordFields& fields) noexcept;

// What the extractor did with one line, for a caller that wants to see every
// line (a checker that reports what the file's author may not have meant), as
// a streaming reader hands each record to its caller.
struct LineSeen {
    enum class Fate {
        kRecord,   // a data record, entered into block `block`
        kRefused,  // DecodeSRecordLine refused it (an empty line too)
        kTooLong,  // longer than 1023 characters: skipped, `text` not given
        kStopped,  // a data record that would open a block beyond the capacity
    };
    Fate fate;
    std::uint64_t number;  // the line's number in the file, from 1
    bool ended;            // a line end (LF, CR-LF or CR) follows; false for a last line without
    const char* text;      // the line without its line end; nullptr for kTooLong
    std::uint64_t length;  // its characters before the line end
    std::size_t decodedLength;  // what the decoder saw: up to the first NUL
    SRecordLine record;         // for kRecord and kStopped: as DecodeSRecordLine gave it
    RecordFields fields;  // for every line but kTooLong: DescribeRecord of what the decoder saw
                          // (for a line the fast path framed, the same from the framing)
    std::int32_t block;   // kRecord: the block it went to; kStopped: the one it would open
    bool opensBlock;      // for kRecord: the record opened that block
    bool blockFileLost;   // for kRecord: bytes of its block have failed to reach the block's
                          // file (it could not be created, or a write failed)
    // For kTooLong: the line's first characters, at most kTooLongHead of them
    // (the rest is skipped without being held).
    const char* head = nullptr;
    std::size_t headLength = 0;
};

// How many characters of an over-long line are kept for its observer.
inline constexpr std::size_t kTooLongHead = 128;

// Called once for each line, in the order of the file, with the numbers 1, 2,
// 3, ...: every line the extractor reads, the last one also without a line
// end; a final line end adds no line. Reading stops after a kStopped line.
// `see` must not throw.
struct LineObserver {
    void (*see)(void* context, const LineSeen& line) noexcept;
    void* context;
    bool describe = true;  // false: `fields` is left zero, which spares DescribeRecord's cost
};

// Whether the file of a block ended up holding exactly the block's bytes, and
// which file that is.
struct BlockFileSeen {
    bool whole;   // the file holds exactly this block's bytes
    bool opened;  // a file was opened for it: `identity` names that file
    platform::FileIdentity identity;
};

// Where the bytes of every block go as they are decoded, besides its block
// file or instead of it: for a caller that hashes or keeps them. Each block
// is opened, handed its bytes in order, then closed, before the next opens;
// the bytes come in whole buffers, never a call a record, and are the same
// whether or not a block file is written or can be. None of them may throw.
struct BlockSink {
    void (*open)(void* context, std::int32_t index) noexcept;
    void (*bytes)(void* context, const std::uint8_t* data, std::size_t count) noexcept;
    void (*close)(void* context, std::int32_t index, const BlockFileSeen& file) noexcept;
    void* context;
};

// How long a parse waits at most for another that holds the Temp folder.
inline constexpr unsigned kLockWaitMilliseconds = 5000;

// Sees the input's bytes as they are read, in order, every one once: for a
// caller that hashes what the parse read. Must not throw.
struct InputSink {
    void (*bytes)(void* context, const char* data, std::size_t count) noexcept;
    void* context;
};

// What an extraction shows and where it writes.
struct ExtractOptions {
    const LineObserver* observer = nullptr;  // sees every line, when not null
    const BlockSink* sink = nullptr;         // sees every block's bytes, when not null
    const InputSink* input = nullptr;        // sees the input's bytes, when not null
    // false: no Temp folder, no block file, no lock, no wait; the blocks are the same
    bool writeBlockFiles = true;
    // How long to wait for another parse that holds the Temp folder.
    unsigned lockWaitMilliseconds = kLockWaitMilliseconds;
};

// Splits the S-record file at `filePath` into blocks of contiguous records:
// tries to create the Temp folder, sets `blocks.count` to 0, then enters each
// block into `blocks` and writes its bytes to its block file. Lines end at an
// LF, a CR-LF or a CR alone; a UTF-8 byte order mark at the start is skipped;
// lines longer than 1023 characters and lines DecodeSRecordLine refuses are
// skipped. Only a regular file is read, and a block file that is no regular
// file, is the input itself or is the file of an earlier block loses its
// block's bytes. The block files are written under a lock of the Temp folder
// that other processes respect (waiting `options.lockWaitMilliseconds` at
// most): when it is not had in time, every block loses its bytes and no block
// file is touched. Never throws.
//
// Options whose `writeBlockFiles` is false make the extraction create neither
// the Temp folder nor any block file nor the lock, and lose no bytes for it.
//
// With an `observer`, every line is shown to it as it is taken: a standard
// record as the fast path takes it, every other line by the plain rules
// (either way the same blocks and bytes: the fast path's contract at the top
// of srecord/extract_s19.cpp). With a `sink`, every block's bytes are handed
// to it.
ExtractOutcome ExtractS19Blocks(const char* filePath, BlockList blocks,
                                const ExtractOptions& options = {}) noexcept;

// The same for a file the caller has opened (platform::OpenInputFile, or a
// wide-character open on Windows) as a regular file of `size` bytes with
// `identity`; the file is read from where it stands and closed before the
// extraction returns, whatever happens.
ExtractOutcome ExtractS19BlocksFromFile(platform::FileHandle input, std::uint64_t size,
                                        const platform::FileIdentity& identity, BlockList blocks,
                                        const ExtractOptions& options = {}) noexcept;

// The same for the `size` bytes at `data`, as if they were a file's: no file
// is read, and with `writeBlockFiles` false nothing at all is touched.
ExtractOutcome ExtractS19BlocksFromMemory(const char* data, std::size_t size, BlockList blocks,
                                          const ExtractOptions& options = {}) noexcept;

// Whether the extractions that start from now on take runs of lines of one
// shape by the shaped loop (true, the default) or line by line: for the tests
// and the whole-file fuzzer, which hold both to the same blocks (the fast
// path's contract, level 4). An observed extraction takes neither.
void UseShapedRuns(bool on) noexcept;
bool ShapedRunsUsed() noexcept;
