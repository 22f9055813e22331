// One Loop refinement step. The finer level is built in a row of passes over
// arrays numbered by the parent's lists (or by pool slot), each either spread
// over all cores or a short scan, so that the level's lists, ids, slots and
// mates come out exactly as linking its faces one by one would make them, for
// any number of threads. Most of a level's time is the system handing out
// fresh pages for its records, so those come in small pages, each list's
// in one run, taken on all cores when there are several.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/alloc_fault.h"
#include "model/features.h"
#include "model/loop_masks.h"
#include "model/parallel.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "subdiv/subdivision_internal.h"

namespace quorvel {

namespace {

/* The numbering of a refined level. Parent face n (the n-th face whose three
   half-edges have edges) has corners 0, 1, 2; its half-edge c runs from
   corner c to corner c+1 along parent edge e_c. Its children are

     faces 4n .. 4n+3 with the rings   {V0 E0 E2} {V1 E1 E0} {V2 E2 E1} {E0 E1 E2}
     half-edges 12n + 3r + q           ring r, position q, running to position q+1

   where V_c is the vertex point of corner c and E_c the edge point of e_c.
   Every refined edge joins either a vertex point and the edge point of an
   edge at that corner (a "split" edge: two per parent edge, one per end,
   numbered 2e and 2e+1 after the end's side) or two edge points of one
   face (an "inner" edge; inner k lies opposite corner k). Linking visits the
   half-edges in the order of these numbers; an edge is made by the first
   half-edge of its vertex pair, so edges are numbered in the order of first
   uses. */
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kFold = 0xFFFFFFFEu;  // more users than one mate pair: folded in order

// Ring vertices: 0..2 the vertex points V_c, 3..5 the edge points E_c.
constexpr int kRing[4][3] = {{0, 3, 5}, {1, 4, 3}, {2, 5, 4}, {3, 4, 5}};

// Positions within a face's twelve half-edges.
constexpr std::uint32_t splitA(int c) { return 3u * c; }                   // V_c -> E_c
constexpr std::uint32_t splitB(int c) { return 3u * ((c + 1) % 3) + 2; }  // E_c -> V_{c+1}
constexpr std::uint32_t innerFirst(int k) { return 3u * k + 1; }          // E_k -> E_{k+2}
constexpr std::uint32_t kInnerSecond[3] = {11, 9, 10};                    // in the middle ring
constexpr int innerOther(int k) { return (k + 2) % 3; }                   // inner k joins E_k, E_{k+2}

/* The number of edges around an interior vertex v and the sum of their far
   ends' positions: the walk from firstEdgeAround with nextEdgeAround until
   it returns to its first edge or ends, capped at kMaxEdgeWalk steps.

   On non-manifold input the walk can enter a cycle that misses its first
   edge, and then runs to the cap (a refined non-manifold mesh has such
   vertices by the thousand). The walk is a function of the edge alone, so
   once an edge repeats (Brent's cycle finding: compare with a checkpoint
   moved to the current edge at each power of two) the rest of the walk is
   that cycle again: its far ends are replayed from the recorded ones, the
   same positions added in the same order (addPeriodic), so the sum is bit
   for bit the one the full walk gives, without following the mesh 65,536
   times. */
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
  // Edge n repeats edge n - period, and so on for every later step; each
  // coordinate's additions (those of vecAdd) are replayed on their own.
  static thread_local std::vector<double> terms;
  terms.resize(static_cast<std::size_t>(period));
  const Vector3* cycle = seen.data() + (n - period);
  const int at = 0;  // the replay starts where the cycle was first entered
  const std::int64_t steps = kMaxEdgeWalk - n;
  double* coordinates[3] = {&sum.x, &sum.y, &sum.z};
  for (int axis = 0; axis < 3; ++axis) {
    for (int i = 0; i < period; ++i)
      terms[static_cast<std::size_t>(i)] =
          axis == 0 ? cycle[i].x : axis == 1 ? cycle[i].y : cycle[i].z;
    *coordinates[axis] = addPeriodic(*coordinates[axis], terms.data(), period, at, steps);
  }
  return kMaxEdgeWalk;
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

/* vertexPoint of up to kLanes vertices at once. The ring walks of the
   interior ones step side by side, so that their cache misses (an edge and
   a vertex a step, far apart in a large mesh) overlap instead of following
   one another. A walk that returns to its first edge or ends gives what
   ringOf gives, the same positions added in the same order; one still
   going after kLaneSteps steps is left to ringOf, which starts it again. */
constexpr int kLanes = 16;
constexpr int kLaneSteps = 32;

void vertexPoints(const Vertex* const* vs, int count, Vector3* out) {
  const Edge* first[kLanes];
  const Edge* at[kLanes];
  Vector3 sum[kLanes];
  int steps[kLanes];
  unsigned walking = 0;
  for (int k = 0; k < count; ++k) {
    const Vertex* v = vs[k];
    first[k] = at[k] = v->boundary == 0 ? firstEdgeAround(v) : nullptr;
    if (!at[k]) {
      out[k] = vertexPoint(v);
      continue;
    }
    sum[k] = Vector3{};
    steps[k] = 0;
    walking |= 1u << k;
  }
  while (walking) {
    for (int k = 0; k < count; ++k) {
      if (!((walking >> k) & 1u)) continue;
      const Vertex* v = vs[k];
      vecAdd(sum[k], otherVertex(at[k], v)->position, sum[k]);
      ++steps[k];
      at[k] = nextEdgeAround(at[k], v);
      if (at[k] == first[k] || !at[k]) {
        out[k] = loopInteriorVertex(v->position, steps[k], sum[k]);
        walking &= ~(1u << k);
      } else if (steps[k] == kLaneSteps) {
        out[k] = vertexPoint(v);
        walking &= ~(1u << k);
      }
    }
  }
}

/* vertexPoints for a parent whose faces are all regular (every half-edge in
   a slot of its edge with its mate in the other, rings of three distinct
   corners) and whose edges have one mate pair at most. There the walk from
   firstEdgeAround with nextEdgeAround visits, around v, the edges of the
   half-edges h0 = v's half-edge, h1 = the mate of the one before h0 in its
   ring, and so on, each edge's far end being the end of its h: so the walk
   follows the half-edges and their mates instead of finding each step's
   half-edge from its edge, one record fewer a step and each step's loads
   depending on fewer others. It adds the same positions in the same order:
   when the half-edge before h has no mate, its edge (open) is the walk's
   last, and its far end the start of that half-edge. */
void regularVertexPoints(const Vertex* const* vs, int count, Vector3* out) {
  const HalfEdge* first[kLanes];
  const HalfEdge* at[kLanes];
  Vector3 sum[kLanes];
  int steps[kLanes];
  unsigned walking = 0;
  for (int k = 0; k < count; ++k) {
    const Vertex* v = vs[k];
    const HalfEdge* h = v->boundary == 0 ? static_cast<const HalfEdge*>(v->halfEdge) : nullptr;
    if (!h || h->vertex != v) {
      out[k] = vertexPoint(v);
      continue;
    }
    first[k] = at[k] = h;
    sum[k] = Vector3{};
    steps[k] = 0;
    walking |= 1u << k;
  }
  while (walking) {
    for (int k = 0; k < count; ++k) {
      if (!((walking >> k) & 1u)) continue;
      const HalfEdge* next = at[k]->next;
      vecAdd(sum[k], next->vertex->position, sum[k]);
      ++steps[k];
      const HalfEdge* before = next->next;
      const HalfEdge* mate = before->mate;
      if (!mate) {
        vecAdd(sum[k], before->vertex->position, sum[k]);
        ++steps[k];
      }
      if (!mate || mate == first[k]) {
        out[k] = loopInteriorVertex(vs[k]->position, steps[k], sum[k]);
        walking &= ~(1u << k);
      } else if (steps[k] == kLaneSteps) {
        out[k] = vertexPoint(vs[k]);
        walking &= ~(1u << k);
      } else {
        at[k] = mate;
        // The next step reads the mate's ring: the mate and the two
        // half-edges after it, which lie beside it (a ring's half-edges are
        // made one after another).
        const char* ring = reinterpret_cast<const char*>(mate);
        __builtin_prefetch(ring);
        __builtin_prefetch(ring + 2 * sizeof(HalfEdge));
        __builtin_prefetch(ring - 2 * sizeof(HalfEdge));
      }
    }
  }
}

/* The vertex point of v on a mesh with crease edges, the piecewise-smooth
   rules by the kind of v (model/features.h): a corner stays where it is; a
   crease vertex inside the mesh takes 3/4 of itself and 1/8 of each of its
   two line neighbours (the boundary rule along its crease line); a smooth
   vertex, a dart and a boundary vertex without creases keep `smooth`, the
   point of the masks without creases. */
Vector3 creasedVertexPoint(const Vertex* v, const Vector3& smooth) {
  const Vertex* ends[2] = {nullptr, nullptr};
  int features = 0, creases = 0;
  const Edge* first = firstEdgeAround(v);
  const Edge* e = first;
  for (int steps = 0; e && steps < kMaxEdgeWalk; ++steps) {
    if (isFeatureEdge(e)) {
      if (features < 2) ends[features] = otherVertex(e, v);
      ++features;
    }
    creases += e->crease != 0 ? 1 : 0;
    e = nextEdgeAround(e, v);
    if (e == first) break;
  }
  const FeatureKind kind = featureKindOf(features, v->corner != 0);
  if (kind == FeatureKind::kCorner) return v->position;
  if (kind != FeatureKind::kCrease || creases == 0 || !ends[0] || !ends[1]) return smooth;
  return loopBoundaryVertex(v->position, ends[0]->position, ends[1]->position);
}

// Loop's edge mask; an edge whose opposite corners cannot be found falls
// back to the midpoint, as a boundary edge does, and so does a crease edge.
Vector3 edgePoint(const Edge* e) {
  Vertex *start, *end;
  edgeEnds(e, start, end);
  const Vector3& p = start->position;
  const Vector3& q = end->position;
  if (e->boundary == 0 && e->crease == 0 && e->forward && e->backward) {
    const Vertex* r = thirdVertex(e->forward->face, start, end);
    const Vertex* s = thirdVertex(e->backward->face, start, end);
    if (r && s) return loopInteriorEdge(p, q, r->position, s->position);
  }
  return loopBoundaryEdge(p, q);
}

// A parent face as the passes read it, copied out of its records once.
struct ParentFace {
  std::uint32_t vertex[3];  // parent vertex numbers (list positions) of the corners
  std::uint32_t edge[3];    // parent edge numbers of half-edges c -> c+1
  std::uint8_t sideA = 0;   // bit c: corner c is the end (1) or the start (0) of edge[c]
  std::uint8_t sideB = 0;   // bit c: corner c+1 is the end (1) or the start (0) of edge[c]
  std::uint8_t patch = 0;   // bit c: edge[c] is a control edge
};

// The number of bits set in a face's 12 half-edge bits, counted in place:
// without a population-count instruction in the build's target, std::popcount
// is a library call.
std::uint32_t bitCount(std::uint16_t bits) {
  std::uint32_t x = bits;
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

int bit(std::uint32_t bits, int c) { return static_cast<int>((bits >> c) & 1u); }

/* How the split edges of a parent edge are linked, from its uses. A parent
   edge with one use, or with two uses running it opposite ways in two
   faces, and not starting and ending at one vertex, gives split edges of one
   mate pair at most: those of its first face make them, and of a pair the
   half-edges V_c -> E_c of one face and E_c' -> V_c'+1 of the other (which
   end at the same vertex point) are mates. Any other (a loop edge, a face
   met twice, faces running the same way, three or more faces) is folded by
   the linking rule after the faces are made. */
enum class EdgeUse : std::uint8_t {
  kNone,    // no face uses it
  kSingle,  // one use: both split edges are open
  kPair,    // two uses, a mate pair per split edge
  kFold,    // more users than one mate pair: folded in order
};

// The split half-edge of the other face of a pair that is the mate of
// position `q` (0: V_c -> E_c, 2: E_c -> V_c+1) of this face's ring along it.
constexpr std::uint32_t pairMate(std::uint32_t q, int otherCorner) {
  return q % 3 == 0 ? splitB(otherCorner) : splitA(otherCorner);
}

// Up to two refined half-edges of face m along its edge at corner c whose
// split end has `side` (two only when the edge starts and ends at one vertex).
int splitHalfEdges(const ParentFace& pf, std::uint32_t m, int c, int side, std::uint32_t out[2]) {
  int n = 0;
  if (bit(pf.sideA, c) == side) out[n++] = 12 * m + splitA(c);
  if (bit(pf.sideB, c) == side) out[n++] = 12 * m + splitB(c);
  return n;
}

// Runs body(begin, end) over [0, count) in ranges of `grain` on the team's
// threads and the caller's (on the caller alone without helpers).
template <typename Body>
void forRanges(WorkerTeam& team, std::size_t count, std::size_t grain, const Body& body) {
  if (count == 0) return;
  // The team numbers a step's items in 16 bits.
  constexpr std::size_t kMaxRanges = 1 << 15;
  grain = std::max(grain, (count + kMaxRanges - 1) / kMaxRanges);
  const std::size_t ranges = (count + grain - 1) / grain;
  if (team.helpers() == 0 || ranges == 1) {
    body(std::size_t(0), count);
    return;
  }
  struct Step {
    const Body* body;
    std::size_t count, grain;
  } step{&body, count, grain};
  team.run(
      ranges,
      [](void* context, std::size_t i) {
        const Step& s = *static_cast<const Step*>(context);
        const std::size_t begin = i * s.grain;
        (*s.body)(begin, std::min(s.count, begin + s.grain));
      },
      &step);
}

template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

/* A scratch array of plain values for the passes on all cores. A large one
   is mapped from the system and unmapped when released, so that its pages
   start out zero (a zeroed array costs no pass of its own) and go back at
   once: from the heap they would stay with the process between freed
   blocks, adding to every level's resident memory. Its pages are first
   touched (and so cleared by the system, which is costly) by the threads of
   the passes that fill it, or by touchScratch. */
template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { release(); }

  void allocate(std::size_t n, bool zeroed) {
    release();
    const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(T);
    void* made = nullptr;
    if (bytes >= kMappedBytes) {
      made = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (made == MAP_FAILED) throw std::bad_alloc();
      mapped_ = bytes;
    } else {
      made = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
      if (!made) throw std::bad_alloc();
    }
    items_ = static_cast<T*>(made);
    size_ = n;
  }
  void release() {
    if (mapped_)
      munmap(items_, mapped_);
    else
      std::free(items_);
    items_ = nullptr;
    size_ = 0;
    mapped_ = 0;
  }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  [[nodiscard]] std::size_t bytes() const { return size_ * sizeof(T); }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  // From this size on an array is mapped: a few dozen pages, so that the
  // system call is small beside filling it.
  static constexpr std::size_t kMappedBytes = std::size_t(1) << 17;

  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // its mapping's length; 0: from the heap
};

class LevelBuilder {
 public:
  LevelBuilder(Ppd* parent, bool withPositions, bool keyed)
      : parent_(parent), withPositions_(withPositions), keyed_(keyed) {}

