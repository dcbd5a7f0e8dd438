// Writes the input to app.s19, parses it through ParseFlashFile with block
// files and then as flashblocks --check does (every line shown to its
// findings and to the extractor's line contract, its blocks' bytes kept for
// the overlaps), and checks what a CAPL script would get: a count or a
// documented result code, at most the state's capacity of blocks, queries
// that agree with each other, block files of exactly their byte counts (an
// existing one rewritten in place and cut to its length), the same outcome
// for the same input, and the blocks and bytes that the plain reading in
// tests/reference.h finds. The block files, the set that tells them apart
// and the lock of the Temp folder are fuzzed here; fuzz_parse_file parses
// from memory, writing nothing, on every path of digit-pair conversion.
//
// The process's state keeps at most 16 blocks and 6,144 bytes of them (set
// when the target starts; see parse_file_common.h), so that inputs reach both
// limits of the block table with few block files, and a run stays cheap.
//
// It runs in <TMPDIR>/tavrel-fuzz-XXXXXX/work, so the block files go to a
// scratch Temp folder beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "flashfile/flashfile.h"
#include "flashfile/observed_parse.h"
#include "flashfile/state.h"
#include "fuzz/parse_file_common.h"
#include "tests/reference.h"
#include "tools/check/findings.h"
#include "tools/check/overlap_bytes.h"
#include "tools/common/block_store.h"

using tool::ReportOverlaps;

namespace {

namespace fs = std::filesystem;
using parsefuzz::Check;
using parsefuzz::kCapacity;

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

// The whole block file, read in one call of the size the file has, and a
// second that must find its end.
std::vector<std::uint8_t> ReadBlockFile(std::int32_t index) {
    // Named once: formatting a name each time was a visible part of a run.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (std::int32_t i = 0; i < kCapacity; ++i) {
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

// Parses app.s19 and checks the invariants that hold whatever the file holds.
// `observedText`: the file's text, to parse as flashblocks --check does, every
// line shown to the contract and the findings.
Outcome ParseAndCheck(const std::string* observedText = nullptr) {
    Outcome o;
    if (observedText != nullptr) {
        parsefuzz::Observed observed{MakeLineContract(*observedText), FindingLog{}, LineObserver{}};
        observed.log.capacity = kCapacity;
        observed.log.byteCapacity = parsefuzz::kByteCapacity;
        const LineObserver both = parsefuzz::MakeObserver(observed);
        tool::BlockStore kept;
        const BlockSink keep = kept.Sink();
        ParseOptions options;
        options.observer = &both;
        options.sink = &keep;
        o.result = ParseFlashFileObserved("app.s19", options);
        FinishFindings(observed.log, o.result >= 0);
        ReportOverlaps(observed.log, kept);
        parsefuzz::CheckObserved(observed);
    } else {
        o.result = ParseFlashFile("app.s19");
    }
    o.blockNum = GetBlockNum();
    o.allBytes = GetAllByteNumber();
    // Nothing in the scratch folder can fail, so a block-file, read or internal
    // error is a finding too.
    Check((o.result >= 0 && o.result <= kCapacity) || o.result == -600, "result %d", o.result);
    Check(o.blockNum >= 0 && o.blockNum <= kCapacity, "blockNum %d", o.blockNum);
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
    for (const std::int32_t outside : {o.blockNum, -1, kCapacity, 1024, INT32_MIN, INT32_MAX}) {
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
    processState.capacity = kCapacity;
    processState.byteCapacity = parsefuzz::kByteCapacity;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = parsefuzz::TextOf(data, size, parsefuzz::Hash(data, size));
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

    parsefuzz::CheckAgainstReference(text, first.result, first.blocks);
    return 0;
}
