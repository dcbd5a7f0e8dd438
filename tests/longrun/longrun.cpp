// A host that keeps the library loaded for thousands of parses, as a test bench
// does. It loads the library, finds the five functions through the CAPL
// function table, and parses file after file: good files, refused paths and
// faults. After every parse it asks every query and compares the answers and
// the block files with what the file it wrote must give (tests/blocks_check.h,
// the check the unit tests make too); it samples the open handles and the
// resident size as it goes. It fails on any wrong answer, on more open handles
// than after the first rounds, and on resident growth beyond a small margin.
//
//   longrun [ROUNDS [LIBRARY [SEED]]]
//
// Without ROUNDS, the environment's LONGRUN_ROUNDS, or else 10,000.
//
// The loop is plain C++17: files, folders and the working directory go through
// std::filesystem. Only loading the library (library.cpp) and the two
// measurements (probe.cpp) differ between Linux and Windows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "library.h"
#include "probe.h"
#include "tests/blocks_check.h"
#include "tests/capl_record.h"
#include "tests/srec_text.h"

namespace fs = std::filesystem;

namespace {

// Resident growth allowed from the end of the warm-up to the last round.
constexpr long kResidentSlackKiB = 4 * 1024;

template <typename F>
void Take(F& slot, std::uint64_t function) {
    slot = reinterpret_cast<F>(static_cast<std::uintptr_t>(function));
}

// Walks the function table from caplDllTable4 to its closing entry, as the
// CAPL host does (the interface's packed record, tests/capl_record.h), and
// picks the five functions by their CAPL names.
bool FindEntryPoints(void* library, EntryPoints& e, std::string& error) {
    auto* table = static_cast<const std::uint8_t* const*>(FindSymbol(library, "caplDllTable4"));
    if (table == nullptr || *table == nullptr) {
        error = "no caplDllTable4";
        return false;
    }
    const capl_record::Table read = capl_record::ReadTable(*table, capl_record::ForThisProcess());
    if (!read.refused.empty()) {
        error = "table refused: " + read.refused;
        return false;
    }
    for (const capl_record::Entry& entry : read.entries) {
        const std::string& name = entry.name;
        if (name == "CAPL_ParseFlashFile") {
            Take(e.parseFlashFile, entry.function);
        } else if (name == "CAPL_GetBlockNum") {
            Take(e.getBlockNum, entry.function);
        } else if (name == "CAPL_GetAllByteNumber") {
            Take(e.getAllByteNumber, entry.function);
        } else if (name == "CAPL_GetBlockByteNumber") {
            Take(e.getBlockByteNumber, entry.function);
        } else if (name == "CAPL_GetBlockStartAddress") {
            Take(e.getBlockStartAddress, entry.function);
        }
    }
    if (!e.parseFlashFile || !e.getBlockNum || !e.getAllByteNumber || !e.getBlockByteNumber ||
        !e.getBlockStartAddress) {
        error = "the table lacks one of the five functions";
        return false;
    }
    return true;
}

// ---- What a file must give ----

// The answers the queries owe after a parse.
struct Expected {
    ExpectedState state;
    bool filesWritten = false;  // the block files hold the blocks' bytes
};

// A file to write and the blocks it holds.
struct Draft {
    std::string text;
    std::vector<ExpectedBlock> blocks;
};

using Random = std::mt19937;

std::uint32_t Uniform(Random& random, std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

bool Chance(Random& random, std::uint32_t percent) {
    return Uniform(random, 0, 99) < percent;
}

std::size_t DataPosition(const std::string& line) {
    return 4 + 2 * static_cast<std::size_t>(line[1] - '0' + 1);
}

std::vector<std::uint8_t> RandomBytes(Random& random, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(Uniform(random, 0, 255));
    }
    return bytes;
}

// Lines that are refused and do not split a block: header, count and start
// records, blank lines, text, a byte of 0x80 or above as the record type,
// NULs, an over-long line, an over-long line that ends in a CR alone.
std::string RefusedLine(Random& random, const std::string& eol, bool hazards) {
    switch (Uniform(random, 0, hazards ? 7 : 3)) {
        case 0:
            return "S00F000068656C6C6F202020202000003C" + eol;
        case 1:
            return eol;
        case 2:
            return "S5030001FB" + eol;
        case 3:
            return "; built by the test bench" + eol;
        case 4:
            return std::string(
                       "S\x91"
                       "0712340102") +
                   eol;
        case 5:
            return std::string(Uniform(random, 1, 40), '\0') + "S107123401020304A8" + eol;
        case 6: {
            // 1024 characters up to 1.5 MiB, so that some lines cross the
            // reader's chunks.
            const std::size_t length =
                Chance(random, 3) ? (std::size_t{3} << 19) : Uniform(random, 1024, 5000);
            return std::string(length, 'S') + eol;
        }
        default:
            return NarrowestSRecord(0x7000, RandomBytes(random, 32)) +
                   std::string(Uniform(random, 1024, 3000), ' ') + "\r";
    }
}

// Damages one data pair of `line`, whose bytes start at `first` of `expected`:
// a byte of 0x80 or above in the pair, which then reads 0xFF, or a NUL that
// ends the line there, so that every byte from that pair on reads 0xFF.
void Damage(Random& random, std::string& line, std::vector<std::uint8_t>& expected,
            std::size_t first) {
    const std::size_t k =
        Uniform(random, 0, static_cast<std::uint32_t>(expected.size() - first - 1));
    const std::size_t at = DataPosition(line) + 2 * k + Uniform(random, 0, 1);
    if (Chance(random, 50)) {
        line[at] = static_cast<char>(Uniform(random, 0x80, 0xFF));
        expected[first + k] = 0xFF;
    } else {
        line[at] = '\0';
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(first + k), expected.end(),
                  std::uint8_t{0xFF});
    }
}

