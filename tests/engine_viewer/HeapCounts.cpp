/*
 * Replaces the program's operator new and delete with versions over malloc and free that also
 * tally each block while a flag is on. The array, nothrow and sized forms all lead to one
 * allocating and one freeing function, so a block always goes back to the heap it came from. Both
 * update one shared tally, which is cleared when counting starts and copied out when it stops.
 */
#include "HeapCounts.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting(false);
HeapCounts g_counts;

// Limits are inclusive: 128 bytes falls in class 1, 129 in class 2, and anything over 256 KB runs
// off the table into class 5.
int SizeClass(size_t size) {
    static const size_t limits[HeapCounts::SIZE_CLASSES - 1] = {32, 128, 1024, 16 * 1024, 256 * 1024};
    int sizeClass = 0;
    while (sizeClass < HeapCounts::SIZE_CLASSES - 1 && size > limits[sizeClass])
        ++sizeClass;
    return sizeClass;
}

void *CountedAllocation(size_t size) {
    // malloc may return null for zero bytes, which would look like a failure here, while operator
    // new must give a real pointer.
    void *block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    if (g_counting.load(std::memory_order_relaxed)) {
        const int sizeClass = SizeClass(size);
        ++g_counts.blocks;
        g_counts.bytes += size;
        ++g_counts.blocksOfClass[sizeClass];
        g_counts.bytesOfClass[sizeClass] += size;
        // Signed, because blocks made before counting began may be freed during it and take the
        // live total below zero.
        g_counts.liveBytes += int64_t(size);
        if (g_counts.liveBytes > g_counts.peakBytes)
            g_counts.peakBytes = g_counts.liveBytes;
    }
    return block;
}

void CountedFree(void *block) {
    if (!block)
        return;
    if (g_counting.load(std::memory_order_relaxed)) {
        // Read before the free, while the block is still valid; the heap's own record of the size
        // serves the delete forms that are given none.
        const size_t size = _msize(block);
        ++g_counts.frees;
        g_counts.freedBytes += size;
        ++g_counts.freesOfClass[SizeClass(size)];
        g_counts.liveBytes -= int64_t(size);
    }
    std::free(block);
}

} // namespace

void *operator new(size_t size) { return CountedAllocation(size); }
void *operator new[](size_t size) { return CountedAllocation(size); }
// An exception leaving a noexcept function would end the program, so failure becomes null here.
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    try {
        return CountedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    try {
        return CountedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *block) noexcept { CountedFree(block); }
void operator delete[](void *block) noexcept { CountedFree(block); }
void operator delete(void *block, size_t) noexcept { CountedFree(block); }
void operator delete[](void *block, size_t) noexcept { CountedFree(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { CountedFree(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { CountedFree(block); }

void StartHeapCounting() {
    // Cleared before the flag goes up, so the reset cannot wipe out blocks already counted.
    g_counts = HeapCounts();
    g_counting.store(true);
}

HeapCounts StopHeapCounting() {
    g_counting.store(false);
    return g_counts;
}

void PrintHeapCounts(const char *label, const HeapCounts &counts) {
    // MB here is a million bytes (2,500,000 prints as 2.50), while the size classes go by 1024.
    std::printf("  %s: %llu blocks (%.2f MB), %llu freed (%.2f MB), peak %.2f MB\n", label,
                (unsigned long long)counts.blocks, double(counts.bytes) / 1e6, (unsigned long long)counts.frees,
                double(counts.freedBytes) / 1e6, double(counts.peakBytes) / 1e6);
    // In the order of SizeClass's limits; a change to one needs the other changed too.
    static const char *const names[HeapCounts::SIZE_CLASSES] = {"<=32", "<=128", "<=1K", "<=16K", "<=256K", ">256K"};
    std::printf("    by size (blocks/MB/freed):");
    for (int i = 0; i < HeapCounts::SIZE_CLASSES; ++i)
        std::printf(" %s %llu/%.2f/%llu", names[i], (unsigned long long)counts.blocksOfClass[i],
                    double(counts.bytesOfClass[i]) / 1e6, (unsigned long long)counts.freesOfClass[i]);
    std::printf("\n");
}
