// Loop refinement: one step splits every triangle into four, moves the old
// vertices and places new ones on the edges with Loop's masks, and carries
// the marks of the level-0 control edges down the levels.
#include "subdiv/subdivision.h"

#include <new>
#include <vector>

#include "model/alloc_fault.h"
#include "model/loop_masks.h"
#include "model/parallel.h"
#include "model/topology.h"
#include "subdiv/subdivision_internal.h"

namespace quorvel {

namespace {

/* The number of edges around an interior vertex v and the sum of their far
   ends' positions: the walk from firstEdgeAround with nextEdgeAround until
   it returns to its first edge or ends, capped at kMaxEdgeWalk steps.

   On non-manifold input the walk can enter a cycle that misses its first
   edge, and then runs to the cap (a refined non-manifold mesh has such
   vertices by the thousand). The walk is a function of the edge alone, so
   once an edge repeats (Brent's cycle finding: compare with a checkpoint
   moved to the current edge at each power of two) the rest of the walk is
   that cycle again: its far ends are replayed from the recorded ones, the
   same positions added in the same order, so the sum is bit for bit the
   one the full walk gives, without following the mesh 65,536 times. */
int ringOf(const Vertex* v, Vector3& sum) {
  static thread_local std::vector<Vector3> seen;  // far ends in walk order
  seen.clear();
  sum = Vector3{};
  const Edge* first = firstEdgeAround(v);
  const Edge* e = first;
  const Edge* checkpoint = first;
  int power = 1;
  int sinceCheckpoint = 1;
  int n = 0;
  int period = 0;
  while (e && n < kMaxEdgeWalk) {
    const Vertex* o = otherVertex(e, v);
    vecAdd(sum, o->position, sum);
    seen.push_back(o->position);
    ++n;
    e = nextEdgeAround(e, v);
    if (e == first) return n;
    if (e == checkpoint) {
      period = sinceCheckpoint;
      break;
    }
    if (power == sinceCheckpoint) {
      checkpoint = e;
      power *= 2;
      sinceCheckpoint = 0;
    }
    ++sinceCheckpoint;
  }
  if (period == 0) return n;
  // Edge n repeats edge n - period, and so on for every later step.
  const int base = n - period;
  // The additions of vecAdd, written out so that the replay stays a tight loop.
  const Vector3* cycle = seen.data() + base;
  for (int at = (n - base) % period; n < kMaxEdgeWalk; ++n) {
    const Vector3& p = cycle[at];
    sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
    if (++at == period) at = 0;
  }
  return n;
}

// Loop's vertex mask. A vertex without faces, or a boundary vertex whose
// boundary neighbours cannot be found (non-manifold input), keeps its
// position rather than dividing by zero or reading through null.
Vector3 vertexPoint(const Vertex* v) {
  if (v->boundary == 0) {
    Vector3 sum;
    const int n = ringOf(v, sum);
    if (n == 0) return v->position;
    return loopInteriorVertex(v->position, n, sum);
  }
  const Vertex* a = otherVertex(firstEdgeAround(v), v);
  const Vertex* b = a ? otherBoundaryNeighbour(v, a) : nullptr;
  if (!a || !b) return v->position;
  return loopBoundaryVertex(v->position, a->position, b->position);
}

// Loop's edge mask; an edge whose opposite corners cannot be found falls
// back to the midpoint, as a boundary edge does.
Vector3 edgePoint(const Edge* e) {
  const Vector3& p = e->start->position;
  const Vector3& q = e->end->position;
  if (e->boundary == 0 && e->forward && e->backward) {
    const Vertex* r = thirdVertex(e->forward->face, e->start, e->end);
    const Vertex* s = thirdVertex(e->backward->face, e->start, e->end);
    if (r && s) return loopInteriorEdge(p, q, r->position, s->position);
  }
  return loopBoundaryEdge(p, q);
}

bool allTriangles(const Ppd* p) {
  for (const Face* f = p->firstFace; f; f = f->next)
    if (f->halfEdgeCount != 3) return false;
  return true;
}

void markPatchEdge(const Edge* e, Vertex* a, Vertex* mid, Vertex* b) {
  if (!e->patchBoundary) return;
  a->patchBoundary = 1;
  mid->patchBoundary = 1;
  b->patchBoundary = 1;
}

// A parent half-edge that its edge's slot holds, running the slot's way.
bool inSlot(const HalfEdge* h) {
  const Edge* e = h->edge;
  if (!e) return false;
  if (e->forward == h) return e->start == h->vertex && e->end == h->next->vertex;
  if (e->backward == h) return e->end == h->vertex && e->start == h->next->vertex;
  return false;
}

bool faceHasEdge(const HalfEdge* h0, const Edge* e) {
  return h0->edge == e || h0->next->edge == e || h0->prev->edge == e;
}

// The linking rule for a half-edge h of the refined level whose edge, if
// already made, is in `slot`: buildEdges finds that edge by its two end
// vertices, here the caller knows which slot the pair has. No vertex edge
// links are made. False when memory runs out.
bool linkKnown(HalfEdge* h, Edge*& slot, Ppd* c) {
  bool replaced = false;
  Edge* e = linkHalfEdgeTo(h, slot, c, replaced);
  if (!e) return false;
  slot = e;
  return true;
}

// Slot of the refined edge from the vertex point of `v` to the edge point
// of parent edge `e` (v is one of e's two distinct ends).
std::size_t splitSlot(const Edge* e, const Vertex* v) {
  return 2 * static_cast<std::size_t>(e->index) + (e->start == v ? 0 : 1);
}

}  // namespace

bool directLevelEdgesApply(const Ppd* p) {
  for (const Face* f = p->firstFace; f; f = f->next) {
    if (f->halfEdgeCount != 3 || !f->firstHalfEdge) return false;
    const HalfEdge* h0 = f->firstHalfEdge;
    if (h0->next->next->next != h0) return false;
    const HalfEdge* h = h0;
    for (int k = 0; k < 3; ++k, h = h->next) {
      if (h->vertex == h->next->vertex || !inSlot(h)) return false;
      // The face across h's edge must share no second edge with this one
      // (duplicate triangles): its inner edges would join the same edge
      // points as this face's.
      const Edge* e = h->edge;
      const HalfEdge* other = e->forward == h ? e->backward : e->forward;
      if (!other) continue;
      const HalfEdge* o0 = other->face ? other->face->firstHalfEdge : nullptr;
      if (!o0 || other->face->halfEdgeCount != 3 || other->face == f) return false;
      if (faceHasEdge(o0, h->next->edge) || faceHasEdge(o0, h->prev->edge)) return false;
    }
  }
  return true;
}

void markControlMesh(Ppd* m) {
  if (!m || m->level != 0) return;
  for (Edge* e = m->firstEdge; e; e = e->next) {
    e->patchBoundary = 1;
    for (Vertex* v : {e->start, e->end}) {
      if (!v) continue;
      v->patchBoundary = 1;
      v->isVertexPoint = 1;
    }
  }
}

Ppd* refineLevel(Ppd* p, int withPositions) {
  return refineLevelWith(p, withPositions, LevelEdges::kDirect);
}

Ppd* refineLevelWith(Ppd* p, int withPositions, LevelEdges how) {
  // The masks read three corners per face; a face with more corners has no
  // Loop refinement here, so such a mesh is not refined at all. Neither is
  // a mesh that already has its finer level (it would leak).
  if (!p || p->child || !allTriangles(p)) return nullptr;

  std::vector<Vertex*> vp, ep;
  std::vector<const Vertex*> parentVertices;
  std::vector<const Edge*> parentEdges;
  std::vector<Face*> madeFaces;  // the level's faces, for their normals
  try {
    allocationFaultPoint();
    vp.reserve(static_cast<std::size_t>(p->vertexCount));
    ep.reserve(static_cast<std::size_t>(p->edgeCount));
    parentVertices.reserve(static_cast<std::size_t>(p->vertexCount));
    parentEdges.reserve(static_cast<std::size_t>(p->edgeCount));
    madeFaces.reserve(4 * static_cast<std::size_t>(p->faceCount));
  } catch (...) {
    return nullptr;
  }
  std::int32_t k = 0;
  for (Vertex* v = p->firstVertex; v; v = v->next) {
    v->index = k++;
    parentVertices.push_back(v);
  }
  k = 0;
  for (Edge* e = p->firstEdge; e; e = e->next) {
    e->index = k++;
    parentEdges.push_back(e);
  }

  // The direct builder links each refined half-edge as it is made: the
  // edge of a vertex-point/edge-point pair sits in slot 2e or 2e+1 (parent
  // edge e, from its start or its end), that of an edge-point pair of
  // parent face f in slot 2E + 3f + k (k = the corner it lies opposite).
  // buildEdges visits the same half-edges in the same order (faces in list
  // order, rings from firstHalfEdge), so edges, slots and mates come out
  // the same.
  const bool direct = how == LevelEdges::kDirect && directLevelEdgesApply(p);
  std::vector<Edge*> slots;
  if (direct) {
    try {
      slots.assign(2 * static_cast<std::size_t>(p->edgeCount) +
                       3 * static_cast<std::size_t>(p->faceCount),
                   nullptr);
    } catch (...) {
      return nullptr;
    }
  }
  const std::size_t innerBase = 2 * static_cast<std::size_t>(p->edgeCount);
  std::size_t faceNumber = 0;

  PpdPtr c(createPpd());
  if (!c) return nullptr;
  Solid* solid = createSolid(c.get());
  Part* part = createPart(c.get());
  if (!solid || !part) return nullptr;
  part->solid = solid;
  c->level = p->level + 1;

  for (Vertex* v = p->firstVertex; v; v = v->next) {
    Vertex* n = createVertex(c.get());
    if (!n) return nullptr;
    n->solid = solid;
    vp.push_back(n);
  }
  for (Edge* e = p->firstEdge; e; e = e->next) {
    Vertex* n = createVertex(c.get());
    if (!n) return nullptr;
    n->solid = solid;
    ep.push_back(n);
  }

  // Positions come from the parent alone: each point reads the parent and
  // writes its own vertex, so they are computed on all cores.
  if (withPositions == 1) {
    parallelFor(parentVertices.size(), 128, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) vp[i]->position = vertexPoint(parentVertices[i]);
    });
    parallelFor(parentEdges.size(), 2048, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ep[i]->position = edgePoint(parentEdges[i]);
    });
  }

  for (Face* f = p->firstFace; f; f = f->next) {
    const HalfEdge* h0 = f->firstHalfEdge;
    const HalfEdge* h1 = h0->next;
    const HalfEdge* h2 = h1->next;
    if (!h0->edge || !h1->edge || !h2->edge) continue;  // topology not built
    Vertex* a = vp[static_cast<std::size_t>(h0->vertex->index)];
    Vertex* b = vp[static_cast<std::size_t>(h1->vertex->index)];
    Vertex* cc = vp[static_cast<std::size_t>(h2->vertex->index)];
    Vertex* ab = ep[static_cast<std::size_t>(h0->edge->index)];
    Vertex* bc = ep[static_cast<std::size_t>(h1->edge->index)];
    Vertex* ca = ep[static_cast<std::size_t>(h2->edge->index)];
    Vertex* rings[4][3] = {{a, ab, ca}, {b, bc, ab}, {cc, ca, bc}, {ab, bc, ca}};
    HalfEdge* made[4][3];
    for (int r = 0; r < 4; ++r) {
      Face* nf = createFace(c.get());
      if (!nf) return nullptr;
      nf->solid = solid;
      nf->part = part;
      for (int q = 0; q < 3; ++q) {
        HalfEdge* he = appendHalfEdge(nf, c.get());
        if (!he) return nullptr;
        he->vertex = rings[r][q];
        made[r][q] = he;
      }
      madeFaces.push_back(nf);
    }
    if (direct) {
      const Edge* eab = h0->edge;
      const Edge* ebc = h1->edge;
      const Edge* eca = h2->edge;
      const Vertex* pa = h0->vertex;
      const Vertex* pb = h1->vertex;
      const Vertex* pc = h2->vertex;
      const std::size_t inner = innerBase + 3 * faceNumber;
      // Slots of the twelve half-edges in ring order of the four faces.
      const std::size_t at[4][3] = {
          {splitSlot(eab, pa), inner + 0, splitSlot(eca, pa)},
          {splitSlot(ebc, pb), inner + 1, splitSlot(eab, pb)},
          {splitSlot(eca, pc), inner + 2, splitSlot(ebc, pc)},
          {inner + 1, inner + 2, inner + 0},
      };
      for (int r = 0; r < 4; ++r) {
        for (int q = 0; q < 3; ++q) {
          HalfEdge* he = made[r][q];
          if (!linkKnown(he, slots[at[r][q]], c.get())) return nullptr;
          he->vertex->halfEdge = he;
        }
      }
    }
    ++faceNumber;
    a->isVertexPoint = b->isVertexPoint = cc->isVertexPoint = 1;
    ab->isVertexPoint = bc->isVertexPoint = ca->isVertexPoint = 0;
    markPatchEdge(h0->edge, a, ab, b);
    markPatchEdge(h1->edge, b, bc, cc);
    markPatchEdge(h2->edge, cc, ca, a);
  }

  // The normals read only the positions, which are all in place.
  parallelFor(madeFaces.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) computeFaceNormal(madeFaces[i]);
  });

  if (!direct) {
    buildEdges(c.get());
    // The links only serve buildEdges's lookups; a level keeps none, as
    // the direct builder makes none.
    clearEdgeLinks(c.get());
  }
  // markBoundary and the control-edge marks in one pass over the edges (the
  // marks read only vertex flags the face pass set); anchoring only when
  // some edge is open, since new vertices start as interior.
  bool anyBoundary = false;
  for (Edge* e = c->firstEdge; e; e = e->next) {
    if (e->forward && e->backward) {
      e->boundary = 0;
    } else {
      e->boundary = 1;
      anyBoundary = true;
      if (e->start) e->start->boundary = 1;
      if (e->end) e->end->boundary = 1;
    }
    const bool vertexPointEnd = e->start->isVertexPoint == 1 || e->end->isVertexPoint == 1;
    if (vertexPointEnd && e->start->patchBoundary && e->end->patchBoundary) e->patchBoundary = 1;
  }
  if (anyBoundary) anchorBoundaryVertices(c.get());

  c->parent = p;
  p->child = c.get();
  return c.release();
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
  return vertices * (sizeof(Vertex) + 2 * sizeof(void*)) + edges * (sizeof(Edge) + sizeof(void*)) +
         faces * (sizeof(Face) + 3 * sizeof(HalfEdge)) + 2 * edges * sizeof(VertexEdgeLink);
}

LevelResult subdivideUp(Ppd* d) {
  if (!d) return {nullptr, LevelStep::kUnchanged};
  if (rootOf(d)->kind != kKindSubdivisionSurface) return {d, LevelStep::kNotSubdivisionSurface};
  if (d->parent) return {d->parent, LevelStep::kChanged};
  return {d, LevelStep::kUnchanged};
}

}  // namespace quorvel
