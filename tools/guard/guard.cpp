#include "tools/guard/guard.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "srecord/block_file.h"
#include "srecord/srecord.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"

namespace tool {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A name the parse writes in its Temp folder: block<digits>.bin or blocks.lock.
bool IsParseFileName(std::string name) {
    if (kFoldsCase) {
        name = Lower(name);
    }
    if (name == kLockFileName) {
        return true;
    }
    const std::string head = "block";
    const std::string tail = ".bin";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    for (std::size_t i = head.size(); i < name.size() - tail.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// Whether two folder names name one folder by their text, each made full
// (from the working folder) and normal (no . or .. parts); for a folder that
// does not exist yet, whose identity cannot be compared.
bool SameFolderName(const std::string& a, const std::string& b) {
    std::string p = FsText(FsPath(ResolvedPath(a)).lexically_normal());
    std::string q = FsText(FsPath(ResolvedPath(b)).lexically_normal());
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) {
        p.pop_back();
    }
    while (q.size() > 1 && (q.back() == '/' || q.back() == '\\')) {
        q.pop_back();
    }
    return kFoldsCase ? Lower(p) == Lower(q) : p == q;
}

}  // namespace

bool SameFileAs(const FileFacts& facts, const platform::FileIdentity& identity) {
    return facts.exists && facts.identity.index == identity.index &&
           (facts.volumeUnknown || facts.identity.volume == identity.volume);
}

std::string PageTarget(const std::string& page) {
    return LinkTarget(page);
}

std::string RefusePage(const std::string& page, const FileFacts& input, bool& usage) {
    usage = true;
    namespace fs = std::filesystem;
    // A PAGE that is a link is judged, and written, as the file it leads to;
    // every rule on names takes the name the system will open.
    const std::string target = PageTarget(page);
    const fs::path path = FsPath(target);
    const fs::path opened = FsPath(SystemName(target));
    const FileFacts facts = FactsOfPath(target);
    if (facts.exists && input.exists && platform::SameFile(facts.identity, input.identity)) {
        return "it is the input file";
    }
    if (kNamesHoldStreams && FsText(opened.filename()).find(':') != std::string::npos) {
        return "its name holds a \":\", which names a stream of a file, never a page";
    }
    // A name the library reads as a flash file is never a page: the page
    // and FILE were swapped (--html app.s19 page.html) or mistyped.
    const std::string extension = Lower(FsText(opened.extension()));
    if (extension == ".s19" || extension == ".hex") {
        return "it names a " + extension +
               " file, which is never a page (were PAGE and FILE given the other way round?)";
    }
    // The parse's own files, by the folder they are in (the same folder, or
    // the same name where the Temp folder is not made yet) and their names.
    const FileFacts temp = FactsOfPath(kTempDir);
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const FileFacts folder = FactsOfPath(FsText(parent));
    if (IsParseFileName(FsText(opened.filename())) &&
        ((temp.exists && folder.exists && platform::SameFile(temp.identity, folder.identity)) ||
         SameFolderName(FsText(opened.has_parent_path() ? opened.parent_path() : fs::path(".")),
                        SystemName(kTempDir)))) {
        return "it is a file the parse writes in " + std::string(kTempDir);
    }
    // ... and by identity, where PAGE is one of them under another name.
    std::vector<std::string> names;
    if (facts.exists && temp.folder && ListFolder(kTempDir, names)) {
        for (const std::string& name : names) {
            if (IsParseFileName(name)) {
                const std::string other = FsText(FsPath(kTempDir) / FsPath(name));
                const FileFacts them = FactsOfPath(other);
                if (them.exists && platform::SameFile(them.identity, facts.identity)) {
                    return "it is the same file as " + other + ", a file the parse writes";
                }
            }
        }
    }
    usage = false;
    if (facts.exists && !facts.regular) {
        return facts.folder ? "it is a folder" : "it is not a regular file";
    }
    if (!folder.folder) {
        return "its folder " + FsText(parent) + " does not exist";
    }
    return "";
}

namespace {

// The name of the file of the parse's folder (a block<digits>.bin there,
// whoever wrote it, or blocks.lock) that `facts` names, or "".
std::string ParseFileThatIs(const FileFacts& facts) {
    std::vector<std::string> names;
    if (!facts.exists || !facts.regular || !ListFolder(kTempDir, names)) {
        return "";
    }
    for (const std::string& name : names) {
        if (IsParseFileName(name)) {
            std::string path = FsText(FsPath(kTempDir) / FsPath(name));
            if (const FileFacts them = FactsOfPath(path);
                them.exists && SameFileAs(facts, them.identity)) {
                return path;
            }
        }
    }
    return "";
}

// Whether `facts` names one of `inputs` or a file of the parse's folder.
bool IsInputOrParseFile(const FileFacts& facts, const std::vector<std::string>& inputs) {
    if (!facts.exists) {
        return false;
    }
    for (const std::string& file : inputs) {
        const FileFacts input = FactsOfPath(file);
        if (input.exists && SameFileAs(facts, input.identity)) {
            return true;
        }
    }
    return !ParseFileThatIs(facts).empty();
}

}  // namespace

std::string GuardOutputs(const std::vector<std::string>& inputs, const std::string& page,
                         bool& refused) {
    refused = true;
    // Standard error first, so that no line of the guard lands on such a file.
    if (IsInputOrParseFile(FactsOfStderr(), inputs)) {
        MuteErrors();
    }
    const FileFacts out = FactsOfStdout();
    for (const std::string& file : inputs) {
        const FileFacts input = FactsOfPath(file);
        if (input.exists && SameFileAs(out, input.identity)) {
            return "flashblocks: standard output is the input file " +
                   NameText(ResolvedPath(file)) + "; nothing was read or written";
        }
    }
    if (const std::string name = ParseFileThatIs(out); !name.empty()) {
        char lock[kBlockFileNameSize];
        FormatLockFileName(lock);
        const FileFacts facts = FactsOfPath(lock);
        const bool isLock = facts.exists && SameFileAs(out, facts.identity);
        return "flashblocks: standard output is " + NameText(name) +
               (isLock ? ", the lock file of the parse" : ", a block file of the parse's folder") +
               "; nothing was read or written";
    }
    for (const std::string& file : inputs) {
        if (!page.empty()) {
            const FileFacts input = FactsOfPath(file);
            const std::string refusal = RefusePage(page, input, refused);
            if (!refusal.empty()) {
                return std::string("flashblocks: ") +
                       (refused ? "refusing to write the page " : "cannot write the page ") +
                       NameText(ResolvedPath(page)) + ": " + refusal;
            }
        }
    }
    if (!page.empty()) {
        const FileFacts target = FactsOfPath(PageTarget(page));
        if (target.exists && SameFileAs(out, target.identity)) {
            refused = true;
            return "flashblocks: refusing to write the page " + NameText(ResolvedPath(page)) +
                   ": it is standard output";
        }
    }
    refused = false;
    return "";
}

PageFile::~PageFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (!temp_.empty()) {
        RemoveFile(temp_);
    }
}

bool PageFile::Open(const std::string& page) {
    page_ = PageTarget(page);
    const std::filesystem::path path = FsPath(page_);
    const std::string folder = path.has_parent_path() ? FsText(path.parent_path()) : ".";
    const std::string base = "." + FsText(path.filename()) + ".";
    return MakeTempFile(folder, base, page_, temp_, stream_);
}

int PageFile::Commit() {
    errno = 0;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (const int error = PutInPlaceOf(temp_, page_)) {
        return error;
    }
    temp_.clear();
    return 0;
}

}  // namespace tool
