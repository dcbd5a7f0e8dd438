// What the extractor promises an observer: every line of the file exactly
// once, in order, numbered 1, 2, 3, ..., with its text, its length and whether
// a line end follows it; the last line also without a line end, and nothing
// for a final line end. The lines expected are split here from the file's
// bytes, independently of the reader: a UTF-8 byte order mark at the very
// start is no part of a line; a line ends at an LF, a CR-LF or a CR alone.
// Used by the extractor's tests and the whole-parse fuzzer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "srecord/record_type.h"
#include "srecord/srecord.h"

struct LineContract {
    struct Expected {
        std::size_t at;      // offset in the file
        std::size_t length;  // characters before the line end
        bool ended;
    };
    std::string file;
    std::vector<Expected> lines;
    std::uint64_t seen = 0;
    bool stopped = false;
    std::string failure;  // the first broken promise, "" while none
};

inline LineContract MakeLineContract(std::string file) {
    LineContract c;
    c.file = std::move(file);
    const std::string& t = c.file;
    std::size_t at = t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < t.size()) {
        std::size_t end = at;
        while (end < t.size() && t[end] != '\n' && t[end] != '\r') {
            ++end;
        }
        const bool ended = end < t.size();
        c.lines.push_back({at, end - at, ended});
        at = end + (ended ? 1 : 0);
        if (ended && t[end] == '\r' && at < t.size() && t[at] == '\n') {
            ++at;
        }
    }
    return c;
}

inline void SeeUnderContract(void* context, const LineSeen& seen) noexcept {
    auto& c = *static_cast<LineContract*>(context);
    const auto fail = [&](const std::string& what) {
        if (c.failure.empty()) {
            c.failure = "line " + std::to_string(seen.number) + ": " + what;
        }
    };
    if (c.stopped) {
        fail("shown after the line that stopped the reading");
    }
    if (seen.number != c.seen + 1) {
        fail("number after line " + std::to_string(c.seen));
    }
    c.seen = seen.number;
    c.stopped = seen.fate == LineSeen::Fate::kStopped;
    if (seen.number == 0 || seen.number > c.lines.size()) {
        fail("beyond the file's " + std::to_string(c.lines.size()) + " lines");
        return;
    }
    const LineContract::Expected& e = c.lines[seen.number - 1];
    if (seen.length != e.length) {
        fail("length " + std::to_string(seen.length) + ", expected " + std::to_string(e.length));
    } else if (seen.ended != e.ended) {
        fail(e.ended ? "not shown as ended" : "shown as ended");
    } else if (seen.fate == LineSeen::Fate::kTooLong) {
        if (seen.text != nullptr || seen.length <= 1023) {
            fail("an over-long line with text, or not over-long");
        }
    } else if (seen.text == nullptr ||
               std::memcmp(seen.text, c.file.data() + e.at, e.length) != 0) {
        fail("text differs from the file's");
    } else if (seen.decodedLength > seen.length ||
               (seen.decodedLength < seen.length && seen.text[seen.decodedLength] != '\0')) {
        fail("decoded length does not end at the line's end or its first NUL");
    } else if (std::memchr(seen.text, '\0', seen.decodedLength) != nullptr) {
        fail("a NUL before the decoded length");
    } else if ((seen.fate == LineSeen::Fate::kRecord || seen.fate == LineSeen::Fate::kStopped) &&
               (srecordtype::AddressBytes(seen.fields.type) == 0 ||
                seen.fields.dataLength != seen.record.dataLength)) {
        fail("the fields disagree with the decoded record");
    }
}

inline LineObserver ObserveUnderContract(LineContract& c) {
    return LineObserver{SeeUnderContract, &c};
}

// After the parse: "" when every promise held, else what broke first.
inline std::string LineContractBroken(const LineContract& c) {
    if (!c.failure.empty()) {
        return c.failure;
    }
    if (!c.stopped && c.seen != c.lines.size()) {
        return std::to_string(c.seen) + " lines shown, the file has " +
               std::to_string(c.lines.size());
    }
    return "";
}
