/*
 * Makes hashers by name: crc32 is computed here through zlib, sha256 is left to MakeSha256, and
 * another name gives nullptr with the reason in why.
 */
#include "tools/report/hashes.h"

#include <zlib.h>

#include <cstdio>

#include "tools/common/format.h"

namespace {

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
    // With a null buffer zlib returns its starting value, 0, so a block without bytes finishes as
    // "00000000".
    uLong crc_ = crc32(0L, Z_NULL, 0);
};

}  // namespace

namespace tool {

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t count) noexcept {
    uLong value = crc;
    // zlib takes at most 4 GiB - 1 at once.
    while (count > 0) {
        // The cap of 1 GiB also keeps the cast from cutting off a larger count: 2.5 GiB go in as
        // 1, 1 and 0.5, each continuing from the value before.
        const uInt piece = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
        value = crc32(value, data, piece);
        data += piece;
        count -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

std::unique_ptr<Hasher> MakeHasher(const std::string& name, std::string& why) {
    if (name == "crc32") {
        return std::make_unique<Crc32>();
    }
    if (name == "sha256") {
        return MakeSha256(why);
    }
    why = "no such hash: " + name;
    return nullptr;
}

}  // namespace tool
