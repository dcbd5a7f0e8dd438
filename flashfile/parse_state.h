// The result of a parse, owned by its caller, and the parse and queries over
// it: what the five entry points do, for a state of the caller's instead of
// the process's one. A tool holds as many as it likes (two files side by
// side), each with block files or none. Not exported from the library.
//
//   ParseState state;
//   ParseOptions options;
//   options.writeBlockFiles = false;      // no Temp folder, no lock, no wait
//   ExtractOutcome why{};
//   std::int32_t result = ParseInto(state, "app.s19", options, &why);
//   for (std::int32_t i = 0; i < QueryBlockNum(state); ++i) { ... }
#pragma once

#include <cstddef>
#include <cstdint>

#include "srecord/srecord.h"

enum class FileType : std::int32_t {
    None = 0,  // nothing accepted since load, or the last extension was refused
    S19 = 1,
    Hex = 2,
};

// The size of a state's block table: the most blocks one parse can enter.
inline constexpr std::int32_t kMaxBlocks = 1024;

struct ParseState {
    FileType fileType = FileType::None;
    // The blocks the last ".s19" parse entered: the one number GetBlockNum
    // answers and the queries count to.
    std::int32_t blockCount = 0;
    // The limits of a parse, which stops with -600 at the record that would
    // open block `capacity` + 1 or carry the bytes of all blocks past
    // `byteCapacity`. A parse takes at most kMaxBlocks and kMaxAllBytes (the
    // defaults, those of the entry points) and no less than 0; a caller may
    // set them lower, as the whole-file fuzzers do (16 blocks, 6,144 bytes)
    // so that small inputs reach both stops.
    std::int32_t capacity = kMaxBlocks;
    std::uint64_t byteCapacity = kMaxAllBytes;
    // Entries 0 to blockCount - 1 are the last parse's; later ones keep what
    // earlier parses left there.
    BlockInfo blockTable[kMaxBlocks] = {};
};

// How a parse runs besides its path.
using ParseOptions = ExtractOptions;

// ParseFlashFile over `state`: the same results and the same state
// afterwards. `why`, when not null, is given the extraction's outcome for a
// ".s19" file (why it failed, where it did; left as it is for every other
// path).
std::int32_t ParseInto(ParseState& state, const char* filePath, const ParseOptions& options,
                       ExtractOutcome* why = nullptr) noexcept;

// The same for an input the caller opened (see ExtractS19BlocksFromFile),
// named `filePath` for its extension alone: the caller made the read test, and
// for a ".s19" name opened the file, or failed to (`input` kNoFile, the open's
// error in `openError`: -400, as when the library's own open fails); the file
// is closed before it returns. A tool that opens names the library's narrow
// calls cannot (wide names on Windows) parses through this.
std::int32_t ParseOpenedInto(ParseState& state, const char* filePath, platform::FileHandle input,
                             std::uint64_t size, const platform::FileIdentity& identity,
                             const ParseOptions& options, ExtractOutcome* why = nullptr,
                             int openError = 0) noexcept;

// Whether ParseFlashFile reads `filePath` as an S-record file: its extension
// is ".s19" in any letter case.
bool HasS19Extension(const char* filePath) noexcept;

// The same for the `size` bytes at `data`, read as the text of a ".s19" file
// (see ExtractS19BlocksFromMemory): no path, no read test, no file read; with
// `options.writeBlockFiles` false nothing at all is touched.
std::int32_t ParseMemoryInto(ParseState& state, const char* data, std::size_t size,
                             const ParseOptions& options, ExtractOutcome* why = nullptr) noexcept;

// The queries over `state`, as GetBlockNum, GetAllByteNumber,
// GetBlockByteNumber and GetBlockStartAddress answer them.
std::int32_t QueryBlockNum(const ParseState& state) noexcept;
std::int32_t QueryAllBytes(const ParseState& state) noexcept;
std::int32_t QueryBlockBytes(const ParseState& state, std::int32_t blockIndex) noexcept;
std::uint64_t QueryBlockStart(const ParseState& state, std::int32_t blockIndex) noexcept;
