// Creation, deletion and lookups of the mesh entities.
#include "model/mesh.h"

#include <algorithm>
#include <climits>
#include <new>

#include "model/parallel.h"
#include "model/topology.h"

namespace quorvel {

const float defaultMaterial[kMaterialSize] = {
    0.2f, 0.2f, 0.2f, 1.0f,  // ambient
    0.8f, 0.8f, 0.8f, 1.0f,  // diffuse
    0.0f, 0.0f, 0.0f, 1.0f,  // emission
    0.8f, 0.8f, 0.8f, 1.0f,  // specular
    100.0f,                  // shininess
};

void copyDefaultMaterial(Ppd* ppd) {
  if (ppd) std::copy(defaultMaterial, defaultMaterial + kMaterialSize, ppd->material);
}

namespace {

// The list ends are plain pointers in the mesh and links in a vertex.
template <typename T, typename End>
void appendToList(T* item, End& first, End& last) {
  item->prev = last;
  item->next = nullptr;
  if (last)
    last->next = item;
  else
    first = item;
  last = item;
}

template <typename T, typename End>
void unlinkFromList(T* item, End& first, End& last) {
  if (item->prev)
    item->prev->next = item->next;
  else
    first = item->next;
  if (item->next)
    item->next->prev = item->prev;
  else
    last = item->prev;
}

template <typename T>
T* createEntity(Pool<T>& pool, T*& first, T*& last, std::int32_t& count, std::int32_t& nextId) {
  T* item = pool.allocate();
  if (!item) return nullptr;
  item->id = nextId++;
  ++count;
  appendToList(item, first, last);
  return item;
}

// A record of a listed pool: its slot is its place in the list and its id.
template <typename T>
T* createListed(Pool<T>& pool, std::int32_t& count, std::int32_t& nextId) {
  T* item = pool.allocate();
  if (!item) return nullptr;
  ++nextId;
  ++count;
  return item;
}

// A run of n records at the end of a listed pool, as n createListed calls
// would make them: the slots are the next n in order, so the records (and
// the first touch of their pages) can be made on any threads.
template <typename T>
struct ListRun {
  std::uint32_t base = 0;  // the first record's slot
  std::size_t n = 0;

  // Takes the slots; false, with the pool as it was, when the counters
  // would pass their limit or memory runs out.
  bool take(Pool<T>& pool, std::int32_t count, std::int32_t nextId, std::size_t records) {
    constexpr std::int64_t kMaxCount = INT32_MAX;
    if (static_cast<std::int64_t>(records) > kMaxCount - std::max(count, nextId)) return false;
    base = pool.slotCount();
    if (records > 0 && !pool.extend(static_cast<std::uint32_t>(records))) return false;
    n = records;
    return true;
  }

  // Makes records [begin, end) of the run.
  void make(const Pool<T>& pool, std::size_t begin, std::size_t end, Ref<T>* out = nullptr) const {
    for (std::size_t i = begin; i < end; ++i) {
      T* item = new (pool.atSlot(base + static_cast<std::uint32_t>(i))) T();
      if (out) out[i] = item;
    }
  }

