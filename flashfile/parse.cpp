// The parse entry: the read test, the extension, and for ".s19" the
// extraction and every rule of what the state holds afterwards.
#include <cctype>
#include <cstring>

#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "flashfile/parse_state.h"
#include "flashfile/state.h"
#include "platform/platform.h"
#include "srecord/block_file.h"
#include "srecord/srecord.h"

namespace {

// Lower-cases the extension starting at `dot` into `out` when it has exactly
// four characters (the length of both accepted extensions).
bool LowerExtension(const char* dot, char (&out)[5]) noexcept {
    if (std::strlen(dot) != 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[i])));
    }
    out[4] = '\0';
    return true;
}

// The parse's result from how the extraction ended. An allocation failure
// leaves no block (the extractor sets the count to 0 before anything else); a
// file that cannot be read leaves none either, even where some were entered
// before the read failed; every other outcome keeps the blocks entered.
std::int32_t ResultOf(ParseState& state, const ExtractOutcome& outcome) noexcept {
    switch (outcome.read) {
        case ExtractOutcome::Read::kNoMemory:
            return result::kInternalError;
        case ExtractOutcome::Read::kCannotRead:
            state.blockCount = 0;
            return result::kCannotRead;
        case ExtractOutcome::Read::kStoppedAtCapacity:
            return result::kTooManyBlocks;
        case ExtractOutcome::Read::kWhole:
            break;
    }
    return outcome.blockFileLost ? result::kBlockFileFailed : state.blockCount;
}

// A state's table as the extractor fills it, within the state's capacities.
BlockList ListOf(ParseState& state) noexcept {
    const std::int32_t capacity =
        state.capacity < 0 ? 0 : (state.capacity > kMaxBlocks ? kMaxBlocks : state.capacity);
    const std::uint64_t bytes =
        state.byteCapacity > kMaxAllBytes ? kMaxAllBytes : state.byteCapacity;
    return BlockList{state.blockTable, capacity, state.blockCount, bytes};
}

// Link detection covers a whole table: every block file of a parse is told
// apart from the earlier ones.
static_assert(kMaxBlocks <= static_cast<std::int32_t>(kMaxOpened),
              "the set of opened block files holds a table's worth");

enum class Kind { kS19, kHex, kRefused, kNoExtension };

Kind KindOf(const char* filePath) noexcept {
    const char* dot = std::strrchr(filePath, '.');
    if (dot == nullptr) {
        return Kind::kNoExtension;
    }
    char extension[5] = {};
    if (!LowerExtension(dot, extension)) {
        return Kind::kRefused;
    }
    if (std::strcmp(extension, ".s19") == 0) {
        return Kind::kS19;
    }
    return std::strcmp(extension, ".hex") == 0 ? Kind::kHex : Kind::kRefused;
}

// What every path but ".s19" does to the state; `kind` is not kS19.
std::int32_t NotS19(ParseState& state, Kind kind) noexcept {
    switch (kind) {
        case Kind::kNoExtension:
            return result::kNoExtension;
        case Kind::kHex:
            state.fileType = FileType::Hex;
            return state.blockCount;
        default:
            state.fileType = FileType::None;
            return result::kRefusedExtension;
    }
}

}  // namespace

std::int32_t ParseInto(ParseState& state, const char* filePath, const ParseOptions& options,
                       ExtractOutcome* why) noexcept {
    if (filePath == nullptr || !platform::CanRead(filePath)) {
        return result::kNotReadable;
    }
    const Kind kind = KindOf(filePath);
    if (kind != Kind::kS19) {
        return NotS19(state, kind);
    }
    state.fileType = FileType::S19;
    const ExtractOutcome outcome = ExtractS19Blocks(filePath, ListOf(state), options);
    if (why != nullptr) {
        *why = outcome;
    }
    return ResultOf(state, outcome);
}

std::int32_t ParseOpenedInto(ParseState& state, const char* filePath, platform::FileHandle input,
                             std::uint64_t size, const platform::FileIdentity& identity,
                             const ParseOptions& options, ExtractOutcome* why,
                             int openError) noexcept {
    const Kind kind = KindOf(filePath);
    if (kind != Kind::kS19) {
        int error = 0;
        if (input != platform::kNoFile) {
            (void)platform::CloseFile(input, error);
        }
        return NotS19(state, kind);
    }
    state.fileType = FileType::S19;
    if (input == platform::kNoFile) {
        ExtractOutcome outcome{ExtractOutcome::Read::kCannotRead, false};
        outcome.readError = openError;
        state.blockCount = 0;
        if (why != nullptr) {
            *why = outcome;
        }
        return result::kCannotRead;
    }
    const ExtractOutcome outcome =
        ExtractS19BlocksFromFile(input, size, identity, ListOf(state), options);
    if (why != nullptr) {
        *why = outcome;
    }
    return ResultOf(state, outcome);
}

std::int32_t ParseMemoryInto(ParseState& state, const char* data, std::size_t size,
                             const ParseOptions& options, ExtractOutcome* why) noexcept {
    state.fileType = FileType::S19;
    const ExtractOutcome outcome = ExtractS19BlocksFromMemory(data, size, ListOf(state), options);
    if (why != nullptr) {
        *why = outcome;
    }
    return ResultOf(state, outcome);
}

bool HasS19Extension(const char* filePath) noexcept {
    return filePath != nullptr && KindOf(filePath) == Kind::kS19;
}

std::int32_t ParseFlashFileObserved(const char* filePath, const ParseOptions& options) noexcept {
    // One parse at a time in the process; the wait for another thread's and
    // the wait for another process's lock of the Temp folder share one
    // deadline. A parse that does not get its turn changes nothing.
    const std::uint64_t started = platform::Milliseconds();
    if (!platform::BeginParse(kLockWaitMilliseconds)) {
        return result::kBlockFileFailed;
    }
    const std::uint64_t waited = platform::Milliseconds() - started;
    ParseOptions within = options;
    within.lockWaitMilliseconds =
        waited < kLockWaitMilliseconds ? kLockWaitMilliseconds - static_cast<unsigned>(waited) : 0;
    const std::int32_t outcome = ParseInto(processState, filePath, within);
    platform::EndParse();
    return outcome;
}

extern "C" std::int32_t TAVREL_CALL ParseFlashFile(const char* filePath) noexcept {
    return ParseFlashFileObserved(filePath, ParseOptions{});
}
