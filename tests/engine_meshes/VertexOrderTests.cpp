// The vertex order after face reordering, against remaps worked by hand.

#include "Engine/VertexOrder.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(VertexOrder, VerticesTakeTheOrderOfTheirFirstUse) {
    struct Case {
        const char *name;
        std::vector<uint16_t> indices;
        uint32_t vertexCount;
        std::vector<uint32_t> oldToNew;
    };
    const Case cases[] = {
        {"in order already", {0, 1, 2, 2, 1, 3}, 4, {0, 1, 2, 3}},
        {"reversed", {3, 2, 1, 1, 2, 0}, 4, {3, 2, 1, 0}},
        // First uses: 4, 2, 0, then 3 in the second triangle; 1 and 5 unused.
        {"unused vertices last, in their order", {4, 2, 0, 0, 2, 3}, 6, {2, 4, 1, 3, 0, 5}},
        {"no triangles", {}, 3, {0, 1, 2}},
        {"no vertices", {}, 0, {}},
        // A trailing index outside a whole triangle still counts as a use.
        {"seven indices", {2, 1, 0, 0, 1, 2, 3}, 4, {2, 1, 0, 3}},
        {"an index outside the vertices is skipped", {1, 9, 0}, 3, {1, 0, 2}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> oldToNew = {99};
        OrderVerticesByFirstUse(c.indices.data(), c.indices.size(), c.vertexCount, oldToNew);
        EXPECT_EQ(oldToNew, c.oldToNew) << c.name;
    }
}

TEST(VertexOrder, RenumberedIndicesCountUpwardsByFirstUse) {
    const std::vector<uint16_t> indices = {7, 3, 5, 5, 3, 0, 0, 7, 6, 1, 2, 4};
    std::vector<uint32_t> oldToNew;
    OrderVerticesByFirstUse(indices.data(), indices.size(), 8, oldToNew);
    uint32_t highest = 0;
    for (uint16_t index : indices) {
        const uint32_t renumbered = oldToNew[index];
        EXPECT_LE(renumbered, highest + 1);
        if (renumbered > highest)
            highest = renumbered;
    }
    std::vector<uint32_t> sorted(oldToNew);
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(sorted[i], i) << "a permutation";
}
