// The S19 block extractor: reads the file in large chunks, splits it into
// lines, hands each line to the fast path or the plain rules, and groups the
// records into blocks and block files.
//
// ---- The fast path's contract ----
//
// A file gives the same blocks, byte counts and block bytes whichever way its
// lines are taken: by the plain rules alone (TakeLine: DecodeSRecordLine,
// ConvertRecordData, HexPairToByte), or by the fast path, which takes most
// lines of a file written as the standard writes it. The contract holds at
// four levels, each held by its tests:
//
// 1. Pair conversion (hexpairs::Convert and its paths ConvertByTable,
//    ConvertSse2, ConvertAvx2: srecord/hex_pairs_*.h): each path gives each
//    pair exactly the byte that HexPairToByte gives it, reads only the
//    2 * count characters it is given, and says whether all were digits.
//    Tests: PairPathTest in tests/fast_path_test.cpp (every pair of byte
//    values, every count up to 100 with a non-digit at every place, on each
//    path this processor runs, in heap blocks of exactly their size);
//    fuzz_decode_line.
// 2. Line framing (FrameStandardLine, FrameStandardLineFast, FrameLike with
//    the LineShape of the line before, from ShapeOf:
//    srecord/standard_line*.h): a line framed as a standard record whose
//    data digits then convert as all digits is the very line that the plain
//    rules take (no CR, LF or NUL lies before its line end), with the
//    address, the data length, the bytes and the characters up to and with
//    its line end that DecodeSRecordLine and ConvertRecordData give; every
//    framing gives what FrameStandardLine gives, reads nothing past
//    `available`, and leaves every other text to the plain rules. Tests: the
//    StandardLine tests in tests/fast_path_test.cpp (standard records with
//    every line end, other lines left alone, any one character replaced by
//    any byte, framed from the shape of the line as it was too).
// 3. The run loop (TakeRun, with EnterRun and RunBudget): records that
//    continue the current block, entered together when the run ends, leave
//    the block list, the byte counts and the block buffer as
//    TakeStandardLine would for each of them; a run stops before a record
//    that could pass RunBudget (the block's 32-bit count, the list's
//    byteCapacity) or the room of the block buffer, and leaves it to
//    TakeStandardLine and the plain rules. An observed parse takes no runs,
//    so it shows every line as TakeStandardLine or TakeLine took it. Tests:
//    EveryConversionPathGivesTheSameBlocks and GroupingTest in
//    tests/extract_test.cpp, ByteLimitTest and LargeBlockTest in
//    tests/fault_injection_test.cpp, and the whole-file fuzzers, which hold a
//    plain parse (with runs) to an observed one (without) and both to
//    tests/reference.h, on every path (fuzz_parse_file).
// 4. The shaped loop (shapedrun::TakeShaped, srecord/shaped_run.h, on the
//    SSE2 and AVX2 paths, unless UseShapedRuns turned it off): inside a run,
//    the lines after a framed line with the same first four characters and
//    line end (an LF or a CR-LF) and at least 8 data bytes are taken at fixed
//    offsets, at most as many as LinesFor bounds once (whole lines before the
//    chunk's end, data below the run's last place, addresses below 2^32 so
//    that its 32-bit address never wraps); it gives the run the same lines,
//    bytes and addresses as the run loop framing each with FrameLike, and
//    stops before the first line that the run loop would not take the same
//    way, which the run loop then takes or leaves. It reads no checksum: the
//    plain rules give a line the same record whatever its checksum holds.
//    Tests: ShapedRunTest and ShapedRun in tests/fast_path_test.cpp (the
//    first line of another shape, a count or a type change inside a run, a
//    wrap of 32-bit and 16-bit addresses, a change of line end, any field
//    spoilt, both limits, a block beyond the block buffer; the reader's
//    chunk ending at every place of the first 400 characters; on every path,
//    with the loop and without it, against tests/reference.h), and
//    fuzz_parse_file, which parses with it and without it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"
#include "srecord/block_file.h"
#include "srecord/extract_buffers.h"
#include "srecord/hex_pairs_avx2.h"
#include "srecord/hex_pairs_fast.h"
#include "srecord/hex_pairs_sse2.h"
#include "srecord/raw_buffer.h"
#include "srecord/shaped_run.h"
#include "srecord/srecord.h"
#include "srecord/standard_line.h"
#include "srecord/standard_line_sse2.h"