// A file of 1 to 8 blocks at random addresses, each after a gap or a step
// back, in records of 1 to 32 bytes, with refused lines in between. With
// `hazards` it also holds over-long lines, CR-only line ends, NULs and bytes of
// 0x80 and above. Lines end in LF, CR-LF or a CR alone, and some files start
// with a UTF-8 byte order mark.
Draft GoodFile(Random& random, bool hazards) {
    Draft d;
    const std::uint32_t eolPick = Uniform(random, 0, 99);
    const std::string eol = eolPick < 30 ? "\r\n" : (eolPick < 45 ? "\r" : "\n");
    if (Chance(random, 10)) {
        d.text += "\xEF\xBB\xBF";
    }
    if (Chance(random, 70)) {
        d.text += "S00F000068656C6C6F202020202000003C" + eol;
    }
    const std::uint32_t blocks = Uniform(random, 1, 8);
    std::uint64_t address =
        Chance(random, 50) ? Uniform(random, 0, 0xF000) : Uniform(random, 0, 0xFFFF0000u);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::size_t size = Chance(random, 10) ? 0 : Uniform(random, 1, 700);
        if (address + size > 0xFFFFFFFFull) {
            address = Uniform(random, 0, 0xF000);
        }
        ExpectedBlock block{address, {}};
        if (size == 0) {
            d.text += NarrowestSRecord(static_cast<std::uint32_t>(address), {}) + eol;
        }
        for (std::size_t at = 0; at < size;) {
            const std::size_t n = std::min<std::size_t>(Uniform(random, 1, 32), size - at);
            const std::vector<std::uint8_t> data = RandomBytes(random, n);
            std::string line = NarrowestSRecord(static_cast<std::uint32_t>(address + at), data);
            const std::size_t first = block.bytes.size();
            block.bytes.insert(block.bytes.end(), data.begin(), data.end());
            if (hazards && Chance(random, 10)) {
                Damage(random, line, block.bytes, first);
            }
            d.text += line + eol;
            if (Chance(random, hazards ? 15 : 5)) {
                d.text += RefusedLine(random, eol, hazards);
            }
            at += n;
        }
        const std::uint64_t end = address + size;
        d.blocks.push_back(std::move(block));
        // The next block starts after a gap, or steps back to this block's start.
        address = Chance(random, 15) && size > 0 ? d.blocks.back().start
                                                 : end + Uniform(random, 1, 0x1000);
    }
    d.text += "S9030000FC" + eol;
    if (Chance(random, 20)) {
        d.text.resize(d.text.size() - eol.size());  // no line end after the last line
    }
    return d;
}

