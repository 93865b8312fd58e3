#pragma once
// The vertex order a mesh is stored in after its faces were reordered for the
// vertex cache: vertices in the order the triangles first use them, so that a
// draw reads the vertex buffer nearly front to back. Pure logic.

#include <cstddef>
#include <cstdint>
#include <vector>

// oldToNew[v] is the new place of vertex v: the vertices that the first
// `indexCount` indices use get 0, 1, 2, ... in the order of their first use,
// the unused ones follow in their old order. Indices not below `vertexCount`
// are skipped.
void OrderVerticesByFirstUse(const uint16_t *indices, size_t indexCount, uint32_t vertexCount,
                             std::vector<uint32_t> &oldToNew);
