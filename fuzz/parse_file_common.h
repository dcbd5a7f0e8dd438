// What the two whole-file fuzzers share: the checks' way of failing, where an
// input is placed in the text that is parsed, the limits of the block table
// they set, the observed parse's two observers, and the comparison with the
// plain reading of tests/reference.h.
//
//   fuzz_parse_file          the text from memory, no file at all, each
//                            input on a path of digit-pair conversion of its
//                            own choosing (fuzz_parse_file.cpp)
//   fuzz_parse_file_written  the text written to app.s19 and parsed through
//                            ParseFlashFile with block files, as a CAPL host
//                            does (fuzz_parse_file_written.cpp)
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "srecord/extract_buffers.h"
#include "srecord/srecord.h"
#include "tests/line_contract.h"
#include "tests/reference.h"
#include "tools/check/findings.h"

// The tool's --check, which the fuzzers hold to the line contract.
using tool::Finding;
using tool::FindingLog;
using tool::FindingSink;
using tool::FinishFindings;
using tool::ObserveInto;

namespace parsefuzz {

// The block table's limits in both targets: at most 16 blocks (still more
// than the 8 overlapped blocks that --check lists by name) and 6,144 bytes (a
// block buffer and a half of the fuzz build) in all, so that inputs of a few
// KiB reach both stops (-600), and a run writes at most 16 block files a
// parse instead of 1024. The real limits are the unit tests' (and
// 15-large-block's) to check.
inline constexpr std::int32_t kCapacity = 16;
inline constexpr std::uint64_t kByteCapacity = 6144;

// Stops the run when `ok` is false, with the message that `format` and the
// values after it make. The message is made only then: a run makes thousands
// of checks.
__attribute__((format(printf, 2, 3))) inline void Check(bool ok, const char* format, ...) {
    if (ok) {
        return;
    }
    std::va_list values;
    va_start(values, format);
    std::fputs("parse_file: ", stderr);
    std::vfprintf(stderr, format, values);
    std::fputc('\n', stderr);
    va_end(values);
    std::abort();
}

inline std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

// One refused line of `length` bytes with its LF: a header record of the
// wrong length, or a line too long to be read at all (cheap to skip, where a
// chunk of readable lines was a good part of a run's cost).
inline std::string Filler(std::size_t length) {
    if (length >= 3) {
        return "S0" + std::string(length - 3, 'F') + "\n";
    }
    return length == 2 ? "x\n" : (length == 1 ? "\n" : "");
}

// The text parsed for an input: every other input goes behind almost a chunk
// of refused lines, so that the reader's first chunk boundary (4 KiB in the
// fuzz build) falls inside it, at a place the input picks (a longer input
// crosses more boundaries of its own).
inline std::string TextOf(const std::uint8_t* data, std::size_t size, std::uint32_t hash) {
    std::string text;
    if (size > 0 && (hash & 1) != 0) {
        text = Filler(kReadChunkSize - (hash >> 1) % std::min(size, kReadChunkSize));
    }
    text.append(reinterpret_cast<const char*>(data), size);
    return text;
}

// The observed parse: every line goes to the extractor's contract
// (tests/line_contract.h) and to flashblocks --check's findings, which must
// name lines of the file.
struct Observed {
    LineContract contract;
    FindingLog log;
    LineObserver findings;
};

inline void SeeBoth(void* context, const LineSeen& line) noexcept {
    auto& o = *static_cast<Observed*>(context);
    SeeUnderContract(&o.contract, line);
    o.findings.see(o.findings.context, line);
}

inline void CheckFinding(void* context, const Finding& f) {
    const auto& o = *static_cast<const Observed*>(context);
    // A file of no line at all has its no-data finding at line 1.
    const std::uint64_t lines = std::max<std::uint64_t>(o.log.lines, 1);
    Check(f.line >= 1 && f.line <= lines && !f.message.empty(), "finding %s at line %llu of %llu",
          f.kind, static_cast<unsigned long long>(f.line),
          static_cast<unsigned long long>(o.log.lines));
}

// The observer of a parse, for an `observed` made with the file's text
// (MakeLineContract) that stays where it is until the parse is done.
inline LineObserver MakeObserver(Observed& observed) {
    observed.log.sink = FindingSink{CheckFinding, &observed};
    observed.findings = ObserveInto(observed.log);
    return LineObserver{SeeBoth, &observed};
}

// After the observed parse: the contract kept, the findings' memory enough.
inline void CheckObserved(const Observed& observed) {
    Check(!observed.log.incomplete, "the findings log ran out of memory");
    const std::string broken = LineContractBroken(observed.contract);
    Check(broken.empty(), "the lines shown to the observer: %s", broken.c_str());
}

// The result and the blocks of a parse against the plain reading of `text`
// within the targets' limits.
inline void CheckAgainstReference(const std::string& text, std::int32_t result,
                                  const std::vector<reference::Block>& blocks) {
    const reference::Parse expected =
        reference::Extract(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           static_cast<std::size_t>(kCapacity), kByteCapacity);
    Check(result == expected.result, "result %d, the reference finds %d", result, expected.result);
    Check(blocks.size() == expected.blocks.size(), "block count differs from the reference");
    for (std::size_t i = 0; i < expected.blocks.size(); ++i) {
        Check(blocks[i].start == expected.blocks[i].start,
              "block %zu start differs from the reference", i);
        Check(blocks[i].bytes == expected.blocks[i].bytes,
              "block %zu bytes differ from the reference", i);
    }
}

}  // namespace parsefuzz
