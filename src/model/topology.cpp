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
    for (VertexEdgeLink* l = firstEdgeLink(ppd, v); l; l = l->next) {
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
  Edge* found = index ? findIndexed(*index, sv, ev) : edgeBetweenLinked(ppd, sv, ev);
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

// Linking a whole mesh at once. Each half-edge's edge is given by the
// pair of its two vertices, and the linking rule touches only the edge and
// the half-edges of one pair, so the rule can run pair by pair on all
// cores once the half-edges of each pair are known in face order:
//   1. the half-edges numbered in face-list and ring order;
//   2. bucketed by their lower vertex slot, each bucket sorted by the upper
//      one and the number, which groups each pair in face order (a vertex
//      shared by any number of faces costs a sort of its bucket, never a
//      scan per half-edge);
//   3. one edge per pair made in the order of the pair's first half-edge,
//      the order in which linking face after face makes them, so ids and
//      the edge list are the same;
//   4. the rule applied to each pair's half-edges in face order;
//   5. each vertex's half-edge, then the callbacks, in face order.
class PairLinker {
 public:
  PairLinker(Ppd* ppd, const FinishOptions& options) : ppd_(ppd), options_(options) {}

  // False when the arrays cannot be had (or the mesh is too large for
  // 32-bit numbers); nothing has been linked then.
  bool prepare() {
    try {
      if (!numberHalfEdges()) return false;
      bucketByPair();
      first_.assign(halfEdges_.size(), 0);
      replaced_.assign(halfEdges_.size(), 0);
      chosen_.assign(ppd_->vertexPool.slotCount(), options_.anchorAtLastHalfEdge
                                                       ? 0
                                                       : std::numeric_limits<std::uint32_t>::max());
      edges_.reserve(findPairs());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  void link() {
    const bool allMade = makeEdges();
    applyRule(allMade);
    buckets_ = {};
    anchorVertices();
    if (options_.onFace || options_.onReplaced) callBack();
  }

 private:
  static constexpr std::size_t kGrain = std::size_t(1) << 15;

  bool numberHalfEdges() {
    std::size_t count = 0;
    for (const Face* f = ppd_->firstFace; f; f = f->next)
      if (f->firstHalfEdge && f->halfEdgeCount > 0) count += std::size_t(f->halfEdgeCount);
    if (count >= std::numeric_limits<std::uint32_t>::max()) return false;
    halfEdges_.reserve(count);
    for (Face* f = ppd_->firstFace; f; f = f->next) {
      HalfEdge* h = f->firstHalfEdge;
      for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next) halfEdges_.push_back(h);
    }
    return true;
  }

  static std::uint32_t lowerSlot(const HalfEdge* h) {
    return std::min(Pool<Vertex>::slot(h->vertex), Pool<Vertex>::slot(h->next->vertex));
  }
  static std::uint32_t upperSlot(const HalfEdge* h) {
    return std::max(Pool<Vertex>::slot(h->vertex), Pool<Vertex>::slot(h->next->vertex));
  }

  // Bucket entries are upper slot << 32 | half-edge number; they land in
  // their bucket in any order, the sort puts them in order.
  void bucketByPair() {
    const std::size_t slots = ppd_->vertexPool.slotCount();
    bucketStart_.assign(slots + 1, 0);
    parallelFor(halfEdges_.size(), kGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        std::atomic_ref<std::uint32_t>(bucketStart_[lowerSlot(halfEdges_[i]) + 1])
            .fetch_add(1, std::memory_order_relaxed);
    });
    for (std::size_t v = 0; v < slots; ++v) bucketStart_[v + 1] += bucketStart_[v];
    buckets_.resize(halfEdges_.size());
    std::vector<std::uint32_t> fill(bucketStart_.begin(), bucketStart_.end() - 1);
    parallelFor(halfEdges_.size(), kGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const HalfEdge* h = halfEdges_[i];
        const std::uint32_t at = std::atomic_ref<std::uint32_t>(fill[lowerSlot(h)])
                                     .fetch_add(1, std::memory_order_relaxed);
        buckets_[at] = (std::uint64_t(upperSlot(h)) << 32) | i;
      }
    });
  }

  // Calls use(head, runBegin, runEnd) for every pair of the buckets of
  // vertex slots [begin, end): the entries of one pair, its first
  // half-edge `head` in front.
  template <typename Use>
  void forEachPair(std::size_t begin, std::size_t end, Use use) {
    for (std::size_t v = begin; v < end; ++v) {
      const std::uint64_t* b = buckets_.data() + bucketStart_[v];
      const std::uint64_t* e = buckets_.data() + bucketStart_[v + 1];
      for (const std::uint64_t* run = b; run != e;) {
        const std::uint64_t upper = *run >> 32;
        const std::uint64_t* runEnd = run + 1;
        while (runEnd != e && (*runEnd >> 32) == upper) ++runEnd;
        use(static_cast<std::uint32_t>(*run), run, runEnd);
        run = runEnd;
      }
    }
  }

  // Sorts the buckets and gives every half-edge the number of its pair's
  // first half-edge; returns the number of pairs.
  std::size_t findPairs() {
    std::atomic<std::size_t> pairs{0};
    parallelFor(bucketStart_.size() - 1, 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t v = begin; v < end; ++v)
        if (bucketStart_[v + 1] - bucketStart_[v] > 1)
          std::sort(buckets_.begin() + bucketStart_[v], buckets_.begin() + bucketStart_[v + 1]);
      std::size_t found = 0;
      forEachPair(begin, end, [&](std::uint32_t head, const std::uint64_t* run, const std::uint64_t* runEnd) {
        ++found;
        for (; run != runEnd; ++run) first_[static_cast<std::uint32_t>(*run)] = head;
      });
      pairs.fetch_add(found, std::memory_order_relaxed);
    });
    return pairs.load();
  }

  // One edge per pair, running the way its first half-edge runs, made in
  // the order of those half-edges; a pair's first half-edge then holds its
  // edge's number in first_. False when an edge could not be made.
  bool makeEdges() {
    bool allMade = true;
    for (std::size_t i = 0; i < halfEdges_.size(); ++i) {
      if (first_[i] != i) continue;
      Edge* e = allMade ? createEdge(ppd_) : nullptr;
      if (e) {
        e->start = halfEdges_[i]->vertex;
        e->end = halfEdges_[i]->next->vertex;
      } else {
        allMade = false;
      }
      first_[i] = static_cast<std::uint32_t>(edges_.size());
      edges_.push_back(e);  // within the reserved size
    }
    return allMade;
  }

  // The linking rule for each pair's half-edges in face order. An edge
  // made above takes its first half-edge into the slot of its direction,
  // exactly as making it there would. When memory ran out, the rule runs on
  // one thread and makes the missing edges itself (a later half-edge of the
  // pair tries again, as a lookup that found nothing would).
  void applyRule(bool allMade) {
    auto linkPairs = [&](std::size_t begin, std::size_t end) {
      forEachPair(begin, end, [&](std::uint32_t head, const std::uint64_t* run, const std::uint64_t* runEnd) {
        Edge* e = edges_[first_[head]];
        for (; run != runEnd; ++run) {
          const auto i = static_cast<std::uint32_t>(*run);
          bool replaced = false;
          Edge* linked = linkHalfEdgeTo(halfEdges_[i], e, ppd_, replaced);
          if (!e) e = linked;
          replaced_[i] = replaced ? 1 : 0;
        }
      });
    };
    const std::size_t slots = bucketStart_.size() - 1;
    if (allMade)
      parallelFor(slots, 4096, linkPairs);
    else
      linkPairs(0, slots);
  }

  // Every vertex keeps the first (or last) half-edge in face order that
  // starts at it; a vertex that has one already keeps it in the first case,
  // as linking face by face leaves it.
  void anchorVertices() {
    const bool last = options_.anchorAtLastHalfEdge;
    std::vector<std::uint32_t>& chosen = chosen_;
    parallelFor(halfEdges_.size(), kGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        std::atomic_ref<std::uint32_t> at(chosen[Pool<Vertex>::slot(halfEdges_[i]->vertex)]);
        const auto n = static_cast<std::uint32_t>(i);
        std::uint32_t seen = at.load(std::memory_order_relaxed);
        while ((last ? seen < n : seen > n) &&
               !at.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
      }
    });
    // Only the chosen half-edge writes its vertex.
    parallelFor(halfEdges_.size(), kGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        HalfEdge* h = halfEdges_[i];
        Vertex* v = h->vertex;
        if (chosen[Pool<Vertex>::slot(v)] != i) continue;
        if (last || !v->halfEdge) v->halfEdge = h;
      }
    });
  }

  void callBack() {
    std::size_t i = 0;
    for (Face* f = ppd_->firstFace; f; f = f->next) {
      if (options_.onFace) options_.onFace(options_.context, f);
      HalfEdge* h = f->firstHalfEdge;
      for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next, ++i)
        if (replaced_[i] && options_.onReplaced) options_.onReplaced(options_.context, h->edge);
    }
  }

  Ppd* ppd_;
  const FinishOptions& options_;
  std::vector<HalfEdge*> halfEdges_;
  std::vector<std::uint32_t> bucketStart_;
  std::vector<std::uint64_t> buckets_;
  std::vector<std::uint32_t> first_;
  std::vector<std::uint8_t> replaced_;
  std::vector<std::uint32_t> chosen_;  // per vertex slot: the half-edge it keeps
  std::vector<Edge*> edges_;
};

bool linkByPairs(Ppd* ppd, const FinishOptions& options) {
  PairLinker linker(ppd, options);
  if (!linker.prepare()) return false;
  linker.link();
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
  if (options.linkRings) linkAllFaces(ppd, options);
  if (options.faceNormals) computeFaceNormals(ppd);
  if (options.removeUnusedVertices) removeIsolatedVertices(ppd);
  clearEdgeLinks(ppd);
  if (options.openEdges) {
    // Each anchoring reads only the finished mates and writes only its own
    // vertex, so the order of the open edges does not matter.
    for (Edge* e : *options.openEdges) {
      e->boundary = 1;
      if (e->start) e->start->boundary = 1;
      if (e->end) e->end->boundary = 1;
    }
    for (Edge* e : *options.openEdges) {
      anchorBoundaryVertex(e->start);
      anchorBoundaryVertex(e->end);
    }
  } else {
    markBoundary(ppd);
    anchorBoundaryVertices(ppd);
  }
  if (options.bboxDiagonal) computeBboxDiagonal(ppd);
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
  std::vector<VertexEdgeLinks>().swap(ppd->vertexEdgeLinks);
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
