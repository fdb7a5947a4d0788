#include "counting_allocator.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
}

namespace {

bool counting;
AllocationCounts counts;
int failCountdown;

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

bool shouldFail()
{
    return failCountdown > 0 && --failCountdown == 0;
}

void *allocated(void *block)
{
    if (counting && block) {
        ++counts.allocations;
        track(block);
    }
    return block;
}

void released(void *block)
{
    if (!block)
        return;
    untrack(block);
    if (counting)
        ++counts.frees;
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
    if (moved)
        released(block);
    return allocated(moved);
}

extern "C" void free(void *block)
{
    released(block);
    __libc_free(block);
}

namespace countingAllocator {

void start()
{
    counts = AllocationCounts();
    counting = true;
}

AllocationCounts stop()
{
    counting = false;
    return counts;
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