namespace {

// UseShapedRuns: whether a parse that starts takes the shaped loop. Atomic only
// so that a test that sets it races no parse of another thread.
std::atomic<bool> shapedRuns{true};

// Longest line taken, not counting its line end.
constexpr std::size_t kMaxLineLength = 1023;
// Before each chunk: room for the line begun in the chunk before, so that
// every read lands on a page.
constexpr std::size_t kKeptRoom = kBufferAlignment;
static_assert(kKeptRoom >= kMaxLineLength, "a kept line fits before the chunk");
// Behind the data read: the NUL that ends the last line, and the positions a
// short line's record may point at.
constexpr std::size_t kSlack = 16;
// Skipped once at the very start of the file, as some Windows editors write it.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

struct Extraction {
    Extraction(BlockList list, const LineObserver* lineObserver)
        : blocks(list), observer(lineObserver) {}

    BlockList blocks;
    const LineObserver* observer;  // nullptr but for a checker
    BlockFile out;
    std::uint64_t prevAddress = 0;
    std::uint32_t prevLength = 0;
    std::uint64_t allBytes = 0;        // of the blocks entered
    bool stopped = false;              // at the record that would overfill `blocks`
    const InputSink* input = nullptr;  // sees every chunk read
    bool shaped = true;                // runs take lines of one shape by the shaped loop
    ExtractOutcome::Stop stop = ExtractOutcome::Stop::kNone;  // which limit it was
    std::uint64_t linesSeen = 0;                              // lines shown to the observer
    std::uint8_t record[kMaxRecordBytes];  // the data of a record that opens a block
};

// Opens the next block at `address`: its entry and its file. Returns false
// when the list is full.
bool OpenBlock(Extraction& x, std::uint64_t address) noexcept {
    BlockList& blocks = x.blocks;
    if (blocks.count >= blocks.capacity) {
        x.stopped = true;
        x.stop = ExtractOutcome::Stop::kBlockLimit;
        return false;
    }
    char name[kBlockFileNameSize];
    FormatBlockFileName(blocks.count, name);
    OpenBlockFile(x.out, blocks.count, name);
    blocks.entries[blocks.count] = BlockInfo{address, 0};
    ++blocks.count;
    return true;
}

// Enters an accepted record into its block, opening a new block when the
// record does not follow on from the previous one. Returns false when the
// record would overfill the list: open one block too many, or carry the bytes
// of all blocks (and so of its own) past the list's byte capacity.
inline bool EnterRecord(Extraction& x, std::uint64_t address, std::uint32_t dataLength) noexcept {
    if (x.allBytes + dataLength > x.blocks.byteCapacity) {
        x.stopped = true;
        x.stop = ExtractOutcome::Stop::kByteLimit;
        return false;
    }
    if ((address != x.prevAddress + x.prevLength || x.prevLength == 0) && !OpenBlock(x, address)) {
        return false;
    }
    x.allBytes += dataLength;
    x.blocks.entries[x.blocks.count - 1].byteCount += dataLength;
    x.prevAddress = address;
    x.prevLength = dataLength;
    return true;
}

// The most data bytes that records continuing the current block may still add
// to it by EnterRun; a record beyond them goes through EnterRecord.
// Within the block's 32-bit count and the list's byte capacity.
inline std::uint64_t RunBudget(const Extraction& x) noexcept {
    const std::uint64_t inBlock =
        std::uint32_t{0xFFFFFFFF} - x.blocks.entries[x.blocks.count - 1].byteCount;
    const std::uint64_t inList =
        x.blocks.byteCapacity > x.allBytes ? x.blocks.byteCapacity - x.allBytes : 0;
    return inBlock < inList ? inBlock : inList;
}

// Enters records that each continue the current block, the first at `address`,
// `bytes` of data in all, at most RunBudget (level 3 of the contract above).
inline void EnterRun(Extraction& x, std::uint64_t address, std::uint32_t bytes) noexcept {
    x.allBytes += bytes;
    x.blocks.entries[x.blocks.count - 1].byteCount += bytes;
    x.prevAddress = address;
    x.prevLength = bytes;
}

// The fields of a line the fast path framed (`length` characters, all digits
// after S and its type, the checksum last), as DescribeRecord gives them,
// from what the framing and the conversion already know: `dataSum`, the sum
// of the data bytes. Only the checksum's pair is read again. Written field by
// field where they are kept, never copied whole from a struct just built.
inline void FramedFields(const char* text, std::size_t length, const StandardLine& line,
                         unsigned dataSum, RecordFields& fields) noexcept {
    // The address's bytes lie between the count and the data; those above
    // them are 0, so all four bytes of a 32-bit address add up to its sum.
    const auto fieldBytes = static_cast<unsigned>(
        (static_cast<std::size_t>(line.dataText - text) - srecordtype::kAddressPosition) / 2);
    const auto address = static_cast<std::uint32_t>(line.address);
    fields.type = text[1];
    fields.fieldBytes = fieldBytes;
    fields.countWhole = true;
    fields.byteCount = line.dataLength + fieldBytes + 1;
    fields.dataLength = line.dataLength;
    fields.checksumDigits = 2;
    unsigned seen = 0;
    fields.checksum = static_cast<std::uint8_t>(hexdigits::PairValue(text + length - 2, seen));
    const unsigned sum = fields.byteCount + dataSum + (address & 0xFF) + ((address >> 8) & 0xFF) +
                         ((address >> 16) & 0xFF) + (address >> 24);
    fields.expected = static_cast<std::uint8_t>(~sum);
    fields.allDigits = true;
}

// Shows a line to the observer, if there is one, with its number and the
// fields of what the decoder saw (none for an over-long line): for a line
// the fast path framed (`framed`, its data bytes summing to `dataSum`)
// FramedFields, else DescribeRecord's.
void See(Extraction& x, LineSeen::Fate fate, bool ended, const char* text, std::uint64_t length,
         std::size_t decodedLength = 0, const SRecordLine& record = {}, bool opensBlock = false,
         const char* head = nullptr, std::size_t headLength = 0,
         const StandardLine* framed = nullptr, unsigned dataSum = 0) noexcept {
    if (x.observer != nullptr) {
        // A stopped record names the block it would have opened.
        const std::int32_t block =
            fate == LineSeen::Fate::kStopped ? x.blocks.count : x.blocks.count - 1;
        // Member by member: a braced LineSeen is cleared whole first, a
        // string store that costs more than the rest of a framed line's See.
        LineSeen seen;
        seen.fate = fate;
        seen.number = ++x.linesSeen;
        seen.ended = ended;
        seen.text = text;
        seen.length = length;
        seen.decodedLength = decodedLength;
        seen.record.address = record.address;
        seen.record.dataLength = record.dataLength;
        seen.record.dataText = record.dataText;
        seen.block = block;
        seen.opensBlock = opensBlock;
        seen.blockFileLost = x.out.lost;
        seen.head = head;
        seen.headLength = headLength;
        if (framed != nullptr && x.observer->describe) {
            FramedFields(text, length, *framed, dataSum, seen.fields);
        } else {
            seen.fields = RecordFields{};
            if (text != nullptr && x.observer->describe) {
                DescribeRecord(text, decodedLength, seen.fields);
            }
        }
        x.observer->see(x.observer->context, seen);
    }
}

// The plain rules: decodes one line and hands its data to its block. `line`
// has `length` characters; `line[length]` is writable; `ended`: a line end
// follows it. Returns false when the record would overfill the list.
bool TakeLine(Extraction& x, char* line, std::size_t length, bool ended) noexcept {
    if (length > kMaxLineLength) {
        See(x, LineSeen::Fate::kTooLong, ended, nullptr, length, 0, {}, false, line, kTooLongHead);
        return true;
    }
    line[length] = '\0';
    // The line ends at its first NUL, as a C string would.
    std::size_t decoded = length;
    if (const void* nul = std::memchr(line, '\0', length)) {
        decoded = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    }
    SRecordLine record{};
    if (DecodeSRecordLine(line, decoded, record) != 0) {
        See(x, LineSeen::Fate::kRefused, ended, line, length, decoded);
        return true;
    }
    const std::int32_t before = x.blocks.count;
    if (!EnterRecord(x, record.address, record.dataLength)) {
        See(x, LineSeen::Fate::kStopped, ended, line, length, decoded, record);
        return false;
    }
    if (std::uint8_t* bytes = ReserveBlockBytes(x.out)) {
        ConvertRecordData(line, decoded, record, bytes);
        CommitBlockBytes(x.out, record.dataLength);
    }
    See(x, LineSeen::Fate::kRecord, ended, line, length, decoded, record, x.blocks.count != before);
    return true;
}

enum class Taken { kNo, kYes, kStop };

// The sum of `count` bytes (at most 255): eight a step, their bytes added in
// 16-bit lanes of a word, the lanes added by one multiplication at the end.
TAVREL_ALWAYS_INLINE unsigned SumOfBytes(const std::uint8_t* bytes, std::size_t count) noexcept {
    constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFu;
    std::uint64_t lanes = 0;
    std::size_t at = 0;
    for (; at + 8 <= count; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, 8);
        lanes += (word & kLanes) + ((word >> 8) & kLanes);
    }
    unsigned sum = static_cast<unsigned>((lanes * 0x0001000100010001u) >> 48);
    for (; at < count; ++at) {
        sum += bytes[at];
    }
    return sum;
}

