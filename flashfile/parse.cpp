// The parse entry: the read test, the extension, and for ".s19" the
// extraction and every rule of what the state holds afterwards.
#include <cctype>
#include <cstring>

#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "flashfile/state.h"
#include "platform/platform.h"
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

// Extracts the blocks into blockTable and gives the parse's result. The
// extractor sets blockCount to 0 before anything else, so an allocation
// failure leaves no block; a file that cannot be read leaves none either,
// even where some were entered before the read failed; every other outcome
// keeps the blocks entered. Nothing it calls throws.
std::int32_t ParseS19(const char* filePath, const LineObserver* observer) noexcept {
    const ExtractOutcome outcome =
        ExtractS19Blocks(filePath, BlockList{blockTable, kMaxBlocks, blockCount}, observer);
    switch (outcome.read) {
        case ExtractOutcome::Read::kNoMemory:
            return result::kInternalError;
        case ExtractOutcome::Read::kCannotRead:
            blockCount = 0;
            return result::kCannotRead;
        case ExtractOutcome::Read::kStoppedAtCapacity:
            return result::kTooManyBlocks;
        case ExtractOutcome::Read::kWhole:
            break;
    }
    return outcome.blockFileLost ? result::kBlockFileFailed : blockCount;
}

}  // namespace

extern "C" std::int32_t TAVREL_CALL ParseFlashFile(const char* filePath) noexcept {
    return ParseFlashFileObserved(filePath, nullptr);
}

std::int32_t ParseFlashFileObserved(const char* filePath, const LineObserver* observer) noexcept {
    if (filePath == nullptr || !platform::CanRead(filePath)) {
        return result::kNotReadable;
    }
    const char* dot = std::strrchr(filePath, '.');
    if (dot == nullptr) {
        return result::kNoExtension;
    }
    char extension[5] = {};
    const bool fourChars = LowerExtension(dot, extension);
    if (fourChars && std::strcmp(extension, ".s19") == 0) {
        fileType = FileType::S19;
        const std::int32_t outcome = ParseS19(filePath, observer);
        // Whatever happened, the stored number agrees with the table.
        blockNum = blockCount;
        return outcome;
    }
    if (fourChars && std::strcmp(extension, ".hex") == 0) {
        fileType = FileType::Hex;
        return blockNum;
    }
    fileType = FileType::None;
    return result::kRefusedExtension;
}
