// flashblocks: shows what a CAPL script gets from the library for one file.
//
//   flashblocks [--check] [--json] [--hash ALG]... [--no-write] [--html PAGE] [-C DIR] FILE
//   flashblocks --version
//
// Exit 0 when the parse succeeded (and, with --check, found nothing), 3 when
// it succeeded and --check found something, 1 with one line on stderr when it
// did not succeed, 2 for a usage error.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "srecord/srecord.h"
#include "tools/change_directory.h"
#include "tools/findings.h"
#include "tools/hashes.h"
#include "tools/html.h"
#include "tools/output.h"
#include "tools/overlap_bytes.h"
#include "tools/paths.h"
#include "tools/spool.h"
#include "tools/summary.h"

namespace {

constexpr char kUsage[] =
    "usage: flashblocks [--check] [--json] [--hash ALG]... [--no-write] [--html PAGE] [-C DIR] "
    "FILE";

// What follows the Temp folder in a block file's name, as the help shows it.
#if defined(_WIN32)
constexpr char kBlockFileSuffix[] = "\\block<i>.bin";
#else
constexpr char kBlockFileSuffix[] = "/block<i>.bin";
#endif

std::string DescribeResult(std::int32_t code) {
    switch (code) {
        case result::kNotReadable:
            return "nothing readable exists at this path";
        case result::kNoExtension:
            return "the path holds no \".\", so it has no extension";
        case result::kRefusedExtension:
            return "the extension is neither .s19 nor .hex";
        case result::kCannotRead:
            return "the file cannot be opened or read (a directory, a device or FIFO, a locked "
                   "file, a read error, or it got shorter while it was read)";
        case result::kBlockFileFailed:
            return std::string("a block file in ") + kTempDir +
                   " could not be created or written (or is no regular file, or is the input "
                   "itself), so bytes are missing";
        case result::kTooManyBlocks:
            return "the file holds more than 1024 blocks; only the first 1024 were extracted";
        case result::kInternalError:
            return "the parse was stopped by an internal error (out of memory?)";
        default:
            return "the parse failed";
    }
}

std::string BlockPath(std::int32_t index) {
    char name[kBlockFileNameSize];
    FormatBlockFileName(index, name);
    return name;
}

std::string N(std::int64_t value) {
    return std::to_string(value);
}

// A JSON string; the texts given here are UTF-8 already (JsonName makes the
// file's name so), anything else is replaced rather than thrown at.
std::string JsonText(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The blocks of the table, as address ranges.
std::vector<AddressRange> BlockRanges(std::int32_t blocks) {
    std::vector<AddressRange> ranges;
    for (std::int32_t i = 0; i < blocks; ++i) {
        const std::uint64_t start = GetBlockStartAddress(i);
        ranges.push_back({start, start + static_cast<std::uint32_t>(GetBlockByteNumber(i))});
    }
    return ranges;
}

// 0x and eight hexadecimal digits (nine for the last address past 4 GiB).
std::string Address(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

// A block's last address, inclusive; "-" for a block without data.
std::string LastAddress(std::int32_t index) {
    const auto bytes = static_cast<std::uint32_t>(GetBlockByteNumber(index));
    return bytes == 0 ? "-" : Address(GetBlockStartAddress(index) + bytes - 1);
}

// With --no-write no block has a file.
bool writeBlockFiles = true;

// The algorithms of --hash, in the order given, and each block's hashes in that order.
std::vector<std::string> hashNames;
std::vector<std::vector<std::string>> blockHashes;

// Each block file's hashes, from the bytes it holds ("" when there is none).
void ComputeHashes(std::int32_t blocks) {
    blockHashes.assign(static_cast<std::size_t>(blocks), {});
    for (std::int32_t i = 0; i < blocks; ++i) {
        for (const std::string& name : hashNames) {
            blockHashes[static_cast<std::size_t>(i)].push_back(
                writeBlockFiles ? tool::HashFile(name, BlockPath(i)) : "");
        }
    }
}

// The hash columns of block `index` (or their heads for -1), each followed by two blanks.
std::string HashColumns(std::int32_t index) {
    std::string text;
    for (std::size_t k = 0; k < hashNames.size(); ++k) {
        const std::size_t width = hashNames[k] == "crc32" ? 8 : 64;
        std::string value =
            index < 0 ? hashNames[k] : blockHashes[static_cast<std::size_t>(index)][k];
        value = value.empty() ? "-" : value;
        text += value + std::string(width > value.size() ? width - value.size() : 0, ' ') + "  ";
    }
    return text;
}

// The file column of block `index`: its block file, or "-" with --no-write.
std::string FileColumn(std::int32_t index) {
    return writeBlockFiles ? BlockPath(index) : "-";
}

void PrintText(std::int32_t blocks, std::int32_t totalBytes) {
    char row[160];
    std::snprintf(row, sizeof row, "%5s  %-10s  %-10s  %10s  %s", "block", "start", "last", "bytes",
                  HashColumns(-1).c_str());
    tool::Write(std::string(row) + "file\n");
    for (std::int32_t i = 0; i < blocks; ++i) {
        std::snprintf(row, sizeof row, "%5d  0x%08" PRIX64 "  %-10s  %10" PRId32 "  ",
                      static_cast<int>(i), GetBlockStartAddress(i), LastAddress(i).c_str(),
                      GetBlockByteNumber(i));
        tool::Write(row + HashColumns(i) + FileColumn(i) + "\n");
    }
    std::snprintf(row, sizeof row, "total: %d block%s, %" PRId32 " bytes\n",
                  static_cast<int>(blocks), blocks == 1 ? "" : "s", totalBytes);
    tool::Write(row);
}

// ,"NAME":"hash" for block `index` when --hash named NAME (null without a block file).
std::string HashJson(std::int32_t index, const std::string& name) {
    for (std::size_t k = 0; k < hashNames.size(); ++k) {
        if (hashNames[k] == name) {
            const std::string& value = blockHashes[static_cast<std::size_t>(index)][k];
            return ",\"" + name + "\":" + (value.empty() ? "null" : "\"" + value + "\"");
        }
    }
    return "";
}

std::string BlocksJson(std::int32_t blocks) {
    std::string out = "[";
    for (std::int32_t i = 0; i < blocks; ++i) {
        const auto bytes = static_cast<std::uint32_t>(GetBlockByteNumber(i));
        const std::uint64_t start = GetBlockStartAddress(i);
        out += (i == 0 ? "{\"bytes\":" : ",{\"bytes\":") + N(GetBlockByteNumber(i)) +
               HashJson(i, "crc32") + ",\"index\":" + N(i) +
               ",\"last\":" + (bytes == 0 ? "null" : std::to_string(start + bytes - 1)) +
               ",\"path\":" + (writeBlockFiles ? JsonText(BlockPath(i)) : "null") +
               HashJson(i, "sha256") + ",\"start\":" + std::to_string(start) + "}";
    }
    return out + "]";
}

// The summary after the table: one line each for the header, the entry, the
// records, the range, then one a gap and one a range given more than once.
std::string SummaryText(const Summary& s, std::int32_t blocks) {
    std::string text = "header: " + (s.hasHeader ? "\"" + s.header + "\"" : "none") + "\n";
    text += "entry: " +
            (s.hasEntry ? Address(s.entry) + " (S" + std::string(1, s.entryType) + ")" : "none") +
            "\n";
    std::string records;
    for (int type = 0; type < 10; ++type) {
        if (s.records[type] != 0) {
            records +=
                (records.empty() ? "S" : ", S") + N(type) + " " + std::to_string(s.records[type]);
        }
    }
    text += "records: " + (records.empty() ? "none" : records) + "\n";
    const std::vector<AddressRange> ranges = BlockRanges(blocks);
    std::uint64_t low = ~std::uint64_t{0};
    std::uint64_t high = 0;
    for (const AddressRange& r : ranges) {
        if (r.end > r.start) {
            low = std::min(low, r.start);
            high = std::max(high, r.end);
        }
    }
    text += "range: " + (high > 0 ? Address(low) + " to " + Address(high - 1) : "none") + "\n";
    for (const AddressRange& g : Gaps(ranges)) {
        text += "gap: " + Address(g.start) + " to " + Address(g.end - 1) + ", " +
                std::to_string(g.end - g.start) + " bytes\n";
    }
    for (const AddressRange& t : GivenMoreThanOnce(ranges)) {
        text += "given more than once: " + Address(t.start) + " to " + Address(t.end - 1) + ", " +
                std::to_string(t.end - t.start) + " bytes\n";
    }
    return text;
}

std::string RangesJson(const std::vector<AddressRange>& ranges) {
    std::string out = "[";
    for (const AddressRange& r : ranges) {
        out += (out.size() == 1 ? "{\"bytes\":" : ",{\"bytes\":") +
               std::to_string(r.end - r.start) + ",\"last\":" + std::to_string(r.end - 1) +
               ",\"start\":" + std::to_string(r.start) + "}";
    }
    return out + "]";
}

// The summary's fields of the JSON object, each after a comma, in the order of
// their names between "file" and "result" ("findings" aside).
struct SummaryJson {
    std::string entry;          // before "error"
    std::string gapsToRecords;  // "gaps" to "records"
};

SummaryJson MakeSummaryJson(const Summary& s, std::int32_t blocks) {
    SummaryJson j;
    j.entry = ",\"entry\":" + (s.hasEntry ? std::to_string(s.entry) : std::string("null"));
    const std::vector<AddressRange> ranges = BlockRanges(blocks);
    std::string records = "{";
    for (int type = 0; type < 10; ++type) {
        if (s.records[type] != 0) {
            records += std::string(records.size() == 1 ? "" : ",") + "\"S" + N(type) +
                       "\":" + std::to_string(s.records[type]);
        }
    }
    j.gapsToRecords = ",\"gaps\":" + RangesJson(Gaps(ranges)) +
                      ",\"header\":" + (s.hasHeader ? JsonText(s.header) : std::string("null")) +
                      ",\"overlaps\":" + RangesJson(GivenMoreThanOnce(ranges)) +
                      ",\"records\":" + records + "}";
    return j;
}

// Where --check's findings wait for the table: written as they are found, in
// the form they are printed, to a scratch file made at the first one.
// With --html they go to a second one too, in the page's own form.
struct Spool {
    bool json;
    std::string file;  // the name that text lines begin with
    std::FILE* out = nullptr;
    int error = 0;  // why the scratch file failed
    bool html = false;
    std::FILE* page = nullptr;
};

// Writes `text` to the spool `file`, made at the first write; false with
// `spool.error` set when that fails.
bool Put(Spool& spool, std::FILE*& file, const std::string& text) {
    if (file == nullptr && (file = tool::OpenSpool()) == nullptr) {
        spool.error = errno != 0 ? errno : EIO;
        return false;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        spool.error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

// A finding's expected or found value in JSON: a number, a string or null.
std::string ValueJson(const FindingValue& v) {
    switch (v.type) {
        case FindingValue::Type::kNumber:
            return std::to_string(v.number);
        case FindingValue::Type::kText:
            return JsonText(v.text);
        case FindingValue::Type::kNone:
            break;
    }
    return "null";
}

void TakeFinding(void* context, const Finding& f) {
    auto& spool = *static_cast<Spool*>(context);
    if (spool.error != 0) {
        return;
    }
    std::string text;
    if (spool.json) {
        text = std::string(spool.out == nullptr ? "" : ",") +
               "{\"address\":" + (f.hasAddress ? std::to_string(f.address) : "null") +
               ",\"column\":" + std::to_string(f.column) +
               ",\"expected\":" + ValueJson(f.expected) + ",\"found\":" + ValueJson(f.found) +
               ",\"kind\":" + JsonText(f.kind) + ",\"line\":" + std::to_string(f.line) +
               ",\"message\":" + JsonText(f.message) +
               ",\"severity\":" + JsonText(SeverityName(f.severity)) + "}";
    } else {
        text = spool.file + ":" + std::to_string(f.line) + ": " + SeverityName(f.severity) + ": " +
               f.kind + ": " + f.message + "\n";
    }
    if (Put(spool, spool.out, text) && spool.html) {
        Put(spool, spool.page, tool::HtmlFindingRecord(f.line, f.kind, f.message));
    }
}

// The line after the findings: "no findings", or how many errors and warnings.
std::string FindingCount(const FindingLog& log) {
    if (log.findings == 0) {
        return "no findings\n";
    }
    return std::to_string(log.errors) + (log.errors == 1 ? " error, " : " errors, ") +
           std::to_string(log.warnings) + (log.warnings == 1 ? " warning\n" : " warnings\n");
}

// Which block file failed and why: the block --check saw lose bytes
// (`lostBlock`), or else the first whose file cannot be opened now.
std::string BlockFileFailure(std::int32_t lostBlock) {
    const std::int32_t blocks = GetBlockNum();
    for (std::int32_t i = lostBlock >= 0 ? lostBlock : 0; i < blocks; ++i) {
        const std::string reason = tool::BlockFileReason(kTempDir, BlockPath(i));
        if (!reason.empty() || lostBlock >= 0) {
            return "block " + N(i) + ", " + BlockPath(i) + (reason.empty() ? "" : ": " + reason);
        }
    }
    return "";
}

// The one line on stderr for a failed parse, without its line end.
std::string ErrorLine(const std::string& file, std::int32_t code, std::int32_t lostBlock) {
    std::string reason;
    if (code == result::kNotReadable) {
        reason = tool::NotReadableReason(file);
    } else if (code == result::kCannotRead) {
        reason = tool::CannotOpenReason(file);
    } else if (code == result::kBlockFileFailed) {
        reason = BlockFileFailure(lostBlock);
    }
    return "flashblocks: " + tool::ResolvedPath(file) + ": " + DescribeResult(code) +
           (reason.empty() ? "" : ": " + reason) + " (result " + N(code) + ")";
}

// The page of --html, from the block table as the tool shows it.
int WritePage(std::FILE* out, const std::string& note, const std::string& error,
              const Summary& summary, std::int32_t blocks, bool check, std::FILE* findings,
              const std::string& file) {
    tool::HtmlPage p;
    p.file = file;
    p.error = error;
    p.note = note;
    p.hashNames = hashNames;
    p.check = check;
    for (std::int32_t i = 0; i < blocks; ++i) {
        p.blocks.push_back({i, GetBlockStartAddress(i),
                            static_cast<std::uint32_t>(GetBlockByteNumber(i)), FileColumn(i),
                            blockHashes[static_cast<std::size_t>(i)]});
    }
    if (note.empty() && (error.empty() || blocks > 0)) {
        p.summary = SummaryText(summary, blocks);
    }
    p.overlaps = GivenMoreThanOnce(BlockRanges(blocks));
    return tool::WriteHtml(out, p, findings, file);
}

// The summary's observer and, with --check, the findings'.
struct Observers {
    LineObserver summary;
    LineObserver findings;
};

void SeeAll(void* context, const LineSeen& line) noexcept {
    const auto& o = *static_cast<const Observers*>(context);
    o.summary.see(o.summary.context, line);
    if (o.findings.see != nullptr) {
        o.findings.see(o.findings.context, line);
    }
}

int Fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // Named here, not after argv[0], so that the help reads the same wherever the tool lies.
    CLI::App app{"Parses an S-record file as CAPL_Tavrel does and shows its blocks.",
                 "flashblocks"};
    bool json = false;
    bool check = false;
    bool noWrite = false;
    std::string directory;
    std::string file;
    std::string html;
    app.set_version_flag("--version", "flashblocks " TAVREL_VERSION, "print the version and exit");
    app.add_flag("--json", json, "print one JSON object");
    app.add_flag("--check", check,
                 "after the table, report every line the library read other than its author "
                 "may have meant, as FILE:LINE: SEVERITY: KIND: message (SEVERITY error or "
                 "warning), then how many of each; exit 3 when there is any, warnings "
                 "included");
    app.add_option("--hash", hashNames,
                   "add to each block the crc32 (as zlib computes it) or sha256 of the bytes its "
                   "block file holds; may be given more than once")
        ->option_text("ALG")
        ->check(CLI::IsMember({"crc32", "sha256"}))
        ->allow_extra_args(false);
    app.add_flag("--no-write", noWrite,
                 std::string("parse as the library does but write no block file (the file "
                             "column reads -); without it the tool writes ") +
                     kTempDir + kBlockFileSuffix + " from the working folder (or DIR)");
    app.add_option("--html", html,
                   "also write PAGE, one HTML page that needs no other file: a map of the "
                   "address space, the blocks with the summary and hashes, and with --check the "
                   "findings with their lines' text; a relative PAGE is taken from DIR when -C "
                   "is given")
        ->option_text("PAGE");
    app.add_option("-C", directory,
                   std::string("run as if started in DIR: the block files go to ") + kTempDir +
                       " from there")
        ->option_text("DIR");
    app.add_option("FILE", file,
                   "the .s19 file (a .hex file is accepted but not read); a relative FILE is "
                   "taken from DIR when -C is given")
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    // A file opened now would take stdout's place, and the table would land in it.
    if (!tool::StdoutIsOpen()) {
        return Fail(std::string("flashblocks: cannot write to standard output: ") +
                    std::strerror(EBADF));
    }
    if (!directory.empty() && tool::ChangeDirectory(directory.c_str()) != 0) {
        return Fail("flashblocks: cannot change to directory " + directory + ": " +
                    std::strerror(errno));
    }

    std::FILE* page = nullptr;
    if (!html.empty() && (page = std::fopen(html.c_str(), "wb")) == nullptr) {
        return Fail("flashblocks: cannot write the page " + tool::ResolvedPath(html) + ": " +
                    std::strerror(errno));
    }

    // With --check the library shows the tool every line as it takes it, and
    // each finding goes to the spool at once.
    // The summary sees every line too.
    Spool spool{json, file};
    spool.html = page != nullptr;
    FindingLog log;
    log.sink = FindingSink{TakeFinding, &spool};
    Summary summary;
    Observers observers{ObserveSummary(summary), check ? ObserveInto(log) : LineObserver{}};
    writeBlockFiles = !noWrite;
    const LineObserver observer{SeeAll, &observers, check, writeBlockFiles};
    const std::int32_t parseResult = ParseFlashFileObserved(file.c_str(), &observer);
    if (check) {
        // A .hex file is accepted but not read: no line was seen.
        FinishFindings(log, (parseResult >= 0 && GetAllByteNumber() != result::kHexFile) ||
                                parseResult == result::kBlockFileFailed);
        // The overlaps last: telling same bytes from others reads the file again.
        ReportOverlaps(log, file.c_str());
    }
    if (log.incomplete) {
        return Fail("flashblocks: " + tool::ResolvedPath(file) +
                    ": out of memory while checking; the findings are incomplete");
    }
    if (spool.error != 0) {
        return Fail(std::string("flashblocks: cannot keep the findings in a scratch file: ") +
                    std::strerror(spool.error));
    }
    const std::string error = parseResult < 0 ? ErrorLine(file, parseResult, log.lostBlock) : "";
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
    }

    // After a .hex file the block queries answer -100, and -1 after a refused
    // extension: there are no blocks to list.
    const std::int32_t totalBytes = GetAllByteNumber();
    const std::int32_t blocks = totalBytes < 0 ? 0 : GetBlockNum();
    // An algorithm given twice gets one column.
    std::vector<std::string> unique;
    for (const std::string& name : hashNames) {
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) {
            unique.push_back(name);
        }
    }
    hashNames = unique;
    ComputeHashes(blocks);
    bool copied = true;
    if (json) {
        const SummaryJson s = MakeSummaryJson(summary, blocks);
        tool::Write("{\"blocks\":" + BlocksJson(blocks) + s.entry +
                    ",\"error\":" + (error.empty() ? "null" : JsonText(error)) +
                    ",\"file\":" + JsonText(tool::JsonName(file)));
        if (check) {
            tool::Write(",\"findings\":[");
            copied = spool.out == nullptr || tool::CopySpool(spool.out);
            tool::Write("]");
        }
        tool::Write(s.gapsToRecords + ",\"result\":" + N(parseResult) +
                    ",\"totalBytes\":" + N(totalBytes) + "}\n");
    } else {
        if (parseResult >= 0 && totalBytes == result::kHexFile) {
            tool::Write(file + ": accepted as a .hex file; no block data is read from it\n");
        } else if (parseResult >= 0) {
            PrintText(blocks, totalBytes);
            tool::Write(SummaryText(summary, blocks));
        }
        // After a failed parse what was read until then may tell why.
        copied = spool.out == nullptr || tool::CopySpool(spool.out);
        // Nothing to count where nothing was read.
        if (check && (parseResult >= 0 || log.lines > 0)) {
            tool::Write(FindingCount(log));
        }
    }
    const int copyError = copied ? 0 : (errno != 0 ? errno : EIO);
    if (spool.out != nullptr) {
        std::fclose(spool.out);
    }
    int pageError = 0;
    if (page != nullptr) {
        pageError = WritePage(page,
                              parseResult >= 0 && totalBytes == result::kHexFile
                                  ? file +
                                        ": accepted as a .hex file; no block data is "
                                        "read from it"
                                  : "",
                              error, summary, blocks, check, spool.page, file);
        if (std::fclose(page) != 0 && pageError == 0) {
            pageError = errno != 0 ? errno : EIO;
        }
    }
    if (spool.page != nullptr) {
        std::fclose(spool.page);
    }
    if (pageError != 0) {
        return Fail("flashblocks: cannot write the page " + tool::ResolvedPath(html) + ": " +
                    std::strerror(pageError));
    }
    if (copyError != 0) {
        return Fail(std::string("flashblocks: cannot read the findings back from their scratch "
                                "file: ") +
                    std::strerror(copyError));
    }
    if (const int writeError = tool::FinishOutput()) {
        return Fail(std::string("flashblocks: cannot write to standard output: ") +
                    std::strerror(writeError));
    }
    if (parseResult < 0) {
        return 1;
    }
    return log.findings == 0 ? 0 : 3;
}
}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flashblocks: %s\n", e.what());
        return 1;
    }
}