// Each path's run, and its shaped loop, as a function of its own, with
// everything it calls inlined into its loop (GCC and Clang: `flatten`); the
// AVX2 ones built for AVX2. Called once a run or a shape, not once a line. The
// shaped loop stands apart from the run loop, so that its lines' fields stay
// in registers that the run loop's would take.
#if defined(__GNUC__) || defined(__clang__)
#define TAVREL_RUN __attribute__((flatten, noinline))
#define TAVREL_AVX2_RUN __attribute__((target("avx2"), flatten, noinline))
#else
#define TAVREL_RUN
#define TAVREL_AVX2_RUN
#endif

#if TAVREL_SSE2_PAIRS
TAVREL_RUN TAVREL_SSE2 void TakeShapedSse2(const LineShape& shape, std::size_t lines,
                                           shapedrun::Cursor& at) noexcept {
    shapedrun::TakeShaped<shapedrun::Sse2Steps>(shape, lines, at);
}
#endif

#if TAVREL_AVX2_PAIRS
TAVREL_AVX2_RUN void TakeShapedAvx2(const LineShape& shape, std::size_t lines,
                                    shapedrun::Cursor& at) noexcept {
    shapedrun::TakeShaped<shapedrun::Avx2Steps>(shape, lines, at);
}
#endif

