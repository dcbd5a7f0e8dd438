/*
 * Keeps appended bytes in a vector until an append would pass the limit, then moves all of them to
 * a scratch file and goes on there. The bytes are therefore wholly in one place or the other, with
 * inFile_ at 0 before the move and equal to size_ after it. The first error sticks: later appends
 * do nothing and later reads return false.
 */
#include "tools/common/byte_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "tools/os/os.h"

namespace tool {

namespace {

constexpr std::size_t kFileBuffer = std::size_t{64} << 10;

}  // namespace

void ByteSpool::Fail(int error) noexcept {
    if (error_ == 0) {
        error_ = error != 0 ? error : EIO;
    }
}

bool ByteSpool::ToFile() noexcept {
    // setvbuf has to come before any other use of the stream, so the buffer is allocated first.
    fileBuffer_.reset(new (std::nothrow) char[kFileBuffer]);
    if (fileBuffer_ == nullptr) {
        errno = ENOMEM;
        return false;
    }
    file_.reset(OpenSpool());
    // Pieces smaller than the buffer are gathered into writes of its size,
    // larger ones go straight on.
    if (file_ == nullptr ||
        std::setvbuf(file_.get(), fileBuffer_.get(), _IOFBF, kFileBuffer) != 0 ||
        std::fwrite(memory_.data(), 1, memory_.size(), file_.get()) != memory_.size()) {
        return false;
    }
    inFile_ = memory_.size();
    // Swapping with an empty vector releases the memory, which clear() would not do.
    std::vector<std::uint8_t>().swap(memory_);
    return true;
}

void ByteSpool::Append(const void* data, std::size_t count) noexcept {
    if (error_ != 0 || count == 0) {
        return;
    }
    try {
        // With the default limit of 1048576, holding 1048000 bytes and adding 1000 gives 1049000,
        // so this append moves everything to the file.
        if (file_ == nullptr && memory_.size() + count <= limit_) {
            if (memory_.capacity() == 0) {
                memory_.reserve(limit_);
            }
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            memory_.insert(memory_.end(), bytes, bytes + count);
            size_ += count;
            return;
        }
    } catch (...) {
        Fail(ENOMEM);
        return;
    }
    // Beyond the limit everything goes to the scratch file, as it comes.
    errno = 0;
    // C requires a seek between reading and writing the same stream, and the read left the
    // position somewhere inside the data.
    if (file_ == nullptr ? !ToFile() : reading_ && !Seek(file_.get(), inFile_)) {
        Fail(errno);
        return;
    }
    reading_ = false;
    errno = 0;
    if (std::fwrite(data, 1, count, file_.get()) != count) {
        Fail(errno);
        return;
    }
    inFile_ += count;
    size_ += count;
}

bool ByteSpool::Read(std::uint64_t at, void* out, std::size_t count) noexcept {
    if (error_ != 0 || at > size_ || count > size_ - at) {
        return false;
    }
    auto* to = static_cast<std::uint8_t*>(out);
    if (at < inFile_) {
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(count, inFile_ - at));
        errno = 0;
        reading_ = true;
        // The seek also pushes out buffered writes, which must happen before the stream is read.
        if (!Seek(file_.get(), at) || std::fread(to, 1, part, file_.get()) != part) {
            Fail(errno);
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