  // The finer level, owned by the parent; null when memory runs out.
  Ppd* build();

 private:
  bool numberParent();
  void allocateScratch(std::size_t faceCount);
  void releaseScratch();
  void keepKeyed(bool edgesMatch);
  struct Span {
    void* data;
    std::size_t bytes;
  };
  template <typename Touch>
  void touchInStretches(const std::vector<std::size_t>& bytes, const Touch& touch);
  void touchScratch(std::initializer_list<Span> spans);
  bool readBySlot();
  void numberByList();
  static constexpr unsigned kEdgesMatch = 1, kRegular = 2;
  template <typename VertexNumber, typename EdgeNumber>
  static unsigned readFace(const Face* f, VertexNumber vertexNumber, EdgeNumber edgeNumber,
                           ParentFace& pf);
  void readFaces();
  void countUses();
  void countUses(std::size_t n, bool shared);
  void listEdgeUsers();
  void sortUsers(std::size_t e);
  void sortAllUsers();
  void classifyEdges();
  [[nodiscard]] EdgeUse classifyEdge(std::uint32_t e) const;
  [[nodiscard]] std::uint32_t firstFoldUse(std::uint32_t e, int side) const;
  bool numberEdges();
  bool createRecords();
  void touchRecordPages();
  void fillVertices();
  void fillFaces();
  [[nodiscard]] std::uint32_t edgeNumberOf(std::uint32_t halfEdge) const;
  bool foldShared();
  void fold(std::vector<std::uint32_t>& users);
  void finish();
  void carryCreases();