// The fast path's conversion and framing, one type for each hexpairs::Path, so
// that each instance of the loop below holds its own inline.
struct TablePairs {
    static constexpr bool kSse2 = false;
    static constexpr bool kShaped = false;  // no shaped loop: no vector steps
    TAVREL_ALWAYS_INLINE static bool Convert(const char* digits, std::size_t count,
                                             std::uint8_t* out) noexcept {
        return hexpairs::ConvertByTable(digits, count, out);
    }
};

#if TAVREL_SSE2_PAIRS
struct Sse2Pairs {
    static constexpr bool kSse2 = true;
    static constexpr bool kShaped = true;
    static void Shaped(const LineShape& shape, std::size_t lines, shapedrun::Cursor& at) noexcept {
        TakeShapedSse2(shape, lines, at);
    }
    TAVREL_SSE2_INLINE static bool Convert(const char* digits, std::size_t count,
                                           std::uint8_t* out) noexcept {
        return hexpairs::sse2::Convert(digits, count, out);
    }
};
#endif

#if TAVREL_AVX2_PAIRS
struct Avx2Pairs {
    static constexpr bool kSse2 = true;
    static constexpr bool kShaped = true;
    static void Shaped(const LineShape& shape, std::size_t lines, shapedrun::Cursor& at) noexcept {
        TakeShapedAvx2(shape, lines, at);
    }
    TAVREL_AVX2 static bool Convert(const char* digits, std::size_t count,
                                    std::uint8_t* out) noexcept {
        return hexpairs::avx2::Convert(digits, count, out);
    }
};
#endif

// The fast path for a framed standard line: its data go straight into the
// block buffer when the record continues the current block, otherwise through
// `x.record`. Returns kNo when the data digits hold a non-digit, so that the
// plain rules must read the line; kStop when the record would overfill the
// list.
template <typename Pairs>
TAVREL_ALWAYS_INLINE Taken TakeStandardLine(Extraction& x, const StandardLine& line,
                                            unsigned* dataSum = nullptr) noexcept {
    const bool continues = line.address == x.prevAddress + x.prevLength && x.prevLength != 0;
    std::uint8_t* const direct = continues ? ReserveBlockBytes(x.out) : nullptr;
    std::uint8_t* const bytes = direct != nullptr ? direct : x.record;
    if (!Pairs::Convert(line.dataText, line.dataLength, bytes)) {
        return Taken::kNo;
    }
    if (dataSum != nullptr) {
        *dataSum = SumOfBytes(bytes, line.dataLength);
    }
    if (!EnterRecord(x, line.address, line.dataLength)) {
        return Taken::kStop;
    }
    if (direct != nullptr) {
        CommitBlockBytes(x.out, line.dataLength);
    } else if (std::uint8_t* bytes = ReserveBlockBytes(x.out)) {
        std::memcpy(bytes, x.record, line.dataLength);
        CommitBlockBytes(x.out, line.dataLength);
    }
    return Taken::kYes;
}

