// SHA-256 for --hash elsewhere: Nettle's.
#include <nettle/sha2.h>

#include "tools/common/format.h"
#include "tools/report/hashes.h"

namespace {

class Sha256 final : public tool::Hasher {
public:
    Sha256() { sha256_init(&context_); }
    bool Ready() const { return true; }
    // Nettle's call takes the length before the data, the reverse of this method's own order.
    bool Update(const std::uint8_t* data, std::size_t count) noexcept override {
        sha256_update(&context_, count, data);
        return true;
    }
    bool Finish(std::string& hex, std::string&) override {
        unsigned char digest[SHA256_DIGEST_SIZE];
        // Writing the digest also resets the context, so a second Finish would give the hash of no
        // data.
        sha256_digest(&context_, sizeof digest, digest);
        hex = tool::DigestText(digest, sizeof digest);
        return true;
    }

private:
    sha256_ctx context_{};
};
}  // namespace

namespace tool {

// No step here can fail, so `why` stays untouched.
std::unique_ptr<Hasher> MakeSha256(std::string& why) {
    (void)why;
    return std::make_unique<Sha256>();
}

}  // namespace tool