  // Counts the made run in.
  void finish(std::int32_t& count, std::int32_t& nextId) const {
    count += static_cast<std::int32_t>(n);
    nextId += static_cast<std::int32_t>(n);
  }
};

// n records at the end of a listed pool, as n createListed calls would
// make them, on all cores.
template <typename T>
bool createEntities(Pool<T>& pool, std::int32_t& count, std::int32_t& nextId, std::size_t n,
                    Ref<T>* out) {
  if (n == 0) return true;
  ListRun<T> run;
  if (!run.take(pool, count, nextId, n)) return false;
  parallelFor(n, arena_detail::kChunkRecords,
              [&](std::size_t begin, std::size_t end) { run.make(pool, begin, end, out); });
  run.finish(count, nextId);
  return true;
}

template <typename T>
void deleteEntity(T* item, Pool<T>& pool, T*& first, T*& last, std::int32_t& count) {
  if (!item) return;
  unlinkFromList(item, first, last);
  pool.deallocate(item);
  --count;
}

template <typename T>
void deleteListed(T* item, Pool<T>& pool, std::int32_t& count) {
  if (!item) return;
  pool.deallocate(item);
  --count;
}

}  // namespace

Ppd* createPpd() { return new (std::nothrow) Ppd(); }

void freePpd(Ppd* ppd) {
  // Levels are freed iteratively from the finest up, so a long chain cannot
  // exhaust the stack.
  while (ppd) {
    Ppd* last = ppd;
    while (last->child) last = last->child;
    releaseEdgeIndex(last);
    if (last == ppd) {
      ppd->parent = nullptr;
      delete ppd;  // the pools release every entity at once
      return;
    }
    last->parent->child = nullptr;
    last->parent = nullptr;
    delete last;
  }
}

Solid* createSolid(Ppd* p) {
  return createEntity(p->solidPool, p->firstSolid, p->lastSolid, p->solidCount, p->nextSolidId);
}
Part* createPart(Ppd* p) {
  return createEntity(p->partPool, p->firstPart, p->lastPart, p->partCount, p->nextPartId);
}
Vertex* createVertex(Ppd* p) { return createListed(p->vertexPool, p->vertexCount, p->nextVertexId); }
Normal* createNormal(Ppd* p) { return createListed(p->normalPool, p->normalCount, p->nextNormalId); }
Face* createFace(Ppd* p) { return createListed(p->facePool, p->faceCount, p->nextFaceId); }
Edge* createEdge(Ppd* p) { return createListed(p->edgePool, p->edgeCount, p->nextEdgeId); }

bool createVertices(Ppd* p, std::size_t n, Ref<Vertex>* out) {
  return createEntities(p->vertexPool, p->vertexCount, p->nextVertexId, n, out);
}
bool createFaces(Ppd* p, std::size_t n, Ref<Face>* out) {
  return createEntities(p->facePool, p->faceCount, p->nextFaceId, n, out);
}
bool createEdges(Ppd* p, std::size_t n, Ref<Edge>* out) {
  return createEntities(p->edgePool, p->edgeCount, p->nextEdgeId, n, out);
}

bool createHalfEdges(Ppd* p, std::size_t n, Ref<HalfEdge>* out) {
  Pool<HalfEdge>& pool = p->halfEdgePool;
  if (n == 0) return true;
  if (pool.hasFreedRecords() || n > std::uint32_t(-1)) {
    for (std::size_t i = 0; i < n; ++i) {
      HalfEdge* he = pool.allocate();
      if (!he) return false;
      if (out) out[i] = he;
    }
    return true;
  }
  const std::uint32_t base = pool.slotCount();
  if (!pool.extend(static_cast<std::uint32_t>(n))) return false;
  parallelFor(n, arena_detail::kChunkRecords, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      HalfEdge* he = new (pool.atSlot(base + static_cast<std::uint32_t>(i))) HalfEdge();
      if (out) out[i] = he;
    }
  });
  return true;
}

struct RecordBatch::Runs {
  ListRun<Vertex> vertices;
  ListRun<Face> faces;
  std::uint32_t halfEdgeBase = 0;
  std::size_t halfEdges = 0;
  ListRun<Edge> edges;
};

RecordBatch::RecordBatch(Ppd* ppd) : ppd_(ppd), runs_(new Runs) {}
RecordBatch::~RecordBatch() = default;

bool RecordBatch::take(std::size_t vertices, std::size_t faces, std::size_t halfEdges,
                       std::size_t edges) {
  Ppd* p = ppd_;
  Runs& r = *runs_;
  if (p->halfEdgePool.hasFreedRecords()) return false;
  if (halfEdges > std::uint32_t(-1)) return false;
  if (!r.vertices.take(p->vertexPool, p->vertexCount, p->nextVertexId, vertices) ||
      !r.faces.take(p->facePool, p->faceCount, p->nextFaceId, faces) ||
      !r.edges.take(p->edgePool, p->edgeCount, p->nextEdgeId, edges))
    return false;
  r.halfEdgeBase = p->halfEdgePool.slotCount();
  if (halfEdges > 0 && !p->halfEdgePool.extend(static_cast<std::uint32_t>(halfEdges))) return false;
  r.halfEdges = halfEdges;
  return true;
}