  // The level's records by number: each list goes into a fresh pool of its
  // own, so that record i of a list sits at slot i.
  Vertex* vertexAt(std::size_t i) const {
    return vertexPool_->atSlot(static_cast<std::uint32_t>(i));
  }
  Face* faceAt(std::size_t i) const { return facePool_->atSlot(static_cast<std::uint32_t>(i)); }
  HalfEdge* halfEdgeAt(std::size_t i) const {
    return halfEdgePool_->atSlot(static_cast<std::uint32_t>(i));
  }
  Edge* edgeAt(std::size_t i) const { return edgePool_->atSlot(static_cast<std::uint32_t>(i)); }
  Vertex* childVertex(const ParentFace& pf, int code) const {
    return code < 3 ? vertexAt(pf.vertex[code]) : vertexAt(parentVertexCount_ + pf.edge[code - 3]);
  }
  std::uint32_t userCount(std::uint32_t e) const { return userStart_[e + 1] - userStart_[e]; }
  bool onlyOtherFace(std::uint32_t e, std::uint32_t n, std::uint32_t& other) const;
  Vector3 edgePointOf(std::uint32_t e, const Edge* pe) const;
  [[nodiscard]] std::uint32_t oppositeCorner(std::uint32_t use, std::uint32_t a,
                                             std::uint32_t b) const;
  bool privateInner(std::uint32_t n, std::uint32_t ei, std::uint32_t ej) const;

  template <typename Body>
  void forRanges(std::size_t count, std::size_t grain, const Body& body) {
    quorvel::forRanges(*team_, count, grain, body);
  }

  Ppd* parent_;
  bool withPositions_;
  bool keyed_;  // edges from the numbering; otherwise buildEdges links the level
  // The parent has crease edges or corners: the piecewise-smooth rules
  // apply and the level inherits the tags.
  bool creased_ = false;
  // Every parent face read regular (readFace) and no parent edge folded: the
  // ring walks of the vertex points may follow mates (regularVertexPoints).
  bool regularParent_ = false;
  // Threads kept for the level's passes, so that each pass does not start its own.
  std::unique_ptr<WorkerTeam> team_;
  PpdPtr child_;
  Solid* solid_ = nullptr;
  Part* part_ = nullptr;
  const Pool<Vertex>* vertexPool_ = nullptr;
  const Pool<Face>* facePool_ = nullptr;
  const Pool<HalfEdge>* halfEdgePool_ = nullptr;
  const Pool<Edge>* edgePool_ = nullptr;
  std::size_t vertexCount_ = 0;         // the level's: vertex points, then edge points
  std::unique_ptr<RecordBatch> batch_;  // the level's records, made by the passes that fill them

  // The parent, numbered in list order: by slot when its lists run in slot
  // order, otherwise by these tables (slot-indexed maps to the numbers).
  bool bySlot_ = false;
  std::size_t parentVertexCount_ = 0, parentEdgeCount_ = 0;
  std::vector<const Vertex*> parentVertices_;
  std::vector<const Edge*> parentEdges_;
  std::vector<const Face*> parentFaces_;  // faces with three edges, in list order
  std::vector<std::uint32_t> vertexNumber_, edgeNumber_;  // by pool slot
  const Vertex* parentVertex(std::size_t i) const {
    return bySlot_ ? parent_->vertexPool.atSlot(static_cast<std::uint32_t>(i)) : parentVertices_[i];
  }
  const Edge* parentEdge(std::size_t e) const {
    return bySlot_ ? parent_->edgePool.atSlot(static_cast<std::uint32_t>(e)) : parentEdges_[e];
  }
  Scratch<ParentFace> faces_;

  // Per parent vertex: the last refined half-edge leaving its vertex point
  // (its number + 1; 0: none), and whether a control edge ends there.
  Scratch<std::uint32_t> lastOut_;
  Scratch<std::uint8_t> patchVertex_;
  // The faces along each parent edge in face order (3n + c), as offsets into users_.
  Scratch<std::uint32_t> userStart_, users_;
  bool usersSorted_ = false;
  // Per parent edge: how its split edges are linked.
  Scratch<EdgeUse> edgeUse_;
  // Per parent face: bits of the half-edges that make an edge, inner pairs
  // that other faces may share, and the number of the face's first edge.
  Scratch<std::uint16_t> makes_;
  Scratch<std::uint8_t> sharedInner_;
  Scratch<std::uint32_t> firstEdge_;
  // Inner pairs shared by faces: (group, half-edge), grouped by vertex pair.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sharedUsers_;
  std::uint32_t edgeCount_ = 0;

  // Per parent face: bits of the half-edges whose edge has no second use.
  Scratch<std::uint16_t> opens_;
  std::vector<Edge*> boundaryEdges_;
};

Ppd* LevelBuilder::build() {
  try {
    allocationFaultPoint(FaultSite::kRefinement);
    // A few thousand parent faces a thread at least: a small level is made
    // sooner by fewer threads than by starting them all and waiting for
    // the slowest at every pass (on a busy machine, one that lost its core).
    const auto faces = static_cast<std::size_t>(parent_->faceCount);
    const std::size_t helpers =
        std::min<std::size_t>(static_cast<std::size_t>(threadCount() - 1), faces / 4096);
    team_ = std::make_unique<WorkerTeam>(static_cast<int>(helpers));
    creased_ = hasFeatureTags(parent_);
    if (!numberParent()) return nullptr;
    listEdgeUsers();
    if (keyed_) {
      classifyEdges();
      if (!numberEdges()) return nullptr;
    } else {
      sortAllUsers();
    }
    if (!createRecords()) return nullptr;
    fillVertices();
    fillFaces();
    if (keyed_ && !foldShared()) return nullptr;
    finish();
    if (creased_) carryCreases();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  child_->parent = parent_;
  parent_->child = child_.get();
  return child_.release();
}

// Every table of the passes, sized by the parent (`faceCount`: the faces
// that are read), taken at once: their pages are touched in one step.
void LevelBuilder::allocateScratch(std::size_t faceCount) {
  faces_.allocate(faceCount, false);
  lastOut_.allocate(parentVertexCount_, true);
  patchVertex_.allocate(parentVertexCount_, true);
  userStart_.allocate(parentEdgeCount_ + 1, true);
  users_.allocate(3 * faceCount, false);
  if (keyed_) {
    edgeUse_.allocate(parentEdgeCount_, false);
    makes_.allocate(faceCount, false);
    sharedInner_.allocate(faceCount, false);
    firstEdge_.allocate(faceCount, false);
    opens_.allocate(faceCount, false);
  }
  touchScratch({{faces_.data(), faces_.bytes()},
                {lastOut_.data(), lastOut_.bytes()},
                {patchVertex_.data(), patchVertex_.bytes()},
                {userStart_.data(), userStart_.bytes()},
                {users_.data(), users_.bytes()},
                {edgeUse_.data(), edgeUse_.bytes()},
                {makes_.data(), makes_.bytes()},
                {sharedInner_.data(), sharedInner_.bytes()},
                {firstEdge_.data(), firstEdge_.bytes()},
                {opens_.data(), opens_.bytes()}});
}

void LevelBuilder::releaseScratch() {
  faces_.release();
  lastOut_.release();
  patchVertex_.release();
  userStart_.release();
  users_.release();
  edgeUse_.release();
  makes_.release();
  sharedInner_.release();
  firstEdge_.release();
  opens_.release();
}

/* On several threads the pages of fresh memory are taken before the passes
   that fill it, each thread one long stretch of it at a time: those passes
   hand out short runs of items, so that threads filling neighbouring runs
   would fault pages of one page table at once and wait on each other (the
   system locks a process's page tables by the 2 MB they map). On one
   thread the passes take them as they go (a fresh page is then in the cache
   when it is written). A stretch spans a few page tables' worth at least,
   so that two threads rarely fault under one. touch(list, part, parts)
   takes part `part` of `parts` of list `list`, whose size is bytes[list]. */
template <typename Touch>
void LevelBuilder::touchInStretches(const std::vector<std::size_t>& bytes, const Touch& touch) {
  if (team_->helpers() == 0) return;
  constexpr std::size_t kStretchBytes = std::size_t(4) << 20;
  const std::size_t most = 2 * static_cast<std::size_t>(team_->helpers() + 1);
  std::vector<std::size_t> parts, first;  // per list: its parts, its first item
  std::size_t items = 0;
  for (const std::size_t b : bytes) {
    first.push_back(items);
    parts.push_back(std::clamp<std::size_t>(b / kStretchBytes, 1, most));
    items += parts.back();
  }
  forRanges(items, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t list = static_cast<std::size_t>(
          std::upper_bound(first.begin(), first.end(), i) - first.begin() - 1);
      touch(list, i - first[list], parts[list]);
    }
  });
}

// The pages of fresh scratch tables, by touchInStretches.
void LevelBuilder::touchScratch(std::initializer_list<Span> spans) {
  constexpr std::uintptr_t kPage = 4096;
  const Span* list = spans.begin();
  std::vector<std::size_t> bytes;
  for (const Span& span : spans) bytes.push_back(span.bytes);
  touchInStretches(bytes, [&](std::size_t i, std::size_t part, std::size_t parts) {
    const auto base = reinterpret_cast<std::uintptr_t>(list[i].data);
    const std::uintptr_t from = base + list[i].bytes * part / parts;
    const std::uintptr_t to = base + list[i].bytes * (part + 1) / parts;
    // A zero byte on each page: the tables are fresh, or zeroed already.
    for (std::uintptr_t at = (from + kPage - 1) / kPage * kPage; at < to; at += kPage)
      *reinterpret_cast<volatile unsigned char*>(at) = 0;
  });
}

// Numbers the parent and reads its faces, by slot when the lists allow it,
// otherwise by walking them.
bool LevelBuilder::numberParent() {
  if (readBySlot()) return true;
  numberByList();
  readFaces();
  release(parentFaces_);
  release(vertexNumber_);
  release(edgeNumber_);
  countUses();
  return true;
}

// A parent whose lists run in slot order with every slot taken and every
// face linked to its three edges (a level made here, or a mesh built
// without deletions) is numbered by slot, so nothing walks the lists: one
// pass on all cores checks that, reads the faces and counts each edge's
// uses. False, with nothing kept, when the parent is not such a mesh.
bool LevelBuilder::readBySlot() {
  const Ppd* p = parent_;
  const std::size_t vertexCount = static_cast<std::size_t>(p->vertexCount);
  const std::size_t edgeCount = static_cast<std::size_t>(p->edgeCount);
  const std::size_t faceCount = static_cast<std::size_t>(p->faceCount);
  const Pool<Vertex>& vertexPool = p->vertexPool;
  const Pool<Edge>& edgePool = p->edgePool;
  const Pool<Face>& facePool = p->facePool;
  if (vertexCount == 0 || edgeCount == 0 || faceCount == 0) return false;
  // Every slot live: the lists are the slots.
  if (vertexCount != vertexPool.slotCount() || edgeCount != edgePool.slotCount() ||
      faceCount != facePool.slotCount())
    return false;
  parentVertexCount_ = vertexCount;
  parentEdgeCount_ = edgeCount;
  bySlot_ = true;
  allocateScratch(faceCount);
  // Counting on several threads takes atomic updates; on one, plain ones.
  const bool shared = team_->helpers() > 0;
  std::atomic<bool> inOrder{true};
  std::atomic<unsigned> found{kEdgesMatch | kRegular};
  forRanges(faceCount, 2048, [&](std::size_t begin, std::size_t end) {
    bool ordered = true;
    unsigned all = kEdgesMatch | kRegular;
    for (std::size_t n = begin; ordered && n < end; ++n) {
      const auto slot = static_cast<std::uint32_t>(n);
      const Face* f = facePool.atSlot(slot);
      const HalfEdge* h = f->firstHalfEdge;
      ordered = h && h->edge && h->next->edge && h->next->next->edge;
      if (!ordered) break;
      all &= readFace(f, Pool<Vertex>::slot, Pool<Edge>::slot, faces_[n]);
      countUses(n, shared);
    }
    if (!ordered) inOrder.store(false, std::memory_order_relaxed);
    found.fetch_and(all, std::memory_order_relaxed);
  });
  if (!inOrder.load()) {
    bySlot_ = false;
    releaseScratch();
    return false;
  }
  keepKeyed(found.load() & kEdgesMatch);
  regularParent_ = keyed_ && (found.load() & kRegular);
  return true;
}

// Whether the level's edges still come from the numbering after the faces
// were read; the tables only that needs go otherwise.
void LevelBuilder::keepKeyed(bool edgesMatch) {
  if (!keyed_ || edgesMatch) return;
  keyed_ = false;
  edgeUse_.release();
  makes_.release();
  sharedInner_.release();
  firstEdge_.release();
  opens_.release();
}

void LevelBuilder::numberByList() {
  const Ppd* p = parent_;
  vertexNumber_.assign(p->vertexPool.slotCount(), kNone);
  edgeNumber_.assign(p->edgePool.slotCount(), kNone);
  parentVertices_.reserve(static_cast<std::size_t>(p->vertexCount));
  parentEdges_.reserve(static_cast<std::size_t>(p->edgeCount));
  parentFaces_.reserve(static_cast<std::size_t>(p->faceCount));
  for (const Vertex* v : vertexList(p)) {
    vertexNumber_[p->vertexPool.slot(v)] = static_cast<std::uint32_t>(parentVertices_.size());
    parentVertices_.push_back(v);
  }
  for (const Edge* e : edgeList(p)) {
    edgeNumber_[p->edgePool.slot(e)] = static_cast<std::uint32_t>(parentEdges_.size());
    parentEdges_.push_back(e);
  }
  // A face without its edges has no topology to refine; it gets no children.
  for (const Face* f : faceList(p)) {
    const HalfEdge* h = f->firstHalfEdge;
    if (h && h->edge && h->next->edge && h->next->next->edge) parentFaces_.push_back(f);
  }
  parentVertexCount_ = parentVertices_.size();
  parentEdgeCount_ = parentEdges_.size();
}

// Copies a face's corners (as numbers), edges and sides out of its records,
// and tells what it found: kEdgesMatch unless a half-edge's edge does not
// join its two vertices (the level then goes to buildEdges, which finds
// edges by vertex pair); kRegular when besides the ring closes after three
// distinct corners and each half-edge holds a slot of its edge with its mate
// (or nothing) in the other.
template <typename VertexNumber, typename EdgeNumber>
unsigned LevelBuilder::readFace(const Face* f, VertexNumber vertexNumber, EdgeNumber edgeNumber,
                                ParentFace& pf) {
  bool match = true, regular = true;
  pf = ParentFace{};
  const HalfEdge* h = f->firstHalfEdge;
  for (int c = 0; c < 3; ++c, h = h->next) {
    const Vertex* a = h->vertex;
    const Vertex* b = h->next->vertex;
    const Edge* e = h->edge;
    pf.vertex[c] = vertexNumber(a);
    pf.edge[c] = edgeNumber(e);
    // The edge's ends without reading another ring when h holds one of its
    // slots with its mate (or nothing) in the other.
    const Vertex *start, *end;
    if (e->forward == h) {
      start = a;
      end = b;
      regular = regular && h->mate == e->backward;
    } else if (e->backward == h && (!e->forward || e->forward == h->mate)) {
      start = b;
      end = a;
      regular = regular && h->mate == e->forward;
    } else {
      Vertex *s, *t;
      edgeEnds(e, s, t);
      start = s;
      end = t;
      regular = false;
    }
    regular = regular && a != b;
    pf.sideA |= static_cast<std::uint8_t>((start == a ? 0 : 1) << c);
    pf.sideB |= static_cast<std::uint8_t>((start == b ? 0 : 1) << c);
    if (e->patchBoundary) pf.patch |= static_cast<std::uint8_t>(1 << c);
    if (!((start == a && end == b) || (start == b && end == a))) match = false;
  }
  regular = regular && h == f->firstHalfEdge;
  return (match ? kEdgesMatch : 0u) | (match && regular ? kRegular : 0u);
}

// The faces of a walked numbering, read on all cores.
void LevelBuilder::readFaces() {
  const Ppd* p = parent_;
  allocateScratch(parentFaces_.size());
  auto vertexNumber = [&](const Vertex* v) { return vertexNumber_[p->vertexPool.slot(v)]; };
  auto edgeNumber = [&](const Edge* e) { return edgeNumber_[p->edgePool.slot(e)]; };
  std::atomic<unsigned> found{kEdgesMatch | kRegular};
  forRanges(parentFaces_.size(), 1024, [&](std::size_t begin, std::size_t end) {
    unsigned all = kEdgesMatch | kRegular;
    for (std::size_t n = begin; n < end; ++n)
      all &= readFace(parentFaces_[n], vertexNumber, edgeNumber, faces_[n]);
    found.fetch_and(all, std::memory_order_relaxed);
  });
  keepKeyed(found.load() & kEdgesMatch);
  // The ring walks read every face, so all must be regular.
  regularParent_ = keyed_ && (found.load() & kRegular) &&
                   parentFaces_.size() == static_cast<std::size_t>(p->faceCount);
}


void LevelBuilder::countUses() {
  for (std::size_t n = 0; n < faces_.size(); ++n) countUses(n, false);
}

// Face n's part of the counts: its uses of its edges, the last refined
// half-edge out of each of its vertex points (ring c starts at V_c: of a
// vertex met more than once, the use latest in face order wins) and the
// control-edge marks of its vertex points. `shared`: other threads count
// other faces at the same time.
void LevelBuilder::countUses(std::size_t n, bool shared) {
  const ParentFace& pf = faces_[n];
  for (int c = 0; c < 3; ++c) {
    const auto out = static_cast<std::uint32_t>(12 * n + splitA(c) + 1);
    std::uint32_t& uses = userStart_[pf.edge[c] + 1];
    std::uint32_t& last = lastOut_[pf.vertex[c]];
    if (!shared) {
      ++uses;
      last = out;
    } else {
      std::atomic_ref<std::uint32_t>(uses).fetch_add(1, std::memory_order_relaxed);
      std::atomic_ref<std::uint32_t> at(last);
      std::uint32_t seen = at.load(std::memory_order_relaxed);
      while (seen < out && !at.compare_exchange_weak(seen, out, std::memory_order_relaxed)) {
      }
    }
    if (!bit(pf.patch, c)) continue;
    for (const std::uint32_t v : {pf.vertex[c], pf.vertex[(c + 1) % 3]}) {
      if (shared)
        std::atomic_ref<std::uint8_t>(patchVertex_[v]).store(1, std::memory_order_relaxed);
      else
        patchVertex_[v] = 1;
    }
  }
}

// The faces along every parent edge, as offsets into users_ from the counts;
// in face order (3n + c) once sortUsers has run for the edge (placed from
// several threads, an edge's uses land in any order). Each use takes the
// last free place of its edge's range, counting its end down to its start:
// userStart_[e + 1] then holds where e's range starts, and one shift puts
// the starts where they belong. On one thread the uses go in from the last
// face down, so that each range comes out in face order.
void LevelBuilder::listEdgeUsers() {
  const std::size_t faceCount = faces_.size();
  const std::size_t edgeCount = parentEdgeCount_;
  std::uint32_t* ends = userStart_.data() + 1;
  for (std::size_t e = 1; e < edgeCount; ++e) ends[e] += ends[e - 1];
  const std::uint32_t total = edgeCount > 0 ? ends[edgeCount - 1] : 0;
  usersSorted_ = team_->helpers() == 0;
  if (usersSorted_) {
    for (std::size_t n = faceCount; n-- > 0;)
      for (int c = 3; c-- > 0;)
        users_[--ends[faces_[n].edge[c]]] = static_cast<std::uint32_t>(3 * n + c);
  } else {
    forRanges(faceCount, 2048, [&](std::size_t begin, std::size_t end) {
      for (std::size_t n = begin; n < end; ++n)
        for (int c = 0; c < 3; ++c) {
          std::atomic_ref<std::uint32_t> at(ends[faces_[n].edge[c]]);
          const std::uint32_t place = at.fetch_sub(1, std::memory_order_relaxed) - 1;
          users_[place] = static_cast<std::uint32_t>(3 * n + c);
        }
    });
  }
  std::memmove(userStart_.data(), ends, edgeCount * sizeof(std::uint32_t));
  userStart_[edgeCount] = total;
}

void LevelBuilder::sortUsers(std::size_t e) {
  if (usersSorted_) return;
  std::uint32_t* u = users_.data() + userStart_[e];
  const std::uint32_t count = userStart_[e + 1] - userStart_[e];
  if (count == 2) {
    if (u[0] > u[1]) std::swap(u[0], u[1]);
  } else if (count > 2) {
    std::sort(u, u + count);
  }
}

void LevelBuilder::sortAllUsers() {
  if (usersSorted_) return;
  forRanges(parentEdgeCount_, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) sortUsers(e);
  });
  usersSorted_ = true;
}

