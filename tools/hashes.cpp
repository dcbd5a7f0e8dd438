/*
 * Turns a file's bytes into a hash written as hexadecimal text. HashFile picks the algorithm,
 * whose function feeds the file through ReadFile to a callback that updates the running hash
 * state. A failure at any step comes back as an empty string, so no partial hash gets out.
 */
#include "tools/hashes.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>
#else
#include <nettle/sha2.h>
#endif

namespace {

// Bounds the memory used whatever the file's size, and keeps chunk lengths within the uInt and
// ULONG that the hash calls take.
constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string Hex(const unsigned char* bytes, std::size_t count) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Hands the file's bytes to `take` chunk by chunk; false when it cannot be read.
template <typename Take>
bool ReadFile(const std::string& path, Take take) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<unsigned char> buffer(kChunk);
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        // An empty file never reaches `take`, so its hash is that of no bytes. A false from `take`
        // ends the reading as a failure.
        if (got > 0 && !take(buffer.data(), got)) {
            ok = false;
            break;
        }
        // A short read is either the end or an error, and ferror tells which. A file of exactly 1
        // MiB needs a second read, which gets 0 bytes.
        if (got < buffer.size()) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    return ok;
}

std::string Crc32(const std::string& path) {
    // The start value of zlib's running CRC; an empty file gives "00000000".
    uLong crc = crc32(0L, Z_NULL, 0);
    const bool ok = ReadFile(path, [&crc](const unsigned char* data, std::size_t size) {
        crc = crc32(crc, data, static_cast<uInt>(size));
        return true;
    });
    if (!ok) {
        return "";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
    return text;
}

#if defined(_WIN32)
std::string Sha256(const std::string& path) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return "";
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::string result;
    if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        const bool ok = ReadFile(path, [hash](const unsigned char* data, std::size_t size) {
            return BCRYPT_SUCCESS(
                BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0));
        });
        unsigned char digest[32];
        // The digest is taken only after the whole file went in; otherwise `result` stays empty.
        if (ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0))) {
            result = Hex(digest, sizeof digest);
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return result;
}
#else
std::string Sha256(const std::string& path) {
    sha256_ctx context;
    sha256_init(&context);
    const bool ok = ReadFile(path, [&context](const unsigned char* data, std::size_t size) {
        sha256_update(&context, size, data);
        return true;
    });
    if (!ok) {
        return "";
    }
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}
#endif

}  // namespace

namespace tool {

bool IsHashName(const std::string& name) {
    return name == "crc32" || name == "sha256";
}

// An unknown name gives "" just as a failed read does; IsHashName tells the two apart.
std::string HashFile(const std::string& name, const std::string& path) {
    return name == "crc32" ? Crc32(path) : name == "sha256" ? Sha256(path) : "";
}

}  // namespace tool