void RecordBatch::makeVertices(std::size_t begin, std::size_t end) const {
  runs_->vertices.make(ppd_->vertexPool, begin, end);
}
void RecordBatch::makeFaces(std::size_t begin, std::size_t end) const {
  runs_->faces.make(ppd_->facePool, begin, end);
}
void RecordBatch::makeEdges(std::size_t begin, std::size_t end) const {
  runs_->edges.make(ppd_->edgePool, begin, end);
}
void RecordBatch::makeHalfEdges(std::size_t begin, std::size_t end) const {
  const Pool<HalfEdge>& pool = ppd_->halfEdgePool;
  for (std::size_t i = begin; i < end; ++i)
    new (pool.atSlot(runs_->halfEdgeBase + static_cast<std::uint32_t>(i))) HalfEdge();
}

void RecordBatch::finish() {
  Ppd* p = ppd_;
  const Runs& r = *runs_;
  r.vertices.finish(p->vertexCount, p->nextVertexId);
  r.faces.finish(p->faceCount, p->nextFaceId);
  r.edges.finish(p->edgeCount, p->nextEdgeId);
}

HalfEdge* appendHalfEdge(Face* face, Ppd* ppd) {
  // The new half-edge goes between the ring's last and its first: the one
  // made last when it still ends this ring (the only half-edge whose next is
  // the first), else found by a walk.
  HalfEdge* first = face->firstHalfEdge;
  HalfEdge* last = nullptr;
  if (first) {
    HalfEdge* tail = ppd->ringTail;
    last = tail && tail->face == face && tail->next == first ? tail : prevHalfEdge(first);
    if (!last) return nullptr;  // a broken ring takes no more
  }
  HalfEdge* he = ppd->halfEdgePool.allocate();
  if (!he) return nullptr;
  he->face = face;
  if (!first) {
    face->firstHalfEdge = he;
    he->next = he;
  } else {
    he->next = first;
    last->next = he;
  }
  ++face->halfEdgeCount;
  ppd->ringTail = he;
  return he;
}

