// The facts of one flashblocks run, computed once: the text, the JSON object
// and the HTML page are views of this and compute nothing of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "srecord/srecord.h"
#include "tools/check/findings.h"
#include "tools/common/block_store.h"
#include "tools/report/summary.h"

namespace tool {

struct ReportBlock {
    std::int32_t index = 0;
    std::uint64_t start = 0;
    std::uint32_t bytes = 0;
    // The block file holds exactly this block's bytes; `path` names it.
    bool hasFile = false;
    std::string path;
    std::vector<std::string> hashes;  // in the order of Report::hashNames
};

// One finding as the views show it; kept in a scratch file, not in memory.
struct ReportFinding {
    std::uint64_t line = 0;
    std::string kind;
    std::string severity;  // "error" or "warning"
    std::string message;
    std::string text;  // the line's text as shown, cut to kLineTextShown characters
    bool hasAddress = false;
    std::uint64_t address = 0;
    std::uint64_t column = 0;  // 0 for none
    FindingValue expected;
    FindingValue found;
};

// At most this many characters of a finding's line are kept for the page.
inline constexpr std::size_t kLineTextShown = 120;

// The findings of --check, in a scratch file of their own. They are read back
// in line order: each finding goes to one of three files, each in line order
// of its own (the findings about the line being read; those the run rules
// give a line once a later one is read; those found after the parse, such
// as the overlaps),
// and NextFinding merges them.
struct FindingStore {
    // Which of the files a finding goes to.
    enum Stream { kAtItsLine = 0, kJudgedLater = 1, kAfterParse = 2, kStreams = 3 };
    std::FILE* spool = nullptr;  // kAtItsLine's, made at the first finding
    std::FILE* later[2] = {};    // kJudgedLater's and kAfterParse's; all closed with the store
    Stream writing = kAtItsLine;
    std::uint64_t count = 0;
    std::uint64_t errors = 0;
    std::uint64_t warnings = 0;
    std::uint64_t linesSeen = 0;  // lines the check saw
    // The first addresses of the conflicts (bytes given twice that differ),
    // for the page's map; at most a block's worth.
    std::vector<std::uint64_t> conflicts;
    std::map<std::string, std::uint64_t> byKind;
    int error = 0;  // why the scratch file failed
    // While reading back: the next finding of each file, when `ahead[k]`
    // (the reading's own state, so that the views read a const store).
    mutable ReportFinding next[kStreams];
    mutable bool ahead[kStreams] = {};
    mutable bool done[kStreams] = {};

    FindingStore() = default;
    FindingStore(const FindingStore&) = delete;
    FindingStore& operator=(const FindingStore&) = delete;
    ~FindingStore();

    std::FILE*& File(int stream) { return stream == kAtItsLine ? spool : later[stream - 1]; }
    std::FILE* File(int stream) const { return stream == kAtItsLine ? spool : later[stream - 1]; }
};

// Appends a finding to the file of `store.writing`; false, with `store.error`
// set, when the scratch file fails.
bool StoreFinding(FindingStore& store, const ReportFinding& finding);

// Reading the findings back in line order (those of one line in the order of
// the files above): RewindFindings, then NextFinding until it gives false;
// `ok` is false then when the scratch file failed (errno set). The reading
// moves the files' positions and the store's reading state only.
bool RewindFindings(const FindingStore& store);
bool NextFinding(const FindingStore& store, ReportFinding& finding, bool& ok);

struct Report {
    std::string version;
    std::string file;  // FILE as given, shown as text
    std::int32_t result = 0;
    std::string error;                // the line on stderr, or ""
    bool hex = false;                 // a ".hex" file, accepted and not read
    std::vector<ReportBlock> blocks;  // as the parse left them; none without S19 data
    bool hasTotal = false;            // S19 data: the total below is a count
    std::uint64_t totalBytes = 0;
    bool hasHeader = false;
    std::string header;  // the first S0's data bytes, shown as text
    bool hasEntry = false;
    char entryType = 0;  // '7', '8' or '9'
    std::uint64_t entry = 0;
    std::uint64_t records[10] = {};
    bool hasRange = false;
    std::uint64_t low = 0;
    std::uint64_t last = 0;  // inclusive
    std::vector<AddressRange> gaps;
    std::vector<AddressRange> overlaps;
    std::vector<std::string> hashNames;  // of --hash, each once, in the order given
    bool check = false;
    FindingStore findings;
    // The input as the parse read it: its size and, for the page, its SHA-256.
    std::uint64_t inputBytes = 0;
    std::string inputSha256;  // "" when not computed
};

// What a run is asked to do.
struct RunRequest {
    std::string file;
    bool check = false;
    bool writeBlockFiles = true;
    bool hashInput = false;  // the input's SHA-256, for the page
    bool lineTexts = false;  // the text of each finding's line, for the page
    std::vector<std::string> hashNames;
    // Keeps every block's bytes for a caller that reads them back after the
    // parse (flashblocks diff); not owned. --check keeps them in a store of
    // its own when none is given.
    BlockStore* store = nullptr;
};

// What the run learnt besides the report, for the tool's own checks.
struct RunFacts {
    // A hash that could not be computed: its block and why; -1 for none.
    std::int32_t hashFailedBlock = -1;
    std::string hashFailure;
    bool checkIncomplete = false;  // memory ran out while checking
};

// Parses the file as the library does, into a state of its own, and fills
// the report. May throw std::bad_alloc.
void RunParse(const RunRequest& request, Report& report, RunFacts& facts);

}  // namespace tool
