// Bytes kept as they come and read back at any offset later: in memory up
// to a limit, in a scratch file (tool::OpenSpool) beyond it, so that memory
// stays flat however many there are. Appending never throws; a failure (no
// scratch file, a write that fails, memory run out) is kept and makes every
// later read fail.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace tool {

class ByteSpool {
public:
    // Kept in memory while they are at most `inMemory` bytes; beyond, all of
    // them in the scratch file.
    static constexpr std::size_t kInMemory = std::size_t{1} << 20;
    ByteSpool() = default;
    explicit ByteSpool(std::size_t inMemory) : limit_(inMemory) {}

    void Append(const void* data, std::size_t count) noexcept;
    // Copies `count` bytes from offset `at` to `out`: false when they were
    // not all appended, or could not be kept or read back.
    bool Read(std::uint64_t at, void* out, std::size_t count) noexcept;
    std::uint64_t Size() const noexcept { return size_; }
    bool Failed() const noexcept { return error_ != 0; }
    // The errno of the first failure, 0 for none; ENOMEM when memory ran out
    // (also the scratch file's buffer).
    int Error() const noexcept { return error_; }
    bool OutOfMemory() const noexcept { return error_ == ENOMEM; }

private:
    bool ToFile() noexcept;
    void Fail(int error) noexcept;

    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::size_t limit_ = kInMemory;
    std::vector<std::uint8_t> memory_;    // every byte, while there is no scratch file
    std::unique_ptr<char[]> fileBuffer_;  // the scratch file's, closed before it goes
    std::unique_ptr<std::FILE, Closer> file_;
    std::uint64_t inFile_ = 0;  // bytes in the scratch file
    std::uint64_t size_ = 0;    // bytes appended
    int error_ = 0;
    bool reading_ = false;  // the file was read last: a write seeks to its end first
};

}  // namespace tool
