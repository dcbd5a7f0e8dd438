// What keeps flashblocks from harming what it reads: an output that is an
// input, or a file the parse writes, is refused; the page is written whole or
// not at all (a temporary file beside it, renamed over it when complete); and
// nothing waits on a file that is not a regular file.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tool {

// What a path or a descriptor names.
struct FileFacts {
    bool exists = false;
    bool regular = false;  // a regular file (on Windows a disk file)
    bool folder = false;
    platform::FileIdentity identity;  // when it exists
    // The system gave no volume (Wine, for a handle inherited from a POSIX
    // parent): the file index alone names the file then.
    bool volumeUnknown = false;
};

// Whether `facts` names the file of `identity`.
bool SameFileAs(const FileFacts& facts, const platform::FileIdentity& identity);

// Follows links, opens nothing for writing.
FileFacts FactsOfPath(const std::string& path);
// Standard output: a regular file's identity, or not regular (a pipe, a terminal).
FileFacts FactsOfStdout();

// Opens the input FILE to read as the library's platform layer does (a
// regular file only, nothing waits), by its UTF-8 name: with the wide calls
// on Windows, so that any name opens whatever the ANSI code page. kNoFile
// with `error` set as platform::OpenInputFile sets it.
platform::FileHandle OpenInput(const std::string& path, std::uint64_t& size,
                               platform::FileIdentity& identity, int& error);

// The read test of the library (`access`, `_access` for reading), by the
// UTF-8 name.
bool CanReadPath(const std::string& path);

// Why PAGE may not be written, or "" when it may: it is the input, a file in
// the Temp folder the parse writes (block<digits>.bin, blocks.lock; letter
// case ignored on Windows), or the same file as one there; `usage` tells
// these (exit 2) from a PAGE that is no regular file or has no folder (exit 1).
std::string RefusePage(const std::string& page, const FileFacts& input, bool& usage);

// The page being written: a temporary file in PAGE's folder, renamed over
// PAGE by Commit. Whatever does not commit removes the temporary file.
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
#if !defined(_WIN32)
    unsigned mode_ = 0;  // the permissions the page gets
#endif
};

}  // namespace tool
