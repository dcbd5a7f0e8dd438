// Micro-benchmarks of the line decoder and the data conversion, in MB/s of
// line text: the plain rules beside the fast paths that the extractor takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "srecord/hex_pairs_fast.h"
#include "srecord/srecord.h"
#include "srecord/standard_line.h"
#include "srecord/standard_line_sse2.h"

namespace {

// A type-3 record of `size` data bytes, as srec_cat writes it.
std::string S3Line(std::size_t size) {
    const unsigned count = static_cast<unsigned>(size + 5);
    char text[8];
    std::snprintf(text, sizeof text, "S3%02X", count);
    std::string line = std::string(text) + "08001230";
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>((i * 37 + 11) & 0xFF));
        line += text;
    }
    return line + "5A";
}

void CountBytes(benchmark::State& state, std::size_t bytesPerIteration) {
    const double bytes =
        static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// The plain rules: DecodeSRecordLine, then HexPairToByte for every data pair.
void PlainDecodeAndConvert(benchmark::State& state) {
    const std::string line = S3Line(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> out(256);
    for (auto _ : state) {
        SRecordLine record{};
        benchmark::DoNotOptimize(DecodeSRecordLine(line.c_str(), line.size(), record));
        for (std::uint32_t i = 0; i < record.dataLength; ++i) {
            out[i] = HexPairToByte(record.dataText + 2 * i);
        }
        benchmark::ClobberMemory();
    }
    CountBytes(state, line.size());
}

// The line decoder alone: address, byte count and data position.
void DecodeLine(benchmark::State& state) {
    const std::string line = S3Line(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        SRecordLine record{};
        benchmark::DoNotOptimize(DecodeSRecordLine(line.c_str(), line.size(), record));
        benchmark::DoNotOptimize(record);
    }
    CountBytes(state, line.size());
}

// The fast path's framing of a standard line, without its data.
void FrameLine(benchmark::State& state) {
    const std::string text = S3Line(static_cast<std::size_t>(state.range(0))) + "\n";
    for (auto _ : state) {
        StandardLine line{};
        benchmark::DoNotOptimize(FrameStandardLine(text.data(), text.size(), line));
        benchmark::DoNotOptimize(line);
    }
    CountBytes(state, text.size());
}

#if TAVREL_SSE2_PAIRS
// The framing that the extractor takes: the header in one SSE2 step.
void FrameLineSse2(benchmark::State& state) {
    const std::string text = S3Line(static_cast<std::size_t>(state.range(0))) + "\n";
    for (auto _ : state) {
        StandardLine line{};
        benchmark::DoNotOptimize(FrameStandardLineFast(text.data(), text.size(), true, line));
        benchmark::DoNotOptimize(line);
    }
    CountBytes(state, text.size());
}
#endif

// ConvertRecordData, as the plain rules of the extractor call it.
void ConvertData(benchmark::State& state) {
    const std::string line = S3Line(static_cast<std::size_t>(state.range(0)));
    SRecordLine record{};
    DecodeSRecordLine(line.c_str(), line.size(), record);
    std::vector<std::uint8_t> out(256);
    for (auto _ : state) {
        ConvertRecordData(line.c_str(), line.size(), record, out.data());
        benchmark::ClobberMemory();
    }
    CountBytes(state, 2 * record.dataLength);
}

// One bulk conversion path over the data digits of a record.
template <bool (*Convert)(const char*, std::size_t, std::uint8_t*)>
void ConvertPairs(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string line = S3Line(size);
    std::vector<std::uint8_t> out(256);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Convert(line.c_str() + 12, size, out.data()));
        benchmark::ClobberMemory();
    }
    CountBytes(state, 2 * size);
}

// The whole fast path for one line: framing, then conversion of its data, as
// the extractor frames (the header in one SSE2 step where there is SSE2) and
// by the path chosen for this processor.
void FastPathLine(benchmark::State& state) {
    const std::string text = S3Line(static_cast<std::size_t>(state.range(0))) + "\n";
    std::vector<std::uint8_t> out(256);
#if TAVREL_SSE2_PAIRS
    const bool sse2 = hexpairs::HaveSse2();
#else
    const bool sse2 = false;
#endif
    for (auto _ : state) {
        StandardLine line{};
        if (FrameStandardLineFast(text.data(), text.size(), sse2, line)) {
            benchmark::DoNotOptimize(hexpairs::Convert(line.dataText, line.dataLength, out.data()));
        }
        benchmark::ClobberMemory();
    }
    CountBytes(state, text.size());
}

#define RECORD_SIZES Arg(16)->Arg(32)->Arg(250)

BENCHMARK(PlainDecodeAndConvert)->RECORD_SIZES;
BENCHMARK(DecodeLine)->RECORD_SIZES;
BENCHMARK(FrameLine)->RECORD_SIZES;
#if TAVREL_SSE2_PAIRS
BENCHMARK(FrameLineSse2)->RECORD_SIZES;
#endif
BENCHMARK(ConvertData)->RECORD_SIZES;
BENCHMARK(ConvertPairs<hexpairs::ConvertByTable>)->Name("ConvertPairs/table")->RECORD_SIZES;
#if TAVREL_SSE2_PAIRS
BENCHMARK(ConvertPairs<hexpairs::ConvertSse2>)->Name("ConvertPairs/sse2")->RECORD_SIZES;
#endif
#if TAVREL_AVX2_PAIRS
// Only where the processor has AVX2.
static const bool kAvx2Registered = [] {
    if (hexpairs::HaveAvx2()) {
        benchmark::RegisterBenchmark("ConvertPairs/avx2", ConvertPairs<hexpairs::ConvertAvx2>)
            ->RECORD_SIZES;
    }
    return true;
}();
#endif
BENCHMARK(FastPathLine)->RECORD_SIZES;

}  // namespace

BENCHMARK_MAIN();
