// The hashes `flashblocks --hash` adds to each block: CRC-32 as zlib computes
// it, and SHA-256 from the system (Windows CNG) or Nettle elsewhere.
#pragma once

#include <string>

namespace tool {

// The algorithms by their option names, "crc32" and "sha256".
bool IsHashName(const std::string& name);

// The hash named `name` of the bytes the file at `path` holds, in lower-case
// hexadecimal (8 digits for crc32, 64 for sha256); "" when the file cannot be
// read or the hash cannot be computed.
std::string HashFile(const std::string& name, const std::string& path);

}  // namespace tool
