// Parses the input from memory (ParseMemoryInto, no file read or written, no
// Temp folder, no lock) on a way of converting digit pairs that the input
// chooses among those the processor runs (hexpairs::ForcePath: the table,
// SSE2, AVX2), plainly with the shaped loop and without it (UseShapedRuns),
// and once as flashblocks --check does (every line shown to its findings and
// to the extractor's line contract), and checks
// what a CAPL script would get: a count or -600, at most the state's capacity
// of blocks, queries that agree with each other and with the bytes that the
// block sink was handed, the same outcome from all three parses, and the blocks
// and bytes that the plain reading in tests/reference.h finds. So every path
// meets the reference on every input that chooses it.
//
// Block files, the links among them, cutting them to length and the lock of
// the Temp folder are fuzz_parse_file_written's.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flashfile/parse_state.h"
#include "fuzz/parse_file_common.h"
#include "srecord/hex_pairs_fast.h"
#include "srecord/srecord.h"
#include "tests/reference.h"
#include "tools/check/findings.h"

namespace {

using parsefuzz::Check;
using parsefuzz::kCapacity;

// The blocks as the sink sees them: opened in order, each handed its bytes,
// then closed, and never a file.
struct Collected {
    std::vector<reference::Block> blocks;  // start addresses from the state afterwards
    bool open = false;
};

void OpenBlock(void* context, std::int32_t index) noexcept {
    auto& c = *static_cast<Collected*>(context);
    Check(!c.open && index == static_cast<std::int32_t>(c.blocks.size()),
          "the sink opens block %d after %zu blocks%s", index, c.blocks.size(),
          c.open ? ", one still open" : "");
    c.blocks.emplace_back();
    c.open = true;
}

void TakeBytes(void* context, const std::uint8_t* data, std::size_t count) noexcept {
    auto& c = *static_cast<Collected*>(context);
    Check(c.open && count > 0, "the sink is handed %zu bytes%s", count,
          c.open ? "" : " outside a block");
    auto& bytes = c.blocks.back().bytes;
    bytes.insert(bytes.end(), data, data + count);
}

void CloseBlock(void* context, std::int32_t index, const BlockFileSeen& file) noexcept {
    auto& c = *static_cast<Collected*>(context);
    Check(c.open && index + 1 == static_cast<std::int32_t>(c.blocks.size()),
          "the sink closes block %d of %zu", index, c.blocks.size());
    Check(!file.opened && !file.whole, "block %d has a file in a parse that writes none", index);
    c.open = false;
}

// The paths this processor runs, from the plainest.
std::vector<hexpairs::Path> AvailablePaths() {
    std::vector<hexpairs::Path> paths;
    for (const hexpairs::Path path :
         {hexpairs::Path::kTable, hexpairs::Path::kSse2, hexpairs::Path::kAvx2}) {
        if (hexpairs::Available(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

struct Outcome {
    std::int32_t result = 0;
    std::vector<reference::Block> blocks;  // from the state and the sink
};

// Parses `text` from memory into `state` and checks what holds whatever the
// text holds. `observer`: shown every line, when not null.
Outcome ParseAndCheck(ParseState& state, const std::string& text, const LineObserver* observer) {
    Collected collected;
    const BlockSink sink{OpenBlock, TakeBytes, CloseBlock, &collected};
    ParseOptions options;
    options.writeBlockFiles = false;
    options.sink = &sink;
    options.observer = observer;
    ExtractOutcome why{};
    Outcome o;
    o.result = ParseMemoryInto(state, text.data(), text.size(), options, &why);
    Check(!collected.open, "a block is left open");
    // Nothing is read from a file and nothing written, so a block-file, read
    // or internal error is a finding too.
    Check((o.result >= 0 && o.result <= kCapacity) || o.result == -600, "result %d", o.result);
    Check(why.lock == ExtractOutcome::Lock::kNotNeeded && !why.blockFileLost,
          "a parse that writes no block file locked or lost one");
    const std::int32_t blockNum = QueryBlockNum(state);
    Check(blockNum >= 0 && blockNum <= kCapacity, "blockNum %d", blockNum);
    Check(o.result < 0 || blockNum == o.result, "blockNum differs from the result");
    Check(collected.blocks.size() == static_cast<std::size_t>(blockNum),
          "the sink saw %zu blocks of %d", collected.blocks.size(), blockNum);

    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < blockNum; ++i) {
        const std::int32_t count = QueryBlockBytes(state, i);
        reference::Block& block = collected.blocks[static_cast<std::size_t>(i)];
        block.start = QueryBlockStart(state, i);
        Check(count >= 0, "block %d byte count %d", i, count);
        Check(block.start >> 32 == 0, "block %d start above 32 bits", i);
        Check(block.bytes.size() == static_cast<std::size_t>(count),
              "the sink saw %zu bytes of block %d, its byte count is %d", block.bytes.size(), i,
              count);
        sum += static_cast<std::uint32_t>(count);
    }
    Check(static_cast<std::uint32_t>(QueryAllBytes(state)) == sum,
          "QueryAllBytes %d, the blocks hold %u", QueryAllBytes(state), static_cast<unsigned>(sum));
    for (const std::int32_t outside : {blockNum, -1, kCapacity, 1024, INT32_MIN, INT32_MAX}) {
        Check(QueryBlockBytes(state, outside) == -1 &&
                  QueryBlockStart(state, outside) == ~std::uint64_t{0},
              "index %d outside the blocks answers", outside);
    }
    o.blocks = std::move(collected.blocks);
    return o;
}

bool SameBlocks(const Outcome& a, const Outcome& b) {
    if (a.result != b.result || a.blocks.size() != b.blocks.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        if (a.blocks[i].start != b.blocks[i].start || a.blocks[i].bytes != b.blocks[i].bytes) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<hexpairs::Path> paths = AvailablePaths();
    // One state for every run: each parse sets all that the queries read.
    static const auto state = [] {
        auto made = std::make_unique<ParseState>();
        made->capacity = kCapacity;
        made->byteCapacity = parsefuzz::kByteCapacity;
        return made;
    }();
    const std::uint32_t hash = parsefuzz::Hash(data, size);
    const std::string text = parsefuzz::TextOf(data, size, hash);
    // The path from bits of the hash that the filler's place does not take
    // first.
    const hexpairs::Path path = paths[(hash >> 24) % paths.size()];
    Check(hexpairs::ForcePath(path), "path %d is available but cannot be forced",
          static_cast<int>(path));

    UseShapedRuns(true);
    const Outcome plain = ParseAndCheck(*state, text, nullptr);
    UseShapedRuns(false);
    const Outcome general = ParseAndCheck(*state, text, nullptr);
    UseShapedRuns(true);
    Check(SameBlocks(plain, general),
          "the parse without the shaped loop differs from the one with it");
    parsefuzz::Observed observed{MakeLineContract(text), FindingLog{}, LineObserver{}};
    observed.log.capacity = kCapacity;
    observed.log.byteCapacity = parsefuzz::kByteCapacity;
    const LineObserver both = parsefuzz::MakeObserver(observed);
    const Outcome seen = ParseAndCheck(*state, text, &both);
    FinishFindings(observed.log, seen.result >= 0);
    parsefuzz::CheckObserved(observed);
    Check(SameBlocks(plain, seen), "the parse that shows every line differs from the plain one");

    parsefuzz::CheckAgainstReference(text, plain.result, plain.blocks);
    return 0;
}