// 1100 blocks of one byte: the parse stops at block 1025.
Draft ManyBlocks() {
    Draft d;
    for (std::uint32_t i = 0; i < 1100; ++i) {
        d.blocks.push_back({0x10u * i, {static_cast<std::uint8_t>(i * 7)}});
    }
    d.text = SRecordFile(d.blocks, FileLayout{0, 32, "\n", false});
    d.blocks.resize(1024);
    return d;
}

bool WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out.good();
}

// ---- Checking the answers ----

struct Tally {
    long failures = 0;
    std::map<std::string, long> cases;  // rounds of each kind
};

void Report(Tally& tally, long round, const std::string& what, const std::string& message) {
    if (++tally.failures <= 20) {
        std::fprintf(stderr, "longrun: round %ld (%s): %s\n", round, what.c_str(), message.c_str());
    }
}

template <typename T>
void Expect(Tally& tally, long round, const std::string& what, const char* query, T got, T want) {
    if (got != want) {
        Report(tally, round, what,
               std::string(query) + " gave " + std::to_string(got) + ", expected " +
                   std::to_string(want));
    }
}

// Every query, with indexes inside and outside the blocks, and the block files.
void Verify(const EntryPoints& e, const Expected& x, Tally& t, long round,
            const std::string& what) {
    for (const std::string& mismatch : CheckQueries(e, x.state)) {
        Report(t, round, what, mismatch);
    }
    if (x.state.answers == Answers::kBlocks && x.filesWritten) {
        for (const std::string& mismatch : CheckBlockFiles(x.state.blocks)) {
            Report(t, round, what, mismatch);
        }
    }
}

// ---- One round ----

// An S19 parse of `draft` written to `path`.
void ParseS19(const EntryPoints& e, Expected& x, Tally& t, long round, const std::string& what,
              const char* path, const Draft& draft, std::int32_t result, bool filesWritten) {
    if (!WriteText(path, draft.text)) {
        Report(t, round, what, std::string("cannot write ") + path);
        return;
    }
    Expect(t, round, what, "ParseFlashFile", e.parseFlashFile(path), result);
    x.state = {Answers::kBlocks, draft.blocks};
    x.filesWritten = filesWritten;
}

// A parse that must leave the state as it was, or refuse the extension.
void ParseRefused(const EntryPoints& e, Expected& x, Tally& t, long round, const std::string& what,
                  const char* path, std::int32_t result) {
    Expect(t, round, what, "ParseFlashFile", e.parseFlashFile(path), result);
    if (result == -300) {
        x.state.answers = Answers::kNoS19Data;
    }
}

std::int32_t Count(const std::vector<ExpectedBlock>& blocks) {
    return static_cast<std::int32_t>(blocks.size());
}

// Renames Temp away and puts a file in its place, or undoes that.
void ReplaceTempByFile(bool replace, bool& had) {
    const fs::path temp = fs::path("..") / "Temp";
    const fs::path kept = fs::path("..") / "Temp.kept";
    std::error_code ec;
    if (replace) {
        had = fs::is_directory(temp, ec);
        if (had) {
            fs::rename(temp, kept, ec);
        }
        WriteText(temp, "not a folder");
    } else {
        fs::remove(temp, ec);
        if (had) {
            fs::rename(kept, temp, ec);
        }
    }
}

