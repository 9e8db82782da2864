/*
 * Counts heap use for each thread by replacing the C allocation entry points with versions that
 * raise thread-local counters and then forward to glibc's `__libc_*` functions. Every operator new
 * and delete form routes through std::malloc, std::aligned_alloc and std::free, so those calls
 * reach the counting functions as well. Each allocation call also records its requested size,
 * keeping the largest since the last reset. In a sanitized build none of this is compiled, and all
 * four queries report zero.
 */
#include "AllocCounter.h"

#include <cstdlib>
#include <new>

// The test programs replace the C heap entry points with counting ones that forward to glibc's
// own allocator, and operator new allocates through them, so one counter sees every allocation.
// A sanitizer build keeps the sanitizer's own allocator (replacing it would hand glibc's blocks
// to the sanitizer's free): there nothing is counted.
#if defined(VEXLA_SANITIZED)

namespace vexlatest
{
// With both counts fixed at 0, an AllocationScope always reports 0 allocations and 0 frees in
// these builds.
std::size_t allocationsOnThisThread() noexcept { return 0; }
std::size_t freesOnThisThread() noexcept { return 0; }
std::size_t largestAllocationOnThisThread() noexcept { return 0; }
void resetLargestAllocationOnThisThread() noexcept {}
} // namespace vexlatest

#else

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(std::size_t, std::size_t);

namespace
{
// The counters are thread-local, so each starts at zero on a new thread, and one thread's
// allocations never appear in another's counts.
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;
thread_local std::size_t largestAllocation = 0;

// Keeps a running maximum of requested sizes; a smaller request leaves it unchanged.
void noteSize(std::size_t size) noexcept
{
    if (size > largestAllocation)
        largestAllocation = size;
}

// A size of 0 is raised to 1 so that operator new still returns a distinct, non-null block. A null
// result from malloc becomes std::bad_alloc, as the throwing forms of new require.
void* allocateOrThrow(std::size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment because aligned_alloc requires one: size
    // 10 with alignment 16 gives (10 + 15) / 16 * 16 = 16, and size 0 becomes 1, which also gives
    // 16.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C" void* malloc(std::size_t size)
{
    ++allocationCount;
    noteSize(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    ++allocationCount;
    noteSize(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    // Each realloc counts as one allocation, whether it grows, shrinks or starts from null; the
    // block it gives up is not counted as a free.
    ++allocationCount;
    noteSize(size);
    return __libc_realloc(p, size);
}

// The aligned family too: libraries such as FFTW take their work buffers from posix_memalign.
extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    ++allocationCount;
    noteSize(size);
    // The call is counted and its size noted before this check, so an alignment that is not a
    // power of two, or is smaller than a pointer, still raises the count even though nothing is
    // allocated.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *result = p;
    return 0;
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    ++allocationCount;
    noteSize(size);
    return __libc_memalign(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size)
{
    ++allocationCount;
    noteSize(size);
    return __libc_memalign(alignment, size);
}

extern "C" void free(void* p)
{
    // Freeing null is not counted, so `delete` of a null pointer leaves the free count unchanged.
    if (p != nullptr)
        ++freeCount;
    __libc_free(p);
}

namespace vexlatest
{
std::size_t allocationsOnThisThread() noexcept { return allocationCount; }
std::size_t freesOnThisThread() noexcept { return freeCount; }
std::size_t largestAllocationOnThisThread() noexcept { return largestAllocation; }
void resetLargestAllocationOnThisThread() noexcept { largestAllocation = 0; }
} // namespace vexlatest

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
// The nothrow forms return null on failure instead of throwing, and size 0 still asks for one
// byte.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
// Every delete form calls std::free and ignores its size and alignment arguments; each block here
// comes from malloc or aligned_alloc, and free releases both kinds.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif
