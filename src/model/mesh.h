// The mesh container Ppd and its entities: lists in creation order (the
// solids and parts linked, the rest their pools' live slots), face rings of
// half-edges, edges with one half-edge slot per direction, and
// the lookups of the half-edge structure that every other subsystem walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/arena.h"
#include "model/pool.h"
#include "model/vector.h"

namespace quorvel {

struct Ppd;
struct Solid;
struct Part;
struct Vertex;
struct Normal;
struct Face;
struct HalfEdge;
struct Edge;
struct VertexEdgeLink;

// Linking's lookup of edges by vertex pair, while a topology is built (topology.cpp).
struct EdgeIndex;

// What a mesh was read as; a finished conversion sets kSubdivisionSurface.
enum MeshKind : std::uint32_t {
  kKindNotSet = 0,
  kKindVrml = 1,
  kKindEvrmlPolygon = 2,
  kKindSubdivisionSurface = 3,
};

// 17 floats: ambient, diffuse, emission, specular (RGBA each), shininess.
inline constexpr int kMaterialSize = 17;
extern const float defaultMaterial[kMaterialSize];
void copyDefaultMaterial(Ppd* ppd);

struct Solid {
  std::int32_t id = 0;
  Ref<Solid> next = nullptr;
  Ref<Solid> prev = nullptr;
};

struct Part {
  std::int32_t id = 0;
  Ref<Solid> solid = nullptr;
  Ref<Part> next = nullptr;
  Ref<Part> prev = nullptr;
};

// One entry of a vertex's list of edge links (VertexEdgeLinks): the vertex
// is the one whose list holds it.
struct VertexEdgeLink {
  Ref<Edge> edge = nullptr;
  Ref<VertexEdgeLink> next = nullptr;
  Ref<VertexEdgeLink> prev = nullptr;
};

// One vertex's list of edge links: its ends and its length.
struct VertexEdgeLinks {
  Ref<VertexEdgeLink> first = nullptr;
  Ref<VertexEdgeLink> last = nullptr;
  std::int32_t count = 0;
};

// A record holds only what every mesh needs: its list place and its id
// are its pool slot (vertexList, idOf). The four flags (each 0 or 1) fill
// the gap before the position.
struct Vertex {
  Ref<HalfEdge> halfEdge = nullptr;
  Ref<Solid> solid = nullptr;
  std::uint8_t isVertexPoint = 1;
  std::uint8_t boundary = 0;
  std::uint8_t patchBoundary = 0;
  // 1 when feature tagging (model/features.h) made the vertex a corner,
  // which it stays through a conversion whatever its feature edges become.
  std::uint8_t corner = 0;
  Vector3 position;
};
static_assert(sizeof(Vertex) == 40, "a vertex record is 40 bytes");

struct Normal {
  Ref<Solid> solid = nullptr;
  Vector3 vector;
};
static_assert(sizeof(Normal) == 32, "a normal record is 32 bytes");

// No normal is kept: faceNormal (model/topology.h) makes it from the ring.
struct Face {
  std::int32_t halfEdgeCount = 0;
  Ref<HalfEdge> firstHalfEdge = nullptr;
  Ref<Solid> solid = nullptr;
  Ref<Part> part = nullptr;
};
static_assert(sizeof(Face) == 16, "a face record is 16 bytes");

// One corner of a face ring, running from its vertex to the vertex of next.
// A ring is a cycle through next; the half-edge before one is prevHalfEdge's.
// Its normal, when the mesh has corner normals, is halfEdgeNormal's.
struct HalfEdge {
  Ref<Vertex> vertex = nullptr;
  Ref<Edge> edge = nullptr;
  Ref<HalfEdge> mate = nullptr;
  Ref<Face> face = nullptr;
  Ref<HalfEdge> next = nullptr;
};
static_assert(sizeof(HalfEdge) == 20, "a half-edge record is 20 bytes");

// An edge's ends are those of its half-edges (edgeStart, edgeEnd): forward
// runs from its start to its end, backward the other way. Every edge of a
// mesh holds at least one of them from the moment it is made.
struct Edge {
  Ref<HalfEdge> forward = nullptr;   // runs start -> end
  Ref<HalfEdge> backward = nullptr;  // runs end -> start
  std::uint8_t boundary = 0;
  // 1 for an interior edge that feature tagging found sharp (model/features.h).
  std::uint8_t crease = 0;
  std::int16_t patchBoundary = 0;
};
static_assert(sizeof(Edge) == 12, "an edge record is 12 bytes");

struct Ppd {
  std::int32_t solidCount = 0, nextSolidId = 0;
  Solid *firstSolid = nullptr, *lastSolid = nullptr;
  std::int32_t partCount = 0, nextPartId = 0;
  Part *firstPart = nullptr, *lastPart = nullptr;
  // The lists of faces, normals, vertices and edges are their pools' live
  // slots (faceList ...); the next id of each is its pool's slot count.
  std::int32_t faceCount = 0, nextFaceId = 0;
  std::int32_t normalCount = 0, nextNormalId = 0;
  std::int32_t vertexCount = 0, nextVertexId = 0;
  std::int32_t edgeCount = 0, nextEdgeId = 0;
  float material[kMaterialSize] = {};
  EdgeIndex* edgeIndex = nullptr;  // owned; only while faces are being linked
  // The half-edge appendHalfEdge made last: a ring's end while its face is
  // being built, so that building a ring of n corners takes n steps, not a
  // walk of the ring per corner. Checked before it is used.
  Ref<HalfEdge> ringTail = nullptr;
  std::int32_t level = 0;
  Ppd* parent = nullptr;
  Ppd* child = nullptr;  // owned
  std::uint32_t kind = kKindNotSet;
  double bboxDiagonal = 0.0;
  double l2Percent = 0.0;

