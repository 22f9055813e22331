// Topology passes, face geometry, the bbox diagonal and the mesh copy.
#include "model/topology.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "model/parallel.h"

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

namespace {

// For every half-edge of the mesh, numbered in face-list and ring order,
// the number of the first half-edge that joins the same two vertices (its
// own when it is the first), and how many pairs there are. The half-edges
// are bucketed by their lower vertex slot and each bucket is sorted by the
// upper one, so that a vertex shared by any number of faces costs a sort
// of its own bucket rather than a scan per half-edge, and the buckets are
// worked on all cores. False when the mesh is too large for 32-bit
// numbers; may throw std::bad_alloc.
bool firstOfEachPair(const Ppd* ppd, std::vector<std::uint32_t>& first, std::size_t& pairCount) {
  std::size_t halfEdges = 0;
  for (const Face* f = ppd->firstFace; f; f = f->next)
    if (f->firstHalfEdge && f->halfEdgeCount > 0) halfEdges += std::size_t(f->halfEdgeCount);
  if (halfEdges >= std::numeric_limits<std::uint32_t>::max()) return false;
  const std::size_t vertexSlots = ppd->vertexPool.slotCount();

  // Each half-edge's pair as lower << 32 | upper vertex slot, and the
  // bucket starts by lower slot.
  std::vector<std::uint64_t> pairs(halfEdges);
  std::vector<std::uint32_t> bucketStart(vertexSlots + 1, 0);
  std::size_t i = 0;
  for (const Face* f = ppd->firstFace; f; f = f->next) {
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next) {
      std::uint32_t a = Pool<Vertex>::slot(h->vertex);
      std::uint32_t b = Pool<Vertex>::slot(h->next->vertex);
      if (a > b) std::swap(a, b);
      pairs[i++] = (std::uint64_t(a) << 32) | b;
      ++bucketStart[a + 1];
    }
  }
  for (std::size_t v = 0; v < vertexSlots; ++v) bucketStart[v + 1] += bucketStart[v];

  // Bucket entries are upper << 32 | half-edge number: sorting a bucket
  // puts the half-edges of one pair together, the first of them in front.
  std::vector<std::uint64_t> buckets(halfEdges);
  {
    std::vector<std::uint32_t> fill(bucketStart.begin(), bucketStart.end() - 1);
    for (std::size_t j = 0; j < halfEdges; ++j) {
      const auto lower = static_cast<std::uint32_t>(pairs[j] >> 32);
      buckets[fill[lower]++] = (pairs[j] << 32) | j;
    }
  }
  pairs = {};

  first.assign(halfEdges, 0);
  std::atomic<std::size_t> pairsFound{0};
  parallelFor(vertexSlots, 4096, [&](std::size_t begin, std::size_t end) {
    std::size_t found = 0;
    for (std::size_t v = begin; v < end; ++v) {
      std::uint64_t* b = buckets.data() + bucketStart[v];
      std::uint64_t* e = buckets.data() + bucketStart[v + 1];
      if (e - b > 1) std::sort(b, e);
      for (std::uint64_t* run = b; run != e;) {
        const std::uint64_t upper = *run >> 32;
        const auto head = static_cast<std::uint32_t>(*run);
        ++found;
        for (; run != e && (*run >> 32) == upper; ++run) first[static_cast<std::uint32_t>(*run)] = head;
      }
    }
    pairsFound += found;
  });
  pairCount = pairsFound.load();
  return true;
}

// The linking of every ring from the first half-edge of each pair: the
// same calls of the linking rule, in the same order, as linking face after
// face through the lookup, so the edges come out in the same order with the
// same ids, slots and mates. False when the arrays cannot be had; nothing
// is linked then.
bool linkByPairs(Ppd* ppd, const FinishOptions& options) {
  std::vector<std::uint32_t> first;
  std::vector<Edge*> edges;
  try {
    std::size_t pairCount = 0;
    if (!firstOfEachPair(ppd, first, pairCount)) return false;
    edges.reserve(pairCount);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint32_t i = 0;
  for (Face* f = ppd->firstFace; f; f = f->next) {
    if (options.onFace) options.onFace(options.context, f);
    HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next, ++i) {
      if (!options.anchorAtLastHalfEdge && !h->vertex->halfEdge) h->vertex->halfEdge = h;
      // The first half-edge of a pair opens its entry, numbering the
      // pair's edge in `first` from then on; the later ones find it there.
      std::uint32_t pair;
      if (first[i] == i) {
        pair = static_cast<std::uint32_t>(edges.size());
        first[i] = pair;
        edges.push_back(nullptr);  // within the reserved size
      } else {
        pair = first[first[i]];
      }
      bool replaced = false;
      Edge* e = linkHalfEdgeTo(h, edges[pair], ppd, replaced);
      // An edge that could not be made is tried again by the next half-edge
      // of its pair, as a lookup that finds nothing would.
      if (!edges[pair]) edges[pair] = e;
      if (options.anchorAtLastHalfEdge) h->vertex->halfEdge = h;
      if (replaced && options.onReplaced) options.onReplaced(options.context, h->edge);
    }
  }
  return true;
}