// The fast path for a run of standard lines whose records continue the
// current block: their data go straight into the block buffer, and they are
// entered together when the run ends, at a line that does not frame, opens a
// block, has no data or a non-digit, at the end of the buffer's room, or a
// record before RunBudget could be passed. Returns the line after the run; that line is left to
// TakeStandardLine and the plain rules.
template <typename Pairs>
TAVREL_ALWAYS_INLINE char* TakeRun(Extraction& x, char* const line, char* const end) noexcept {
    if (x.prevLength == 0 || x.blocks.count == 0) {
        return line;
    }
    std::uint8_t* const first = ReserveBlockBytes(x.out);
    if (first == nullptr) {
        return line;
    }
    const std::uint64_t start = x.prevAddress + x.prevLength;
    // Room for one more record, whatever its size, while `out` is below it.
    std::uint8_t* const room = x.out.buffer.get() + (x.out.size - kMaxRecordBytes);
    const std::uint64_t budget = RunBudget(x);
    // The run stops before the record that could pass the budget: that one and
    // the rest go through TakeStandardLine.
    if (budget < kMaxRecordBytes) {
        return line;
    }
    const auto inBudget =
        static_cast<std::size_t>(budget - kMaxRecordBytes < static_cast<std::uint64_t>(room - first)
                                     ? budget - kMaxRecordBytes
                                     : static_cast<std::uint64_t>(room - first));
    std::uint8_t* const last = first + inBudget;
    std::uint8_t* out = first;
    std::uint64_t expected = start;
    char* next = line;
    StandardLine standard{};
    // Most lines have the shape of the line before.
    LineShape shape;
    while (out <= last) {
        const auto available = static_cast<std::size_t>(end - next);
        if (!FrameLike(next, available, Pairs::kSse2, shape, standard)) {
            if (!FrameStandardLineFast(next, available, Pairs::kSse2, standard)) {
                break;
            }
            shape = ShapeOf(next, standard);
        }
        if (standard.address != expected || standard.dataLength == 0 ||
            !Pairs::Convert(standard.dataText, standard.dataLength, out)) {
            break;
        }
        out += standard.dataLength;
        expected += standard.dataLength;
        next += standard.taken;
#if TAVREL_SSE2_PAIRS
        if constexpr (Pairs::kShaped) {
            // The lines after it of the same shape: as many as the loop may take.
            if (x.shaped && shapedrun::Takes(shape) &&
                standardline::FirstFour(next) == shape.start) {
                const std::size_t lines =
                    shapedrun::LinesFor(shape, next, end, out, last, expected);
                if (lines > 0) {
                    shapedrun::Cursor at{next, out, static_cast<std::uint32_t>(expected)};
                    Pairs::Shaped(shape, lines, at);
                    expected += static_cast<std::uint64_t>(at.out - out);
                    out = at.out;
                    next = at.text;
                }
            }
        }
#endif
    }
    if (out != first) {
        const auto bytes = static_cast<std::uint32_t>(out - first);
        EnterRun(x, start, bytes);
        CommitBlockBytes(x.out, bytes);
    }
    return next;
}

TAVREL_RUN char* TakeRunByTable(Extraction& x, char* line, char* end) noexcept {
    return TakeRun<TablePairs>(x, line, end);
}

#if TAVREL_SSE2_PAIRS
TAVREL_RUN TAVREL_SSE2 char* TakeRunSse2(Extraction& x, char* line, char* end) noexcept {
    return TakeRun<Sse2Pairs>(x, line, end);
}
#endif

#if TAVREL_AVX2_PAIRS
TAVREL_AVX2_RUN char* TakeRunAvx2(Extraction& x, char* line, char* end) noexcept {
    return TakeRun<Avx2Pairs>(x, line, end);
}
#endif

template <typename Pairs>
TAVREL_ALWAYS_INLINE char* TakeRunFor(Extraction& x, char* line, char* end) noexcept {
#if TAVREL_AVX2_PAIRS
    if constexpr (std::is_same_v<Pairs, Avx2Pairs>) {
        return TakeRunAvx2(x, line, end);
    }
#endif
#if TAVREL_SSE2_PAIRS
    if constexpr (std::is_same_v<Pairs, Sse2Pairs>) {
        return TakeRunSse2(x, line, end);
    }
#endif
    return TakeRunByTable(x, line, end);
}

// Where the reading of lines stands between two chunks.
struct Reader {
    bool skipping = false;      // inside an over-long line, up to its line end
    std::uint64_t skipped = 0;  // its characters so far
    char head[kTooLongHead];    // its first characters
    bool lfAfterCr = false;     // the last chunk ended in a CR: an LF first is part of its line end
};