  // Storage of the entities; lists and counts above are what callers see.
  Pool<Solid> solidPool{Pool<Solid>::Few{}};
  Pool<Part> partPool{Pool<Part>::Few{}};
  Pool<Face> facePool{Pool<Face>::Listed{}};
  Pool<HalfEdge> halfEdgePool;
  Pool<Normal> normalPool{Pool<Normal>::Listed{}};
  Pool<Vertex> vertexPool{Pool<Vertex>::Listed{}};
  Pool<Edge> edgePool{Pool<Edge>::Listed{}};
  Pool<VertexEdgeLink> linkPool;

  // Per pool slot, beside the records because few meshes need them: each
  // vertex's edge links (empty unless a topology is being built) and each
  // half-edge's normal (empty unless some corner has a normal; null for a
  // freed slot). Either may end below the pool's slot count: the slots past
  // its end have none.
  std::vector<VertexEdgeLinks> vertexEdgeLinks;
  std::vector<Ref<Normal>> halfEdgeNormals;
};

// The vertex, normal, face and edge lists: each is its pool's live records
// in slot order, which is the order they were made in (those pools never
// reuse a slot), and an entity's id is its slot.
[[nodiscard]] inline LiveRecords<Vertex> vertexList(const Ppd* p) {
  return LiveRecords<Vertex>(p->vertexPool);
}
[[nodiscard]] inline LiveRecords<Normal> normalList(const Ppd* p) {
  return LiveRecords<Normal>(p->normalPool);
}
[[nodiscard]] inline LiveRecords<Face> faceList(const Ppd* p) { return LiveRecords<Face>(p->facePool); }
[[nodiscard]] inline LiveRecords<Edge> edgeList(const Ppd* p) { return LiveRecords<Edge>(p->edgePool); }

namespace list_detail {
template <typename T>
T* at(const Pool<T>& pool, std::uint32_t slot) {
  return slot < pool.slotCount() ? pool.atSlot(slot) : nullptr;
}
}  // namespace list_detail

// Ends and steps of those lists for walks that do not run from end to end;
// null when there is none.
#define QUORVEL_LIST_STEPS(Type, name, pool)                                          \
  [[nodiscard]] inline Type* first##name(const Ppd* p) {                              \
    return list_detail::at(p->pool, p->pool.nextLive(0));                             \
  }                                                                                   \
  [[nodiscard]] inline Type* last##name(const Ppd* p) {                               \
    return list_detail::at(p->pool, p->pool.prevLive(p->pool.slotCount()));           \
  }                                                                                   \
  [[nodiscard]] inline Type* next##name(const Ppd* p, const Type* x) {                \
    return x ? list_detail::at(p->pool, p->pool.nextLive(Pool<Type>::slot(x) + 1)) : nullptr; \
  }                                                                                   \
  [[nodiscard]] inline Type* prev##name(const Ppd* p, const Type* x) {                \
    return x ? list_detail::at(p->pool, p->pool.prevLive(Pool<Type>::slot(x))) : nullptr; \
  }                                                                                   \
  [[nodiscard]] inline std::int32_t idOf(const Type* x) {                             \
    return static_cast<std::int32_t>(Pool<Type>::slot(x));                            \
  }
