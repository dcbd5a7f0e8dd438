// A stand-in for the CAPL host: loads the library as CANoe does (the DLLs
// under Wine, the .so with dlopen), reads the function table through
// caplDllTable4 as the interface's packed record (tests/capl_record.h) and
// calls the functions through the table's addresses. It knows the library
// only through its file.
//
//   capl_host check LIB        every byte of the table, the calling convention
//                              of every entry, fresh state after load and reload
//   capl_host mapped DLL       the table of the DLL mapped as CANoe's CAPL
//                              compiler maps it, no code of it run, at its
//                              preferred base and at another (Windows only)
//   capl_host parse LIB FILE   parses FILE in the current folder and prints
//                              "result R", one "block I START BYTES" line a
//                              block (START as the 32 bits CAPL sees, in hex)
//                              and "total BYTES"
//   capl_host loads LIB N      loads and unloads LIB N times (a parse in the
//                              first load), and prints "handles K": how many
//                              more handles the process holds afterwards
//   capl_host out-of-memory LIB FILE
//                              parses FILE with the library's allocations
//                              failing from the N-th on, for every N
//
// Exit 0 when every check held, 1 when one failed, 2 for a usage error. The
// system's side (loading, calling, handles, allocations) is host_os.h's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_os.h"
#include "tests/capl_record.h"

namespace {

int checks = 0;
int failures = 0;

std::string Number(std::int64_t value) {
    return std::to_string(value);
}

using host::Check;

void CheckEqual(std::int64_t got, std::int64_t expected, const std::string& what) {
    Check(got == expected, what + ": got " + Number(got) + ", expected " + Number(expected));
}

// ---- Calls as the host makes them ---------------------------------------------

// The five entry points as the table gives them.
struct Entries {
    std::uintptr_t parse = 0, blockNum = 0, allBytes = 0, blockBytes = 0, startAddress = 0;
};

// Calls one entry and checks the bytes it removed; returns the 32-bit result
// that CAPL receives as a `long`.
std::int32_t Call(std::uintptr_t function, const char* name, std::vector<std::uintptr_t> args,
                  std::uint64_t* full = nullptr) {
    if (function == 0) {
        Check(false, std::string(name) + ": no address in the table");
        return 0;
    }
    const host::CallOutcome outcome =
        host::CallEntry(function, args.data(), static_cast<std::uint32_t>(args.size()));
    if (outcome.measured) {
        CheckEqual(outcome.removed, static_cast<std::int64_t>(4 * args.size()),
                   std::string(name) + ": argument bytes removed on return");
    }
    if (full != nullptr) {
        *full = outcome.result;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(outcome.result));
}

std::uintptr_t Arg(std::int32_t value) {
    return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(value));
}

std::int32_t Parse(const Entries& e, const char* path) {
    return Call(e.parse, "ParseFlashFile", {reinterpret_cast<std::uintptr_t>(path)});
}
std::int32_t BlockNum(const Entries& e) {
    return Call(e.blockNum, "GetBlockNum", {});
}
std::int32_t AllBytes(const Entries& e) {
    return Call(e.allBytes, "GetAllByteNumber", {});
}
std::int32_t BlockBytes(const Entries& e, std::int32_t index) {
    return Call(e.blockBytes, "GetBlockByteNumber", {Arg(index)});
}
std::int32_t StartAddress(const Entries& e, std::int32_t index, std::uint64_t* full = nullptr) {
    return Call(e.startAddress, "GetBlockStartAddress", {Arg(index)}, full);
}

// ---- The table ----------------------------------------------------------------

const char* TextAt(std::uint64_t address) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
}

// The addresses each function entry must hold: those of the exports.
std::vector<std::uint64_t> ExportAddresses(void* library) {
    std::vector<std::uint64_t> addresses = {0};
    for (std::size_t i = 1; i < sizeof capl_record::kExportNames / sizeof(const char*); ++i) {
        addresses.push_back(host::Export(library, capl_record::kExportNames[i]));
    }
    return addresses;
}