void RunRound(const EntryPoints& e, Expected& x, Tally& t, long round, Random& random,
              const Draft& many) {
    const std::uint32_t pick = Uniform(random, 0, 99);
    std::string what;
    if (pick < 40) {
        what = "good file";
        const Draft draft = GoodFile(random, false);
        ParseS19(e, x, t, round, what, "app.s19", draft, Count(draft.blocks), true);
    } else if (pick < 55) {
        what = "file with hazards";
        const Draft draft = GoodFile(random, true);
        ParseS19(e, x, t, round, what, "hazards.S19", draft, Count(draft.blocks), true);
    } else if (pick < 60) {
        what = "missing file";
        const char* paths[] = {"missing.s19", "missing", "missing.txt"};
        ParseRefused(e, x, t, round, what, paths[Uniform(random, 0, 2)], -100);
    } else if (pick < 65) {
        what = "no dot";
        ParseRefused(e, x, t, round, what, "image", -200);
    } else if (pick < 70) {
        what = "refused extension";
        const char* paths[] = {"app.txt", "app.s19.bak", "app."};
        ParseRefused(e, x, t, round, what, paths[Uniform(random, 0, 2)], -300);
    } else if (pick < 75) {
        what = "hex file";
        Expect(t, round, what, "ParseFlashFile", e.parseFlashFile("app.Hex"),
               Count(x.state.blocks));
        x.state.answers = Answers::kHexFile;
    } else if (pick < 80) {
        what = "folder named .s19";
        Expect(t, round, what, "ParseFlashFile", e.parseFlashFile("folder.s19"), -400);
        x = Expected{{Answers::kBlocks, {}}, true};
    } else if (pick < 85) {
        // The blocks are counted; no block file can be written.
        what = "Temp is a file";
        bool had = false;
        ReplaceTempByFile(true, had);
        ParseS19(e, x, t, round, what, "app.s19", GoodFile(random, false), -500, false);
        ReplaceTempByFile(false, had);
    } else if (pick < 86) {
        what = "1100 blocks";
        ParseS19(e, x, t, round, what, "many.s19", many, -600, true);
    } else {
        what = "no data records";
        const Draft empty{Chance(random, 50) ? "" : "S00600004844521B\n\nS9030000FC\n", {}};
        ParseS19(e, x, t, round, what, "empty.s19", empty, 0, true);
    }
    Verify(e, x, t, round, what);
    ++t.cases[what];
}

// The folder, the files and the paths that the rounds use.
bool Prepare() {
    std::error_code ec;
    fs::create_directory("folder.s19", ec);
    const std::string record = "S107123401020304A8\n";
    return WriteText("image", record) && WriteText("app.txt", record) &&
           WriteText("app.s19.bak", record) && WriteText("app.", record) &&
           WriteText("app.Hex", ":00000001FF\n") && !ec;
}

}  // namespace

