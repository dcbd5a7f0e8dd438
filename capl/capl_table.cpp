/*
 * Describes the five flash-file entry points to a CAPL host as a static table of records, so a
 * script can call them by their CAPL_ names. No code here runs on a call: the host finds the table
 * through caplDllTable4 and calls the library's functions by the pointers in it. The help texts
 * are spelled out as byte escapes, so their GBK encoding doesn't depend on how this source is
 * saved.
 */
#include "capl/capl_table.h"

#include "flashfile/flashfile.h"

namespace {

constexpr char kGroup[] = "Flash File";
// Gives unused text fields a valid pointer to an empty string; only the closing entry holds null
// pointers.
constexpr char kEmpty[] = "";

// Help texts in GBK (code page 936).
// "解析刷写文件 支持S19和Hex"
constexpr char kParseDescription[] =
    "\xbd\xe2\xce\xf6\xcb\xa2\xd0\xb4\xce\xc4\xbc\xfe"
    " "
    "\xd6\xa7\xb3\xd6"
    "S19"
    "\xba\xcd"
    "Hex";
// "获取文件中的数据块数量"
constexpr char kBlockNumDescription[] =
    "\xbb\xf1\xc8\xa1\xce\xc4\xbc\xfe\xd6\xd0\xb5\xc4\xca\xfd\xbe\xdd\xbf\xe9\xca\xfd\xc1\xbf";
// "获取文件中数据的总长度"
constexpr char kAllBytesDescription[] =
    "\xbb\xf1\xc8\xa1\xce\xc4\xbc\xfe\xd6\xd0\xca\xfd\xbe\xdd\xb5\xc4\xd7\xdc\xb3\xa4\xb6\xc8";
// "获取指定数据块的数据长度"
constexpr char kBlockBytesDescription[] =
    "\xbb\xf1\xc8\xa1\xd6\xb8\xb6\xa8\xca\xfd\xbe\xdd\xbf\xe9\xb5\xc4\xca\xfd\xbe\xdd\xb3\xa4\xb6"
    "\xc8";
// "获取指定数据块的开始地址"
constexpr char kStartAddressDescription[] =
    "\xbb\xf1\xc8\xa1\xd6\xb8\xb6\xa8\xca\xfd\xbe\xdd\xbf\xe9\xb5\xc4\xbf\xaa\xca\xbc\xb5\xd8\xd6"
    "\xb7";

// Each sum is the text's bytes plus the terminating NUL; here 9 Chinese characters at 2 bytes, a
// space and 6 ASCII letters and digits make 25.
static_assert(sizeof kParseDescription == 25 + 1, "GBK length");
static_assert(sizeof kBlockNumDescription == 22 + 1, "GBK length");
static_assert(sizeof kAllBytesDescription == 22 + 1, "GBK length");
static_assert(sizeof kBlockBytesDescription == 24 + 1, "GBK length");
static_assert(sizeof kStartAddressDescription == 24 + 1, "GBK length");

// The header entry carries the interface version in the place of the function.
constexpr std::uintptr_t kCaplInterfaceVersion = 2;
// Fills the header's parameterCount field, though that entry describes no parameters.
constexpr std::uint32_t kHeaderParameterCount = 0xABCD;

}  // namespace

extern "C" {

// The casts discard each function's signature, so the compiler can't check the type letters,
// counts and depths against flashfile.h; change both together. "C" with depth 1 describes the
// const char* path, "L" with depth 0 a plain index. A new function goes before the empty closing
// entry and needs kCaplTableEntries raised.
CaplFunctionEntry caplFunctionTable[kCaplTableEntries] = {
    {"CDLL_VERSION",
     reinterpret_cast<CaplFunction>(kCaplInterfaceVersion),  // NOLINT(performance-no-int-to-ptr)
     kEmpty,
     kEmpty,
     1,
     kHeaderParameterCount,
     "CDLL_EXP",
     {},
     {}},
    {"CAPL_ParseFlashFile",
     reinterpret_cast<CaplFunction>(&ParseFlashFile),
     kGroup,
     kParseDescription,
     'L',
     1,
     "C",
     {1},
     {"filePath"}},
    {"CAPL_GetBlockNum",
     reinterpret_cast<CaplFunction>(&GetBlockNum),
     kGroup,
     kBlockNumDescription,
     'L',
     0,
     "",
     {0},
     {kEmpty}},
    {"CAPL_GetAllByteNumber",
     reinterpret_cast<CaplFunction>(&GetAllByteNumber),
     kGroup,
     kAllBytesDescription,
     'L',
     0,
     "",
     {0},
     {kEmpty}},
    {"CAPL_GetBlockByteNumber",
     reinterpret_cast<CaplFunction>(&GetBlockByteNumber),
     kGroup,
     kBlockBytesDescription,
     'L',
     1,
     "L",
     {0},
     {"blockIndex"}},
    {"CAPL_GetBlockStartAddress",
     reinterpret_cast<CaplFunction>(&GetBlockStartAddress),
     kGroup,
     kStartAddressDescription,
     'L',
     1,
     "L",
     {0},
     {"blockIndex"}},
    {},
};

// A pointer variable, not the array itself, so the host has to read its value to reach the first
// entry.
CaplFunctionEntry* caplDllTable4 = caplFunctionTable;

}  // extern "C"
