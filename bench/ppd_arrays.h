// A Quorvel mesh copied into the plain triangle arrays of the side-by-side
// programs, so that Quorvel's results are written and measured exactly like
// the peers' (full-precision SMF, same fit tool).
#pragma once

#include <cstdint>
#include <vector>

#include "model/mesh.h"
#include "peers/bench_mesh.h"

namespace bench {

// Vertices in list order (numbered by pool slot, the mesh is only read);
// each face ring fanned from its first corner.
inline TriangleArrays ppdArrays(const quorvel::Ppd* ppd) {
  TriangleArrays arrays;
  arrays.points.reserve(3 * static_cast<std::size_t>(ppd->vertexCount));
  std::vector<std::uint32_t> numbers(ppd->vertexPool.slotCount(), 0);
  std::uint32_t number = 0;
  for (const quorvel::Vertex* v : quorvel::vertexList(ppd)) {
    numbers[ppd->vertexPool.slot(v)] = number++;
    arrays.points.insert(arrays.points.end(), {v->position.x, v->position.y, v->position.z});
  }
  auto numberOf = [&](const quorvel::HalfEdge* h) {
    return numbers[ppd->vertexPool.slot(h->vertex)];
  };
  arrays.triangles.reserve(3 * static_cast<std::size_t>(ppd->faceCount));
  for (const quorvel::Face* f : quorvel::faceList(ppd)) {
    const quorvel::HalfEdge* first = f->firstHalfEdge;
    if (!first || f->halfEdgeCount < 3) continue;
    if (f->halfEdgeCount > 3) ++arrays.polygonsSplit;
    for (const quorvel::HalfEdge* h = first->next; h->next != first; h = h->next) {
      arrays.triangles.insert(arrays.triangles.end(),
                              {numberOf(first), numberOf(h), numberOf(h->next)});
    }
  }
  return arrays;
}

}  // namespace bench
