/*
 * Turns the result code of a failed parse and the extractor's outcome into a sentence for the
 * user. DescribeFailure picks the sentence by code and, for input and block file failures, appends
 * a detail from NotReadableReason, CannotReadReason or LossReason. Several details come from
 * looking at the paths again after the parse, so they describe the file system as it is now, which
 * may differ from the moment of the failure.
 */
#include "tools/report/failure_text.h"

#include <cerrno>
#include <cstring>

#include "flashfile/flashfile.h"
#include "flashfile/parse_state.h"
#include "srecord/block_file.h"
#include "srecord/srecord.h"
#include "tools/common/paths.h"

namespace tool {
namespace {

std::string BlockName(std::int32_t index) {
    char name[kBlockFileNameSize];
    FormatBlockFileName(index, name);
    return name;
}

std::string LockName() {
    char name[kBlockFileNameSize];
    FormatLockFileName(name);
    return name;
}

// False for a missing path as well as for a folder; true means that something else occupies the
// name.
bool ExistsAsNonFolder(const std::string& path) {
    const FileFacts facts = FactsOfPath(path);
    return facts.exists && !facts.folder;
}

// Why the input cannot be read: it is a folder or no regular file, or the
// system's reason.
std::string CannotReadReason(const std::string& file, const ExtractOutcome& why) {
    const FileFacts facts = FactsOfPath(file);
    // Tested before the check for a regular file, which a folder would fail too and so get the
    // vaguer text.
    if (facts.folder) {
        return std::strerror(EISDIR);
    }
    if (facts.exists && !facts.regular) {
        return "not a regular file";
    }
    // The platform's own codes share this number with system errors, so they need their own words
    // before the rest goes to SystemErrorText. 0 means no error was kept, and the caller then
    // leaves out the colon and the reason.
    switch (why.readError) {
        case 0:
            return "";
        case platform::kNotRegular:
            return "not a regular file";
        case platform::kShortRead:
            return "it got shorter while it was read";
        default:
            return SystemErrorText(why.readError);
    }
}

std::string LossReason(const ExtractOutcome& why) {
    switch (why.loss) {
        case ExtractOutcome::Loss::kCannotCreate:
            // The folder is looked at before the block file: when a plain file stands in its
            // place, nothing can be created below it, and that is the cause worth naming.
            if (ExistsAsNonFolder(kTempDir)) {
                return std::string(kTempDir) + " is a file, not a folder";
            }
            // Something other than a regular file under the block's name explains the failure
            // better than the error number does. When nothing is there, or a regular file is, the
            // system's text is used.
            if (const FileFacts block = FactsOfPath(BlockName(why.lostBlock));
                block.exists && !block.regular) {
                return "not a regular file";
            }
            return SystemErrorText(why.lossError);
        case ExtractOutcome::Loss::kNotRegular:
            return "not a regular file";
        case ExtractOutcome::Loss::kIsInput:
            return "it is the input file itself (through a link), which is left untouched";
        case ExtractOutcome::Loss::kIsEarlier:
            return "it is the file of an earlier block of this parse (through a link), which is "
                   "left as that block wrote it";
        case ExtractOutcome::Loss::kWriteFailed:
            return "a write failed: " + SystemErrorText(why.lossError);
        case ExtractOutcome::Loss::kCutFailed:
            return "cutting it to the block's length failed: " + SystemErrorText(why.lossError);
        case ExtractOutcome::Loss::kCloseFailed:
            return "closing it failed: " + SystemErrorText(why.lossError);
        default:
            return "";
    }
}

}  // namespace

std::string DescribeFailure(const std::string& file, std::int32_t code, const ExtractOutcome& why) {
    switch (code) {
        case result::kNotReadable: {
            // Found by testing the path again, not taken from the outcome; it is empty when the
            // path has become readable since.
            const std::string reason = NotReadableReason(file);
            return "nothing readable exists at this path" + (reason.empty() ? "" : ": " + reason);
        }
        case result::kNoExtension:
            return "the path holds no \".\", so it has no extension";
        case result::kRefusedExtension:
            return "the extension is neither .s19 nor .hex";
        case result::kCannotRead: {
            const std::string reason = CannotReadReason(file, why);
            return "the file cannot be opened or read (a directory, a device or FIFO, a locked "
                   "file, a read error, or it got shorter while it was read)" +
                   (reason.empty() ? "" : ": " + reason);
        }
        case result::kBlockFileFailed:
            // The lock is judged before the lost block, because a parse that never got the lock
            // has no single block to blame.
            if (why.lock == ExtractOutcome::Lock::kTimedOut) {
                return "another parse held " + LockName() + " for more than " +
                       std::to_string(kLockWaitMilliseconds / 1000) +
                       " seconds, so no block file was written or touched (try again once it "
                       "is done)";
            }
            // Must come before the general case for a lock that cannot be opened, which would
            // otherwise take this one and blame the lock file instead of the folder's name.
            if (why.lock == ExtractOutcome::Lock::kCannotOpen && ExistsAsNonFolder(kTempDir)) {
                return std::string("a block file in ") + kTempDir +
                       " could not be created or written, so bytes are missing: " + kTempDir +
                       " is a file, not a folder (no block file and no lock file can be made "
                       "there)";
            }
            if (why.lock == ExtractOutcome::Lock::kCannotOpen) {
                // The link and not-regular codes are the platform layer's own and are tested
                // before the number is passed on as a system error.
                return "the lock file " + LockName() + " cannot be opened, so no block file was " +
                       "written or touched: " +
                       (why.lockError == platform::kIsLink
                            ? std::string("it is a symbolic link, which is not followed")
                        : why.lockError == platform::kNotRegular ? std::string("not a regular file")
                        : ExistsAsNonFolder(kTempDir)
                            ? std::string(kTempDir) + " is a file, not a folder"
                            : SystemErrorText(why.lockError));
            }
            // A negative lostBlock means no particular block is known, and the sentence then ends
            // at the missing bytes. With lostBlock 3 it goes on with "block 3", the name of its
            // file and the reason from LossReason.
            return std::string("a block file in ") + kTempDir +
                   " could not be created or written (or is no regular file, or is the input "
                   "itself), so bytes are missing" +
                   (why.lostBlock >= 0 ? ": block " + std::to_string(why.lostBlock) + ", " +
                                             BlockName(why.lostBlock) + ": " + LossReason(why)
                                       : "");
        case result::kTooManyBlocks:
            // One result code covers two limits, and the stop reason tells them apart; any stop
            // other than the byte limit is reported as too many blocks.
            if (why.stop == ExtractOutcome::Stop::kByteLimit) {
                return "the data pass " + std::to_string(kMaxAllBytes) +
                       " bytes, the most the library counts; reading stopped at the record that "
                       "would carry the count past it";
            }
            return "the file holds more than " + std::to_string(kMaxBlocks) +
                   " blocks; only the first " + std::to_string(kMaxBlocks) + " were extracted";
        case result::kInternalError:
            return "the parse was stopped by an internal error (out of memory?)";
        // A code without a sentence of its own still gets a text, so the caller never prints an
        // empty reason.
        default:
            return "the parse failed";
    }
}

}  // namespace tool