QUORVEL_LIST_STEPS(Vertex, Vertex, vertexPool)
QUORVEL_LIST_STEPS(Normal, Normal, normalPool)
QUORVEL_LIST_STEPS(Face, Face, facePool)
QUORVEL_LIST_STEPS(Edge, Edge, edgePool)
#undef QUORVEL_LIST_STEPS

// Creation and deletion. New entities go to the end of their list; ids come
// from the list's counter, which only grows (for vertices, normals, faces
// and edges it is the pool's slot count). Deleting never repairs
// references that other records hold: the caller does.
[[nodiscard]] Ppd* createPpd();  // null when memory runs out
void freePpd(Ppd* ppd);          // releases the child chain too
Solid* createSolid(Ppd* ppd);
Part* createPart(Ppd* ppd);
Vertex* createVertex(Ppd* ppd);
Normal* createNormal(Ppd* ppd);
Face* createFace(Ppd* ppd);
HalfEdge* appendHalfEdge(Face* face, Ppd* ppd);  // null also when the ring is broken
Edge* createEdge(Ppd* ppd);
VertexEdgeLink* addEdgeLink(Vertex* vertex, Edge* edge, Ppd* ppd);
// n entities at once, exactly as n calls of createVertex (createFace,
// createEdge) make them: at the end of the list, ids from the counter, other
// fields value-initialised; their slots are the next n in order and they
// are made on all cores. `out`, when given, receives them in list order.
// False when memory runs out (the list is then as it was).
[[nodiscard]] bool createVertices(Ppd* ppd, std::size_t n, Ref<Vertex>* out = nullptr);
[[nodiscard]] bool createFaces(Ppd* ppd, std::size_t n, Ref<Face>* out = nullptr);
[[nodiscard]] bool createEdges(Ppd* ppd, std::size_t n, Ref<Edge>* out = nullptr);
// n value-initialised half-edges in no ring, for a builder that rings them
// itself (as appendHalfEdge would), in `out` when given (on a pool without
// freed records they take the next n slots in order).
[[nodiscard]] bool createHalfEdges(Ppd* ppd, std::size_t n, Ref<HalfEdge>* out);

// The vertex, face, half-edge and edge records of a mesh made side by side
// on a builder's own threads, each where the builder fills it: exactly what
// createVertices, createFaces, createHalfEdges and createEdges called one
// after the other make, each run of records at the next slots of its pool.
// take() reserves the slots (false when a pool has freed records or memory
// runs out: the mesh is then only good for freeing); makeVertices(begin,
// end) and the others make records begin .. end - 1 of their run, each
// record once, on any thread; finish() then appends the runs to their lists.
class RecordBatch {
 public:
  explicit RecordBatch(Ppd* ppd);
  RecordBatch(const RecordBatch&) = delete;
  RecordBatch& operator=(const RecordBatch&) = delete;
  ~RecordBatch();

  [[nodiscard]] bool take(std::size_t vertices, std::size_t faces, std::size_t halfEdges,
                          std::size_t edges);
  void makeVertices(std::size_t begin, std::size_t end) const;
  void makeFaces(std::size_t begin, std::size_t end) const;
  void makeHalfEdges(std::size_t begin, std::size_t end) const;
  void makeEdges(std::size_t begin, std::size_t end) const;
  void finish();

