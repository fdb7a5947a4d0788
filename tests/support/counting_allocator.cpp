/*
 * Replaces the C allocation functions with versions that pass each request to glibc's own and keep
 * books on the way. Each allocating call first asks shouldFail, then hands its block to allocated;
 * free and a successful realloc go through released. start and stop switch the counters, while the
 * table of tracked blocks lives on between runs, so live can be asked after stop.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// glibc's names for the real functions; calling malloc here would only re-enter the replacement
// below.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {

// Atomic, as a test may count what its event loop's thread allocates.
std::atomic<bool> counting;
std::atomic<int> allocations;
std::atomic<int> frees;
int failCountdown;

// A fixed array, since a growing container would allocate from inside malloc. With all 64 slots
// taken, a further block is counted but not tracked, so live never exceeds 64.
const int maxTracked = 64;
void *tracked[maxTracked];

void track(void *block)
{
    for (void *&slot : tracked) {
        if (!slot) {
            slot = block;
            return;
        }
    }
}

void untrack(void *block)
{
    for (void *&slot : tracked) {
        if (slot == block)
            slot = 0;
    }
}

// With failCountdown at 3, two calls pass and the third brings it to 0 and fails. It then stays at
// 0, so just one allocation fails for each failAllocation.
bool shouldFail()
{
    return failCountdown > 0 && --failCountdown == 0;
}

void *allocated(void *block)
{
    if (counting && block) {
        ++allocations;
        track(block);
    }
    return block;
}

void released(void *block)
{
    if (!block)
        return;
    // Done whether counting or not, so that a block freed after stop leaves the table although
    // frees no longer rises.
    untrack(block);
    if (counting)
        ++frees;
}

} // namespace

extern "C" void *malloc(std::size_t size)
{
    if (shouldFail()) {
        errno = ENOMEM;
        return 0;
    }
    return allocated(__libc_malloc(size));
}

extern "C" void *calloc(std::size_t count, std::size_t size)
{
    if (shouldFail()) {
        errno = ENOMEM;
        return 0;
    }
    return allocated(__libc_calloc(count, size));
}

extern "C" void *realloc(void *block, std::size_t size)
{
    if (shouldFail()) {
        errno = ENOMEM;
        return 0;
    }
    void *moved = __libc_realloc(block, size);
    // A failed realloc leaves the old block valid, so it stays tracked. A successful one counts as
    // a free and an allocation, even at the same address.
    if (moved)
        released(block);
    return allocated(moved);
}

// Asio's handler memory and aligned operator new come this way.
extern "C" int posix_memalign(void **block, std::size_t alignment, std::size_t size)
{
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16 and is
    // refused.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (shouldFail())
        return ENOMEM;
    void *aligned = allocated(__libc_memalign(alignment, size));
    if (!aligned)
        return ENOMEM;
    *block = aligned;
    return 0;
}

extern "C" void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    void *block = 0;
    const int failed =
        posix_memalign(&block, alignment < sizeof(void *) ? sizeof(void *) : alignment, size);
    // posix_memalign returns its error code, while aligned_alloc's callers look for it in errno.
    if (failed)
        errno = failed;
    return failed ? 0 : block;
}

extern "C" void free(void *block)
{
    released(block);
    __libc_free(block);
}

namespace countingAllocator {

void start()
{
    allocations = 0;
    frees = 0;
    counting = true;
}

AllocationCounts stop()
{
    counting = false;
    return AllocationCounts{allocations, frees};
}

int live()
{
    int n = 0;
    for (void *slot : tracked)
        n += slot != 0;
    return n;
}

void failAllocation(int n)
{
    failCountdown = n;
}

} // namespace countingAllocator
