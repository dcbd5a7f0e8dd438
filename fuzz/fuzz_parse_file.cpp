// Writes the input to app.s19, parses it through ParseFlashFile and then as
// flashblocks --check does (every line shown to its findings and to the
// extractor's line contract), and
// checks what a CAPL script would get: a count or a documented result code, at
// most kMaxBlocks blocks, queries that agree with each other, block files of
// exactly their byte counts, the same outcome for the same input, and the
// blocks and bytes that the plain reading in tests/reference.h finds.
//
// The fuzz build keeps at most 16 blocks and 6,144 bytes of them (see
// CMakeLists.txt), so that inputs reach both limits of the block table with
// few block files, and a run stays cheap.
//
// Every other input is placed so that the reader's chunk boundary (4 KiB in
// the fuzz build) falls inside it.
//
// It runs in <TMPDIR>/tavrel-fuzz-XXXXXX/work, so the block files go to a
// scratch Temp folder beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/line_contract.h"
#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "flashfile/state.h"
#include "srecord/extract_buffers.h"
#include "tests/reference.h"
#include "tools/findings.h"
#include "tools/overlap_bytes.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::int32_t result = 0;
    std::int32_t blockNum = 0;
    std::int32_t allBytes = 0;
    std::vector<reference::Block> blocks;  // from the queries and the block files
    bool operator==(const Outcome& o) const {
        if (result != o.result || blockNum != o.blockNum || allBytes != o.allBytes ||
            blocks.size() != o.blocks.size()) {
            return false;
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].start != o.blocks[i].start || blocks[i].bytes != o.blocks[i].bytes) {
                return false;
            }
        }
        return true;
    }
};

// Stops the run when `ok` is false, with the message that `format` and the
// values after it make. The message is made only then: a run makes thousands
// of checks.
__attribute__((format(printf, 2, 3))) void Check(bool ok, const char* format, ...) {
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

// The whole block file, read in one call of the size the file has, and a
// second that must find its end.
std::vector<std::uint8_t> ReadBlockFile(std::int32_t index) {
    // Named once: formatting a name each time was a visible part of a run.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (std::int32_t i = 0; i < kMaxBlocks; ++i) {
            all.push_back("../Temp/block" + std::to_string(i) + ".bin");
        }
        return all;
    }();
    const int in = open(names.at(static_cast<std::size_t>(index)).c_str(), O_RDONLY | O_CLOEXEC);
    Check(in >= 0, "block file %d missing", index);
    struct stat status {};
    Check(fstat(in, &status) == 0, "block file %d cannot be read", index);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
    const ssize_t got = read(in, bytes.data(), bytes.size());
    Check(got == status.st_size, "block file %d cannot be read", index);
    close(in);
    bytes.pop_back();
    return bytes;
}

// The observed parse: every line goes to the extractor's contract (tests/line_contract.h)
// and to flashblocks --check's findings, which must name lines of the file.
struct Observed {
    LineContract contract;
    FindingLog log;
    LineObserver findings;
};

void SeeBoth(void* context, const LineSeen& line) noexcept {
    auto& o = *static_cast<Observed*>(context);
    SeeUnderContract(&o.contract, line);
    o.findings.see(o.findings.context, line);
}

void CheckFinding(void* context, const Finding& f) {
    const auto& o = *static_cast<const Observed*>(context);
    // A file of no line at all has its no-data finding at line 1.
    const std::uint64_t lines = std::max<std::uint64_t>(o.log.lines, 1);
    Check(f.line >= 1 && f.line <= lines && !f.message.empty(), "finding %s at line %llu of %llu",
          f.kind, static_cast<unsigned long long>(f.line),
          static_cast<unsigned long long>(o.log.lines));
}

