// A stand-in for the CAPL host: loads CAPL_Tavrel.dll as CANoe does, reads the
// function table through caplDllTable4 and calls the functions through the
// table's addresses. It knows the library only through its file: the record
// layout below is the host's, written down here independently.
//
//   capl_host check DLL        every value of the table, the calling convention
//                              of every entry, fresh state after load and reload
//   capl_host parse DLL FILE   parses FILE in the current folder and prints
//                              "result R", one "block I START BYTES" line a
//                              block (START as the 32 bits CAPL sees, in hex)
//                              and "total BYTES"
//   capl_host loads DLL N      loads and unloads DLL N times (a parse in the
//                              first load), and prints "handles K": how many
//                              more handles the process holds afterwards
//
// Exit 0 when every check held, 1 when one failed, 2 for a usage error.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- The host's record of one table entry, as byte offsets -------------------
// Kept apart from capl/capl_table.h on purpose: this is the host's side of the
// contract, so a change to the product's layout must show here as a failure
// rather than be carried along.

struct Layout {
    std::size_t function, group, description, resultType, parameterCount, parameterTypes,
        arrayDepths, parameterNames, size;
};

constexpr std::size_t kNameSize = 50;
constexpr std::size_t kMaxParameters = 64;
constexpr Layout kLayout = sizeof(void*) == 4 ? Layout{52, 56, 60, 64, 68, 72, 136, 200, 456}
                                              : Layout{56, 64, 72, 80, 84, 88, 152, 216, 728};
// The last parameter-name pointer ends the record.
static_assert(kLayout.parameterNames + kMaxParameters * sizeof(void*) == kLayout.size,
              "record size");

int checks = 0;
int failures = 0;

void Check(bool ok, const std::string& what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("FAIL %s\n", what.c_str());
    }
}

std::string Number(std::int64_t value) {
    return std::to_string(value);
}

void CheckEqual(std::int64_t got, std::int64_t expected, const std::string& what) {
    Check(got == expected, what + ": got " + Number(got) + ", expected " + Number(expected));
}

std::uintptr_t PointerAt(const std::uint8_t* bytes) {
    std::uintptr_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// ---- Calls as the host makes them ---------------------------------------------

struct CallOutcome {
    std::uint64_t result;  // edx:eax on x86, rax on x64
    bool measured;         // whether `removed` was measured
    std::int32_t removed;  // bytes of arguments the callee took off the stack
};

#if defined(__GNUC__) && defined(__i386__)
// Pushes `count` 32-bit arguments (the last one first, as the host does), calls
// `function` and measures how far the stack pointer moved back: a __stdcall
// function removes its arguments, a __cdecl one would leave them. The stack
// pointer is restored either way, so a wrong convention fails a check instead
// of crashing the host. Successive calls start 0, 4, 8 and 12 bytes below a
// 16-byte boundary, since a 32-bit host promises no more than 4-byte alignment.
CallOutcome CallEntry(std::uintptr_t function, const std::uintptr_t* args, std::uint32_t count) {
    static std::uint32_t calls = 0;
    const std::uint32_t skew = 4 * (calls++ % 4);
    std::uint32_t eax = skew;
    std::uint32_t edx = 0;
    std::uint32_t left = count;
    const std::uintptr_t* next = args;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"  // the caller's stack pointer, restored at the end
        "andl $-16, %%esp\n\t"
        "subl %%eax, %%esp\n\t"
        "movl %%esp, %%edx\n\t"  // where the arguments start
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%esi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl %%edx, %%esi\n\t"  // esi and edi survive the call
        "call *%%ebx\n\t"
        "movl %%esi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"  // bytes the callee left on the stack
        "movl %%edi, %%esp\n\t"
        : "+a"(eax), "=d"(edx), "+c"(left), "+S"(next)
        : "b"(function)
        : "edi", "memory", "cc");
    const auto removed = static_cast<std::int32_t>(4 * count - left);
    return {(std::uint64_t{edx} << 32) | eax, true, removed};
}
#else
// x64 has one calling convention, and the caller owns the stack, so there is
// nothing to measure. MSVC's x86 compiler would need its own __asm block for
// the measurement; there the call goes through a __stdcall pointer unmeasured.
CallOutcome CallEntry(std::uintptr_t function, const std::uintptr_t* args, std::uint32_t count) {
    using Call0 = ULONGLONG(WINAPI*)();
    using Call1 = ULONGLONG(WINAPI*)(ULONG_PTR);
    using Call3 = ULONGLONG(WINAPI*)(ULONG_PTR, ULONG_PTR, ULONG_PTR);
    std::uint64_t result = 0;
    switch (count) {
        case 0:
            result = reinterpret_cast<Call0>(function)();
            break;
        case 1:
            result = reinterpret_cast<Call1>(function)(args[0]);
            break;
        default:
            result = reinterpret_cast<Call3>(function)(args[0], args[1], args[2]);
            break;
    }
    return {result, false, 0};
}
#endif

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
    const CallOutcome outcome =
        CallEntry(function, args.data(), static_cast<std::uint32_t>(args.size()));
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