 private:
  struct Runs;
  Ppd* ppd_;
  std::unique_ptr<Runs> runs_;
};
void deleteSolid(Solid* solid, Ppd* ppd);
void deletePart(Part* part, Ppd* ppd);
void deleteVertex(Vertex* vertex, Ppd* ppd);  // with its edge links
void deleteNormal(Normal* normal, Ppd* ppd);
void deleteEdge(Edge* edge, Ppd* ppd);
void deleteFace(Face* face, Ppd* ppd);  // with its ring
void removeEdgeLink(VertexEdgeLink* link, Vertex* vertex, Ppd* ppd);

// A vertex's edge links, in the order they were added, and their number.
[[nodiscard]] VertexEdgeLink* firstEdgeLink(const Ppd* ppd, const Vertex* vertex);
[[nodiscard]] std::int32_t edgeLinkCount(const Ppd* ppd, const Vertex* vertex);

// The normal of a face corner (null: none). Setting one on a mesh without
// corner normals makes room for every half-edge; false when memory runs out.
[[nodiscard]] Normal* halfEdgeNormal(const Ppd* ppd, const HalfEdge* he);
[[nodiscard]] bool setHalfEdgeNormal(Ppd* ppd, const HalfEdge* he, Normal* normal);

struct PpdDeleter {
  void operator()(Ppd* ppd) const { freePpd(ppd); }
};
using PpdPtr = std::unique_ptr<Ppd, PpdDeleter>;

// The lists of an owned mesh.
[[nodiscard]] inline LiveRecords<Vertex> vertexList(const PpdPtr& p) { return vertexList(p.get()); }
[[nodiscard]] inline LiveRecords<Normal> normalList(const PpdPtr& p) { return normalList(p.get()); }
[[nodiscard]] inline LiveRecords<Face> faceList(const PpdPtr& p) { return faceList(p.get()); }
[[nodiscard]] inline LiveRecords<Edge> edgeList(const PpdPtr& p) { return edgeList(p.get()); }
#define QUORVEL_OWNED_LIST_STEPS(Type, name)                                                  \
  [[nodiscard]] inline Type* first##name(const PpdPtr& p) { return first##name(p.get()); }     \
  [[nodiscard]] inline Type* last##name(const PpdPtr& p) { return last##name(p.get()); }       \
  [[nodiscard]] inline Type* next##name(const PpdPtr& p, const Type* x) {                      \
    return next##name(p.get(), x);                                                             \
  }                                                                                            \
  [[nodiscard]] inline Type* prev##name(const PpdPtr& p, const Type* x) {                      \
    return prev##name(p.get(), x);                                                             \
  }
QUORVEL_OWNED_LIST_STEPS(Vertex, Vertex)
QUORVEL_OWNED_LIST_STEPS(Normal, Normal)
QUORVEL_OWNED_LIST_STEPS(Face, Face)
QUORVEL_OWNED_LIST_STEPS(Edge, Edge)
#undef QUORVEL_OWNED_LIST_STEPS

// Edge walks around a vertex stop after this many steps. On a consistent mesh
// they end long before; on non-manifold input (replaced slots) a walk can
// enter a cycle that never returns to its first edge.
inline constexpr int kMaxEdgeWalk = 1 << 16;

// An edge's start and end: where its forward half-edge starts and ends, or
// else where its backward one ends and starts; null for an edge that holds
// neither.
[[nodiscard]] inline Vertex* edgeStart(const Edge* e) {
  if (e->forward) return e->forward->vertex;
  return e->backward ? e->backward->next->vertex : nullptr;
}
[[nodiscard]] inline Vertex* edgeEnd(const Edge* e) {
  if (e->forward) return e->forward->next->vertex;
  return e->backward ? e->backward->vertex : nullptr;
}
// Both at once, reading the half-edge once.
inline void edgeEnds(const Edge* e, Vertex*& start, Vertex*& end) {
  if (const HalfEdge* h = e->forward) {
    start = h->vertex;
    end = h->next->vertex;
  } else if (const HalfEdge* b = e->backward) {
    start = b->next->vertex;
    end = b->vertex;
  } else {
    start = end = nullptr;
  }
}
// Whether e joins a and b, either way.
[[nodiscard]] inline bool edgeJoins(const Edge* e, const Vertex* a, const Vertex* b) {
  Vertex *s, *t;
  edgeEnds(e, s, t);
  return (s == a && t == b) || (s == b && t == a);
}
// The half-edge in the slot of e that h does not hold: the backward one when
// h is forward, else the forward one (null when that slot is empty).
[[nodiscard]] inline HalfEdge* otherHalfEdge(const Edge* e, const HalfEdge* h) {
  return e->forward == h ? e->backward : e->forward;
}
// Whether h is held in one of its edge's two slots, running the way that
// slot runs: the forward one sets the edge's ends; a backward one must run
// against it. A half-edge without an edge or a next fails, and so does a
// displaced one (a slot that linking replaced).
[[nodiscard]] inline bool inSlot(const HalfEdge* h) {
  const Edge* e = h->edge;
  if (!e || !h->next) return false;
  if (e->forward == h) return true;
  if (e->backward != h) return false;
  const HalfEdge* f = e->forward;
  return !f || (f->vertex == h->next->vertex && f->next->vertex == h->vertex);
}

