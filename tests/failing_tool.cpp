// flashblocks with an allocator that fails: from the N-th allocation after
// main starts on (N from FLASHBLOCKS_FAIL_FROM), every allocation fails, as
// tests/oom_test.cpp fails the library's. The allocations made are counted
// and written, as a decimal number, to the file FLASHBLOCKS_ALLOCATIONS
// names, so that a test knows when N has passed them all. Nothing here
// allocates: getenv, open and write only.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "failing_allocator.h"
#include "tools/commands/entry.h"

using failing::allocations;
using failing::armed;
using failing::failFrom;

int main(int argc, char** argv) {
    const char* from = std::getenv("FLASHBLOCKS_FAIL_FROM");
    const char* counted = std::getenv("FLASHBLOCKS_ALLOCATIONS");
    failFrom = from != nullptr ? std::strtol(from, nullptr, 10) : 0;
    armed = true;
    const int status = tool::Main(argc, argv);
    armed = false;
    if (counted != nullptr) {
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%ld", allocations);
        const int fd = open(counted, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!write(fd, text, static_cast<std::size_t>(length));
            close(fd);
        }
    }
    return status;
}
