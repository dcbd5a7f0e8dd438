// What `flashblocks --check` reports: every place where the library read a
// line other than its author may have meant. The findings come from what the
// extractor hands its observer for each line (its number, its fate, the
// decoded record and its fields) and from the record layout rules of
// srecord/record_type.h; nothing here reads the file or the library's state.
// Each finding is handed on as soon as it is found, so that nothing grows
// with their number; the overlaps, which compare bytes the parse handed on
// (tools/common/block_store.h), come last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srecord/srecord.h"
#include "tools/check/finding_kinds.h"
#include "tools/common/byte_spool.h"

namespace tool {

// A value of a finding's message that the JSON output gives apart: a number
// (an address, a byte, a count) or a text (a record type), or none.
struct FindingValue {
    enum class Type { kNone, kNumber, kText };
    Type type = Type::kNone;
    std::uint64_t number = 0;
    std::string text;

    static FindingValue Number(std::uint64_t value) { return {Type::kNumber, value, {}}; }
    static FindingValue Text(std::string value) { return {Type::kText, 0, std::move(value)}; }
};

struct Finding {
    std::uint64_t line;  // counted from 1 (no-data in a file of no line: 1)
    const char* kind;    // a name of kFindingKinds
    Severity severity;   // the kind's
    std::string message;
    bool hasAddress = false;
    std::uint64_t address = 0;  // the address the finding is about, when hasAddress
    std::uint64_t column = 0;   // the first character at fault, from 1; 0 for none
    FindingValue expected;      // where the message gives two values: what was expected
    FindingValue found;         // and what was found
};

// Where findings go as they are found; `take` may throw std::bad_alloc.
struct FindingSink {
    void (*take)(void* context, const Finding& finding);
    void* context;
};

// The address range of one block, from the records seen.
struct BlockSpan {
    std::uint64_t start;
    std::uint64_t end;       // one past its last byte
    std::uint64_t line;      // the line that opened it
    std::uint64_t lastLine;  // its last record's line
    char type;               // its first record's type ('\0' once a mixed-type names it)
};

// A range that a run jumped over: from the end of the record of `line`
// (`length` bytes long) on, where the next record started further on.
struct Jump {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t line = 0;
    std::uint64_t length = 0;
};

// One data record with data, as the run heuristics (mixed-type, stray, hole)
// remember it; `other[t]` is the line read as a record of type '1' + t
// instead (`otherValid[t]` when its fields allow that).
struct RecordSeen {
    std::uint64_t line = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // one past its last byte
    char type = 0;
    bool flagged = false;        // a run finding was given for it
    std::uint64_t runStart = 0;  // where the run of records it continues starts
    // Erased space (0xFF) runs out of its data at the end, or into them at the
    // start: their two bytes there are 0xFF (the start is looked at only for a
    // record that does not continue the one before).
    bool erasedEnd = false;
    bool erasedStart = false;
    bool otherValid[3] = {};
    std::uint64_t otherStart[3] = {};
    std::uint64_t otherEnd[3] = {};
};

// Records of one block on lines that follow one another, each `length`
// bytes long and starting where the one before ends: the first on `line` at
// `address`. They name the line that gave an address (a conflict's first value).
struct RecordRun {
    std::uint64_t line = 0;
    std::uint64_t address = 0;
    std::uint64_t count = 0;
    std::uint32_t length = 0;
    std::int32_t block = -1;
};

// What a check remembers between lines.
struct FindingLog {
    FindingSink sink;
    std::uint64_t lines = 0;        // lines seen so far
    std::uint64_t dataRecords = 0;  // data records taken so far
    std::uint64_t dataBytes = 0;    // their data bytes
    std::uint64_t endLine = 0;      // the first termination record's line, 0 before one
    bool afterEndReported = false;  // a record after it was reported
    bool stopped = false;           // reading stopped at a record (-600)
    bool blockOpen = false;         // the last block of `blocks` may still grow
    std::vector<BlockSpan> blocks;  // at most kMaxBlocks, room made before the parse
    // The capacities of the parse checked (ParseState's): where it stops.
    std::int32_t capacity = 1024;
    std::uint64_t byteCapacity = kMaxAllBytes;
    RecordSeen recent[2];         // the last two data records with data
    int recentCount = 0;          // how many of them there are
    int newest = 0;               // which of them came last
    std::uint64_t findings = 0;   // handed to the sink
    std::uint64_t errors = 0;     // of them errors
    std::uint64_t warnings = 0;   // and warnings
    std::int32_t lostBlock = -1;  // the first block whose file lost bytes
    bool incomplete = false;      // memory ran out while checking
    // The last ranges runs jumped over, for out-of-place; `jumps` of them
    // are set, the newest at `nextJump - 1`.
    Jump recentJumps[8];
    int jumps = 0;
    int nextJump = 0;
    // For each block that lies out of place (found after the parse): the line
    // after which it belongs, 0 for none; ReportOverlaps gives them.
    std::vector<std::uint64_t> belongsAfter;
    // For each block, the type of all other data records when it is the only
    // record of a wider type, whose address that type reaches ('\0' for none).
    std::vector<char> loneAmong;
    std::uint64_t recordsOfType[3] = {};  // data records of type S1, S2, S3
    bool closedByCount = false;           // the last record is a count record that matches
    bool headerSeen = false;              // an S0 came
    // A record of a type without data (S0, S4 to S9) after a data record that
    // holds bytes beyond its field, read as each data type: judged when the
    // next data record shows where its bytes would land.
    bool candidatePending = false;
    RecordSeen candidate;
    std::uint32_t candidateCount = 0;  // its byte count
    std::string candidateEntries;      // a termination record's entries, EntriesAsEachType's
    // The last data record whose line ended before its checksum, for a split
    // line: its number and text.
    std::uint64_t shortLine = 0;
    std::string shortText;
    // The data records with data in runs, in file order (so by block, and
    // by address within a block): the runs before `run` in `runs`, `run`
    // the one that may still grow.
    ByteSpool runs;
    RecordRun run;
};

// An observer for ParseFlashFileObserved that hands what it finds to
// `log.sink`; makes room for the block list first (may throw std::bad_alloc).
LineObserver ObserveInto(FindingLog& log);

// After the parse: the run findings of the last record, `no-end` when the
// file was read to its end (`readWhole`) without a termination record (or a
// count record that matches, closing it), and
// `no-data` when it was read to its end without a data record. The overlaps
// come from ReportOverlaps (tools/check/overlap_bytes.h), after these.
void FinishFindings(FindingLog& log, bool readWhole);

// Hands a finding of `kind` to the sink, counted by its severity.
void EmitFinding(FindingLog& log, FindingKind kind, Finding finding);

// The line of the data record of block `block` that gave `address`, from
// `log.runs`; 0 when none is known (or the runs could not be kept).
std::uint64_t LineOfAddress(FindingLog& log, std::int32_t block, std::uint64_t address);

}  // namespace tool