// Takes every line that ends within the chunk [`line`, `end`): a line ends at
// an LF, a CR-LF or a CR alone. A CR that is the chunk's last character ends
// its line too; `lfAfterCr` then tells the next chunk to drop an LF that
// follows, unless `atEnd`. Returns the start of the unfinished line that is
// left, which holds no CR or LF; `end` once the list is full (`x.stopped`).
//
// `kObserved`: every line is shown to `x.observer`; a standard line as the
// fast path took it (the contract above), every other line by TakeLine.
// Without an observer, runs of records that continue the current block go
// through TakeRun, which shows no line.
template <typename Pairs, bool kObserved>
TAVREL_ALWAYS_INLINE char* TakeLines(Extraction& x, Reader& r, char* line, char* const end,
                                     bool atEnd) noexcept {
    StandardLine standard{};
    char* nextLf = nullptr;  // the first LF at or after `line`, or `end`
    for (;;) {
        if (!kObserved && !r.skipping) {
            line = TakeRunFor<Pairs>(x, line, end);
        }
        const auto available = static_cast<std::size_t>(end - line);
        if (!r.skipping && FrameStandardLineFast(line, available, Pairs::kSse2, standard)) {
            const std::int32_t before = x.blocks.count;
            unsigned dataSum = 0;
            const Taken taken =
                TakeStandardLine<Pairs>(x, standard, kObserved ? &dataSum : nullptr);
            if (kObserved && taken != Taken::kNo) {
                // The line's characters: the count's pairs and the checksum's, after S and the
                // type.
                const std::size_t length = static_cast<std::size_t>(standard.dataText - line) +
                                           std::size_t{2} * standard.dataLength + 2;
                const SRecordLine record{standard.address, standard.dataLength, standard.dataText};
                See(x, taken == Taken::kStop ? LineSeen::Fate::kStopped : LineSeen::Fate::kRecord,
                    true, line, length, length, record, x.blocks.count != before, nullptr, 0,
                    &standard, dataSum);
            }
            if (taken == Taken::kStop) {
                return end;
            }
            if (taken == Taken::kYes) {
                line += standard.taken;
                continue;
            }
        }
        if (nextLf == nullptr || nextLf < line) {
            void* const lf = std::memchr(line, '\n', available);
            nextLf = lf != nullptr ? static_cast<char*>(lf) : end;
        }
        void* const cr = std::memchr(line, '\r', static_cast<std::size_t>(nextLf - line));
        char* const lineEnd = cr != nullptr ? static_cast<char*>(cr) : nextLf;
        if (lineEnd == end) {
            return line;
        }
        char* next = lineEnd + 1;
        if (*lineEnd == '\r') {
            if (next != end) {
                next += *next == '\n' ? 1 : 0;
            } else {
                r.lfAfterCr = !atEnd;
            }
        }
        if (r.skipping) {
            r.skipping = false;
            See(x, LineSeen::Fate::kTooLong, true, nullptr,
                r.skipped + static_cast<std::size_t>(lineEnd - line), 0, {}, false, r.head,
                kTooLongHead);
        } else if (!TakeLine(x, line, static_cast<std::size_t>(lineEnd - line), true)) {
            return end;
        }
        line = next;
    }
}

// TakeLines for each path, with and without an observer, and the one that
// this parse takes.
using TakeLinesFn = char* (*)(Extraction&, Reader&, char*, char*, bool) noexcept;

template <bool kObserved>
char* TakeLinesByTable(Extraction& x, Reader& r, char* line, char* end, bool atEnd) noexcept {
    return TakeLines<TablePairs, kObserved>(x, r, line, end, atEnd);
}

#if TAVREL_SSE2_PAIRS
template <bool kObserved>
TAVREL_SSE2 char* TakeLinesSse2(Extraction& x, Reader& r, char* line, char* end,
                                bool atEnd) noexcept {
    return TakeLines<Sse2Pairs, kObserved>(x, r, line, end, atEnd);
}
#endif

#if TAVREL_AVX2_PAIRS
template <bool kObserved>
TAVREL_AVX2 char* TakeLinesAvx2(Extraction& x, Reader& r, char* line, char* end,
                                bool atEnd) noexcept {
    return TakeLines<Avx2Pairs, kObserved>(x, r, line, end, atEnd);
}
#endif

template <bool kObserved>
TakeLinesFn ChosenTakeLines() noexcept {
    switch (hexpairs::ChosenPath()) {
#if TAVREL_AVX2_PAIRS
        case hexpairs::Path::kAvx2:
            return &TakeLinesAvx2<kObserved>;
#endif
#if TAVREL_SSE2_PAIRS
        case hexpairs::Path::kSse2:
            return &TakeLinesSse2<kObserved>;
#endif
        default:
            return &TakeLinesByTable<kObserved>;
    }
}