// Parses app.s19 and checks the invariants that hold whatever the file holds.
// `observedText`: the file's text, to parse as flashblocks --check does, every
// line shown to the contract and the findings.
Outcome ParseAndCheck(const std::string* observedText = nullptr) {
    Outcome o;
    if (observedText != nullptr) {
        Observed observed{MakeLineContract(*observedText), FindingLog{}, LineObserver{}};
        observed.log.sink = FindingSink{CheckFinding, &observed};
        observed.findings = ObserveInto(observed.log);
        const LineObserver both{SeeBoth, &observed};
        o.result = ParseFlashFileObserved("app.s19", &both);
        FinishFindings(observed.log, o.result >= 0);
        ReportOverlaps(observed.log, "app.s19");
        Check(!observed.log.incomplete, "the findings log ran out of memory");
        const std::string broken = LineContractBroken(observed.contract);
        Check(broken.empty(), "the lines shown to the observer: %s", broken.c_str());
    } else {
        o.result = ParseFlashFile("app.s19");
    }
    o.blockNum = GetBlockNum();
    o.allBytes = GetAllByteNumber();
    // Nothing in the scratch folder can fail, so a block-file, read or internal
    // error is a finding too.
    Check((o.result >= 0 && o.result <= kMaxBlocks) || o.result == -600, "result %d", o.result);
    Check(o.blockNum >= 0 && o.blockNum <= kMaxBlocks, "blockNum %d", o.blockNum);
    Check(o.result < 0 || o.blockNum == o.result, "blockNum differs from the result");

    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < o.blockNum; ++i) {
        const std::int32_t count = GetBlockByteNumber(i);
        Check(count >= 0, "block %d byte count %d", i, count);
        reference::Block block{GetBlockStartAddress(i), ReadBlockFile(i)};
        Check(block.start >> 32 == 0, "block %d start above 32 bits", i);
        Check(block.bytes.size() == static_cast<std::size_t>(count),
              "block file %d holds %zu bytes, its byte count is %d", i, block.bytes.size(), count);
        sum += static_cast<std::uint32_t>(count);
        o.blocks.push_back(std::move(block));
    }
    Check(static_cast<std::uint32_t>(o.allBytes) == sum, "GetAllByteNumber %d, the blocks hold %u",
          o.allBytes, static_cast<unsigned>(sum));
    for (const std::int32_t outside : {o.blockNum, -1, kMaxBlocks, 1024, INT32_MIN, INT32_MAX}) {
        Check(
            GetBlockByteNumber(outside) == -1 && GetBlockStartAddress(outside) == ~std::uint64_t{0},
            "index %d outside the blocks answers", outside);
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) +
                       "/tavrel-fuzz-XXXXXX";
    Check(mkdtemp(root.data()) != nullptr, "cannot create a scratch folder in %s", root.c_str());
    fs::create_directory(fs::path(root) / "work");
    fs::current_path(fs::path(root) / "work");
    return 0;
}

namespace {

// The extractor reads its input this many bytes at a time.
constexpr std::size_t kReadChunk = kReadChunkSize;

std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

// One refused line of `length` bytes with its LF: a header record of the
// wrong length, or a line too long to be read at all (cheap to skip, where a
// chunk of readable lines was a good part of a run's cost).
std::string Filler(std::size_t length) {
    if (length >= 3) {
        return "S0" + std::string(length - 3, 'F') + "\n";
    }
    return length == 2 ? "x\n" : (length == 1 ? "\n" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every other input goes behind almost a chunk of refused lines, so that
    // the reader's first chunk boundary falls inside it, at a place the input
    // picks (a longer input crosses more boundaries of its own).
    std::string text;
    const std::uint32_t hash = Hash(data, size);
    if (size > 0 && (hash & 1) != 0) {
        text = Filler(kReadChunk - (hash >> 1) % std::min(size, kReadChunk));
    }
    text.append(reinterpret_cast<const char*>(data), size);
    {
        std::FILE* out = std::fopen("app.s19", "wb");
        Check(out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                  std::fclose(out) == 0,
              "cannot write app.s19");
    }
    // The second parse of the same file rewrites the first one's block files
    // in place, and must give the same outcome although it shows every line.
    const Outcome first = ParseAndCheck();
    const Outcome observed = ParseAndCheck(&text);
    Check(first == observed,
          "a second parse of the same file, showing every line, differs from the plain one");

    const reference::Parse expected =
        reference::Extract(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           static_cast<std::size_t>(kMaxBlocks), kMaxAllBytes);
    Check(first.result == expected.result, "result %d, the reference finds %d", first.result,
          expected.result);
    Check(first.blocks.size() == expected.blocks.size(), "block count differs from the reference");
    for (std::size_t i = 0; i < expected.blocks.size(); ++i) {
        Check(first.blocks[i].start == expected.blocks[i].start,
              "block %zu start differs from the reference", i);
        Check(first.blocks[i].bytes == expected.blocks[i].bytes,
              "block %zu bytes differ from the reference", i);
    }
    return 0;
}
