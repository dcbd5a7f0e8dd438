// What `flashblocks --check` reports: every place where the library read a
// line other than its author may have meant. The findings come from what the
// extractor hands its observer for each line (its number, its fate, the
// decoded record and its fields) and from the record layout rules of
// srecord/record_type.h; nothing here reads the file or the library's state.
// Each finding is handed on as soon as it is found, so that nothing grows
// with their number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srecord/srecord.h"

struct Finding {
    std::uint64_t line;  // counted from 1
    const char* kind;    // checksum, non-hex, short, no-checksum, not-s, trailing, long-line,
                         // bad-count, not-a-record, record-count, overlap, past-4g, after-end,
                         // no-end, stopped
    std::string message;
    std::string text;  // the line's text as the sink's `text` gave it when found, or ""
};

// Where findings go as they are found; `take` may throw std::bad_alloc.
struct FindingSink {
    void (*take)(void* context, const Finding& finding);
    void* context;
    // When not null: the text of line `line` as the sink wants it kept with a
    // finding, asked for while that line is being read (findings may wait
    // for their block's overlap and reach `take` later).
    std::string (*text)(void* context, std::uint64_t line) = nullptr;
};

// The address range of one block, from the records seen.
struct BlockSpan {
    std::uint64_t start;
    std::uint64_t end;   // one past its last byte
    std::uint64_t line;  // the line that opened it
};

// What a check remembers between lines.
struct FindingLog {
    FindingSink sink;
    std::uint64_t lines = 0;        // lines seen so far
    std::uint64_t dataRecords = 0;  // data records taken so far
    std::uint64_t endLine = 0;      // the first termination record's line, 0 before one
    bool afterEndReported = false;  // a record after it was reported
    bool stopped = false;           // reading stopped at a record (-600)
    bool blockOpen = false;         // the last block of `blocks` may still grow
    std::vector<Finding> held;      // findings of an open block's lines, waiting for its overlap
    bool holding = true;            // findings of the open block's lines are held
    std::vector<BlockSpan> blocks;  // at most kMaxBlocks, room made before the parse
    std::uint64_t findings = 0;     // handed to the sink
    std::int32_t lostBlock = -1;    // the first block whose file lost bytes
    bool incomplete = false;        // memory ran out while checking
};

// An observer for ParseFlashFileObserved that hands what it finds to
// `log.sink`; makes room for the block list first (may throw std::bad_alloc).
LineObserver ObserveInto(FindingLog& log);

// After the parse: the overlaps of the last block, and `no-end` when the file
// was read to its end (`readWhole`) without a termination record.
void FinishFindings(FindingLog& log, bool readWhole);
