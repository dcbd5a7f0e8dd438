// What keeps flashblocks from harming what it reads: an output that is an
// input, or a file the parse writes, is refused; the page is written whole or
// not at all (a temporary file beside it, renamed over it when complete); and
// nothing waits on a file that is not a regular file.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/os/os.h"

namespace tool {

// The guard every command calls before anything is read or written, the
// one place where the standard streams are judged: standard error that is an
// input or a file of the parse's folder ../Temp (any block<digits>.bin there,
// whoever left it, or blocks.lock) is muted (MuteErrors: the exit status
// still tells); standard output that is one of them is refused, and so is a
// PAGE (when not "") that is an input, a file the parse writes or standard
// output. "" when every output may be written; else the line for stderr,
// with `refused` true for a clash (exit 2: an output that is an input or a
// file of the parse, a name that is never a page) and false for a PAGE that
// cannot be written (no regular file, no folder).
std::string GuardOutputs(const std::vector<std::string>& inputs, const std::string& page,
                         bool& refused);

// Whether `facts` names the file of `identity`.
bool SameFileAs(const FileFacts& facts, const platform::FileIdentity& identity);

// The file a page given as `page` is written to: PAGE itself, or for a
// symbolic link the file it leads to (the link stays as it is).
std::string PageTarget(const std::string& page);

// Why PAGE may not be written, or "" when it may: it is the input, a file in
// the Temp folder the parse writes (block<digits>.bin, blocks.lock; letter
// case ignored on Windows), or the same file as one there; `usage` tells
// these (exit 2) from a PAGE that is no regular file or has no folder (exit 1).
std::string RefusePage(const std::string& page, const FileFacts& input, bool& usage);

// The page being written: a temporary file in the folder of PAGE (of its
// PageTarget), renamed over it by Commit. Whatever does not commit removes the temporary file.
class PageFile {
public:
    PageFile() = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    ~PageFile();
    // Makes the temporary file; false with errno set.
    bool Open(const std::string& page);
    std::FILE* Stream() const { return stream_; }
    // Closes the temporary file and puts it in PAGE's place, with PAGE's
    // permissions when PAGE existed; 0, or the errno of what failed.
    int Commit();

private:
    std::string page_;
    std::string temp_;
    std::FILE* stream_ = nullptr;
};

}  // namespace tool
