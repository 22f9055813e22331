// Topology passes, face geometry, the bbox diagonal and the mesh copy.
#include "model/topology.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace quorvel {

// The edges of a mesh under construction by their vertex pair, so that
// linking finds an edge in constant expected time however many faces share
// a vertex (a fan of 200,000 triangles on one edge took minutes when the
// lookup scanned a vertex's edge links). It holds exactly the edges the
// vertex edge links hold, built from them when first needed; anything that
// removes a link or an edge drops it (releaseEdgeIndex), and so do the
// passes that end a build, so a finished mesh carries none.
struct EdgeIndex {
  struct Slot {
    std::uint64_t key;
    Edge* edge;  // null: empty
  };
  std::vector<Slot> slots;
  std::size_t count = 0;
  int shift = 64;
};

namespace {

std::uint64_t pairKey(const Vertex* a, const Vertex* b) {
  std::uint32_t x = static_cast<std::uint32_t>(a->id);
  std::uint32_t y = static_cast<std::uint32_t>(b->id);
  if (x > y) std::swap(x, y);
  return (std::uint64_t(x) << 32) | y;
}

std::size_t slotOf(const EdgeIndex& index, std::uint64_t key) {
  // Fibonacci hashing: the top bits of the product spread consecutive ids.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> index.shift);
}

bool resizeIndex(EdgeIndex& index, std::size_t capacity) {
  std::vector<EdgeIndex::Slot> old;
  old.swap(index.slots);
  try {
    index.slots.assign(capacity, EdgeIndex::Slot{0, nullptr});
  } catch (...) {
    index.slots.swap(old);
    return false;
  }
  int bits = 0;
  while ((std::size_t(1) << bits) < capacity) ++bits;
  index.shift = 64 - bits;
  const std::size_t mask = capacity - 1;
  for (const EdgeIndex::Slot& s : old) {
    if (!s.edge) continue;
    std::size_t i = slotOf(index, s.key);
    while (index.slots[i].edge) i = (i + 1) & mask;
    index.slots[i] = s;
  }
  return true;
}

Edge* findIndexed(const EdgeIndex& index, const Vertex* a, const Vertex* b) {
  const std::uint64_t key = pairKey(a, b);
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t i = slotOf(index, key);; i = (i + 1) & mask) {
    const EdgeIndex::Slot& s = index.slots[i];
    if (!s.edge) return nullptr;
    if (s.key == key) return s.edge;
  }
}

// Keeps the load at most one half; false when memory runs out.
bool insertIndexed(EdgeIndex& index, Edge* e) {
  if (2 * (index.count + 1) > index.slots.size() && !resizeIndex(index, index.slots.size() * 2))
    return false;
  const std::uint64_t key = pairKey(e->start, e->end);
  const std::size_t mask = index.slots.size() - 1;
  std::size_t i = slotOf(index, key);
  while (index.slots[i].edge) {
    if (index.slots[i].key == key) return true;  // the first linked edge of a pair stays
    i = (i + 1) & mask;
  }
  index.slots[i] = EdgeIndex::Slot{key, e};
  ++index.count;
  return true;
}

// The mesh's index, made from its edge links on first use. Null when memory
// runs out; linking then falls back to scanning the links.
EdgeIndex* edgeIndexOf(Ppd* ppd) {
  if (ppd->edgeIndex) return ppd->edgeIndex;
  auto* index = new (std::nothrow) EdgeIndex;
  if (!index) return nullptr;
  std::size_t capacity = 64;
  while (capacity < 4 * static_cast<std::size_t>(ppd->vertexCount)) capacity *= 2;
  if (!resizeIndex(*index, capacity)) {
    delete index;
    return nullptr;
  }
  for (Vertex* v = ppd->firstVertex; v; v = v->next) {
    for (VertexEdgeLink* l = v->firstEdgeLink; l; l = l->next) {
      if (l->edge && l->edge->start && l->edge->end && !insertIndexed(*index, l->edge)) {
        delete index;
        return nullptr;
      }
    }
  }
  ppd->edgeIndex = index;
  return index;
}

