// What the operating system says the host process holds; -1 where the
// platform gives no answer.
#pragma once

// Open file descriptors (Linux: the entries of /proc/self/fd) or handles
// (Windows: GetProcessHandleCount; where that answers 0, as Wine does, the
// handle values that GetHandleInformation accepts, counted one by one).
long OpenHandleCount();

// Where OpenHandleCount takes its number from, for the report.
const char* HandleCountSource();

// True when OpenHandleCount grows by one while `path` is held open by fopen
// and drops back once it is closed: a count that cannot see that would pass
// any leak.
bool HandleCountSeesAFile(const char* path);

// Resident set size in KiB (Linux: /proc/self/statm; Windows: the working set).
long ResidentKiB();

// Where the C library's allocator adapts to the program's past (glibc raises
// its mmap threshold after a large block is freed and then keeps such blocks
// in the heap), fixes it, so that the resident size follows the memory in use.
void FixAllocatorThresholds();

// True when built with AddressSanitizer, whose allocator holds freed memory in
// quarantine, so that the resident size says little about leaks; its
// LeakSanitizer reports them instead.
bool UnderAddressSanitizer();