// How each parent edge's split edges are linked (on all cores), its users
// in face order.
void LevelBuilder::classifyEdges() {
  std::atomic<bool> folds{false};
  forRanges(parentEdgeCount_, 2048, [&](std::size_t begin, std::size_t end) {
    bool fold = false;
    for (std::size_t e = begin; e < end; ++e) {
      sortUsers(e);
      edgeUse_[e] = classifyEdge(static_cast<std::uint32_t>(e));
      fold = fold || edgeUse_[e] == EdgeUse::kFold;
    }
    if (fold) folds.store(true, std::memory_order_relaxed);
  });
  if (folds.load()) regularParent_ = false;
}

EdgeUse LevelBuilder::classifyEdge(std::uint32_t e) const {
  const std::uint32_t count = userCount(e);
  if (count == 0) return EdgeUse::kNone;
  const std::uint32_t* u = users_.data() + userStart_[e];
  const std::uint32_t m0 = u[0] / 3;
  const int c0 = static_cast<int>(u[0] % 3);
  // Every use joins the edge's ends (the faces matched their edges), so the
  // first one tells a loop.
  if (faces_[m0].vertex[c0] == faces_[m0].vertex[(c0 + 1) % 3]) return EdgeUse::kFold;
  if (count == 1) return EdgeUse::kSingle;
  const std::uint32_t m1 = u[1] / 3;
  const int c1 = static_cast<int>(u[1] % 3);
  if (count == 2 && m0 != m1 && bit(faces_[m0].sideA, c0) != bit(faces_[m1].sideA, c1))
    return EdgeUse::kPair;
  return EdgeUse::kFold;
}