// The common step of linkFaceEdges and buildEdges: the edge between h's two
// vertices is found through the index (or, without one, the links), then
// the linking rule applies; a new edge gets its two vertex edge links.
// Returns true when h took a slot another half-edge held (a replaced slot).
bool linkHalfEdge(HalfEdge* h, Ppd* ppd) {
  Vertex* sv = h->vertex;
  Vertex* ev = h->next->vertex;
  EdgeIndex* index = edgeIndexOf(ppd);
  Edge* found = index ? findIndexed(*index, sv, ev) : edgeBetweenLinked(sv, ev);
  bool replaced = false;
  Edge* e = linkHalfEdgeTo(h, found, ppd, replaced);
  if (e && !found) {
    addEdgeLink(sv, e, ppd);
    addEdgeLink(ev, e, ppd);
    // addEdgeLink leaves the index alone; one that cannot grow is dropped
    // and the links serve the lookups.
    if (ppd->edgeIndex && !insertIndexed(*ppd->edgeIndex, e)) releaseEdgeIndex(ppd);
  }
  return replaced;
}

}  // namespace

void releaseEdgeIndex(Ppd* ppd) {
  if (!ppd || !ppd->edgeIndex) return;
  delete ppd->edgeIndex;
  ppd->edgeIndex = nullptr;
}

Edge* linkHalfEdgeTo(HalfEdge* h, Edge* e, Ppd* ppd, bool& replaced) {
  replaced = false;
  Vertex* sv = h->vertex;
  Vertex* ev = h->next->vertex;
  if (!e) {
    e = createEdge(ppd);
    if (!e) return nullptr;
    e->start = sv;
    e->end = ev;
    h->edge = e;
    e->forward = h;
    return e;
  }
  h->edge = e;
  // The newcomer takes the slot and pairs with the occupant of the other
  // slot. The displaced half-edge loses its mate: that mate now belongs to
  // the newcomer, and mates must stay symmetric for fan walks to end.
  if (e->start == sv && e->end == ev) {
    if (e->forward) {
      replaced = true;
      e->forward->mate = nullptr;
    }
    e->forward = h;
    if (e->backward) {
      h->mate = e->backward;
      e->backward->mate = h;
    }
  } else {
    if (e->backward) {
      replaced = true;
      e->backward->mate = nullptr;
    }
    e->backward = h;
    if (e->forward) {
      h->mate = e->forward;
      e->forward->mate = h;
    }
  }
  return e;
}

int linkFaceEdges(Face* face, Ppd* ppd, ReplacedSlotFn onReplaced, void* context) {
  int replacedCount = 0;
  HalfEdge* h = face->firstHalfEdge;
  for (std::int32_t i = 0; h && i < face->halfEdgeCount; ++i, h = h->next) {
    if (!h->vertex->halfEdge) h->vertex->halfEdge = h;
    if (linkHalfEdge(h, ppd)) {
      ++replacedCount;
      if (onReplaced) onReplaced(context, h->edge);
    }
  }
  return replacedCount;
}

void buildEdges(Ppd* ppd) {
  for (Face* f = ppd->firstFace; f; f = f->next) {
    HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) {
      linkHalfEdge(h, ppd);
      h->vertex->halfEdge = h;
    }
  }
}

void markBoundary(Ppd* ppd) {
  for (Edge* e = ppd->firstEdge; e; e = e->next) {
    if (e->forward && e->backward) {
      e->boundary = 0;
    } else {
      e->boundary = 1;
      if (e->start) e->start->boundary = 1;
      if (e->end) e->end->boundary = 1;
    }
  }
}

void anchorBoundaryVertex(Vertex* v) {
  if (!v || v->boundary == 0 || !v->halfEdge) return;
  HalfEdge* start = v->halfEdge;
  HalfEdge* h = start;
  while (h->mate) {
    h = h->mate->next;
    if (h == start) return;  // closed fan at a non-manifold vertex: keep it
  }
  v->halfEdge = h;
}

void anchorBoundaryVertices(Ppd* ppd) {
  for (Vertex* v = ppd->firstVertex; v; v = v->next) anchorBoundaryVertex(v);
}

void removeIsolatedVertices(Ppd* ppd) {
  // The last pass that reads the links before they are cleared: no face is
  // linked after it, so the index goes.
  releaseEdgeIndex(ppd);
  Vertex* v = ppd->firstVertex;
  while (v) {
    Vertex* next = v->next;
    if (v->edgeLinkCount == 0) deleteVertex(v, ppd);
    v = next;
  }
}

