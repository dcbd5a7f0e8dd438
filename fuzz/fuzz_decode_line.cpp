// Feeds one line to the digit-pair conversion, the line decoder and the data
// conversion, and compares each with the plain reading in tests/reference.h. The
// line lies in a heap buffer of exactly its length and one NUL, so that
// AddressSanitizer reports any read beyond it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "srecord/srecord.h"
#include "tests/reference.h"

namespace {

[[noreturn]] void Fail(const char* what, std::size_t where, unsigned got, unsigned expected) {
    std::fprintf(stderr, "decode_line: %s at %zu: got %u, expected %u\n", what, where, got,
                 expected);
    std::abort();
}

void Check(bool ok, const char* what, std::size_t where, unsigned got, unsigned expected) {
    if (!ok) {
        Fail(what, where, got, expected);
    }
}

// The pair at `pair`, read as HexPairToByte promises: the second character
// only when the first is a digit.
unsigned ExpectedPair(const unsigned char* pair) {
    const int high = reference::Digit(pair[0]);
    if (high < 0) {
        return 0xFF;
    }
    const int low = reference::Digit(pair[1]);
    return low < 0 ? 0xFF : static_cast<unsigned>(high * 16 + low);
}

void CheckPairs(const char* line, std::size_t size) {
    const auto* text = reinterpret_cast<const unsigned char*>(line);
    // Every pair that begins within the line; the last one ends at the NUL.
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned got = HexPairToByte(line + i);
        Check(got == ExpectedPair(text + i), "HexPairToByte", i, got, ExpectedPair(text + i));
    }
    // A pair that begins at the terminating NUL reads nothing beyond it.
    const unsigned atEnd = HexPairToByte(line + size);
    Check(atEnd == 0xFF, "HexPairToByte at the NUL", size, atEnd, 0xFF);
}

// One decoder result against the reference, and the data bytes it gives.
void CheckDecoded(const char* what, const char* line, std::size_t length, std::int32_t result,
                  const SRecordLine& record) {
    const auto* text = reinterpret_cast<const unsigned char*>(line);
    const reference::Record expected = reference::Decode(text, length);
    Check(result == (expected.accepted ? 0 : -1), what, length, static_cast<unsigned>(result),
          expected.accepted ? 0u : static_cast<unsigned>(-1));
    if (!expected.accepted) {
        // A refused line leaves the record as it was.
        Check(record.address == 0xDEADBEEF && record.dataLength == 77 && record.dataText == nullptr,
              "record touched by a refused line", length, record.dataLength, 77);
        return;
    }
    Check(record.address == expected.address, "address", length,
          static_cast<unsigned>(record.address), static_cast<unsigned>(expected.address));
    Check(record.address >> 32 == 0, "address above 32 bits", length,
          static_cast<unsigned>(record.address >> 32), 0);
    Check(record.dataLength == expected.dataLength, "dataLength", length, record.dataLength,
          expected.dataLength);
    const auto position = static_cast<std::size_t>(record.dataText - line);
    Check(position == expected.dataPosition, "dataText", length, static_cast<unsigned>(position),
          static_cast<unsigned>(expected.dataPosition));

    // Exactly dataLength bytes of room: a write beyond them is reported.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[record.dataLength + 1]);
    out[record.dataLength] = 0x5A;
    ConvertRecordData(line, length, record, out.get());
    for (std::uint32_t i = 0; i < record.dataLength; ++i) {
        const unsigned want = reference::Pair(text, length, expected.dataPosition + 2 * i);
        Check(out[i] == want, "data byte", i, out[i], want);
    }
    Check(out[record.dataLength] == 0x5A, "byte written past the data", record.dataLength,
          out[record.dataLength], 0x5A);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> line(new char[size + 1]);
    if (size > 0) {
        std::memcpy(line.get(), data, size);
    }
    line[size] = '\0';

    CheckPairs(line.get(), size);

    // The decoder that is given the length: NULs inside the line are non-digits.
    SRecordLine record{0xDEADBEEF, 77, nullptr};
    std::int32_t result = DecodeSRecordLine(line.get(), size, record);
    CheckDecoded("DecodeSRecordLine(line, length)", line.get(), size, result, record);

    // The decoder of a C string: the line ends at its first NUL.
    const std::size_t length = std::strlen(line.get());
    record = SRecordLine{0xDEADBEEF, 77, nullptr};
    result = DecodeSRecordLine(line.get(), record);
    CheckDecoded("DecodeSRecordLine(line)", line.get(), length, result, record);
    return 0;
}