int main(int argc, char** argv) {
    const char* roundsText = argc > 1 ? argv[1] : std::getenv("LONGRUN_ROUNDS");
    const long rounds = roundsText != nullptr ? std::strtol(roundsText, nullptr, 10) : 10000;
#if defined(TAVREL_LIBRARY)
    const char* libraryPath = argc > 2 && argv[2][0] != '\0' ? argv[2] : TAVREL_LIBRARY;
#else
    const char* libraryPath = argc > 2 && argv[2][0] != '\0' ? argv[2] : "CAPL_Tavrel.dll";
#endif
    const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4);
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: longrun [ROUNDS [LIBRARY [SEED]]]\n");
        return 2;
    }

    FixAllocatorThresholds();
    std::string error;
    void* library = OpenLibrary(libraryPath, error);
    if (library == nullptr) {
        std::fprintf(stderr, "longrun: cannot load %s: %s\n", libraryPath, error.c_str());
        return 1;
    }
    EntryPoints e;
    if (!FindEntryPoints(library, e, error)) {
        std::fprintf(stderr, "longrun: %s: %s\n", libraryPath, error.c_str());
        return 1;
    }

    // A scratch folder of our own: the block files go to <root>/Temp.
    const fs::path previous = fs::current_path();
    const fs::path root =
        fs::temp_directory_path() / ("tavrel-longrun-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "work");
    fs::current_path(root / "work");
    if (!Prepare()) {
        std::fprintf(stderr, "longrun: cannot prepare %s\n", root.string().c_str());
        return 1;
    }

    // The handle check means something only if the count sees a file held
    // open (GetProcessHandleCount answers 0 under Wine, for one).
    const bool handlesCounted = OpenHandleCount() >= 0;
    const bool handleCountSound = !handlesCounted || HandleCountSeesAFile("handle-probe.txt");
    if (!handlesCounted) {
        std::printf("longrun: open handles not measured: %s gives no count here\n",
                    HandleCountSource());
    } else if (!handleCountSound) {
        std::fprintf(stderr, "longrun: the open-handle count (%s) does not see a file held open\n",
                     HandleCountSource());
    } else {
        std::printf("longrun: open handles counted by %s, which sees a file held open\n",
                    HandleCountSource());
    }

    Random random(seed);
    const Draft many = ManyBlocks();
    Expected x;
    Tally t;
    Verify(e, x, t, 0, "right after load");

    const long warmup = std::min(200L, std::max(1L, rounds / 10));
    long baseHandles = -1;
    long baseResident = -1;
    long peakHandles = -1;
    long lastResident = -1;
    for (long round = 1; round <= rounds; ++round) {
        RunRound(e, x, t, round, random, many);
        if (round == warmup) {
            baseHandles = OpenHandleCount();
            baseResident = ResidentKiB();
            std::printf("longrun: after %ld rounds: %ld open handles, %ld KiB resident\n", round,
                        baseHandles, baseResident);
        } else if (round > warmup && round % 100 == 0) {
            peakHandles = std::max(peakHandles, OpenHandleCount());
        }
        if (round % 1000 == 0 || round == rounds) {
            const long handles = OpenHandleCount();
            peakHandles = std::max(peakHandles, handles);
            lastResident = ResidentKiB();
            std::printf(
                "longrun: after %ld rounds: %ld open handles, %ld KiB resident, %ld wrong "
                "answers\n",
                round, handles, lastResident, t.failures);
            std::fflush(stdout);
        }
    }

    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(root, ec);
    CloseLibrary(library);

    bool ok = t.failures == 0 && handleCountSound;
    if (baseHandles >= 0 && peakHandles > baseHandles) {
        std::fprintf(stderr, "longrun: open handles grew from %ld to %ld\n", baseHandles,
                     peakHandles);
        ok = false;
    }
    const bool judgeResident = !UnderAddressSanitizer();
    if (!judgeResident) {
        std::printf(
            "longrun: resident size not judged under AddressSanitizer (its quarantine holds freed "
            "memory); LeakSanitizer checks for leaks at exit\n");
    }
    if (judgeResident && baseResident >= 0 && lastResident - baseResident > kResidentSlackKiB) {
        std::fprintf(stderr, "longrun: resident size grew from %ld to %ld KiB\n", baseResident,
                     lastResident);
        ok = false;
    }
    std::printf("longrun: rounds of each kind:");
    for (const auto& [what, count] : t.cases) {
        std::printf(" %s %ld;", what.c_str(), count);
    }
    std::printf("\n");
    std::printf(
        "longrun: %ld parses, %ld wrong answers; handles %ld -> at most %ld; resident %ld -> %ld "
        "KiB: %s\n",
        rounds, t.failures, baseHandles, peakHandles, baseResident, lastResident,
        ok ? "clean" : "FAILED");
    // LeakSanitizer may end the process after main returns.
    std::fflush(stdout);
    return ok ? 0 : 1;
}