void clearEdgeLinks(Ppd* ppd) {
  releaseEdgeIndex(ppd);
  for (Vertex* v = ppd->firstVertex; v; v = v->next)
    while (v->firstEdgeLink) removeEdgeLink(v->firstEdgeLink, v, ppd);
}

void triangulatePolygons(Ppd* ppd) {
  const std::int32_t toVisit = ppd->faceCount;
  Face* f = ppd->firstFace;
  for (std::int32_t i = 0; f && i < toVisit; ++i) {
    Face* next = f->next;
    if (f->halfEdgeCount != 3) {
      const std::int32_t n = f->halfEdgeCount;
      if (n >= 3) {
        HalfEdge* p0 = f->firstHalfEdge;
        HalfEdge* pk = p0->next;
        for (std::int32_t k = 0; k + 2 < n; ++k, pk = pk->next) {
          Face* t = createFace(ppd);
          if (!t) break;
          t->solid = f->solid;
          t->part = f->part;
          Vertex* corners[3] = {p0->vertex, pk->vertex, pk->next->vertex};
          for (Vertex* c : corners) {
            HalfEdge* he = appendHalfEdge(t, ppd);
            if (he) he->vertex = c;
          }
          computeFaceNormal(t);
        }
      }
      deleteFace(f, ppd);
    }
    f = next;
  }
}

void computeFaceNormal(Face* face) {
  if (!face || !face->firstHalfEdge) return;
  const HalfEdge* h = face->firstHalfEdge;
  const Vector3& p0 = h->vertex->position;
  const Vector3& p1 = h->next->vertex->position;
  const Vector3& p2 = h->next->next->vertex->position;
  Vector3 a, b, n;
  vecSub(p1, p0, a);
  vecSub(p2, p0, b);
  vecCross(a, b, n);
  face->normal = vecNormalize(n);
}

double faceArea(const Face* face) {
  if (!face || !face->firstHalfEdge) return 0.0;
  const HalfEdge* h = face->firstHalfEdge;
  const Vector3& p0 = h->vertex->position;
  const Vector3& p1 = h->next->vertex->position;
  const Vector3& p2 = h->next->next->vertex->position;
  Vector3 a, b, n;
  vecSub(p1, p0, a);
  vecSub(p2, p0, b);
  vecCross(a, b, n);
  return 0.5 * vecLength(n);
}

void computeBboxDiagonal(Ppd* ppd) {
  const Vertex* v = ppd->firstVertex;
  if (!v) {
    ppd->bboxDiagonal = 0.0;
    return;
  }
  Vector3 lo = v->position, hi = v->position;
  for (; v; v = v->next) {
    const Vector3& p = v->position;
    lo.x = std::fmin(lo.x, p.x);
    lo.y = std::fmin(lo.y, p.y);
    lo.z = std::fmin(lo.z, p.z);
    hi.x = std::fmax(hi.x, p.x);
    hi.y = std::fmax(hi.y, p.y);
    hi.z = std::fmax(hi.z, p.z);
  }
  const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  ppd->bboxDiagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
}

Ppd* copyPpd(const Ppd* src) {
  if (!src) return nullptr;
  PpdPtr copy(createPpd());
  if (!copy) return nullptr;
  Solid* solid = createSolid(copy.get());
  Part* part = createPart(copy.get());
  if (!solid || !part) return nullptr;
  copy->bboxDiagonal = src->bboxDiagonal;
  copy->l2Percent = src->l2Percent;

  // The copy of each source vertex, by the source vertex's pool slot, so
  // that the source is only read.
  std::vector<Vertex*> copies(src->vertexPool.slotCount(), nullptr);
  for (const Vertex* v = src->firstVertex; v; v = v->next) {
    Vertex* c = createVertex(copy.get());
    if (!c) return nullptr;
    c->position = v->position;
    c->solid = solid;
    copies[src->vertexPool.slot(v)] = c;
  }
  for (const Face* f = src->firstFace; f; f = f->next) {
    Face* g = createFace(copy.get());
    if (!g) return nullptr;
    g->solid = solid;
    g->part = part;
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) {
      HalfEdge* he = appendHalfEdge(g, copy.get());
      if (!he) return nullptr;
      he->vertex = copies[src->vertexPool.slot(h->vertex)];
    }
    computeFaceNormal(g);
  }
  buildEdges(copy.get());
  markBoundary(copy.get());
  anchorBoundaryVertices(copy.get());
  return copy.release();
}

}  // namespace quorvel