// The first use of a folded edge's split edge on `side`: of the first face
// along it, the lowest half-edge at any of its corners on the edge.
std::uint32_t LevelBuilder::firstFoldUse(std::uint32_t e, int side) const {
  const std::uint32_t* u = users_.data() + userStart_[e];
  const std::uint32_t count = userCount(e);
  const std::uint32_t m0 = u[0] / 3;
  std::uint32_t first = kNone;
  for (std::uint32_t i = 0; i < count && u[i] / 3 == m0; ++i) {
    std::uint32_t found[2];
    const int n = splitHalfEdges(faces_[m0], m0, static_cast<int>(u[i] % 3), side, found);
    for (int k = 0; k < n; ++k) first = std::min(first, found[k]);
  }
  return first;
}

// The corner that thirdVertex finds in the face of `use` (3n + c) for the
// ends a and b of its edge: the first of its ring not at a or b; kNone when
// there is none.
std::uint32_t LevelBuilder::oppositeCorner(std::uint32_t use, std::uint32_t a,
                                           std::uint32_t b) const {
  const ParentFace& pf = faces_[use / 3];
  for (const std::uint32_t corner : pf.vertex)
    if (corner != a && corner != b) return corner;
  return kNone;
}

/* edgePoint(pe) for parent edge e, with the opposite corners read from the
   faces' copies along e (which lie in order for the edges in order) rather
   than by following the records' rings. That holds for an edge of two uses
   running it opposite ways in two faces, which are then the faces of its
   two half-edge slots; any other edge takes edgePoint itself. */
Vector3 LevelBuilder::edgePointOf(std::uint32_t e, const Edge* pe) const {
  if (!keyed_ || userCount(e) != 2 || pe->boundary != 0 || pe->crease != 0 || !pe->forward ||
      !pe->backward)
    return edgePoint(pe);
  const std::uint32_t* u = users_.data() + userStart_[e];
  const std::uint32_t m0 = u[0] / 3, m1 = u[1] / 3;
  const int c0 = static_cast<int>(u[0] % 3), c1 = static_cast<int>(u[1] % 3);
  if (m0 == m1 || bit(faces_[m0].sideA, c0) == bit(faces_[m1].sideA, c1)) return edgePoint(pe);
  const std::uint32_t a = faces_[m0].vertex[c0], b = faces_[m0].vertex[(c0 + 1) % 3];
  const std::uint32_t r = oppositeCorner(u[0], a, b), s = oppositeCorner(u[1], a, b);
  if (r == kNone || s == kNone) return edgePoint(pe);
  // The first use runs from the edge's start unless its side says
  // otherwise. r and s enter the mask as their sum, so which slot's face
  // gives which does not matter.
  const bool fromStart = bit(faces_[m0].sideA, c0) == 0;
  return loopInteriorEdge(parentVertex(fromStart ? a : b)->position,
                          parentVertex(fromStart ? b : a)->position, parentVertex(r)->position,
                          parentVertex(s)->position);
}

// Whether face n is, besides itself, on at most one other face along e (in
// `other`, kNone when none).
bool LevelBuilder::onlyOtherFace(std::uint32_t e, std::uint32_t n, std::uint32_t& other) const {
  const std::uint32_t count = userCount(e);
  const std::uint32_t* u = users_.data() + userStart_[e];
  if (count == 1) {
    other = kNone;
    return true;
  }
  if (count != 2) return false;
  const std::uint32_t f0 = u[0] / 3, f1 = u[1] / 3;
  if (f0 == n && f1 == n) return false;
  other = f0 == n ? f1 : f0;
  return true;
}

// Whether no other face has both edge points of inner pair (ei, ej) of
// face n, and n has the pair once: then the pair is one mate pair of n's own.
bool LevelBuilder::privateInner(std::uint32_t n, std::uint32_t ei, std::uint32_t ej) const {
  std::uint32_t oi, oj;
  if (ei == ej || !onlyOtherFace(ei, n, oi) || !onlyOtherFace(ej, n, oj)) return false;
  return oi == kNone || oi != oj;
}

// Marks the half-edges that make an edge and numbers the edges in the order
// of first uses: the marks on all cores, shared inner pairs by a lookup in
// face order, the numbers by a running sum over the faces.
bool LevelBuilder::numberEdges() {
  const std::size_t faceCount = faces_.size();
  forRanges(faceCount, 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) {
      const ParentFace& pf = faces_[n];
      const std::uint32_t at = static_cast<std::uint32_t>(12 * n);
      std::uint16_t makes = 0;
      std::uint8_t shared = 0;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t e = pf.edge[c];
        const EdgeUse use = edgeUse_[e];
        const std::uint32_t splits = (1u << splitA(c)) | (1u << splitB(c));
        if (use == EdgeUse::kSingle) {
          makes |= splits;
        } else if (use == EdgeUse::kPair) {
          if (users_[userStart_[e]] / 3 == n) makes |= splits;
        } else {
          if (firstFoldUse(e, bit(pf.sideA, c)) == at + splitA(c)) makes |= 1u << splitA(c);
          if (firstFoldUse(e, bit(pf.sideB, c)) == at + splitB(c)) makes |= 1u << splitB(c);
        }
        const int k = c;
        if (privateInner(static_cast<std::uint32_t>(n), pf.edge[k], pf.edge[innerOther(k)]))
          makes |= 1u << innerFirst(k);
        else
          shared |= static_cast<std::uint8_t>(1 << k);
      }
      makes_[n] = makes;
      sharedInner_[n] = shared;
    }
  });
  // Inner pairs that faces may share: the first face with the pair makes
  // its edge; every use joins the pair's group.
  std::unordered_map<std::uint64_t, std::uint32_t> groups;
  for (std::size_t n = 0; n < faceCount; ++n) {
    if (!sharedInner_[n]) continue;
    const ParentFace& pf = faces_[n];
    for (int k = 0; k < 3; ++k) {
      if (!bit(sharedInner_[n], k)) continue;
      std::uint64_t a = pf.edge[k], b = pf.edge[innerOther(k)];
      if (a > b) std::swap(a, b);
      const auto [it, made] =
          groups.try_emplace((a << 32) | b, static_cast<std::uint32_t>(groups.size()));
      if (made) makes_[n] |= static_cast<std::uint16_t>(1u << innerFirst(k));
      const std::uint32_t at = static_cast<std::uint32_t>(12 * n);
      sharedUsers_.emplace_back(it->second, at + innerFirst(k));
      sharedUsers_.emplace_back(it->second, at + kInnerSecond[k]);
    }
  }
  std::uint64_t total = 0;
  for (std::size_t n = 0; n < faceCount; ++n) {
    firstEdge_[n] = static_cast<std::uint32_t>(total);
    total += bitCount(makes_[n]);
  }
  if (total >= kFold) throw std::bad_alloc();  // beyond the 32-bit numbering
  edgeCount_ = static_cast<std::uint32_t>(total);
  return true;
}

