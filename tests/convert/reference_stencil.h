// A reference for the merged vertex's stencil that walks the mesh itself
// instead of reading a built neighbourhood, so tests can check the
// conversion's stencil and price against an independent ring walk.
#pragma once

#include <vector>

#include "convert/convert_internal.h"

namespace quorvel::test {

// The ring of the merged vertex, walked on the mesh: the far ends of the
// edges around v0, then those around v1 not seen yet, each once; on a
// boundary edge only the two boundary neighbours s and t.
inline Stencil mergedVertexStencil(const Edge* edge) {
  const Vertex* v0 = edgeStart(edge);
  const Vertex* v1 = edgeEnd(edge);
  if (v0->boundary != 0) {
    const Vertex* s = otherBoundaryNeighbour(v1, v0);
    const Vertex* t = otherBoundaryNeighbour(v0, v1);
    const Vector3 zero{};
    return loopTwoStepBoundary(s ? s->position : zero, t ? t->position : zero);
  }
  std::vector<const Vertex*> ring;
  for (const Vertex* v : {v0, v1}) {
    const Edge* first = firstEdgeAround(v);
    const Edge* g = first;
    for (int steps = 0; g && steps < kMaxEdgeWalk; ++steps) {
      const Vertex* o = otherVertex(g, v);
      bool seen = o == v0 || o == v1;
      for (const Vertex* r : ring) seen = seen || r == o;
      if (!seen) ring.push_back(o);
      g = nextEdgeAround(g, v);
      if (g == first) break;
    }
  }
  Vector3 sigma{};
  for (const Vertex* r : ring) vecAdd(sigma, r->position, sigma);
  return loopTwoStepInterior(static_cast<int>(ring.size()), sigma);
}

// computeCollapseCost with the walked stencil; returns the cost.
inline double computeCollapseCostByWalking(const Edge* edge, ConversionState& state) {
  return priceCollapse(edge, mergedVertexStencil(edge), state);
}

}  // namespace quorvel::test