struct ExpectedEntry {
    const char* name;
    const char* exportName;  // the export whose address the entry holds; nullptr: the header
    const char* group;       // nullptr: a null pointer
    const char* description;
    std::uint8_t resultType;
    std::uint32_t parameterCount;
    const char* parameterTypes;
    std::uint8_t firstDepth;
    const char* firstName;  // nullptr: a null pointer
};

// Help texts in GBK (code page 936), as the bytes the host shows.
const char kParseHelp[] =
    "\xbd\xe2\xce\xf6\xcb\xa2\xd0\xb4\xce\xc4\xbc\xfe \xd6\xa7\xb3\xd6S19\xba\xcdHex";
const char kBlockNumHelp[] =
    "\xbb\xf1\xc8\xa1\xce\xc4\xbc\xfe\xd6\xd0\xb5\xc4\xca\xfd\xbe\xdd\xbf\xe9\xca\xfd\xc1\xbf";
const char kAllBytesHelp[] =
    "\xbb\xf1\xc8\xa1\xce\xc4\xbc\xfe\xd6\xd0\xca\xfd\xbe\xdd\xb5\xc4\xd7\xdc\xb3\xa4\xb6\xc8";
const char kBlockBytesHelp[] =
    "\xbb\xf1\xc8\xa1\xd6\xb8\xb6\xa8\xca\xfd\xbe\xdd\xbf\xe9\xb5\xc4\xca\xfd\xbe\xdd\xb3\xa4"
    "\xb6\xc8";
const char kStartHelp[] =
    "\xbb\xf1\xc8\xa1\xd6\xb8\xb6\xa8\xca\xfd\xbe\xdd\xbf\xe9\xb5\xc4\xbf\xaa\xca\xbc\xb5\xd8"
    "\xd6\xb7";
static_assert(sizeof kParseHelp == 26 && sizeof kBlockNumHelp == 23 && sizeof kAllBytesHelp == 23 &&
                  sizeof kBlockBytesHelp == 25 && sizeof kStartHelp == 25,
              "GBK lengths");

const ExpectedEntry kExpected[] = {
    {"CDLL_VERSION", nullptr, "", "", 1, 0xABCD, "CDLL_EXP", 0, nullptr},
    {"CAPL_ParseFlashFile", "ParseFlashFile", "Flash File", kParseHelp, 'L', 1, "C", 1, "filePath"},
    {"CAPL_GetBlockNum", "GetBlockNum", "Flash File", kBlockNumHelp, 'L', 0, "", 0, ""},
    {"CAPL_GetAllByteNumber", "GetAllByteNumber", "Flash File", kAllBytesHelp, 'L', 0, "", 0, ""},
    {"CAPL_GetBlockByteNumber", "GetBlockByteNumber", "Flash File", kBlockBytesHelp, 'L', 1, "L", 0,
     "blockIndex"},
    {"CAPL_GetBlockStartAddress", "GetBlockStartAddress", "Flash File", kStartHelp, 'L', 1, "L", 0,
     "blockIndex"},
};
constexpr std::size_t kFunctionEntries = sizeof kExpected / sizeof kExpected[0] - 1;