// Where the input comes from: an open file, or bytes in memory.
struct Source {
    platform::FileHandle file = platform::kNoFile;
    const char* data = nullptr;  // without a file: what is left to read
    std::size_t left = 0;
    int error = 0;  // of a failed read
};

// Fills `to` with up to `count` bytes; fewer only at the end of the input. -1
// on a read error.
std::int64_t ReadChunk(Source& source, char* to, std::size_t count) noexcept {
    if (source.file != platform::kNoFile) {
        return platform::ReadFull(source.file, to, count, source.error);
    }
    const std::size_t got = count < source.left ? count : source.left;
    if (got > 0) {
        std::memcpy(to, source.data, got);
    }
    source.data += got;
    source.left -= got;
    return static_cast<std::int64_t>(got);
}

// Reads the input in chunks into `base` and hands them to TakeLines. A line
// longer than kMaxLineLength is skipped up to its line end without being
// held. `total` counts the bytes read. Returns false on a read error.
//
// Each chunk is read to `base` + kKeptRoom, on a page; before it lie the
// `kept` characters of a line begun in the earlier chunk (none while
// skipping).
bool ReadLines(Extraction& x, Source& in, char* const base, std::uint64_t& total) noexcept {
    const TakeLinesFn takeLines =
        x.observer != nullptr ? ChosenTakeLines<true>() : ChosenTakeLines<false>();
    char* const chunk = base + kKeptRoom;
    Reader r;
    std::size_t kept = 0;
    for (bool atStart = true;; atStart = false) {
        const std::int64_t read = ReadChunk(in, chunk, kReadChunkSize);
        if (read < 0) {
            return false;
        }
        const auto got = static_cast<std::size_t>(read);
        total += got;
        if (x.input != nullptr && got > 0) {
            x.input->bytes(x.input->context, chunk, got);
        }
        const bool atEnd = got < kReadChunkSize;
        char* line = chunk - kept;
        char* const end = chunk + got;
        if (atStart && got >= 3 && std::memcmp(chunk, kUtf8ByteOrderMark, 3) == 0) {
            line += 3;
        }
        if (r.lfAfterCr) {
            r.lfAfterCr = false;
            line += line != end && *line == '\n' ? 1 : 0;
        }
        line = takeLines(x, r, line, end, atEnd);
        if (x.stopped) {
            return true;
        }
        const auto rest = static_cast<std::size_t>(end - line);
        if (atEnd) {
            // A last line without a line end is read like any other.
            if (r.skipping) {
                See(x, LineSeen::Fate::kTooLong, false, nullptr, r.skipped + rest, 0, {}, false,
                    r.head, kTooLongHead);
            } else if (rest > 0) {
                TakeLine(x, line, rest, false);
            }
            return true;
        }
        if (r.skipping || rest > kMaxLineLength) {
            if (!r.skipping) {
                std::memcpy(r.head, line, kTooLongHead);
            }
            r.skipped = r.skipping ? r.skipped + rest : rest;
            r.skipping = true;
            kept = 0;
        } else {
            std::memmove(chunk - rest, line, rest);
            kept = rest;
        }
    }
}

// Everything an extraction needs before it reads: its buffers, which come
// first so that nothing is open when they cannot be had.
struct Prepared {
    RawBuffer<char> buffer;
    bool ok = false;
};

Prepared Prepare(Extraction& x, const ExtractOptions& options) noexcept {
    Prepared p;
    x.blocks.count = 0;
    x.out.writeFiles = options.writeBlockFiles;
    x.out.sink = options.sink;
    x.input = options.input;
    x.shaped = shapedRuns.load(std::memory_order_relaxed);
    // Only what was read is looked at, so a small file touches few of its pages.
    p.buffer = AllocateRaw<char>(kKeptRoom + kReadChunkSize + kSlack, kBufferAlignment);
    const auto capacity =
        x.blocks.capacity > 0 ? static_cast<std::size_t>(x.blocks.capacity) : std::size_t{0};
    p.ok = PrepareBlockFile(x.out, kBlockBufferSize, capacity) && p.buffer != nullptr;
    return p;
}

