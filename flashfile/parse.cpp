#include <cctype>
#include <cstring>

#include "flashfile/flashfile.h"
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

}  // namespace

extern "C" std::int32_t TAVREL_CALL ParseFlashFile(const char* filePath) noexcept {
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
        std::int32_t outcome = result::kInternalError;
        try {
            outcome = ExtractS19Blocks(filePath);
        } catch (...) {
            outcome = result::kInternalError;
        }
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