// Checks a text pointer at `offset` and clears it, so that what is left of the
// entry must be zero.
void CheckText(std::vector<std::uint8_t>& bytes, std::size_t offset, const char* expected,
               const std::string& what) {
    const auto* text = reinterpret_cast<const char*>(PointerAt(&bytes[offset]));
    if (expected == nullptr) {
        Check(text == nullptr, what + ": should be a null pointer");
    } else if (text == nullptr) {
        Check(false, what + ": null pointer, expected \"" + expected + "\"");
    } else {
        Check(std::strcmp(text, expected) == 0,
              what + ": got \"" + text + "\", expected \"" + expected + "\"");
    }
    std::memset(&bytes[offset], 0, sizeof(void*));
}

void CheckEntry(const std::uint8_t* entry, const ExpectedEntry& e, HMODULE module) {
    std::vector<std::uint8_t> bytes(entry, entry + kLayout.size);
    const std::string what = std::string(e.name) + " ";

    const std::size_t nameLength = std::strlen(e.name);
    Check(std::memcmp(bytes.data(), e.name, nameLength + 1) == 0,
          what + "name: got \"" +
              std::string(reinterpret_cast<const char*>(bytes.data()),
                          strnlen(reinterpret_cast<const char*>(bytes.data()), kNameSize)) +
              "\"");
    std::memset(bytes.data(), 0, nameLength);

    const std::uintptr_t function = PointerAt(&bytes[kLayout.function]);
    if (e.exportName == nullptr) {
        CheckEqual(static_cast<std::int64_t>(function), 2, what + "interface version");
    } else {
        const auto exported =
            reinterpret_cast<std::uintptr_t>(GetProcAddress(module, e.exportName));
        Check(function != 0 && function == exported,
              what + "function: not the address of the export " + e.exportName);
    }
    std::memset(&bytes[kLayout.function], 0, sizeof(void*));

    CheckText(bytes, kLayout.group, e.group, what + "group");
    CheckText(bytes, kLayout.description, e.description, what + "description");

    CheckEqual(bytes[kLayout.resultType], e.resultType, what + "result type");
    bytes[kLayout.resultType] = 0;

    std::uint32_t count = 0;
    std::memcpy(&count, &bytes[kLayout.parameterCount], sizeof count);
    CheckEqual(count, e.parameterCount, what + "parameter count");
    std::memset(&bytes[kLayout.parameterCount], 0, sizeof count);

    const std::size_t typesLength = std::strlen(e.parameterTypes);
    Check(std::memcmp(&bytes[kLayout.parameterTypes], e.parameterTypes, typesLength) == 0,
          what + "parameter types: expected \"" + e.parameterTypes + "\"");
    std::memset(&bytes[kLayout.parameterTypes], 0, typesLength);

    CheckEqual(bytes[kLayout.arrayDepths], e.firstDepth, what + "array depth of parameter 1");
    bytes[kLayout.arrayDepths] = 0;

    CheckText(bytes, kLayout.parameterNames, e.firstName, what + "name of parameter 1");

    // Everything not checked above is zero.
    std::string stray;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
            stray += " " + Number(static_cast<std::int64_t>(i)) + "=" + Number(bytes[i]);
        }
    }
    Check(stray.empty(), what + "bytes that should be zero (offset=value):" + stray);
}