VertexEdgeLink* addEdgeLink(Vertex* vertex, Edge* edge, Ppd* ppd) {
  if (!edge || !vertex) return nullptr;
  const std::uint32_t slot = ppd->vertexPool.slot(vertex);
  std::vector<VertexEdgeLinks>& lists = ppd->vertexEdgeLinks;
  if (slot >= lists.size()) {
    try {
      // Room for every vertex the pool holds, as for corner normals.
      lists.resize(std::max<std::size_t>(ppd->vertexPool.slotCount(), std::size_t(slot) + 1));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  VertexEdgeLink* link = ppd->linkPool.allocate();
  if (!link) return nullptr;
  link->edge = edge;
  VertexEdgeLinks& list = lists[slot];
  appendToList(link, list.first, list.last);
  ++list.count;
  return link;
}

void removeEdgeLink(VertexEdgeLink* link, Vertex* vertex, Ppd* ppd) {
  if (!link || !vertex) return;
  const std::uint32_t slot = ppd->vertexPool.slot(vertex);
  if (slot >= ppd->vertexEdgeLinks.size()) return;  // the vertex has no links
  releaseEdgeIndex(ppd);  // it would name the edge the link named
  VertexEdgeLinks& list = ppd->vertexEdgeLinks[slot];
  unlinkFromList(link, list.first, list.last);
  ppd->linkPool.deallocate(link);
  --list.count;
}

VertexEdgeLink* firstEdgeLink(const Ppd* ppd, const Vertex* vertex) {
  if (!ppd || !vertex) return nullptr;
  const std::uint32_t slot = ppd->vertexPool.slot(vertex);
  return slot < ppd->vertexEdgeLinks.size() ? ppd->vertexEdgeLinks[slot].first : nullptr;
}

std::int32_t edgeLinkCount(const Ppd* ppd, const Vertex* vertex) {
  if (!ppd || !vertex) return 0;
  const std::uint32_t slot = ppd->vertexPool.slot(vertex);
  return slot < ppd->vertexEdgeLinks.size() ? ppd->vertexEdgeLinks[slot].count : 0;
}

Normal* halfEdgeNormal(const Ppd* ppd, const HalfEdge* he) {
  if (!ppd || !he || ppd->halfEdgeNormals.empty()) return nullptr;
  const std::uint32_t slot = ppd->halfEdgePool.slot(he);
  return slot < ppd->halfEdgeNormals.size() ? ppd->halfEdgeNormals[slot] : nullptr;
}

bool setHalfEdgeNormal(Ppd* ppd, const HalfEdge* he, Normal* normal) {
  if (!ppd || !he) return false;
  const std::uint32_t slot = ppd->halfEdgePool.slot(he);
  std::vector<Ref<Normal>>& normals = ppd->halfEdgeNormals;
  if (slot >= normals.size()) {
    if (!normal) return true;  // an absent entry is no normal already
    try {
      // Room for every half-edge the pool holds, so that a reader setting
      // one per corner grows the array now and then, not once a corner.
      normals.resize(std::max<std::size_t>(ppd->halfEdgePool.slotCount(), std::size_t(slot) + 1));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  normals[slot] = normal;
  return true;
}

void deleteSolid(Solid* s, Ppd* p) {
  deleteEntity(s, p->solidPool, p->firstSolid, p->lastSolid, p->solidCount);
}
void deletePart(Part* s, Ppd* p) {
  deleteEntity(s, p->partPool, p->firstPart, p->lastPart, p->partCount);
}
void deleteNormal(Normal* s, Ppd* p) {
  deleteListed(s, p->normalPool, p->normalCount);
}
void deleteEdge(Edge* s, Ppd* p) {
  if (s) releaseEdgeIndex(p);
  deleteListed(s, p->edgePool, p->edgeCount);
}

void deleteVertex(Vertex* v, Ppd* p) {
  if (!v) return;
  while (VertexEdgeLink* link = firstEdgeLink(p, v)) removeEdgeLink(link, v, p);
  deleteListed(v, p->vertexPool, p->vertexCount);
}

void deleteFace(Face* f, Ppd* p) {
  if (!f) return;
  HalfEdge* he = f->firstHalfEdge;
  for (std::int32_t i = 0; he && i < f->halfEdgeCount; ++i) {
    HalfEdge* next = he->next;
    // A half-edge made later in this slot must not find this one's normal.
    if (!p->halfEdgeNormals.empty()) (void)setHalfEdgeNormal(p, he, nullptr);
    p->halfEdgePool.deallocate(he);
    he = next;
  }
  f->firstHalfEdge = nullptr;
  if (p->ringTail && p->ringTail->face == f) p->ringTail = nullptr;
  deleteListed(f, p->facePool, p->faceCount);
}

HalfEdge* nextHalfEdgeAround(const HalfEdge* he) {
  const HalfEdge* before = prevHalfEdge(he);
  if (!before) return nullptr;
  return before->mate;
}

HalfEdge* prevHalfEdgeInLongRing(const HalfEdge* he) {
  const std::int32_t steps = he->face ? he->face->halfEdgeCount : kMaxEdgeWalk;
  HalfEdge* h = he->next;
  for (std::int32_t i = 0; h && i < steps; ++i) {
    if (h->next == he) return h;
    h = h->next;
  }
  return nullptr;
}

Edge* edgeBetween(const Vertex* a, const Vertex* b) {
  if (!a || !b) return nullptr;
  Edge* first = firstEdgeAround(a);
  Edge* e = first;
  for (int steps = 0; e && steps < kMaxEdgeWalk; ++steps) {
    if (edgeJoins(e, a, b)) return e;
    e = nextEdgeAround(e, a);
    if (e == first) break;
  }
  return nullptr;
}

Edge* edgeBetweenLinked(const Ppd* ppd, const Vertex* a, const Vertex* b) {
  if (!a || !b) return nullptr;
  for (const VertexEdgeLink* l = firstEdgeLink(ppd, a); l; l = l->next) {
    Edge* e = l->edge;
    if (e && edgeJoins(e, a, b)) return e;
  }
  return nullptr;
}

HalfEdge* halfEdgeInFace(const Vertex* v, const Face* face) {
  if (!v || !face || !face->firstHalfEdge) return nullptr;
  HalfEdge* he = face->firstHalfEdge;
  for (std::int32_t i = 0; i < face->halfEdgeCount; ++i, he = he->next)
    if (he->vertex == v) return he;
  return nullptr;
}

Vertex* otherBoundaryNeighbour(const Vertex* a, const Vertex* b) {
  if (!a) return nullptr;
  Edge* first = firstEdgeAround(a);
  Edge* e = first;
  for (int steps = 0; e && steps < kMaxEdgeWalk; ++steps) {
    if (e->boundary == 1) {
      Vertex* o = otherVertex(e, a);
      if (o != b) return o;
    }
    e = nextEdgeAround(e, a);
    if (e == first) break;
  }
  return nullptr;
}

}  // namespace quorvel