/* Takes the slots of the level's records, each list in its order: the
   vertex points, then the edge points; four faces per parent face; their
   half-edges; the edges in the order of first uses. Each list goes into a
   pool of its own that is fresh, so that its record i sits at slot i. The
   records are made by the passes that fill them, each on the thread that
   fills it, so that they are written once while at hand (and the first
   touch of their fresh memory is spread over the cores). */
bool LevelBuilder::createRecords() {
  child_.reset(createPpd());
  if (!child_) return false;
  Ppd* c = child_.get();
  solid_ = createSolid(c);
  part_ = createPart(c);
  if (!solid_ || !part_) return false;
  part_->solid = solid_;
  c->level = parent_->level + 1;
  vertexPool_ = &c->vertexPool;
  facePool_ = &c->facePool;
  halfEdgePool_ = &c->halfEdgePool;
  edgePool_ = &c->edgePool;

  const std::size_t faceCount = faces_.size();
  vertexCount_ = parentVertexCount_ + parentEdgeCount_;
  batch_ = std::make_unique<RecordBatch>(c);
  if (!batch_->take(vertexCount_, 4 * faceCount, 12 * faceCount, edgeCount_)) return false;
  // Each record is written once, in order, by the pass that fills it.
  c->vertexPool.preferSmallPages(0);
  c->facePool.preferSmallPages(0);
  c->halfEdgePool.preferSmallPages(0);
  c->edgePool.preferSmallPages(0);
  touchRecordPages();
  return true;
}

// The pages of the level's records, by touchInStretches.
void LevelBuilder::touchRecordPages() {
  const Ppd* c = child_.get();
  const std::vector<std::size_t> bytes = {
      c->vertexPool.slotCount() * sizeof(Vertex), c->facePool.slotCount() * sizeof(Face),
      c->halfEdgePool.slotCount() * sizeof(HalfEdge), c->edgePool.slotCount() * sizeof(Edge)};
  touchInStretches(bytes, [&](std::size_t list, std::size_t part, std::size_t parts) {
    auto touch = [&](const auto& pool) {
      const std::uint64_t slots = pool.slotCount();
      pool.touchPages(static_cast<std::uint32_t>(slots * part / parts),
                      static_cast<std::uint32_t>(slots * (part + 1) / parts));
    };
    switch (list) {
      case 0: touch(c->vertexPool); break;
      case 1: touch(c->facePool); break;
      case 2: touch(c->halfEdgePool); break;
      default: touch(c->edgePool); break;
    }
  });
}

// Positions from the parent's masks, control marks and each vertex's
// half-edge (the last one leaving it in linking order), on all cores.
void LevelBuilder::fillVertices() {
  const std::size_t vertexCount = parentVertexCount_;
  forRanges(vertexCount_, 512, [&](std::size_t begin, std::size_t end) {
    batch_->makeVertices(begin, end);
    std::size_t i = begin;
    for (; i < std::min(end, vertexCount); i += kLanes) {
      const int count =
          static_cast<int>(std::min<std::size_t>(kLanes, std::min(end, vertexCount) - i));
      const Vertex* parents[kLanes];
      Vector3 points[kLanes];
      for (int k = 0; k < count; ++k) parents[k] = parentVertex(i + static_cast<std::size_t>(k));
      if (withPositions_) {
        if (regularParent_)
          regularVertexPoints(parents, count, points);
        else
          vertexPoints(parents, count, points);
      }
      for (int k = 0; k < count; ++k) {
        const std::size_t j = i + static_cast<std::size_t>(k);
        Vertex* v = vertexAt(j);
        v->solid = solid_;
        if (withPositions_) v->position = creased_ ? creasedVertexPoint(parents[k], points[k]) : points[k];
        v->corner = parents[k]->corner;
        v->patchBoundary = patchVertex_[j];
        if (lastOut_[j] != 0) v->halfEdge = halfEdgeAt(lastOut_[j] - 1);
      }
    }
    for (i = std::max(begin, vertexCount); i < end; ++i) {
      Vertex* v = vertexAt(i);
      v->solid = solid_;
      const std::uint32_t e = static_cast<std::uint32_t>(i - vertexCount);
      const Edge* pe = parentEdge(e);
      if (withPositions_) v->position = edgePointOf(e, pe);
      if (userCount(e) == 0) continue;
      // The middle ring starts at E_c: the last face along e, at its last corner on e.
      const std::uint32_t last = users_[userStart_[e + 1] - 1];
      v->halfEdge = halfEdgeAt(12 * (last / 3) + 9 + last % 3);
      v->isVertexPoint = 0;
      v->patchBoundary = pe->patchBoundary ? 1 : 0;
    }
  });
}

