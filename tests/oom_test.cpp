// An allocation failure inside a parse never leaves the entry point: the
// result is -700, the host stays alive and the state stays consistent. The
// C allocator itself is made to fail: this program defines malloc and its
// kin, which the library linked in and the shipped shared library loaded
// with dlopen both take in place of the C library's, and from the N-th
// allocation of a parse on every one of them fails, for every N up to the
// parse's own number of allocations.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "failing_allocator.h"
#include "flashfile/flashfile.h"
#include "flashfile/state.h"
#include "scratch.h"
#include "srec_text.h"

using failing::allocations;
using failing::armed;
using failing::failFrom;

namespace {

using Parse = std::int32_t (*)(const char*);
using Count = std::int32_t (*)();
using ByIndex = std::int32_t (*)(std::int32_t);

// The entry points of one build of the library.
struct Library {
    Parse parse;
    Count blockNum;
    Count allBytes;
    ByIndex blockBytes;
};

class OutOfMemoryTest : public ScratchTest {
protected:
    // Parses app.s19 once with every allocation from the N-th on failing, for
    // N = 0, 1, 2, ... until a parse no longer fails: each must give -700
    // with queries that agree with each other, and the next parse without a
    // failure the file's blocks again.
    void EveryAllocationFails(const Library& lib) {
        WriteFile("app.s19",
                  SRecord(1, 0x1000, Bytes(16)) + "\n" + SRecord(1, 0x2000, Bytes(4)) + "\n");
        ASSERT_EQ(lib.parse("app.s19"), 2);
        long failing = 0;
        for (long n = 0;; ++n) {
            ASSERT_LT(n, 1000) << "a parse that never stops allocating";
            allocations = 0;
            failFrom = n;
            armed = true;
            const std::int32_t result = lib.parse("app.s19");
            const std::int32_t blocks = lib.blockNum();
            const std::int32_t all = lib.allBytes();
            std::int32_t sum = 0;
            for (std::int32_t i = 0; i < blocks; ++i) {
                sum += lib.blockBytes(i);
            }
            armed = false;
            const long made = allocations;
            if (result == 2) {
                EXPECT_EQ(all, 20);
                EXPECT_GE(n, made) << "a parse whose allocation failed still succeeded";
                break;
            }
            ++failing;
            EXPECT_EQ(result, -700) << "allocation " << n;
            EXPECT_EQ(all, sum) << "the queries disagree after allocation " << n << " failed";
            EXPECT_EQ(lib.parse("app.s19"), 2) << "the next parse after allocation " << n;
        }
        EXPECT_GT(failing, 0) << "no allocation of a parse was made to fail";
    }
};

TEST_F(OutOfMemoryTest, LinkedInParseReportsInternalError) {
    EveryAllocationFails({ParseFlashFile, GetBlockNum, GetAllByteNumber, GetBlockByteNumber});
    EXPECT_EQ(processState.fileType, FileType::S19);
}

template <typename F>
F Symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

TEST_F(OutOfMemoryTest, SharedLibraryParseReportsInternalError) {
    void* library = dlopen(TAVREL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const Library lib{
        Symbol<Parse>(library, "ParseFlashFile"), Symbol<Count>(library, "GetBlockNum"),
        Symbol<Count>(library, "GetAllByteNumber"), Symbol<ByIndex>(library, "GetBlockByteNumber")};
    ASSERT_TRUE(lib.parse && lib.blockNum && lib.allBytes && lib.blockBytes);
    EveryAllocationFails(lib);
    dlclose(library);
}

}  // namespace