// The same through linkFaceEdges's lookup, for when the arrays above
// cannot be had; its links are dropped at the end.
void linkFaceByFace(Ppd* ppd, const FinishOptions& options) {
  for (Face* f = ppd->firstFace; f; f = f->next) {
    if (options.onFace) options.onFace(options.context, f);
    HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next) {
      if (!options.anchorAtLastHalfEdge && !h->vertex->halfEdge) h->vertex->halfEdge = h;
      const bool replaced = linkHalfEdge(h, ppd);
      if (options.anchorAtLastHalfEdge) h->vertex->halfEdge = h;
      if (replaced && options.onReplaced) options.onReplaced(options.context, h->edge);
    }
  }
  clearEdgeLinks(ppd);
}

void linkAllFaces(Ppd* ppd, const FinishOptions& options) {
  if (!linkByPairs(ppd, options)) linkFaceByFace(ppd, options);
}

void computeFaceNormals(Ppd* ppd) {
  std::vector<Face*> faces;
  try {
    faces.reserve(static_cast<std::size_t>(ppd->faceCount));
  } catch (const std::bad_alloc&) {
    for (Face* f = ppd->firstFace; f; f = f->next) computeFaceNormal(f);
    return;
  }
  for (Face* f = ppd->firstFace; f; f = f->next) faces.push_back(f);
  parallelFor(faces.size(), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) computeFaceNormal(faces[i]);
  });
}

}  // namespace

void buildEdges(Ppd* ppd) {
  FinishOptions options;
  options.anchorAtLastHalfEdge = true;
  linkAllFaces(ppd, options);
}

void finishMesh(Ppd* ppd, const FinishOptions& options) {
  if (!ppd) return;
  if (options.splitPolygons) triangulatePolygons(ppd);
  linkAllFaces(ppd, options);
  if (options.faceNormals) computeFaceNormals(ppd);
  removeIsolatedVertices(ppd);
  clearEdgeLinks(ppd);
  markBoundary(ppd);
  anchorBoundaryVertices(ppd);
  computeBboxDiagonal(ppd);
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
  // Linking gives every vertex of a ring a half-edge that starts at it, so
  // a vertex without one is in no ring. No face is linked after this pass,
  // so the lookup goes.
  releaseEdgeIndex(ppd);
  Vertex* v = ppd->firstVertex;
  while (v) {
    Vertex* next = v->next;
    if (!v->halfEdge) deleteVertex(v, ppd);
    v = next;
  }
}

void clearEdgeLinks(Ppd* ppd) {
  releaseEdgeIndex(ppd);
  for (Vertex* v = ppd->firstVertex; v; v = v->next) {
    v->firstEdgeLink = v->lastEdgeLink = nullptr;
    v->edgeLinkCount = 0;
  }
  // Nothing else points at a link: the whole pool goes back at once.
  ppd->linkPool.release();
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

Ppd* copyPpd(Ppd* src) {
  if (!src) return nullptr;
  PpdPtr copy(createPpd());
  if (!copy) return nullptr;
  Solid* solid = createSolid(copy.get());
  Part* part = createPart(copy.get());
  if (!solid || !part) return nullptr;
  copy->bboxDiagonal = src->bboxDiagonal;
  copy->l2Percent = src->l2Percent;

  // Vertex copies are found through the source's index numbers.
  std::vector<Vertex*> copies;
  copies.reserve(static_cast<std::size_t>(src->vertexCount));
  std::int32_t k = 0;
  for (Vertex* v = src->firstVertex; v; v = v->next) {
    v->index = k++;
    Vertex* c = createVertex(copy.get());
    if (!c) return nullptr;
    c->position = v->position;
    c->solid = solid;
    copies.push_back(c);
  }
  for (Face* f = src->firstFace; f; f = f->next) {
    Face* g = createFace(copy.get());
    if (!g) return nullptr;
    g->solid = solid;
    g->part = part;
    HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) {
      HalfEdge* he = appendHalfEdge(g, copy.get());
      if (!he) return nullptr;
      he->vertex = copies[static_cast<std::size_t>(h->vertex->index)];
    }
    computeFaceNormal(g);
  }
  buildEdges(copy.get());
  markBoundary(copy.get());
  anchorBoundaryVertices(copy.get());
  return copy.release();
}

}  // namespace quorvel