// Reads the table from caplDllTable4 as the interface's packed record, holds
// every byte of it to the interface's values, and takes the function
// addresses from it by CAPL name.
Entries ReadTable(void* library) {
    Entries entries;
    const std::uintptr_t exported = host::Export(library, "caplDllTable4");
    Check(exported != 0, "export caplDllTable4 missing");
    if (exported == 0) {
        return entries;
    }
    const auto* table =
        reinterpret_cast<const std::uint8_t*>(*reinterpret_cast<const std::uintptr_t*>(exported));
    Check(table != nullptr, "caplDllTable4 holds a null pointer");
    if (table == nullptr) {
        return entries;
    }
    const capl_record::Layout& layout = capl_record::ForThisProcess();
    const capl_record::Table read = capl_record::ReadTable(table, layout);
    for (const std::string& failure :
         capl_record::Audit(read, layout, ExportAddresses(library), TextAt)) {
        Check(false, failure);
    }
    std::uintptr_t* const slots[] = {&entries.parse, &entries.blockNum, &entries.allBytes,
                                     &entries.blockBytes, &entries.startAddress};
    const std::vector<capl_record::Expected>& expected = capl_record::Entries();
    for (const capl_record::Entry& e : read.entries) {
        for (std::size_t i = 1; i < expected.size(); ++i) {
            if (e.name == expected[i].name) {
                *slots[i - 1] = static_cast<std::uintptr_t>(e.function);
            }
        }
    }
    return entries;
}

// ---- check --------------------------------------------------------------------

// Four blocks: three one- and two-byte blocks at the top of the address space
// (CAPL sees -1, -100 and INT32_MIN), and four bytes from two records at 0x1000.
const char kHighFile[] =
    "S306FFFFFFFFAA53\n"
    "S306FFFFFF9C015F\r\n"
    "S30780000000020373\n"
    "S106100010203089\n"
    "S104100340A8\n";

struct BlockCase {
    std::int32_t index;
    std::int32_t bytes;
    std::uint64_t start;
    std::vector<std::uint8_t> content;
};

const BlockCase kHighBlocks[] = {
    {0, 1, 0xFFFFFFFFu, {0xAA}},
    {1, 1, 0xFFFFFF9Cu, {0x01}},
    {2, 2, 0x80000000u, {0x02, 0x03}},
    {3, 4, 0x1000u, {0x10, 0x20, 0x30, 0x40}},
};

bool WriteText(const char* path, const char* text) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(text);
    const bool ok = std::fwrite(text, 1, length, out) == length;
    return std::fclose(out) == 0 && ok;
}

std::vector<std::uint8_t> ReadBytes(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* in = std::fopen(path, "rb")) {
        int c = 0;
        while ((c = std::fgetc(in)) != EOF) {
            bytes.push_back(static_cast<std::uint8_t>(c));
        }
        std::fclose(in);
    }
    return bytes;
}

// What the queries answer before any parse.
void CheckFreshState(const Entries& e, const std::string& when) {
    CheckEqual(BlockNum(e), 0, when + ": GetBlockNum");
    CheckEqual(AllBytes(e), -1, when + ": GetAllByteNumber");
    CheckEqual(BlockBytes(e, 0), -1, when + ": GetBlockByteNumber(0)");
    CheckEqual(StartAddress(e, 0), -1, when + ": GetBlockStartAddress(0)");
}

// Records wide enough for the vectorised data conversion, parsed once at each
// stack alignment the host may call with: a 32-bit host promises 4 bytes only.
const char kWideFile[] =
    "S32508000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FE2\r\n"
    "S32508000020808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9FC2\r\n";

void CheckWideRecordsAtEveryAlignment(const Entries& e) {
    char wide[] = "wide.s19";
    Check(WriteText(wide, kWideFile), "writing wide.s19");
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 32; ++i) {
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    for (int i = 0; i < 32; ++i) {
        expected.push_back(static_cast<std::uint8_t>(0x80 + i));
    }
    for (int round = 0; round < 4; ++round) {
        const std::string what = "wide.s19, round " + Number(round);
        CheckEqual(Parse(e, wide), 1, what + ": ParseFlashFile");
        Check(ReadBytes(host::BlockFile(0).c_str()) == expected, what + ": bytes of block0.bin");
    }
}

void CheckParse(const Entries& e) {
    CheckWideRecordsAtEveryAlignment(e);

    // The path is a CAPL character array: read, never written.
    char missing[] = "missing.s19";
    CheckEqual(Parse(e, missing), -100, "ParseFlashFile(missing.s19)");
    Check(std::strcmp(missing, "missing.s19") == 0, "ParseFlashFile wrote into its argument");
    char noDot[] = "capl_host_no_dot";
    Check(WriteText(noDot, "S1"), "writing capl_host_no_dot");
    CheckEqual(Parse(e, noDot), -200, "ParseFlashFile(capl_host_no_dot)");

    char high[] = "high.s19";
    Check(WriteText(high, kHighFile), "writing high.s19");
    CheckEqual(Parse(e, high), 4, "ParseFlashFile(high.s19)");
    CheckEqual(BlockNum(e), 4, "GetBlockNum after high.s19");
    CheckEqual(AllBytes(e), 8, "GetAllByteNumber after high.s19");
    for (const BlockCase& b : kHighBlocks) {
        const std::string block = "block " + Number(b.index);
        std::uint64_t full = 0;
        CheckEqual(BlockBytes(e, b.index), b.bytes, block + ": GetBlockByteNumber");
        CheckEqual(StartAddress(e, b.index, &full),
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(b.start)),
                   block + ": GetBlockStartAddress as CAPL's long");
        CheckEqual(static_cast<std::int64_t>(full), static_cast<std::int64_t>(b.start),
                   block + ": GetBlockStartAddress, all 64 bits");
        const std::string path = host::BlockFile(b.index);
        Check(ReadBytes(path.c_str()) == b.content, block + ": bytes of " + path);
    }
    for (const std::int32_t index : {4, -1, 1024, INT32_MIN, INT32_MAX}) {
        CheckEqual(BlockBytes(e, index), -1, "GetBlockByteNumber(" + Number(index) + ")");
        CheckEqual(StartAddress(e, index), -1, "GetBlockStartAddress(" + Number(index) + ")");
    }
}