// Walks the table from the header to the closing entry (at most 64 entries, so
// a missing closing entry fails instead of running off) and takes the function
// addresses from it.
Entries ReadTable(HMODULE module) {
    Entries entries;
    const auto exported = reinterpret_cast<std::uintptr_t>(GetProcAddress(module, "caplDllTable4"));
    Check(exported != 0, "export caplDllTable4 missing");
    if (exported == 0) {
        return entries;
    }
    const auto* table = reinterpret_cast<const std::uint8_t*>(
        PointerAt(reinterpret_cast<const std::uint8_t*>(exported)));
    Check(table != nullptr, "caplDllTable4 holds a null pointer");
    if (table == nullptr) {
        return entries;
    }
    std::size_t count = 0;
    while (count < 64 && table[count * kLayout.size] != 0) {
        ++count;
    }
    CheckEqual(static_cast<std::int64_t>(count), 1 + kFunctionEntries,
               "entries before the closing entry");
    for (std::size_t i = 0; i < count && i <= kFunctionEntries; ++i) {
        CheckEntry(table + i * kLayout.size, kExpected[i], module);
    }
    if (count < 64) {
        const std::uint8_t* closing = table + count * kLayout.size;
        bool zero = true;
        for (std::size_t i = 0; i < kLayout.size; ++i) {
            zero = zero && closing[i] == 0;
        }
        Check(zero, "closing entry: not zero in every byte");
    }
    std::uintptr_t* const slots[] = {&entries.parse, &entries.blockNum, &entries.allBytes,
                                     &entries.blockBytes, &entries.startAddress};
    for (std::size_t i = 0; i + 1 < count && i < kFunctionEntries; ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(table + (i + 1) * kLayout.size),
                        kExpected[i + 1].name) == 0) {
            *slots[i] = PointerAt(table + (i + 1) * kLayout.size + kLayout.function);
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
        Check(ReadBytes("..\\Temp\\block0.bin") == expected, what + ": bytes of block0.bin");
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
        const std::string path = "..\\Temp\\block" + Number(b.index) + ".bin";
        Check(ReadBytes(path.c_str()) == b.content, block + ": bytes of " + path);
    }
    for (const std::int32_t index : {4, -1, 1024, INT32_MIN, INT32_MAX}) {
        CheckEqual(BlockBytes(e, index), -1, "GetBlockByteNumber(" + Number(index) + ")");
        CheckEqual(StartAddress(e, index), -1, "GetBlockStartAddress(" + Number(index) + ")");
    }
}

// The entry point Windows calls: DllMain behind the runtime's start-up code.
std::uintptr_t EntryPoint(HMODULE module) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return reinterpret_cast<std::uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

DWORD WINAPI IdleThread(LPVOID) {
    return 0;
}

// Thread notifications answer TRUE and change nothing.
void CheckThreadNotifications(HMODULE module, const Entries& e) {
    const std::uintptr_t entry = EntryPoint(module);
    for (const DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}}) {
        const std::uintptr_t args[] = {reinterpret_cast<std::uintptr_t>(module), reason, 0};
        const CallOutcome outcome = CallEntry(entry, args, 3);
        const std::string what = "entry point, reason " + Number(reason);
        CheckEqual(static_cast<std::int32_t>(static_cast<std::uint32_t>(outcome.result)), TRUE,
                   what + ": result");
        if (outcome.measured) {
            CheckEqual(outcome.removed, 12, what + ": argument bytes removed on return");
        }
    }
    // A real thread: Windows sends both notifications.
    HANDLE thread = CreateThread(nullptr, 0, IdleThread, nullptr, 0, nullptr);
    Check(thread != nullptr, "CreateThread");
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CheckEqual(BlockNum(e), 4, "GetBlockNum after thread notifications");
    CheckEqual(AllBytes(e), 8, "GetAllByteNumber after thread notifications");
}

// A folder of its own under the current one, left again at the end.
struct Scratch {
    std::string root;
    std::string previous;
};