// Reads `in` to its end (or the stop) into the blocks, holding the Temp
// folder's lock while block files are written.
ExtractOutcome Run(Extraction& x, Source& in, std::uint64_t size, Prepared& p,
                   const ExtractOptions& options) noexcept {
    ExtractOutcome outcome{ExtractOutcome::Read::kWhole, false};
    platform::LockHandle lock = platform::kNoLock;
    if (options.writeBlockFiles) {
        // One parse at a time writes the block files of a Temp folder, so
        // that each holds one file's block whole; one that waits too long
        // writes none.
        char lockName[kBlockFileNameSize];
        FormatLockFileName(lockName);
        int lockError = 0;
        lock = platform::LockFile(lockName, options.lockWaitMilliseconds, lockError);
        x.out.refused = lock == platform::kNoLock;
        outcome.lock = !x.out.refused                     ? ExtractOutcome::Lock::kHeld
                       : lockError == platform::kTimedOut ? ExtractOutcome::Lock::kTimedOut
                                                          : ExtractOutcome::Lock::kCannotOpen;
        outcome.lockError = x.out.refused && lockError != platform::kTimedOut ? lockError : 0;
        platform::HoldFileSizeSignal();
    }
    std::uint64_t total = 0;
    const bool noReadError = ReadLines(x, in, p.buffer.get(), total);
    CloseBlockFile(x.out);
    if (options.writeBlockFiles) {
        platform::ReleaseFileSizeSignal();
        platform::UnlockFile(lock);
    }
    outcome.blockFileLost = x.out.anyLost;
    outcome.lostBlock = x.out.lostBlock;
    outcome.loss = x.out.loss;
    outcome.lossError = x.out.lossError;
    if (x.stopped) {
        outcome.read = ExtractOutcome::Read::kStoppedAtCapacity;
        outcome.stop = x.stop;
    } else if (!noReadError || total < size) {
        // A file cut while it was read (a build step still writing it) lost its end.
        outcome.read = ExtractOutcome::Read::kCannotRead;
        outcome.readError = !noReadError ? in.error : platform::kShortRead;
    }
    return outcome;
}

ExtractOutcome NoMemory() noexcept {
    return {ExtractOutcome::Read::kNoMemory, false};
}

// What every entry does before it reads: the buffers first, so that nothing
// is open when they cannot be had, then the Temp folder where block files go.
bool Begin(Extraction& x, Prepared& p, const ExtractOptions& options) noexcept {
    p = Prepare(x, options);
    if (p.ok && options.writeBlockFiles) {
        platform::MakeDir(kTempDir);
    }
    return p.ok;
}

}  // namespace

void UseShapedRuns(bool on) noexcept {
    shapedRuns.store(on, std::memory_order_relaxed);
}

bool ShapedRunsUsed() noexcept {
    return shapedRuns.load(std::memory_order_relaxed);
}

ExtractOutcome ExtractS19Blocks(const char* filePath, BlockList blocks,
                                const ExtractOptions& options) noexcept {
    Extraction x(blocks, options.observer);
    Prepared p;
    if (!Begin(x, p, options)) {
        return NoMemory();
    }
    // Only a regular file is read: a FIFO or a device could block for ever or
    // never end.
    std::uint64_t size = 0;
    Source in;
    int error = 0;
    in.file = platform::OpenInputFile(filePath, size, x.out.input, error);
    if (in.file == platform::kNoFile) {
        ExtractOutcome outcome{ExtractOutcome::Read::kCannotRead, false};
        outcome.readError = error;
        return outcome;
    }
    const ExtractOutcome outcome = Run(x, in, size, p, options);
    (void)platform::CloseFile(in.file, error);
    return outcome;
}

ExtractOutcome ExtractS19BlocksFromFile(platform::FileHandle input, std::uint64_t size,
                                        const platform::FileIdentity& identity, BlockList blocks,
                                        const ExtractOptions& options) noexcept {
    Extraction x(blocks, options.observer);
    Prepared p;
    int error = 0;
    if (!Begin(x, p, options)) {
        (void)platform::CloseFile(input, error);
        return NoMemory();
    }
    x.out.input = identity;
    Source in;
    in.file = input;
    const ExtractOutcome outcome = Run(x, in, size, p, options);
    (void)platform::CloseFile(input, error);
    return outcome;
}

ExtractOutcome ExtractS19BlocksFromMemory(const char* data, std::size_t size, BlockList blocks,
                                          const ExtractOptions& options) noexcept {
    Extraction x(blocks, options.observer);
    Prepared p;
    if (!Begin(x, p, options)) {
        return NoMemory();
    }
    // No file is the input: its identity is one no file has.
    x.out.input = platform::FileIdentity{~std::uint64_t{0}, ~std::uint64_t{0}};
    Source in;
    in.data = data;
    in.left = size;
    return Run(x, in, size, p, options);
}