// ---- check --------------------------------------------------------------------

int RunCheck(const char* libraryPath) {
    std::string error;
    void* library = host::Load(libraryPath, error);
    Check(library != nullptr, std::string("loading ") + libraryPath + " failed, " + error);
    if (library == nullptr) {
        return 1;
    }
    const std::string fullPath = host::LoadedPath(library);

    std::string root;
    std::string previous;
    Check(host::EnterScratch(root, previous), "creating the scratch folder");
    Entries e = ReadTable(library);
    CheckFreshState(e, "after load");
    CheckParse(e);
    host::CheckSystemSide(library, {e.blockNum, e.allBytes}, 4, 8);

    // Unload and load again: the state starts from zero.
    Check(host::Unload(library), "unloading");
    Check(!host::StillLoaded(fullPath), "library still loaded after unloading");
    library = host::Load(fullPath.c_str(), error);
    Check(library != nullptr, "second load: " + error);
    if (library != nullptr) {
        e = ReadTable(library);
        CheckFreshState(e, "after reload");
        host::Unload(library);
    }
    host::LeaveScratch(root, previous);

    std::printf("capl_host check (%d-bit): %d checks, %d failed\n",
                static_cast<int>(8 * sizeof(void*)), checks, failures);
    return failures == 0 ? 0 : 1;
}

// ---- mapped -------------------------------------------------------------------

// The table as the CAPL compiler finds it in a DLL it mapped without running
// any of its code: every pointer in it relocated into the DLL's image.
int RunMapped(const char* dllPath) {
    for (const bool elsewhere : {false, true}) {
        const std::string how = elsewhere ? "mapped away from its preferred base" : "mapped";
        host::Image image;
        std::string error;
        void* library = host::MapWithoutRunning(dllPath, elsewhere, image, error);
        Check(library != nullptr, how + ": " + error);
        if (library == nullptr) {
            return 1;
        }
        Check(!image.importsResolved, how + ": the loader resolved the DLL's imports");
        if (elsewhere) {
            Check(image.base != image.preferred, how +
                                                     ": the DLL still lies at its preferred base " +
                                                     capl_record::Hex(image.preferred));
        }
        const auto inImage = [&](std::uint64_t address) {
            return address >= image.base && address < image.base + image.size;
        };
        const std::uintptr_t exported = host::Export(library, "caplDllTable4");
        Check(exported != 0 && inImage(exported), how + ": no export caplDllTable4 in the image");
        if (exported == 0) {
            return 1;
        }
        const std::uintptr_t tableAddress = *reinterpret_cast<const std::uintptr_t*>(exported);
        Check(inImage(tableAddress),
              how + ": caplDllTable4 points outside the DLL, to " + capl_record::Hex(tableAddress));
        if (!inImage(tableAddress)) {
            return 1;
        }
        const capl_record::Layout& layout = capl_record::ForThisProcess();
        const capl_record::Table read =
            capl_record::ReadTable(reinterpret_cast<const std::uint8_t*>(tableAddress), layout);
        const auto text = [&](std::uint64_t address) -> const char* {
            return inImage(address) ? TextAt(address) : nullptr;
        };
        for (const std::string& failure :
             capl_record::Audit(read, layout, ExportAddresses(library), text)) {
            Check(false, how + ": " + failure);
        }
        for (const capl_record::Entry& entry : read.entries) {
            if (entry.name != capl_record::kHeaderName) {
                Check(inImage(entry.function), how + ": " + entry.name + " outside the DLL");
            }
        }
        host::Unload(library);
        std::printf("%s at %s (preferred %s)\n", how.c_str(), capl_record::Hex(image.base).c_str(),
                    capl_record::Hex(image.preferred).c_str());
    }
    std::printf("capl_host mapped (%d-bit): %d checks, %d failed\n",
                static_cast<int>(8 * sizeof(void*)), checks, failures);
    return failures == 0 ? 0 : 1;
}

