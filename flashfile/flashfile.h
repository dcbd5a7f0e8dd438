// CAPL_Tavrel: reads Motorola S-record flash files for CAPL scripts.
//
// Usage
//
//   std::int32_t blocks = ParseFlashFile("C:\\Flash\\app.s19");
//   if (blocks < 0) { /* a result code below: nothing usable */ }
//   for (std::int32_t i = 0; i < GetBlockNum(); ++i) {
//       // block i: its bytes are in ..\Temp\block<i>.bin, relative to the
//       // process's current directory
//       std::uint64_t start = GetBlockStartAddress(i);
//       std::int32_t bytes = GetBlockByteNumber(i);
//   }
//   std::int32_t all = GetAllByteNumber();
//
// A parse splits the file's data records (types 1, 2 and 3) into blocks of
// contiguous addresses: a record continues the current block when it starts
// right after the last byte of the previous record and that record held data;
// otherwise it opens the next block. Lines end at an LF, a CR-LF or a CR
// alone; a UTF-8 byte order mark at the start is skipped; every other line,
// and every line longer than 1023 characters, is skipped. The checksum is not
// verified, a non-hexadecimal digit reads as 0xFF, and a record shorter than
// its byte count says is padded with 0xFF.
//
// The result of the last parse lives in the process until the library is
// unloaded; the queries answer from it and touch no file. The result is the
// whole process's: the queries answer the last parse, whichever thread made
// it. Parses in one process never interleave: a parse takes a process-wide
// lock for its whole length, and a query waits for a parse in progress, so it
// always answers a whole parse. A parse waits at most 5 seconds in all, for
// another thread's parse and for another process that holds the Temp folder
// (the lock of ..\Temp\blocks.lock), then returns -500. No entry point throws
// or writes a message.
//
// On Windows the entry points use __stdcall, as the CAPL host calls them
// (TAVREL_CALL below; a program that loads the library declares its function
// pointers with it). Elsewhere only TAVREL_EXPORT's names leave the library.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TAVREL_CALL __stdcall
#define TAVREL_EXPORT
#elif defined(__GNUC__)
#define TAVREL_CALL
#define TAVREL_EXPORT __attribute__((visibility("default")))
#else
#define TAVREL_CALL
#define TAVREL_EXPORT
#endif

// Result codes. Counts, lengths and addresses are returned as they are; a
// negative result is one of these.
namespace result {
inline constexpr std::int32_t kNotReadable = -100;       // parse: the read test fails
inline constexpr std::int32_t kNoExtension = -200;       // parse: no "." in the path
inline constexpr std::int32_t kRefusedExtension = -300;  // parse: neither .s19 nor .hex
inline constexpr std::int32_t kCannotRead = -400;        // parse: cannot be opened or read
inline constexpr std::int32_t kBlockFileFailed = -500;   // parse: a block file lost bytes
inline constexpr std::int32_t kTooManyBlocks = -600;     // parse: block 1025 or byte 2^31
inline constexpr std::int32_t kInternalError = -700;     // parse: e.g. out of memory
inline constexpr std::int32_t kHexFile = -100;           // query: last file was .hex
inline constexpr std::int32_t kNoS19Data = -1;           // query: no S19 data, or bad index
}  // namespace result

extern "C" {

// Parses the flash file at `filePath` (NUL-terminated, used as given; a
// relative path is taken from the current directory).
//
// The path must pass the read test (else -100) and hold a "." (else -200);
// the extension is the text from its last ".", in any letter case.
//
// ".s19": reads the file and writes block i to ..\Temp\block<i>.bin (the
// folder is created when missing; an existing block file is rewritten in
// place and cut to its block's length, later ones are left as they are).
// One parse at a time writes the block files of a Temp folder: the parse
// locks ..\Temp\blocks.lock, an empty file, and waits at most 5 seconds for
// another process that holds it. Returns the number of blocks, 0 or more, or:
//   -400  the path is no regular file (a folder, a FIFO, a device such as
//         /dev/zero or COM1), cannot be opened, or a read failed, would have
//         waited (/proc/kmsg) or found the file shorter than when it was
//         opened; 0 blocks afterwards.
//   -500  the whole file was read, but some block file could not be created,
//         written (also past the process's file size limit, which raises no
//         signal) or closed, is no regular file, is a symbolic link (never
//         followed; on Windows also a junction) or has more than one hard
//         link, or is the input itself or an earlier block's file (left
//         untouched, as is whatever a link names); or the lock
//         file ..\Temp\blocks.lock is a symbolic link (never followed) or
//         cannot be made; or another parse held the Temp folder for longer than
//         5 seconds, and no block file was touched. The blocks and byte counts
//         are those of the file. When the 5 seconds ran out waiting for
//         another thread's parse in this process, this parse did nothing: the
//         state is what that parse leaves.
//   -600  a limit of the block table: more than 1024 blocks, or more than
//         2^31 - 1 data bytes in all. Reading stopped at the record that would
//         open block 1025, or carry a block's or all blocks' byte count past
//         2^31 - 1; the blocks and counts up to that record afterwards, their
//         files cut to match (wins over -500).
//   -700  an internal error (out of memory) stopped the parse; the blocks
//         found until then.
// A parse killed while it writes leaves its block files torn (part new, part
// old); it returned nothing to take them for.
// Afterwards GetBlockNum gives the number of blocks, whatever the result.
//
// ".hex": accepted, nothing read; returns GetBlockNum(), and the block
// queries answer -100 until the next parse of another extension.
//
// Any other extension: -300; the block queries answer -1 afterwards, while
// GetBlockNum keeps its value.
//
// After -100 or -200 nothing has changed.
TAVREL_EXPORT std::int32_t TAVREL_CALL ParseFlashFile(const char* filePath) noexcept;

// The number of blocks the last ".s19" parse entered, also after -400, -500,
// -600 and -700; 0 before any. Never a result code.
TAVREL_EXPORT std::int32_t TAVREL_CALL GetBlockNum() noexcept;

// The data bytes of all blocks (summed modulo 2^32), or -100 when the last
// file accepted was ".hex", -1 when there is no S19 data (nothing accepted
// since load, or the last extension was refused).
TAVREL_EXPORT std::int32_t TAVREL_CALL GetAllByteNumber() noexcept;

// The data bytes of block `blockIndex`, or -100 after ".hex", -1 without S19
// data or for an index outside 0 to GetBlockNum() - 1.
TAVREL_EXPORT std::int32_t TAVREL_CALL GetBlockByteNumber(std::int32_t blockIndex) noexcept;

// The start address of block `blockIndex` (at most 32 significant bits; a
// CAPL caller receives the low 32 bits as a signed long), or 2^64 - 100 after
// ".hex", 2^64 - 1 without S19 data or for an index outside 0 to
// GetBlockNum() - 1.
TAVREL_EXPORT std::uint64_t TAVREL_CALL GetBlockStartAddress(std::int32_t blockIndex) noexcept;

}  // extern "C"