// Rings and, with the numbering, the edges: each face makes the
// edges of its first uses and pairs them with their second half-edges.
void LevelBuilder::fillFaces() {
  const std::size_t faceCount = faces_.size();
  forRanges(faceCount, 256, [&](std::size_t begin, std::size_t end) {
    batch_->makeFaces(4 * begin, 4 * end);
    batch_->makeHalfEdges(12 * begin, 12 * end);
    if (keyed_)
      batch_->makeEdges(firstEdge_[begin], end < faceCount ? firstEdge_[end] : edgeCount_);
    for (std::size_t n = begin; n < end; ++n) {
      const ParentFace& pf = faces_[n];
      HalfEdge* hs[12];
      for (std::size_t q = 0; q < 12; ++q) hs[q] = halfEdgeAt(12 * n + q);
      for (int r = 0; r < 4; ++r) {
        Face* f = faceAt(4 * n + static_cast<std::size_t>(r));
        f->solid = solid_;
        f->part = part_;
        // The ring appendHalfEdge would make.
        HalfEdge* const* ring = hs + 3 * r;
        for (int q = 0; q < 3; ++q) {
          HalfEdge* h = ring[q];
          h->face = f;
          h->next = ring[(q + 1) % 3];
          h->vertex = childVertex(pf, kRing[r][q]);
        }
        f->firstHalfEdge = ring[0];
        f->halfEdgeCount = 3;
      }
      if (!keyed_) continue;
      opens_[n] = 0;
      const std::uint32_t at = static_cast<std::uint32_t>(12 * n);
      std::uint32_t number = firstEdge_[n];
      for (int q = 0; q < 12; ++q) {
        HalfEdge* h = hs[q];
        if (!((makes_[n] >> q) & 1u)) {
          // A split half-edge of the second face of a pair takes the edge
          // and the mate that the first face made; each face writes only
          // its own records.
          const int r = q / 3, corner = q % 3 == 0 ? r : (r + 2) % 3;
          if (q >= 9 || q % 3 == 1) continue;
          const std::uint32_t e = pf.edge[corner];
          if (edgeUse_[e] != EdgeUse::kPair) continue;
          const std::uint32_t use = users_[userStart_[e]];
          const std::uint32_t first =
              12 * (use / 3) + pairMate(static_cast<std::uint32_t>(q), static_cast<int>(use % 3));
          h->edge = edgeAt(edgeNumberOf(first));
          h->mate = halfEdgeAt(first);
          continue;
        }
        Edge* e = edgeAt(number++);
        e->forward = h;
        h->edge = e;
        std::uint32_t second;
        const int r = q / 3, corner = q % 3 == 0 ? r : (r + 2) % 3;
        if (q % 3 == 1) {
          second = bit(sharedInner_[n], r) ? kFold : at + kInnerSecond[r];
        } else {
          const std::uint32_t edge = pf.edge[corner];
          const EdgeUse use = edgeUse_[edge];
          if (use == EdgeUse::kPair) {
            const std::uint32_t other = users_[userStart_[edge] + 1];
            second = 12 * (other / 3) +
                     pairMate(static_cast<std::uint32_t>(q), static_cast<int>(other % 3));
          } else {
            second = use == EdgeUse::kSingle ? kNone : kFold;
          }
          // A split edge joins the vertex point, always a vertex point, and
          // an edge point of an edge that has faces.
          if (bit(pf.patch, corner) && patchVertex_[pf.vertex[r]]) e->patchBoundary = 1;
        }
        if (second == kFold) continue;
        if (second == kNone) {
          e->boundary = 1;
          opens_[n] |= static_cast<std::uint16_t>(1u << q);
          continue;
        }
        HalfEdge* mate = halfEdgeAt(second);
        if (q % 3 == 1) {
          // The second half-edge of an inner pair is this face's own.
          mate->edge = e;
          mate->mate = h;
        }
        h->mate = mate;
        e->backward = mate;
      }
    }
  });
  batch_->finish();
  for (std::size_t n = 0; n < opens_.size(); ++n)
    for (int q = 0; opens_[n] && q < 12; ++q)
      if ((opens_[n] >> q) & 1u) boundaryEdges_.push_back(halfEdgeAt(12 * n + q)->edge);
}

// The number of the edge that half-edge x (12n + q) makes.
std::uint32_t LevelBuilder::edgeNumberOf(std::uint32_t x) const {
  const std::uint32_t n = x / 12, below = (1u << (x % 12)) - 1;
  return firstEdge_[n] + bitCount(static_cast<std::uint16_t>(makes_[n] & below));
}

// The linking rule applied in order to every later user of an edge with
// more than one mate pair's worth of users; the first user made it.
void LevelBuilder::fold(std::vector<std::uint32_t>& users) {
  std::sort(users.begin(), users.end());
  Edge* e = halfEdgeAt(users[0])->edge;
  for (std::size_t i = 1; i < users.size(); ++i) {
    bool replaced = false;
    linkHalfEdgeTo(halfEdgeAt(users[i]), e, child_.get(), replaced);
  }
  if (!(e->forward && e->backward)) {
    e->boundary = 1;
    boundaryEdges_.push_back(e);
  }
}

bool LevelBuilder::foldShared() {
  std::vector<std::uint32_t> users;
  for (std::size_t e = 0; e < parentEdgeCount_; ++e) {
    if (edgeUse_[e] != EdgeUse::kFold) continue;
    for (int side = 0; side < 2; ++side) {
      users.clear();
      for (std::uint32_t i = userStart_[e]; i < userStart_[e + 1]; ++i) {
        const std::uint32_t m = users_[i] / 3;
        std::uint32_t found[2];
        const int n = splitHalfEdges(faces_[m], m, static_cast<int>(users_[i] % 3), side, found);
        users.insert(users.end(), found, found + n);
      }
      if (!users.empty()) fold(users);
    }
  }
  std::sort(sharedUsers_.begin(), sharedUsers_.end());
  for (std::size_t i = 0; i < sharedUsers_.size();) {
    users.clear();
    std::size_t j = i;
    for (; j < sharedUsers_.size() && sharedUsers_[j].first == sharedUsers_[i].first; ++j)
      users.push_back(sharedUsers_[j].second);
    fold(users);
    i = j;
  }
  return true;
}

// The finishing passes every mesh gets, of which a level needs only some:
// its edges are made, its unused vertices stay (the point of a
// parent edge without faces) and it keeps no bbox diagonal. With the
// numbering the open edges are known; otherwise buildEdges's linking (which
// finds each edge by its vertex pair) comes first, then the control-edge
// marks, which need the level's edges.
void LevelBuilder::finish() {
  Ppd* c = child_.get();
  FinishOptions options;
  options.removeUnusedVertices = false;
  options.bboxDiagonal = false;
  if (keyed_) {
    options.linkRings = false;
    options.openEdges = &boundaryEdges_;
    finishMesh(c, options);
    return;
  }
  // As buildEdges links: each vertex keeps the last half-edge that starts at it.
  options.anchorAtLastHalfEdge = true;
  finishMesh(c, options);
  for (Edge* e : edgeList(c)) {
    Vertex *start, *end;
    edgeEnds(e, start, end);
    const bool vertexPointEnd = start->isVertexPoint == 1 || end->isVertexPoint == 1;
    if (vertexPointEnd && start->patchBoundary && end->patchBoundary) e->patchBoundary = 1;
  }
}

// The two children of a crease edge are crease edges: the split edges,
// which join a vertex point (numbered as its parent vertex) and the edge
// point of the parent edge (numbered after the vertex points).
void LevelBuilder::carryCreases() {
  Ppd* c = child_.get();
  const auto number = [&](const Vertex* v) { return static_cast<std::size_t>(c->vertexPool.slot(v)); };
  for (Edge* e : edgeList(c)) {
    Vertex *start, *end;
    edgeEnds(e, start, end);
    if (!start || !end) continue;
    std::size_t a = number(start), b = number(end);
    if (a > b) std::swap(a, b);
    if (a < parentVertexCount_ && b >= parentVertexCount_ &&
        parentEdge(b - parentVertexCount_)->crease != 0)
      e->crease = 1;
  }
}

bool allTriangles(const Ppd* p) {
  for (const Face* f : faceList(p))
    if (f->halfEdgeCount != 3) return false;
  return true;
}

// Whether the triangle of h0 has edge e.
bool faceHasEdge(const HalfEdge* h0, const Edge* e) {
  return h0->edge == e || h0->next->edge == e || h0->next->next->edge == e;
}

}  // namespace

bool directLevelEdgesApply(const Ppd* p) {
  for (const Face* f : faceList(p)) {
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
      const HalfEdge* other = otherHalfEdge(e, h);
      if (!other) continue;
      const HalfEdge* o0 = other->face ? other->face->firstHalfEdge : nullptr;
      if (!o0 || other->face->halfEdgeCount != 3 || other->face == f) return false;
      if (faceHasEdge(o0, h->next->edge) || faceHasEdge(o0, h->next->next->edge)) return false;
    }
  }
  return true;
}

Ppd* refineLevel(Ppd* p, int withPositions) {
  return refineLevelWith(p, withPositions, LevelEdges::kDirect);
}

Ppd* refineLevelWith(Ppd* p, int withPositions, LevelEdges how) {
  // The masks read three corners per face; a face with more corners has no
  // Loop refinement here, so such a mesh is not refined at all. Neither is
  // a mesh that already has its finer level (it would leak).
  if (!p || p->child || !allTriangles(p)) return nullptr;
  LevelBuilder builder(p, withPositions == 1, how == LevelEdges::kDirect);
  return builder.build();
}

}  // namespace quorvel
