#pragma once
// Counts the heap blocks the program asks for through operator new and
// delete while counting is on: how many, of what sizes, and how many are
// given back, so two builds' loads compare by their work on the heap rather
// than by a clock. Linked into the scene benchmark only (it replaces the
// program's operator new and delete).

#include <cstddef>
#include <cstdint>

struct HeapCounts {
    // Blocks asked for by size: up to 32, 128, 1 KB, 16 KB, 256 KB bytes, and larger.
    static const int SIZE_CLASSES = 6;
    uint64_t blocks = 0;
    uint64_t bytes = 0;
    uint64_t frees = 0;
    uint64_t freedBytes = 0;
    uint64_t blocksOfClass[SIZE_CLASSES] = {};
    uint64_t bytesOfClass[SIZE_CLASSES] = {};
    uint64_t freesOfClass[SIZE_CLASSES] = {};
    // Live bytes counted since the start: the highest and the last.
    int64_t peakBytes = 0;
    int64_t liveBytes = 0;
};

// Starts counting from zero; StopHeapCounting gives what was counted.
void StartHeapCounting();
HeapCounts StopHeapCounting();
// "blocks 123 (45 MB), freed 100 (40 MB), peak 5.0 MB; by size ..."
void PrintHeapCounts(const char *label, const HeapCounts &counts);
