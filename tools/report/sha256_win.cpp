// SHA-256 for --hash on Windows: the system's CNG (bcrypt), so that the
// tool needs no library beside the system's.
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include "tools/common/format.h"
#include "tools/report/hashes.h"

namespace {

// `ok_` holds only while every call so far has succeeded; once false it stays false, and Finish
// reports it.
class Sha256 final : public tool::Hasher {
public:
    Sha256() {
        // The hash is created only if the provider opened; a handle never obtained stays null,
        // which the destructor tests.
        if (BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) {
            ok_ = true;
        }
    }
    ~Sha256() override {
        // The hash goes before the provider it was created from.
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
            // CNG takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
            // takes three calls.
            const ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
            ok_ = BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(data), piece, 0));
            data += piece;
            count -= piece;
        }
        return ok_;
    }
    bool Finish(std::string& hex, std::string& why) override {
        unsigned char digest[32];
        // `ok_` is tested first, so a hash that failed earlier is never finished.
        if (!ok_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0))) {
            why = "the system's SHA-256 (CNG) failed";
            return false;
        }
        hex = tool::DigestText(digest, sizeof digest);
        return true;
    }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    bool ok_ = false;
};
}  // namespace

namespace tool {

std::unique_ptr<Hasher> MakeSha256(std::string& why) {
    auto hasher = std::make_unique<Sha256>();
    // A constructor can't return failure, so it is asked for here and becomes a null pointer with
    // a reason.
    if (!hasher->Ready()) {
        why = "the system's SHA-256 (CNG) cannot be opened";
        return nullptr;
    }
    return hasher;
}

}  // namespace tool
