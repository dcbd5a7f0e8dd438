// The Linux shared library as a program loads it: fresh state after load, the
// six exports and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace {

using Count = std::int32_t (*)();
using ByIndex = std::int32_t (*)(std::int32_t);
using Address = std::uint64_t (*)(std::int32_t);

// F must match the exported function's real signature, since the cast checks nothing. A name that
// is not found gives a null pointer.
template <typename F>
F Symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

TEST(SharedLibrary, FreshStateAfterLoad) {
    // RTLD_NOW resolves the library's undefined functions during the load, so a missing one fails
    // here and not at a later call.
    void* library = dlopen(TAVREL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto blockNum = Symbol<Count>(library, "GetBlockNum");
    const auto allBytes = Symbol<Count>(library, "GetAllByteNumber");
    const auto blockBytes = Symbol<ByIndex>(library, "GetBlockByteNumber");
    const auto start = Symbol<Address>(library, "GetBlockStartAddress");
    ASSERT_TRUE(blockNum && allBytes && blockBytes && start);
    // Before any parse the block count is 0, while the byte counts answer -1 and the unsigned
    // start address answers with all 64 bits set.
    EXPECT_EQ(blockNum(), 0);
    EXPECT_EQ(allBytes(), -1);
    EXPECT_EQ(blockBytes(0), -1);
    EXPECT_EQ(start(0), ~std::uint64_t{0});
    EXPECT_NE(dlsym(library, "caplDllTable4"), nullptr);
    EXPECT_NE(dlsym(library, "ParseFlashFile"), nullptr);
    EXPECT_EQ(dlsym(library, "ExtractS19Blocks"), nullptr);
    EXPECT_EQ(dlsym(library, "blockTable"), nullptr);
    dlclose(library);
}

TEST(SharedLibrary, ExportsExactlySix) {
    const std::string command =
        std::string("nm -D --defined-only --format=posix '") + TAVREL_SHARED_LIBRARY + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        std::string text(line.data());
        // In the posix format a line begins with the symbol's name and a space, so the text before
        // the first space is the name.
        names.insert(text.substr(0, text.find(' ')));
    }
    // An nm that fails gives a nonzero status, which keeps its partial output from being compared.
    ASSERT_EQ(pclose(pipe), 0);
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"caplDllTable4", "ParseFlashFile", "GetBlockNum",
                                            "GetAllByteNumber", "GetBlockByteNumber",
                                            "GetBlockStartAddress"}));
}

}  // namespace
