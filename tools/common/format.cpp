/*
 * Turns numbers and raw bytes into text for the views. Bytes from outside go through ShownText
 * first, which leaves valid UTF-8 without control characters; JsonString or HtmlEscape then
 * escapes that text for its syntax. The functions share no state beyond a constant digit table,
 * and each works in a single pass over its input.
 */
#include "tools/common/format.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";

// The code point and length of the valid UTF-8 sequence at `s` (of `n`
// bytes); length 0 when there is none.
std::size_t Utf8Sequence(const unsigned char* s, std::size_t n, unsigned& code) {
    // Reads s[0] unchecked, so `n` must be at least 1; ShownText's loop condition sees to that.
    if (s[0] < 0x80) {
        code = s[0];
        return 1;
    }
    std::size_t length = 0;
    // The smallest code point that needs this length. A shorter value is an overlong form: C0 80
    // decodes to 0, below 0x80, and is rejected.
    unsigned min = 0;
    if ((s[0] & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
    } else if ((s[0] & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
    } else if ((s[0] & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (length > n) {
        return 0;
    }
    // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    code = s[0] & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (s[i] & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code >= min && code <= 0x10FFFF && !surrogate ? length : 0;
}

bool Printable(unsigned code) {
    return code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0);
}

}  // namespace

namespace tool {

std::string DigestText(const unsigned char* bytes, std::size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += kLowerDigits[bytes[i] >> 4];
        text += kLowerDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string Hex(std::uint64_t value, int digits) {
    // Room for 0x, the 16 digits of a full 64-bit value and the terminator, 19 in all; snprintf
    // would cut off a wider padding.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

std::int32_t AsCaplLong(std::uint64_t address) {
    const std::uint32_t low = static_cast<std::uint32_t>(address);
    // Two's complement without a conversion of an out-of-range value.
    return low < 0x80000000u ? static_cast<std::int32_t>(low)
                             : -static_cast<std::int32_t>(~low) - 1;
}

// The bytes 41 FF 0A become A\xff\x0a. A backslash in the input is printable and stays single, so
// the text cannot be turned back into the original bytes with certainty.
std::string ShownText(const char* bytes, std::size_t count) {
    std::string out;
    out.reserve(count);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count;) {
        unsigned code = 0;
        const std::size_t length = Utf8Sequence(s + i, count - i, code);
        if (length != 0 && Printable(code)) {
            out.append(bytes + i, length);
            i += length;
        } else {
            // An invalid sequence, or a control character: its bytes one by one.
            const std::size_t escaped = length != 0 ? length : 1;
            for (std::size_t k = 0; k < escaped; ++k) {
                const char hex[] = {'\\', 'x', kLowerDigits[s[i + k] >> 4],
                                    kLowerDigits[s[i + k] & 0xF]};
                out.append(hex, sizeof hex);
            }
            i += escaped;
        }
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    const char hex[] = {
                        '\\', 'u', '0', '0', kLowerDigits[byte >> 4], kLowerDigits[byte & 0xF]};
                    out.append(hex, sizeof hex);
                } else {
                    // Bytes from 0x80 up pass unchanged, so the result is valid UTF-8 only if
                    // `text` was.
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Both kinds of quote are replaced, so the text also fits inside a quoted attribute.
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace tool
