// Writes the input to app.s19, parses it twice through ParseFlashFile and once
// as flashblocks --check does (every line shown to its findings and to the
// extractor's line contract), and
// checks what a CAPL script would get: a count or a documented result code, at
// most 1024 blocks, queries that agree with each other, block files of exactly
// their byte counts, the same outcome for the same input, and the blocks and
// bytes that the plain reading in tests/reference.h finds.
//
// Every other input is placed so that the reader's chunk boundary (4 KiB in
// the fuzz build) falls inside it.
//
// It runs in <TMPDIR>/tavrel-fuzz-XXXXXX/work, so the block files go to a
// scratch Temp folder beside it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/line_contract.h"
#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "srecord/extract_buffers.h"
#include "tests/reference.h"
#include "tools/findings.h"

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

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "parse_file: %s\n", what.c_str());
    std::abort();
}

void Check(bool ok, const std::string& what) {
    if (!ok) {
        Fail(what);
    }
}

// The whole block file, read in one call (no stream, no byte at a time).
std::vector<std::uint8_t> ReadBlockFile(std::int32_t index) {
    const std::string path = "../Temp/block" + std::to_string(index) + ".bin";
    std::FILE* in = std::fopen(path.c_str(), "rb");
    Check(in != nullptr, "block file " + std::to_string(index) + " missing");
    std::vector<std::uint8_t> bytes;
    std::uint8_t piece[65536];
    std::size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, in)) > 0) {
        bytes.insert(bytes.end(), piece, piece + got);
    }
    Check(std::ferror(in) == 0, "block file " + std::to_string(index) + " cannot be read");
    std::fclose(in);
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
    Check(f.line >= 1 && f.line <= o.log.lines && !f.message.empty(),
          std::string("finding ") + f.kind + " at line " + std::to_string(f.line) + " of " +
              std::to_string(o.log.lines));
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
        Check(!observed.log.incomplete, "the findings log ran out of memory");
        const std::string broken = LineContractBroken(observed.contract);
        Check(broken.empty(), "the lines shown to the observer: " + broken);
    } else {
        o.result = ParseFlashFile("app.s19");
    }
    o.blockNum = GetBlockNum();
    o.allBytes = GetAllByteNumber();
    // Nothing in the scratch folder can fail, so a block-file, read or internal
    // error is a finding too.
    Check((o.result >= 0 && o.result <= 1024) || o.result == -600,
          "result " + std::to_string(o.result));
    Check(o.blockNum >= 0 && o.blockNum <= 1024, "blockNum " + std::to_string(o.blockNum));
    Check(o.result < 0 || o.blockNum == o.result, "blockNum differs from the result");
    Check(o.result != -600 || o.blockNum == 1024, "-600 without 1024 blocks");

    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < o.blockNum; ++i) {
        const std::int32_t count = GetBlockByteNumber(i);
        Check(count >= 0, "block " + std::to_string(i) + " byte count " + std::to_string(count));
        reference::Block block{GetBlockStartAddress(i), ReadBlockFile(i)};
        Check(block.start >> 32 == 0, "block " + std::to_string(i) + " start above 32 bits");
        Check(block.bytes.size() == static_cast<std::size_t>(count),
              "block file " + std::to_string(i) + " holds " + std::to_string(block.bytes.size()) +
                  " bytes, its byte count is " + std::to_string(count));
        sum += static_cast<std::uint32_t>(count);
        o.blocks.push_back(std::move(block));
    }
    Check(static_cast<std::uint32_t>(o.allBytes) == sum,
          "GetAllByteNumber " + std::to_string(o.allBytes) + ", the blocks hold " +
              std::to_string(sum));
    for (const std::int32_t outside : {o.blockNum, -1, 1024, INT32_MIN, INT32_MAX}) {
        Check(
            GetBlockByteNumber(outside) == -1 && GetBlockStartAddress(outside) == ~std::uint64_t{0},
            "index " + std::to_string(outside) + " outside the blocks answers");
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) +
                       "/tavrel-fuzz-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        Fail("cannot create a scratch folder in " + root);
    }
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

// Refused lines of `length` bytes in all: one short line first, then header
// records of 1000 characters with their LFs.
std::string Filler(std::size_t length) {
    static const std::string lines = [] {
        std::string text;
        const std::string line = "S0" + std::string(997, 'F') + "\n";
        while (text.size() + line.size() <= kReadChunk) {
            text += line;
        }
        return text;
    }();
    const std::size_t rest = length % 1000;
    std::string text = rest >= 3 ? "S0" + std::string(rest - 3, 'F') + "\n"
                                 : std::string(rest == 2 ? "x\n" : (rest == 1 ? "\n" : ""));
    text.append(lines, 0, length - rest);
    return text;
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
    const Outcome first = ParseAndCheck();
    const Outcome second = ParseAndCheck();
    Check(first == second, "a second parse of the same file differs from the first");
    const Outcome observed = ParseAndCheck(&text);
    Check(first == observed, "the parse that shows every line differs from the plain one");

    const reference::Parse expected =
        reference::Extract(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    Check(first.result == expected.result, "result " + std::to_string(first.result) +
                                               ", the reference finds " +
                                               std::to_string(expected.result));
    Check(first.blocks.size() == expected.blocks.size(), "block count differs from the reference");
    for (std::size_t i = 0; i < expected.blocks.size(); ++i) {
        Check(first.blocks[i].start == expected.blocks[i].start,
              "block " + std::to_string(i) + " start differs from the reference");
        Check(first.blocks[i].bytes == expected.blocks[i].bytes,
              "block " + std::to_string(i) + " bytes differ from the reference");
    }
    return 0;
}
