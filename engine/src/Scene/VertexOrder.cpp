#include "Engine/VertexOrder.h"

void OrderVerticesByFirstUse(const uint16_t *indices, size_t indexCount, uint32_t vertexCount,
                             std::vector<uint32_t> &oldToNew) {
    const uint32_t unplaced = UINT32_MAX;
    oldToNew.assign(vertexCount, unplaced);
    uint32_t next = 0;
    for (size_t k = 0; k < indexCount; ++k) {
        const uint16_t index = indices[k];
        if (index < vertexCount && oldToNew[index] == unplaced)
            oldToNew[index] = next++;
    }
    for (uint32_t &place : oldToNew)
        if (place == unplaced)
            place = next++;
}
