// The hashes `flashblocks --hash` adds to each block: CRC-32 as zlib computes
// it, and SHA-256 from the system (Windows CNG) or Nettle elsewhere, computed
// from a block's bytes as the parse hands them on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tool {

// One hash being computed.
class Hasher {
public:
    virtual ~Hasher() = default;
    // Adds bytes; false when the hash can no longer be computed.
    virtual bool Update(const std::uint8_t* data, std::size_t count) noexcept = 0;
    // The hash in lower-case hexadecimal (8 digits for crc32, 64 for sha256);
    // false, with `why` set, when it cannot be had.
    virtual bool Finish(std::string& hex, std::string& why) = 0;
};

// A new SHA-256 hasher from the system's provider, one file a system
// (sha256_win.cpp, sha256_nettle.cpp); nullptr, with `why` set, when the
// provider cannot be opened.
std::unique_ptr<Hasher> MakeSha256(std::string& why);

// A new hasher for `name`; nullptr, with `why` set, when none can be made
// (may throw std::bad_alloc).
std::unique_ptr<Hasher> MakeHasher(const std::string& name, std::string& why);

// zlib's CRC-32 of `count` more bytes after those of `crc` (0 for none):
// what diff's block table knows each block's bytes by.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t count) noexcept;

}  // namespace tool