bool EnterScratch(Scratch& s) {
    char current[MAX_PATH] = {};
    if (GetCurrentDirectoryA(MAX_PATH, current) == 0) {
        return false;
    }
    s.previous = current;
    s.root = s.previous + "\\capl_host." + Number(GetCurrentProcessId());
    return CreateDirectoryA(s.root.c_str(), nullptr) != 0 &&
           CreateDirectoryA((s.root + "\\work").c_str(), nullptr) != 0 &&
           SetCurrentDirectoryA((s.root + "\\work").c_str()) != 0;
}

void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = folder + "\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found) != 0);
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

int RunCheck(const char* dllPath) {
    HMODULE module = LoadLibraryA(dllPath);
    Check(module != nullptr, std::string("LoadLibraryA(") + dllPath + ") failed, error " +
                                 Number(static_cast<std::int64_t>(GetLastError())));
    if (module == nullptr) {
        return 1;
    }
    char fullPath[MAX_PATH] = {};
    GetModuleFileNameA(module, fullPath, MAX_PATH);

    // Only the plain names are exported; nothing decorated.
    for (const char* name : {"_ParseFlashFile@4", "ParseFlashFile@4", "_caplDllTable4",
                             "GetBlockNum@0", "DllMain", "DllMain@12"}) {
        Check(GetProcAddress(module, name) == nullptr, std::string("unexpected export ") + name);
    }

    Scratch scratch;
    Check(EnterScratch(scratch), "creating the scratch folder");
    Entries e = ReadTable(module);
    CheckFreshState(e, "after load");
    CheckParse(e);
    CheckThreadNotifications(module, e);

    // Unload and load again: the state starts from zero.
    Check(FreeLibrary(module) != 0, "FreeLibrary");
    Check(GetModuleHandleA(fullPath) == nullptr, "library still loaded after FreeLibrary");
    module = LoadLibraryA(fullPath);
    Check(module != nullptr, "second LoadLibraryA");
    if (module != nullptr) {
        e = ReadTable(module);
        CheckFreshState(e, "after reload");
        FreeLibrary(module);
    }
    SetCurrentDirectoryA(scratch.previous.c_str());
    RemoveTree(scratch.root);

    std::printf("capl_host check (%d-bit): %d checks, %d failed\n",
                static_cast<int>(8 * sizeof(void*)), checks, failures);
    return failures == 0 ? 0 : 1;
}

// ---- parse --------------------------------------------------------------------

int RunParse(const char* dllPath, const char* filePath) {
    HMODULE module = LoadLibraryA(dllPath);
    if (module == nullptr) {
        std::printf("FAIL LoadLibraryA(%s), error %lu\n", dllPath, GetLastError());
        return 1;
    }
    const Entries e = ReadTable(module);
    std::vector<char> path(filePath, filePath + std::strlen(filePath) + 1);
    const std::int32_t result = Parse(e, path.data());
    std::printf("result %ld\n", static_cast<long>(result));
    for (std::int32_t i = 0; i < result; ++i) {
        std::printf("block %ld %08lX %ld\n", static_cast<long>(i),
                    static_cast<unsigned long>(static_cast<std::uint32_t>(StartAddress(e, i))),
                    static_cast<long>(BlockBytes(e, i)));
    }
    std::printf("total %ld\n", static_cast<long>(AllBytes(e)));
    FreeLibrary(module);
    return failures == 0 ? 0 : 1;
}

// ---- loads --------------------------------------------------------------------

// The value of a new handle: the lowest free one, so its growth counts the
// handles left open in between (Wine gives no process handle count).
std::uintptr_t NextHandle() {
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(event);
    return reinterpret_cast<std::uintptr_t>(event);
}

