#include "tools/common/byte_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/os/os.h"

namespace tool {

void ByteSpool::Fail(bool outOfMemory) noexcept {
    failed_ = true;
    outOfMemory_ = outOfMemory_ || outOfMemory;
}

bool ByteSpool::Flush() noexcept {
    if (file_ == nullptr) {
        file_.reset(OpenSpool());
        if (file_ == nullptr) {
            return false;
        }
    }
    if (!memory_.empty() &&
        (!Seek(file_.get(), inFile_) ||
         std::fwrite(memory_.data(), 1, memory_.size(), file_.get()) != memory_.size())) {
        return false;
    }
    inFile_ += memory_.size();
    memory_.clear();
    return true;
}

void ByteSpool::Append(const void* data, std::size_t count) noexcept {
    if (failed_ || count == 0) {
        return;
    }
    try {
        if (memory_.size() + count > limit_) {
            errno = 0;
            if (!Flush()) {
                Fail(errno == ENOMEM);
                return;
            }
            if (count > limit_) {
                errno = 0;
                if (std::fwrite(data, 1, count, file_.get()) != count) {
                    Fail(errno == ENOMEM);
                }
                inFile_ += count;
                size_ += count;
                return;
            }
        }
        if (memory_.capacity() == 0) {
            memory_.reserve(limit_);
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        memory_.insert(memory_.end(), bytes, bytes + count);
        size_ += count;
    } catch (...) {
        Fail(true);
    }
}

bool ByteSpool::Read(std::uint64_t at, void* out, std::size_t count) noexcept {
    if (failed_ || at > size_ || count > size_ - at) {
        return false;
    }
    auto* to = static_cast<std::uint8_t*>(out);
    if (at < inFile_) {
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(count, inFile_ - at));
        errno = 0;
        if (!Seek(file_.get(), at) || std::fread(to, 1, part, file_.get()) != part) {
            Fail(errno == ENOMEM);
            return false;
        }
        to += part;
        at += part;
        count -= part;
    }
    if (count > 0) {
        std::memcpy(to, memory_.data() + (at - inFile_), count);
    }
    return true;
}

}  // namespace tool
