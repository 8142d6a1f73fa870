// counting_allocator.h - a counting allocator for the tests that prove a path allocates nothing.
//
// A test program that compiles counting_allocator.cpp gets replacements of operator new and,
// where no sanitizer owns them, of malloc, calloc and realloc (glibc's own entry points behind
// them), of operator delete and free, and of pthread_mutex_lock. While g_counting is set each
// call adds one to its counter.
#pragma once

#include <atomic>

namespace testsupport {

extern std::atomic<bool> g_counting;
extern std::atomic<long> g_allocations;  // operator new, malloc, calloc, realloc
extern std::atomic<long> g_frees;        // operator delete, free (of memory, not of null)
extern std::atomic<long> g_locks;        // pthread_mutex_lock

// True when the C allocator (free too) and the mutex are counted too (not under
// AddressSanitizer, and only with glibc).
bool CountsCCalls();

}  // namespace testsupport
