#include "tools/report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "flashfile/flashfile.h"
#include "flashfile/parse_state.h"
#include "srecord/block_file.h"
#include "srecord/srecord.h"
#include "tools/check/findings.h"
#include "tools/check/overlap_bytes.h"
#include "tools/common/block_store.h"
#include "tools/common/format.h"
#include "tools/common/paths.h"
#include "tools/common/spool.h"
#include "tools/os/os.h"
#include "tools/report/failure_text.h"
#include "tools/report/hashes.h"

namespace tool {

// ---- The findings' scratch file ----

namespace {

bool PutField(std::FILE* out, const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    return std::fwrite(&size, sizeof size, 1, out) == 1 &&
           std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

bool PutNumber(std::FILE* out, std::uint64_t value) {
    return std::fwrite(&value, sizeof value, 1, out) == 1;
}

bool GetNumber(std::FILE* in, std::uint64_t& value) {
    return std::fread(&value, sizeof value, 1, in) == 1;
}

bool PutValue(std::FILE* out, const FindingValue& v) {
    return PutNumber(out, static_cast<std::uint64_t>(v.type)) && PutNumber(out, v.number) &&
           PutField(out, v.text);
}

bool GetField(std::FILE* in, std::string& text) {
    std::uint32_t size = 0;
    if (std::fread(&size, sizeof size, 1, in) != 1) {
        return false;
    }
    text.resize(size);
    return size == 0 || std::fread(&text[0], 1, size, in) == size;
}

bool GetValue(std::FILE* in, FindingValue& v) {
    std::uint64_t type = 0;
    if (!GetNumber(in, type) || !GetNumber(in, v.number) || !GetField(in, v.text)) {
        return false;
    }
    v.type = static_cast<FindingValue::Type>(type);
    return true;
}

}  // namespace

FindingStore::~FindingStore() {
    if (spool != nullptr) {
        std::fclose(spool);
    }
    for (std::FILE* file : later) {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
}

bool StoreFinding(FindingStore& store, const ReportFinding& f) {
    if (store.error != 0) {
        return false;
    }
    std::FILE*& out = store.File(store.writing);
    if (out == nullptr && (out = OpenSpool()) == nullptr) {
        store.error = errno != 0 ? errno : EIO;
        return false;
    }
    errno = 0;
    if (!PutNumber(out, f.line) || !PutField(out, f.kind) || !PutField(out, f.severity) ||
        !PutField(out, f.message) || !PutField(out, f.text) || !PutNumber(out, f.hasAddress) ||
        !PutNumber(out, f.address) || !PutNumber(out, f.column) || !PutValue(out, f.expected) ||
        !PutValue(out, f.found)) {
        store.error = errno != 0 ? errno : EIO;
        return false;
    }
    ++store.count;
    ++store.byKind[f.kind];
    ++(f.severity == "error" ? store.errors : store.warnings);
    if (f.kind == "conflict" && f.hasAddress && store.conflicts.size() < 1024) {
        store.conflicts.push_back(f.address);
    }
    return true;
}

bool RewindFindings(const FindingStore& store) {
    for (int k = 0; k < FindingStore::kStreams; ++k) {
        std::FILE* file = store.File(k);
        store.ahead[k] = false;
        store.done[k] = file == nullptr;
        if (file != nullptr && (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)) {
            return false;
        }
    }
    return true;
}

namespace {

// The next finding of one file; false at its end, with `ok` false when it failed.
bool ReadFinding(std::FILE* in, ReportFinding& f, bool& ok) {
    ok = true;
    if (!GetNumber(in, f.line)) {
        ok = std::ferror(in) == 0;
        return false;
    }
    std::uint64_t hasAddress = 0;
    if (!GetField(in, f.kind) || !GetField(in, f.severity) || !GetField(in, f.message) ||
        !GetField(in, f.text) || !GetNumber(in, hasAddress) || !GetNumber(in, f.address) ||
        !GetNumber(in, f.column) || !GetValue(in, f.expected) || !GetValue(in, f.found)) {
        ok = false;
        errno = errno != 0 ? errno : EIO;
        return false;
    }
    f.hasAddress = hasAddress != 0;
    return true;
}

}  // namespace

bool NextFinding(const FindingStore& store, ReportFinding& f, bool& ok) {
    ok = true;
    int pick = -1;
    for (int k = 0; k < FindingStore::kStreams; ++k) {
        if (!store.ahead[k] && !store.done[k]) {
            store.ahead[k] = ReadFinding(store.File(k), store.next[k], ok);
            store.done[k] = !store.ahead[k];
            if (!ok) {
                return false;
            }
        }
        if (store.ahead[k] && (pick < 0 || store.next[k].line < store.next[pick].line)) {
            pick = k;
        }
    }
    if (pick < 0) {
        return false;
    }
    std::swap(f, store.next[pick]);
    store.ahead[pick] = false;
    return true;
}

namespace {

// ---- What the parse hands on while it runs ----

// The hashes of each block, from its bytes as the parse hands them on, and
// what became of its file.
struct BlockWatch {
    const std::vector<std::string>* names = nullptr;
    std::vector<std::unique_ptr<Hasher>> current;
    std::vector<std::vector<std::string>> hashes;  // by block
    std::vector<char> whole;                       // by block: its file holds its bytes
    RunFacts* facts = nullptr;
    const BlockSink* kept = nullptr;  // the store of the bytes, after the hashes
    std::int32_t index = -1;          // the open block

    // Keeps the first failure; `why` is copied as memory allows.
    void Fail(std::int32_t index, const char* why) noexcept {
        if (facts->hashFailedBlock < 0) {
            facts->hashFailedBlock = index;
            try {
                facts->hashFailure = why;
            } catch (...) {
            }
        }
    }
};

void OpenBlock(void* context, std::int32_t index) noexcept {
    auto& w = *static_cast<BlockWatch*>(context);
    w.current.clear();
    w.index = index;
    try {
        for (const std::string& name : *w.names) {
            std::string why;
            std::unique_ptr<Hasher> hasher = MakeHasher(name, why);
            if (hasher == nullptr) {
                std::string failure = name;
                failure += ": ";
                failure += why;
                w.Fail(index, failure.c_str());
            }
            w.current.push_back(std::move(hasher));
        }
    } catch (const std::exception&) {
        w.Fail(index, "out of memory while hashing");
    }
    if (w.kept != nullptr) {
        w.kept->open(w.kept->context, index);
    }
}

void BlockBytes(void* context, const std::uint8_t* data, std::size_t count) noexcept {
    auto& w = *static_cast<BlockWatch*>(context);
    for (std::size_t k = 0; k < w.current.size(); ++k) {
        if (w.current[k] != nullptr && !w.current[k]->Update(data, count)) {
            w.current[k].reset();
            w.Fail(w.index, "the hash could not be computed");
        }
    }
    if (w.kept != nullptr) {
        w.kept->bytes(w.kept->context, data, count);
    }
}

void CloseBlock(void* context, std::int32_t index, const BlockFileSeen& file) noexcept {
    auto& w = *static_cast<BlockWatch*>(context);
    try {
        const auto at = static_cast<std::size_t>(index);
        if (w.hashes.size() <= at) {
            w.hashes.resize(at + 1);
            w.whole.resize(at + 1, 0);
        }
        w.whole[at] = file.whole ? 1 : 0;
        for (std::size_t k = 0; k < w.names->size(); ++k) {
            std::string hex;
            std::string why;
            if (k < w.current.size() && w.current[k] != nullptr &&
                !w.current[k]->Finish(hex, why)) {
                w.Fail(index, ((*w.names)[k] + ": " + why).c_str());
            }
            w.hashes[at].push_back(hex);
        }
    } catch (const std::exception&) {
        w.Fail(index, "out of memory while hashing");
    }
    w.current.clear();
    if (w.kept != nullptr) {
        w.kept->close(w.kept->context, index, file);
    }
}

// The input's size and SHA-256, from the bytes the parse read.
struct InputWatch {
    std::unique_ptr<Hasher> hasher;
    std::uint64_t bytes = 0;
};

void InputBytes(void* context, const char* data, std::size_t count) noexcept {
    auto& w = *static_cast<InputWatch*>(context);
    w.bytes += count;
    if (w.hasher != nullptr &&
        !w.hasher->Update(reinterpret_cast<const std::uint8_t*>(data), count)) {
        w.hasher.reset();
    }
}

// The lines findings name, as raw bytes: the line being read (a pointer into
// the parse's buffer, valid while it is seen), the last data record with data
// (which the run rules judge once the next one is read) and the lines that
// opened blocks (whose overlaps are found after the parse). Display text is
// made only for a line a finding names.
struct RawLine {
    std::uint64_t number = 0;
    char bytes[kLineTextShown];  // its first characters
    std::size_t count = 0;       // how many of them
    std::uint64_t length = 0;    // the line's length
};

struct LineTexts {
    bool kept = false;  // the texts are kept (for the page); else only the current line's number
    std::uint64_t current = 0;
    const char* currentText = nullptr;
    std::size_t currentBytes = 0;  // what `currentText` holds
    std::uint64_t currentLength = 0;
    RawLine previous;
    RawLine other;                 // the last line of any other kind
    std::vector<RawLine> openers;  // in line order
};

std::string Displayed(const char* text, std::size_t bytes, std::uint64_t length) {
    if (text == nullptr) {
        return "";
    }
    return ShownText(text, std::min(bytes, kLineTextShown)) +
           (length > kLineTextShown ? "..." : "");
}

void Keep(RawLine& raw, const LineTexts& t) noexcept {
    raw.number = t.current;
    raw.count = t.currentText != nullptr ? std::min(t.currentBytes, kLineTextShown) : 0;
    // Sixteen bytes a step, the last step ending at the last byte: a line of
    // a few dozen characters in a few moves, where a call of memcpy of a
    // length not known here is a slow string move.
    const std::size_t n = raw.count;
    const char* const from = t.currentText;
    char* const to = raw.bytes;
    if (n >= 16) {
        char last[16];
        std::memcpy(last, from + n - 16, 16);
        for (std::size_t at = 0; at + 16 < n; at += 16) {
            char chunk[16];
            std::memcpy(chunk, from + at, 16);
            std::memcpy(to + at, chunk, 16);
        }
        std::memcpy(to + n - 16, last, 16);
    } else {
        for (std::size_t at = 0; at < n; ++at) {
            to[at] = from[at];
        }
    }
    raw.length = t.currentLength;
}

// Every line goes to the summary's observer and with --check to the
// findings' observer, which names lines through the texts.
struct Observers {
    LineObserver summary;
    LineObserver findings;
    LineTexts* texts = nullptr;
};

void SeeAll(void* context, const LineSeen& line) noexcept {
    const auto& o = *static_cast<const Observers*>(context);
    o.summary.see(o.summary.context, line);
    if (o.findings.see == nullptr) {
        return;
    }
    LineTexts& t = *o.texts;
    t.current = line.number;
    t.currentText = line.text != nullptr ? line.text : line.head;
    t.currentBytes = line.text != nullptr ? static_cast<std::size_t>(line.length) : line.headLength;
    t.currentLength = line.length;
    o.findings.see(o.findings.context, line);
    if (!t.kept) {
        return;
    }
    if (line.fate != LineSeen::Fate::kRecord || line.record.dataLength == 0) {
        Keep(t.other, t);
        return;
    }
    Keep(t.previous, t);
    if (line.opensBlock && t.openers.size() < t.openers.capacity()) {
        t.openers.emplace_back();
        Keep(t.openers.back(), t);
    }
}

struct FindingTarget {
    FindingStore* store;
    const LineTexts* texts;
    bool afterParse = false;  // the parse is over: the overlaps come now
};

// The text of `line` while it is read, of the last data record, or of a line
// that opened a block.
std::string LineText(const LineTexts& t, std::uint64_t line) {
    if (!t.kept) {
        return "";
    }
    if (line == t.current && t.currentText != nullptr) {
        return Displayed(t.currentText, t.currentBytes, t.currentLength);
    }
    const RawLine* raw = line == t.previous.number ? &t.previous
                         : line == t.other.number  ? &t.other
                                                   : nullptr;
    if (raw == nullptr) {
        const auto it = std::lower_bound(
            t.openers.begin(), t.openers.end(), line,
            [](const RawLine& r, std::uint64_t number) { return r.number < number; });
        raw = it != t.openers.end() && it->number == line ? &*it : nullptr;
    }
    return raw != nullptr ? Displayed(raw->bytes, raw->count, raw->length) : "";
}

void TakeFinding(void* context, const Finding& f) {
    const auto& t = *static_cast<FindingTarget*>(context);
    ReportFinding shown;
    shown.line = f.line;
    shown.kind = f.kind;
    shown.severity = SeverityName(f.severity);
    shown.message = f.message;
    shown.text = LineText(*t.texts, f.line);
    shown.hasAddress = f.hasAddress;
    shown.address = f.address;
    shown.column = f.column;
    shown.expected = f.expected;
    shown.found = f.found;
    t.store->writing = t.afterParse                 ? FindingStore::kAfterParse
                       : f.line == t.texts->current ? FindingStore::kAtItsLine
                                                    : FindingStore::kJudgedLater;
    StoreFinding(*t.store, shown);
}

std::string BlockName(std::int32_t index) {
    char name[kBlockFileNameSize];
    FormatBlockFileName(index, name);
    return name;
}

}  // namespace

void RunParse(const RunRequest& request, Report& report, RunFacts& facts) {
    report.file = NameText(request.file);
    report.check = request.check;
    for (const std::string& name : request.hashNames) {
        if (std::find(report.hashNames.begin(), report.hashNames.end(), name) ==
            report.hashNames.end()) {
            report.hashNames.push_back(name);
        }
    }

    BlockWatch watch;
    watch.names = &report.hashNames;
    watch.facts = &facts;
    // The check's overlaps compare the bytes of blocks that give an address
    // again: kept as they go by, so that the file is read once.
    BlockStore own;
    BlockStore& kept = request.store != nullptr ? *request.store : own;
    const BlockSink keptSink = kept.Sink();
    watch.kept = request.check || request.store != nullptr ? &keptSink : nullptr;
    watch.hashes.reserve(static_cast<std::size_t>(kMaxBlocks));
    watch.whole.reserve(static_cast<std::size_t>(kMaxBlocks));
    const BlockSink sink{OpenBlock, BlockBytes, CloseBlock, &watch};

    InputWatch inputWatch;
    if (request.hashInput) {
        std::string why;
        inputWatch.hasher = MakeHasher("sha256", why);
    }
    const InputSink input{InputBytes, &inputWatch};

    LineTexts texts;
    texts.kept = request.lineTexts;
    if (request.check && texts.kept) {
        texts.openers.reserve(static_cast<std::size_t>(kMaxBlocks));  // may throw std::bad_alloc
    }
    FindingTarget target{&report.findings, &texts};
    FindingLog log;
    log.sink = FindingSink{TakeFinding, &target};
    Summary summary;
    Observers observers{ObserveSummary(summary), request.check ? ObserveInto(log) : LineObserver{},
                        &texts};
    // The findings take the fields the extractor gives each line (those of
    // the lines its fast path framed at no cost of their own); the summary
    // reads the few lines it needs itself, so a plain run asks for none.
    const LineObserver observer{SeeAll, &observers, request.check};

    ParseOptions options;
    options.observer = &observer;
    options.sink = &sink;
    options.input = &input;
    options.writeBlockFiles = request.writeBlockFiles;
    auto state = std::make_unique<ParseState>();
    ExtractOutcome why{ExtractOutcome::Read::kWhole, false};
    // The read test and the open by the name as given (UTF-8, wide calls on
    // Windows), the rest as the library parses.
    const char* const name = request.file.c_str();
    if (!CanReadPath(request.file)) {
        report.result = result::kNotReadable;
    } else if (HasS19Extension(name)) {
        std::uint64_t size = 0;
        platform::FileIdentity identity;
        int error = 0;
        const platform::FileHandle input = OpenInput(request.file, size, identity, error);
        report.result = ParseOpenedInto(*state, name, input, size, identity, options, &why, error);
    } else {
        report.result = ParseOpenedInto(*state, name, platform::kNoFile, 0, {}, options, &why);
    }
    if (request.check) {
        // The parse's line buffer is gone: its lines are named from the copies now.
        texts.currentText = nullptr;
        // A .hex file is accepted but not read: no line was seen.
        FinishFindings(log, (report.result >= 0 && state->fileType != FileType::Hex) ||
                                report.result == result::kBlockFileFailed);
        // The overlaps last, from the bytes kept.
        target.afterParse = true;
        ReportOverlaps(log, kept);
        report.findings.linesSeen = log.lines;
    }
    facts.checkIncomplete = log.incomplete;

    const std::int32_t totalBytes = QueryAllBytes(*state);
    report.hex = state->fileType == FileType::Hex;
    if (report.hex) {
        report.error = "flashblocks: " + NameText(ResolvedPath(request.file)) +
                       ": the library accepts .hex files without reading them: ParseFlashFile "
                       "returns the block count of the last .s19 parse and the block queries "
                       "answer -100; convert the file to S-records first, such as with objcopy "
                       "-I ihex -O srec in.hex out.s19 (result " +
                       std::to_string(report.result) + ")";
    } else if (report.result < 0) {
        report.error = "flashblocks: " + NameText(ResolvedPath(request.file)) + ": " +
                       ShownText(DescribeFailure(request.file, report.result, why)) + " (result " +
                       std::to_string(report.result) + ")";
    }
    report.hasTotal = totalBytes >= 0;
    report.totalBytes = report.hasTotal ? static_cast<std::uint32_t>(totalBytes) : 0;
    const std::int32_t blocks = report.hasTotal ? QueryBlockNum(*state) : 0;
    std::vector<AddressRange> ranges;
    for (std::int32_t i = 0; i < blocks; ++i) {
        ReportBlock b;
        b.index = i;
        b.start = state->blockTable[i].startAddress;
        b.bytes = state->blockTable[i].byteCount;
        const auto at = static_cast<std::size_t>(i);
        b.hasFile = request.writeBlockFiles && at < watch.whole.size() && watch.whole[at] != 0;
        b.path = b.hasFile ? NameText(BlockName(i)) : "";
        b.hashes = at < watch.hashes.size() ? watch.hashes[at]
                                            : std::vector<std::string>(report.hashNames.size());
        ranges.push_back({b.start, b.start + b.bytes});
        if (b.bytes > 0) {
            report.low = report.hasRange ? std::min(report.low, b.start) : b.start;
            report.last = std::max(report.last, b.start + b.bytes - 1);
            report.hasRange = true;
        }
        report.blocks.push_back(std::move(b));
    }
    report.gaps = Gaps(ranges);
    report.overlaps = GivenMoreThanOnce(ranges);
    report.hasHeader = summary.hasHeader;
    report.header = ShownText(summary.header);
    report.hasEntry = summary.hasEntry;
    report.entry = summary.entry;
    report.entryType = summary.entryType;
    std::copy(std::begin(summary.records), std::end(summary.records), std::begin(report.records));
    if (inputWatch.hasher != nullptr) {
        std::string hex;
        std::string reason;
        if (inputWatch.hasher->Finish(hex, reason)) {
            report.inputSha256 = hex;
        }
    }
    report.inputBytes = inputWatch.bytes;
}

}  // namespace tool
