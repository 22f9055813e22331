// A Quorvel mesh copied into the plain triangle arrays of the side-by-side
// programs, so that Quorvel's results are written and measured exactly like
// the peers' (full-precision SMF, same fit tool).
#pragma once

#include "model/mesh.h"
#include "peers/bench_mesh.h"

namespace bench {

// Vertices in list order; each face ring fanned from its first corner.
inline TriangleArrays ppdArrays(quorvel::Ppd* ppd) {
  TriangleArrays arrays;
  arrays.points.reserve(3 * static_cast<std::size_t>(ppd->vertexCount));
  std::int32_t number = 0;
  for (quorvel::Vertex* v = ppd->firstVertex; v; v = v->next) {
    v->index = number++;
    arrays.points.insert(arrays.points.end(), {v->position.x, v->position.y, v->position.z});
  }
  arrays.triangles.reserve(3 * static_cast<std::size_t>(ppd->faceCount));
  for (quorvel::Face* f = ppd->firstFace; f; f = f->next) {
    quorvel::HalfEdge* first = f->firstHalfEdge;
    if (!first || f->halfEdgeCount < 3) continue;
    if (f->halfEdgeCount > 3) ++arrays.polygonsSplit;
    for (quorvel::HalfEdge* h = first->next; h->next != first; h = h->next) {
      arrays.triangles.insert(arrays.triangles.end(),
                              {static_cast<std::uint32_t>(first->vertex->index),
                               static_cast<std::uint32_t>(h->vertex->index),
                               static_cast<std::uint32_t>(h->next->vertex->index)});
    }
  }
  return arrays;
}

}  // namespace bench
