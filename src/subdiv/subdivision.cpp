// Stepping between the cached Loop levels of a control mesh, the marks of the
// control edges that refinement carries down, and the memory estimate of a
// level. The refinement step itself is in refine_level.cpp.
#include "subdiv/subdivision.h"

#include <new>

namespace quorvel {

namespace {

bool allTriangles(const Ppd* p) {
  for (const Face* f : faceList(p))
    if (f->halfEdgeCount != 3) return false;
  return true;
}

}  // namespace

void markControlMesh(Ppd* m) {
  if (!m || m->level != 0) return;
  for (Edge* e : edgeList(m)) {
    e->patchBoundary = 1;
    Vertex *start, *end;
    edgeEnds(e, start, end);
    for (Vertex* v : {start, end}) {
      if (!v) continue;
      v->patchBoundary = 1;
      v->isVertexPoint = 1;
    }
  }
}

Ppd* rootOf(Ppd* mesh) {
  while (mesh && mesh->parent) mesh = mesh->parent;
  return mesh;
}

LevelResult subdivideDown(Ppd* d) {
  if (!d) return {nullptr, LevelStep::kUnchanged};
  if (rootOf(d)->kind != kKindSubdivisionSurface) return {d, LevelStep::kNotSubdivisionSurface};
  if (d->level >= kMaxSubdivisionLevel) return {d, LevelStep::kUnchanged};
  if (d->child) return {d->child, LevelStep::kChanged};
  // d is a triangle mesh without a finer level here, so a refinement that
  // yields nothing ran out of memory; a mesh with other faces is not
  // refined at all.
  Ppd* child = nullptr;
  try {
    child = refineLevel(d, 1);
  } catch (const std::bad_alloc&) {
    child = nullptr;
  }
  if (!child) return {d, allTriangles(d) ? LevelStep::kOutOfMemory : LevelStep::kUnchanged};
  child->kind = kKindEvrmlPolygon;
  copyDefaultMaterial(child);
  return {child, LevelStep::kChanged};
}

double refinedLevelBytes(const Ppd* parent) {
  const double v = parent->vertexCount, e = parent->edgeCount, f = parent->faceCount;
  const double vertices = v + e, edges = 2 * e + 3 * f, faces = 4 * f;
  // The records and the builder's tables of the parent's numbering (about
  // 49 bytes a face, 5 an edge, 5 a vertex).
  return vertices * sizeof(Vertex) + edges * sizeof(Edge) +
         faces * (sizeof(Face) + 3 * sizeof(HalfEdge)) + 49 * f + 5 * e + 5 * v;
}

LevelResult subdivideUp(Ppd* d) {
  if (!d) return {nullptr, LevelStep::kUnchanged};
  if (rootOf(d)->kind != kKindSubdivisionSurface) return {d, LevelStep::kNotSubdivisionSurface};
  if (d->parent) return {d->parent, LevelStep::kChanged};
  return {d, LevelStep::kUnchanged};
}

}  // namespace quorvel