int RunLoads(const char* dllPath, long rounds) {
    // One load and parse first, so that whatever the runtime sets up once is there.
    HMODULE module = LoadLibraryA(dllPath);
    if (module == nullptr) {
        std::printf("FAIL LoadLibraryA(%s), error %lu\n", dllPath, GetLastError());
        return 1;
    }
    char missing[] = "missing.s19";
    Parse(ReadTable(module), missing);
    FreeLibrary(module);
    const std::uintptr_t before = NextHandle();
    for (long i = 0; i < rounds; ++i) {
        module = LoadLibraryA(dllPath);
        if (module == nullptr) {
            std::printf("FAIL LoadLibraryA(%s) in round %ld, error %lu\n", dllPath, i,
                        GetLastError());
            return 1;
        }
        FreeLibrary(module);
    }
    const std::uintptr_t after = NextHandle();
    std::printf("handles %ld\n", static_cast<long>((after - before) / 4));
    return failures == 0 ? 0 : 1;
}

// ---- out of memory ---------------------------------------------------------------

// The DLL's allocations go through its imports of msvcrt's malloc, calloc and
// realloc; these take their place, counting, and fail from the `failFrom`-th
// on while armed.
bool oomArmed = false;
long oomCount = 0;
long oomFailFrom = 0;

bool OomFails() {
    return oomArmed && oomCount++ >= oomFailFrom;
}

void* __cdecl FailingMalloc(std::size_t size) {
    return OomFails() ? nullptr : std::malloc(size);
}
void* __cdecl FailingCalloc(std::size_t count, std::size_t size) {
    return OomFails() ? nullptr : std::calloc(count, size);
}
void* __cdecl FailingRealloc(void* p, std::size_t size) {
    return OomFails() ? nullptr : std::realloc(p, size);
}

// The import slot of `name` from `dll` in the module's import table, or nullptr.
void** ImportSlot(HMODULE module, const char* dll, const char* name) {
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

bool Patch(HMODULE module, const char* name, void* replacement) {
    void** slot = ImportSlot(module, "msvcrt.dll", name);
    DWORD old = 0;
    if (slot == nullptr || VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old) == 0) {
        return false;
    }
    *slot = replacement;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

// Parses FILE once with every allocation from the N-th on failing, for N =
// 0, 1, 2, ... until a parse no longer fails: each must return -700 with
// queries that agree with each other, and the next parse the file's blocks.
int RunOutOfMemory(const char* dllPath, const char* filePath) {
    HMODULE module = LoadLibraryA(dllPath);
    if (module == nullptr) {
        std::printf("FAIL LoadLibraryA(%s), error %lu\n", dllPath, GetLastError());
        return 1;
    }
    if (!Patch(module, "malloc", reinterpret_cast<void*>(&FailingMalloc))) {
        std::printf("FAIL the DLL imports no malloc from msvcrt.dll\n");
        return 1;
    }
    Patch(module, "calloc", reinterpret_cast<void*>(&FailingCalloc));
    Patch(module, "realloc", reinterpret_cast<void*>(&FailingRealloc));
    const Entries e = ReadTable(module);
    std::vector<char> path(filePath, filePath + std::strlen(filePath) + 1);
    const std::int32_t normal = Parse(e, path.data());
    const std::int32_t normalBytes = AllBytes(e);
    long failing = 0;
    for (long n = 0; n < 1000; ++n) {
        oomCount = 0;
        oomFailFrom = n;
        oomArmed = true;
        const std::int32_t result = Parse(e, path.data());
        const std::int32_t blocks = BlockNum(e);
        std::int32_t sum = 0;
        for (std::int32_t i = 0; i < blocks; ++i) {
            sum += BlockBytes(e, i);
        }
        const std::int32_t all = AllBytes(e);
        oomArmed = false;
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
    FreeLibrary(module);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "out-of-memory") == 0) {
        return RunOutOfMemory(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
        return RunCheck(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "parse") == 0) {
        return RunParse(argv[2], argv[3]);
    }
    if (argc == 4 && std::strcmp(argv[1], "loads") == 0) {
        return RunLoads(argv[2], std::strtol(argv[3], nullptr, 10));
    }
    std::fprintf(stderr,
                 "usage: capl_host check DLL | capl_host parse DLL FILE | capl_host loads DLL N | "
                 "capl_host out-of-memory DLL FILE\n");
    return 2;
}
