// An allocation failure inside a parse never leaves the entry point: the
// result is -700 and the state stays consistent. Global operator new is
// replaced in this test program so that it can be made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "flashfile/flashfile.h"
#include "flashfile/state.h"
#include "scratch.h"
#include "srec_text.h"

namespace {
bool failAllocations = false;
}

#if defined(__GNUC__) && !defined(__clang__)
// The replacement pair below is matched; GCC cannot see that across inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (failAllocations) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class OutOfMemoryTest : public ScratchTest {};

TEST_F(OutOfMemoryTest, ParseReportsInternalError) {
    WriteFile("app.s19",
              SRecord(1, 0x1000, Bytes(16)) + "\n" + SRecord(1, 0x2000, Bytes(4)) + "\n");
    ASSERT_EQ(ParseFlashFile("app.s19"), 2);
    failAllocations = true;
    const std::int32_t result = ParseFlashFile("app.s19");
    const std::int32_t blocks = GetBlockNum();
    const std::int32_t all = GetAllByteNumber();
    failAllocations = false;
    EXPECT_EQ(result, -700);
    EXPECT_EQ(fileType, FileType::S19);
    EXPECT_EQ(blocks, blockCount);
    EXPECT_EQ(all, 0) << "nothing was extracted, and the queries agree";
    // The next parse works again.
    EXPECT_EQ(ParseFlashFile("app.s19"), 2);
    EXPECT_EQ(GetAllByteNumber(), 20);
}

}  // namespace
