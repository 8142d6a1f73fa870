// counting_allocator.cpp - the replacements behind counting_allocator.h.
#include "tests/support/counting_allocator.h"

#include <stdlib.h>

#include <cstddef>
#include <new>

#if !defined(__SANITIZE_ADDRESS__) && defined(__GLIBC__)
#include <dlfcn.h>
#include <pthread.h>
// Defined only without AddressSanitizer and with glibc; it turns on the replacement of malloc,
// calloc, realloc, free and pthread_mutex_lock below.
#define HALVORA_COUNTS_C_CALLS 1
#endif

namespace testsupport {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_locks{0};

bool CountsCCalls() {
#if defined(HALVORA_COUNTS_C_CALLS)
    return true;
#else
    return false;
#endif
}

}  // namespace testsupport

namespace {

// The flag is read relaxed; an allocation is counted only while a test has switched counting on.
void Count(std::atomic<long>& counter) {
    if (testsupport::g_counting.load(std::memory_order_relaxed)) counter.fetch_add(1);
}

// Where free() is replaced, it counts; otherwise the C++ deallocation counts here.
void Release(void* p) {
#if !defined(HALVORA_COUNTS_C_CALLS)
    // When free() is replaced, it already counts the release, so counting here as well would count
    // it twice.
    if (p) Count(testsupport::g_frees);
#endif
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    Count(testsupport::g_allocations);
    // A zero-byte request asks malloc for one byte, so operator new still returns a usable
    // pointer; the call is counted even when malloc fails.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // The array form forwards to the single form, so it is counted once.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    Count(testsupport::g_allocations);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

#if defined(HALVORA_COUNTS_C_CALLS)
// The C allocator too (the pack allocates with calloc): glibc's own entry points behind ours.
// The real mutex lock is looked up once, before any test runs.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t size) {
    Count(testsupport::g_allocations);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count(testsupport::g_allocations);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    Count(testsupport::g_allocations);
    return __libc_realloc(p, size);
}
// Freeing null is not counted, matching the C++ side.
void free(void* p) {
    if (p) Count(testsupport::g_frees);
    __libc_free(p);
}
}

namespace {

using LockFn = int (*)(pthread_mutex_t*);
LockFn RealLock() {
    // RTLD_NEXT finds the next definition after this one, the real lock; the static local performs
    // that lookup only once.
    static const LockFn real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return real;
}
// This namespace-scope initializer runs during static initialization, so the lookup happens before
// main and before any test counts.
const bool g_lock_found = RealLock() != nullptr;

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    Count(testsupport::g_locks);
    return RealLock()(mutex);
}
#endif
