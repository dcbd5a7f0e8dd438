#include "tools/report/hashes.h"

#include <zlib.h>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>
#else
#include <nettle/sha2.h>
#endif

namespace {

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

class Crc32 final : public tool::Hasher {
public:
    bool Update(const std::uint8_t* data, std::size_t count) noexcept override {
        crc_ = tool::Crc32Update(static_cast<std::uint32_t>(crc_), data, count);
        return true;
    }
    bool Finish(std::string& hex, std::string&) override {
        char text[16];
        std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc_));
        hex = text;
        return true;
    }

private:
    uLong crc_ = crc32(0L, Z_NULL, 0);
};

#if defined(_WIN32)
class Sha256 final : public tool::Hasher {
public:
    Sha256() {
        if (BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) {
            ok_ = true;
        }
    }
    ~Sha256() override {
        if (hash_ != nullptr) {
            BCryptDestroyHash(hash_);
        }
        if (algorithm_ != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm_, 0);
        }
    }
    bool Ready() const { return ok_; }
    bool Update(const std::uint8_t* data, std::size_t count) noexcept override {
        while (ok_ && count > 0) {
            const ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
            ok_ = BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(data), piece, 0));
            data += piece;
            count -= piece;
        }
        return ok_;
    }
    bool Finish(std::string& hex, std::string& why) override {
        unsigned char digest[32];
        if (!ok_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0))) {
            why = "the system's SHA-256 (CNG) failed";
            return false;
        }
        hex = Hex(digest, sizeof digest);
        return true;
    }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    bool ok_ = false;
};
#else
class Sha256 final : public tool::Hasher {
public:
    Sha256() { sha256_init(&context_); }
    bool Ready() const { return true; }
    bool Update(const std::uint8_t* data, std::size_t count) noexcept override {
        sha256_update(&context_, count, data);
        return true;
    }
    bool Finish(std::string& hex, std::string&) override {
        unsigned char digest[SHA256_DIGEST_SIZE];
        sha256_digest(&context_, sizeof digest, digest);
        hex = Hex(digest, sizeof digest);
        return true;
    }

private:
    sha256_ctx context_{};
};
#endif

}  // namespace

namespace tool {

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t count) noexcept {
    uLong value = crc;
    // zlib takes at most 4 GiB - 1 at once.
    while (count > 0) {
        const uInt piece = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
        value = crc32(value, data, piece);
        data += piece;
        count -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

bool IsHashName(const std::string& name) {
    return name == "crc32" || name == "sha256";
}

std::unique_ptr<Hasher> MakeHasher(const std::string& name, std::string& why) {
    if (name == "crc32") {
        return std::make_unique<Crc32>();
    }
    if (name == "sha256") {
        auto hasher = std::make_unique<Sha256>();
        if (!hasher->Ready()) {
            why = "the system's SHA-256 (CNG) cannot be opened";
            return nullptr;
        }
        return hasher;
    }
    why = "no such hash: " + name;
    return nullptr;
}

}  // namespace tool
