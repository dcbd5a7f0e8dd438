// The tool's standard output, written through one place so that the first
// write error is kept and reported: a full disk, a closed pipe (with SIGPIPE
// ignored), a closed stdout.
#pragma once

#include <cstddef>
#include <string>

#include "tools/os/os.h"

namespace tool {

void Write(const char* data, std::size_t size) noexcept;
inline void Write(const std::string& text) noexcept {
    Write(text.data(), text.size());
}

// One line (without its line end) to standard error, written at once;
// nothing once MuteErrors was called.
void WriteError(const std::string& line) noexcept;

// From now on nothing goes to standard error: it is a file the tool must not
// write (an input, a file of the parse's folder). The exit status still tells.
void MuteErrors() noexcept;
bool ErrorsMuted() noexcept;

// Flushes standard output; 0 when everything written reached it, otherwise
// the errno of the first failure (EIO when the runtime gave none).
int FinishOutput() noexcept;

}  // namespace tool
