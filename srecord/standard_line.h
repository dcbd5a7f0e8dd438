// The extractor's fast path: a data record written exactly as the standard
// writes it is taken without searching for its line end.
#pragma once

#include <cstddef>
#include <cstdint>

struct StandardLine {
    std::uint64_t address;     // as DecodeSRecordLine gives it
    std::uint32_t dataLength;  // as DecodeSRecordLine gives it
    const char* dataText;      // the 2 * dataLength data digits, not yet checked
    std::size_t taken;         // characters up to and including the line end
};

// Frames the line at the start of `text`, of which `available` characters are
// there, when it has the shape of a standard data record: the letter S, the
// type 1, 2 or 3, digits for the byte count, the address and the checksum, and
// a line end (LF, CR-LF or a CR alone) right after the checksum, all within
// `available`, the character after a CR included. Returns false for any other
// text, which the plain rules then read.
//
// A framed line is a standard record when its data digits are digits too, as
// hexpairs::Convert tells. Then no character before its line end is a CR, an
// LF or a NUL, so it is the very line that the plain rules take, and `address`,
// `dataLength` and the converted bytes are what DecodeSRecordLine and
// ConvertRecordData give for it.
bool FrameStandardLine(const char* text, std::size_t available, StandardLine& line) noexcept;
