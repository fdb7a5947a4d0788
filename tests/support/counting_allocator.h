// Counts the process's heap allocations while switched on, by interposing malloc and its
// relatives in the test binary (operator new, Qt and the loaded plug-in all end up there).
#ifndef TESMORA_COUNTING_ALLOCATOR_H
#define TESMORA_COUNTING_ALLOCATOR_H

struct AllocationCounts {
    int allocations;
    int frees;
};

namespace countingAllocator {

// Starts counting from zero. Blocks allocated while counting are tracked until freed, even
// after counting stops.
void start();
AllocationCounts stop();
// Tracked blocks not yet freed.
int live();
// Makes the n-th allocation from now (1 = the next) fail; 0 turns failing off.
void failAllocation(int n);

} // namespace countingAllocator

#endif
