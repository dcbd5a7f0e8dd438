// How the tool writes the facts of a run, the same in every view: one
// formatter for addresses, one for bytes shown as text; each view then
// escapes the text for its own syntax (JSON, HTML).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

// A count or an index in decimal.
inline std::string N(std::uint64_t value) {
    return std::to_string(value);
}

// 0x and at least `digits` upper-case hexadecimal digits, more when the value
// needs them: Hex(0xA) is 0x0A.
std::string Hex(std::uint64_t value, int digits = 2);

// 0x and at least eight upper-case hexadecimal digits (nine for an address
// past 4 GiB): 0x08000000.
inline std::string Address(std::uint64_t value) {
    return Hex(value, 8);
}

// A digest's bytes as lower-case hexadecimal digits, two a byte.
std::string DigestText(const unsigned char* bytes, std::size_t count);

// The entry address and the type of the record that gave it, 0x08000000
// (S7), or "none".
inline std::string EntryText(bool hasEntry, char entryType, std::uint64_t entry) {
    return hasEntry ? Address(entry) + " (S" + std::string(1, entryType) + ")" : "none";
}

// The `long` a CAPL script receives for an address: its low 32 bits as a
// signed number, so 0x80000000 and above arrive negative.
std::int32_t AsCaplLong(std::uint64_t address);

// Bytes as text: valid UTF-8 stays as it is, but for control characters;
// every byte that is not part of a printable UTF-8 character (a control
// character, DEL, a C1 control, or no part of valid UTF-8) is written as the
// four characters \xhh, lower case, as Python's "backslashreplace" does.
std::string ShownText(const char* bytes, std::size_t count);
inline std::string ShownText(const std::string& bytes) {
    return ShownText(bytes.data(), bytes.size());
}

// A JSON string of UTF-8 text (ShownText's output is such text).
std::string JsonString(const std::string& text);

// Text for HTML: &, <, >, " and ' as character references.
std::string HtmlEscape(const std::string& text);

// A JSON number, or null.
inline std::string JsonNumberOrNull(bool has, std::uint64_t value) {
    return has ? std::to_string(value) : std::string("null");
}

}  // namespace tool
