/*
 * Replaces the process's allocation functions with ones that forward to glibc and count the calls
 * made from one chosen module. A test finds the module's base with moduleOf, passes it to
 * startCounting and takes the total from stopCounting. In between, each allocating function hands
 * its return address to note, which compares the caller's module with g_base. Releases are
 * forwarded but not counted.
 */
#include "allocation_counter.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own allocator, under the names it exports for interposers.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Null means that counting is off.
std::atomic<const void*> g_base{nullptr};
std::atomic<std::size_t> g_count{0};
thread_local bool t_inside = false;  // dladdr of our own making is not counted

void note(const void* caller) {
    const void* base = g_base.load(std::memory_order_relaxed);
    if (base == nullptr || t_inside) return;
    // Set before dladdr, because an allocation inside it would come back to note and could recurse
    // without end. The flag is per thread, so other threads are still counted meanwhile.
    t_inside = true;
    Dl_info info;
    if (dladdr(caller, &info) != 0 && info.dli_fbase == base) g_count.fetch_add(1);
    t_inside = false;
}

// A macro, so that the return address is read in the allocation function's own frame and names its
// caller; inside note it would point into this module.
#define COUNT_CALLER() note(__builtin_return_address(0))

}  // namespace

namespace test {

const void* moduleOf(const void* code) {
    Dl_info info;
    return dladdr(code, &info) != 0 ? info.dli_fbase : nullptr;
}

void startCounting(const void* base) {
    // Zeroed before the base is set; the other way round, an allocation counted in between would
    // be lost.
    g_count = 0;
    g_base = base;
}

std::size_t stopCounting() {
    g_base = nullptr;
    return g_count;
}

}  // namespace test

extern "C" {

void* malloc(std::size_t size) {
    COUNT_CALLER();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    COUNT_CALLER();
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    COUNT_CALLER();
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    COUNT_CALLER();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    COUNT_CALLER();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    COUNT_CALLER();
    void* block = __libc_memalign(alignment, size);
    // The error is the return value, as POSIX has it, and the host's pointer is left unchanged.
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void free(void* block) { __libc_free(block); }

}  // extern "C"

// operator new is counted at its own caller, so that an allocation made with
// new from the module counts although the allocator is called from the C++
// runtime.
void* operator new(std::size_t size) {
    COUNT_CALLER();
    // Calls glibc directly, since going through malloc above would run the count a second time
    // with this module as the caller. A size of 0 becomes 1, as new must return a non-null pointer
    // and null is taken here as failure.
    if (void* block = __libc_malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    COUNT_CALLER();
    if (void* block = __libc_malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    COUNT_CALLER();
    return __libc_malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    COUNT_CALLER();
    return __libc_malloc(size != 0 ? size : 1);
}
// Blocks from new and from malloc both come from glibc's allocator, so each form of delete can
// release them the same way; the size is not needed.
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t) noexcept { __libc_free(block); }