// ---- parse --------------------------------------------------------------------

int RunParse(const char* libraryPath, const char* filePath) {
    std::string error;
    void* library = host::Load(libraryPath, error);
    if (library == nullptr) {
        std::printf("FAIL loading %s, %s\n", libraryPath, error.c_str());
        return 1;
    }
    const Entries e = ReadTable(library);
    std::vector<char> path(filePath, filePath + std::strlen(filePath) + 1);
    const std::int32_t result = Parse(e, path.data());
    std::printf("result %ld\n", static_cast<long>(result));
    for (std::int32_t i = 0; i < result; ++i) {
        std::printf("block %ld %08lX %ld\n", static_cast<long>(i),
                    static_cast<unsigned long>(static_cast<std::uint32_t>(StartAddress(e, i))),
                    static_cast<long>(BlockBytes(e, i)));
    }
    std::printf("total %ld\n", static_cast<long>(AllBytes(e)));
    host::Unload(library);
    return failures == 0 ? 0 : 1;
}

// ---- loads --------------------------------------------------------------------

int RunLoads(const char* libraryPath, long rounds) {
    // One load and parse first, so that whatever the runtime sets up once is there.
    std::string error;
    void* library = host::Load(libraryPath, error);
    if (library == nullptr) {
        std::printf("FAIL loading %s, %s\n", libraryPath, error.c_str());
        return 1;
    }
    char missing[] = "missing.s19";
    Parse(ReadTable(library), missing);
    host::Unload(library);
    const long before = host::OpenHandles();
    for (long i = 0; i < rounds; ++i) {
        library = host::Load(libraryPath, error);
        if (library == nullptr) {
            std::printf("FAIL loading %s in round %ld, %s\n", libraryPath, i, error.c_str());
            return 1;
        }
        host::Unload(library);
    }
    const long after = host::OpenHandles();
    std::printf("handles %ld\n", after - before);
    return failures == 0 ? 0 : 1;
}

// ---- out of memory ---------------------------------------------------------------

// Parses FILE once with every allocation from the N-th on failing, for N =
// 0, 1, 2, ... until a parse no longer fails: each must return -700 with
// queries that agree with each other, and the next parse the file's blocks.
int RunOutOfMemory(const char* libraryPath, const char* filePath) {
    std::string error;
    void* library = host::Load(libraryPath, error);
    if (library == nullptr) {
        std::printf("FAIL loading %s, %s\n", libraryPath, error.c_str());
        return 1;
    }
    if (!host::PrepareFailingAllocations(library)) {
        std::printf("FAIL the library's allocations cannot be made to fail here\n");
        return 1;
    }
    const Entries e = ReadTable(library);
    std::vector<char> path(filePath, filePath + std::strlen(filePath) + 1);
    const std::int32_t normal = Parse(e, path.data());
    const std::int32_t normalBytes = AllBytes(e);
    long failing = 0;
    for (long n = 0; n < 1000; ++n) {
        host::ArmFailingAllocations(n);
        const std::int32_t result = Parse(e, path.data());
        const std::int32_t blocks = BlockNum(e);
        std::int32_t sum = 0;
        for (std::int32_t i = 0; i < blocks; ++i) {
            sum += BlockBytes(e, i);
        }
        const std::int32_t all = AllBytes(e);
        host::DisarmFailingAllocations();
        if (result == normal) {
            Check(all == normalBytes, "a parse after allocation failures gave other bytes");
            break;
        }
        ++failing;
        Check(result == -700, "allocation " + std::to_string(n) + " failing gave " +
                                  std::to_string(result) + ", not -700");
        Check(all == sum, "the queries disagree after allocation " + std::to_string(n));
        Check(Parse(e, path.data()) == normal, "the next parse failed");
    }
    Check(failing > 0, "no allocation of a parse was made to fail");
    std::printf("out of memory: %ld failing allocations, each -700\n", failing);
    host::Unload(library);
    return failures == 0 ? 0 : 1;
}

}  // namespace

void host::Check(bool ok, const std::string& what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("FAIL %s\n", what.c_str());
    }
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "out-of-memory") == 0) {
        return RunOutOfMemory(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
        return RunCheck(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "mapped") == 0) {
        return RunMapped(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "parse") == 0) {
        return RunParse(argv[2], argv[3]);
    }
    if (argc == 4 && std::strcmp(argv[1], "loads") == 0) {
        return RunLoads(argv[2], std::strtol(argv[3], nullptr, 10));
    }
    std::fprintf(stderr,
                 "usage: capl_host check LIB | capl_host mapped DLL | capl_host parse LIB FILE | "
                 "capl_host loads LIB N | capl_host out-of-memory LIB FILE\n");
    return 2;
}