// Lookups; each yields null when nothing is found or an argument is null.
// The five walked most are inline, below.
[[nodiscard]] inline HalfEdge* prevHalfEdge(const HalfEdge* he);
[[nodiscard]] inline Vertex* otherVertex(const Edge* edge, const Vertex* v);
[[nodiscard]] inline Edge* firstEdgeAround(const Vertex* v);
[[nodiscard]] inline Edge* nextEdgeAround(const Edge* edge, const Vertex* v);
[[nodiscard]] HalfEdge* nextHalfEdgeAround(const HalfEdge* he);
[[nodiscard]] Edge* edgeBetween(const Vertex* a, const Vertex* b);
// The same through a's vertex edge links, while a topology is built.
[[nodiscard]] Edge* edgeBetweenLinked(const Ppd* ppd, const Vertex* a, const Vertex* b);
[[nodiscard]] HalfEdge* halfEdgeInFace(const Vertex* v, const Face* face);
[[nodiscard]] inline Vertex* thirdVertex(const Face* face, const Vertex* a, const Vertex* b);
[[nodiscard]] Vertex* otherBoundaryNeighbour(const Vertex* a, const Vertex* b);
// prevHalfEdge's walk of a ring longer than three.
[[nodiscard]] HalfEdge* prevHalfEdgeInLongRing(const HalfEdge* he);

// The half-edge whose next is he: for a triangle he->next->next, found in
// three loads of next that also make sure the ring closes there. A longer
// ring is walked by next, at most its face's halfEdgeCount steps as every
// ring loop goes; null when it does not come back to he (a broken ring).
inline HalfEdge* prevHalfEdge(const HalfEdge* he) {
  if (!he || !he->next) return nullptr;
  HalfEdge* second = he->next;
  HalfEdge* third = second->next;
  if (third == he) return second;  // a ring of two, or of one (second is he)
  if (!third) return nullptr;
  if (third->next == he) return third;
  return prevHalfEdgeInLongRing(he);
}

inline Vertex* otherVertex(const Edge* edge, const Vertex* v) {
  if (!edge) return nullptr;
  Vertex *s, *t;
  edgeEnds(edge, s, t);
  return s == v ? t : s;
}

inline Edge* firstEdgeAround(const Vertex* v) {
  if (!v || !v->halfEdge) return nullptr;
  return v->halfEdge->edge;
}

inline Edge* nextEdgeAround(const Edge* edge, const Vertex* v) {
  if (!edge || !v) return nullptr;
  const HalfEdge* h = nullptr;
  if (edge->backward && edge->backward->vertex == v)
    h = edge->backward;
  else if (edge->forward && edge->forward->vertex == v)
    h = edge->forward;
  const HalfEdge* before = prevHalfEdge(h);
  if (!before) return nullptr;
  return before->edge;
}

inline Vertex* thirdVertex(const Face* face, const Vertex* a, const Vertex* b) {
  if (!face || !face->firstHalfEdge) return nullptr;
  HalfEdge* he = face->firstHalfEdge;
  for (std::int32_t i = 0; i < face->halfEdgeCount; ++i, he = he->next)
    if (he->vertex != a && he->vertex != b) return he->vertex;
  return nullptr;
}

}  // namespace quorvel
