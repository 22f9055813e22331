// The stages of the conversion behind convert.h. Internal to the conversion
// library; tests include it to reach the stages one by one.
//
// The algorithm (conversion.cpp runs it, each step a named function):
//
//   convert(mesh, stop rule):
//     prepareConversion        corner counts; the vertex edge links go
//     buildVertexQuadrics      per vertex: its faces' planes (area-weighted)
//                              and constraint planes along boundary edges
//     buildCandidateQueue      every edge: evaluateCollapse with repricing
//                              (legality on a private neighbourhood, then the
//                              position whose twice-refined image fits the
//                              summed quadric best); the legal ones queued by
//                              cost, cheapest first
//     repeat:
//       e = cheapestCandidate  the queue's minimum (not taken out yet)
//       retestCandidate(e)     legal at its stored position, on the mesh as
//                              it is now? if not: dropCandidate(e), go on
//       collapseEdge(e)        the surgery: v1 and e's triangles go, v0 moves
//                              to the position and takes the summed quadric
//       refreshEdgesAround(v0) every edge at v0 re-priced and re-tested:
//                              legal ones re-keyed or queued, others dropped
//       notify                 progress (may cancel) and the debug hooks
//     until the stop rule holds or the queue is empty (with
//     rebuildEmptyQueue, an empty queue is built afresh while a pass
//     collapses anything)
//     l2Percent = 100 * sqrt(cost of the cheapest candidate left) / diagonal
//
// An out-of-memory anywhere ends the conversion with that outcome. Speed-ups
// sit behind those names: pricing.cpp prices the queue's build on all cores
// and hands the refresh to a PricingTeam (pricing_team.h), which also tests
// the likely next candidate while it prices; the neighbourhood shares the
// survivor's fan over a refresh (FanCache).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "convert/collapse_queue.h"
#include "convert/convert.h"
#include "model/loop_masks.h"
#include "model/mesh.h"

namespace quorvel {

struct PricingTeam;

// Below this |det| the 3x3 part counts as singular: an absolute threshold,
// unless the conversion measures in the model's unit (ConvertParams::unitScale).
inline constexpr double kSingularDeterminant = 1e-12;

// ---- The state of a running conversion ---------------------------------------

// What one conversion keeps per vertex and per edge while it runs, in
// arrays indexed by the records' pool slots, and its candidate queue. The
// conversion owns it and frees it when it ends, so no mesh carries it.
// Arrays cover the slots the pools had when they were last fitted (the
// conversion creates no records; the fits grow them for any that came).
// An edge's collapse cost is kept once, as its key while it is queued: the
// loop reads the cost of queued edges only, and an evaluation that prices
// an edge leaves the cost in its neighbourhood for the caller to queue.
struct ConversionState {
  explicit ConversionState(Ppd* mesh) : ppd(mesh) {}
  ConversionState(const ConversionState&) = delete;
  ConversionState& operator=(const ConversionState&) = delete;
  ~ConversionState() { releaseCollapseQueue(queue); }

  // Grow the vertex arrays (quadrics, corner counts), and the edge array
  // (collapse positions), to the pools' slot counts, new entries zero; throw
  // std::bad_alloc when memory runs out. The edge array is made with the
  // queue, after the quadrics, so that the quadric build's own scratch is
  // gone by then.
  void fitToMesh() {
    quadrics.resize(ppd->vertexPool.slotCount());
    cornerCounts.resize(ppd->vertexPool.slotCount());
  }
  void fitEdgesToMesh() { collapsePositions.resize(ppd->edgePool.slotCount()); }

  Quadric& quadric(const Vertex* v) { return quadrics[ppd->vertexPool.slot(v)]; }
  const Quadric& quadric(const Vertex* v) const { return quadrics[ppd->vertexPool.slot(v)]; }
  // Face corners at a vertex, counted when the conversion starts and kept
  // up to date by every collapse; the legality test compares a vertex's fan
  // with it to see that the fan holds all its faces.
  std::int32_t& corners(const Vertex* v) { return cornerCounts[ppd->vertexPool.slot(v)]; }
  const std::int32_t& corners(const Vertex* v) const {
    return cornerCounts[ppd->vertexPool.slot(v)];
  }
  // Where the edge's collapse puts the merged vertex, as last priced.
  Vector3& collapsePosition(const Edge* e) { return collapsePositions[ppd->edgePool.slot(e)]; }
  const Vector3& collapsePosition(const Edge* e) const {
    return collapsePositions[ppd->edgePool.slot(e)];
  }

  Ppd* ppd;
  std::vector<Quadric> quadrics;           // by vertex slot
  std::vector<std::int32_t> cornerCounts;  // by vertex slot
  std::vector<Vector3> collapsePositions;  // by edge slot
  CollapseQueue* queue = nullptr;          // owned
  // Helpers that price the edges around each survivor side by side (null:
  // they are priced one by one); not owned.
  PricingTeam* team = nullptr;
  // The singular test of the collapse placement (see kSingularDeterminant).
  double singularDeterminant = kSingularDeterminant;
  // Whether the conversion keeps features (ConvertParams::featureAngle),
  // for its checker.
  bool features = false;
  // Whether an interior edge with one boundary end may collapse: set by the
  // loop once ConvertParams::rimSpokes frees the rims' spokes.
  bool rimSpokes = false;
};

// ---- Error metric ---------------------------------------------------------

// The twice-refined merged vertex: w * x + c for its control position x.
using Stencil = LoopStencil;

// Rebuilds every vertex quadric from the current face planes.
void buildVertexQuadrics(Ppd* ppd, ConversionState& state, const ConvertParams& params);
// Prices the edge's collapse for a given stencil: the summed quadric of its
// ends, moved by the stencil and minimised. Sets the edge's collapse
// position in the state and returns the cost.
double priceCollapse(const Edge* edge, const Stencil& stencil, ConversionState& state);
[[nodiscard]] Quadric transformQuadric(const Quadric& q, double w, const Vector3& c);
// The six entries xx, yy, zz, xy, xz, yz of the inverse of the 3x3 part, in
// the slots a11, a22, a33, a12, a13, a23 of `inverse`; false when singular.
[[nodiscard]] bool invertSymmetric3(const Quadric& q, Quadric& inverse,
                                    double singular = kSingularDeterminant);
void minimiseQuadric(const Quadric& q, const Edge* edge, Vector3& position, double& cost,
                     double singular = kSingularDeterminant);
[[nodiscard]] double evaluateQuadric(const Quadric& q, const Vector3& p);

// ---- Neighbourhood and legality ---------------------------------------------

// Lists hold indices into the neighbourhood's own arrays; -1 is "none".
struct LocalNode {
  int id;
  Vertex* vertex;
  Vector3 position;
  std::uint8_t adjacency;  // bit 0: joined to v0 by an edge, bit 1: to v1
  bool closesTriangle;     // a corner of a face that has v0 and v1 as corners
  int firstEdge;           // chain of the local edges keyed at this node (findLocalEdge)
  bool deleted;
};

struct LocalEdge {
  int id;
  Edge* edge;
  int ends[2];  // nodes of the edge's start and end
  int faces[2];
  int faceCount;
  int nextAtNode;  // next local edge in the chain of its higher end node
  bool deleted;
};

struct LocalFace {
  int id;
  Face* face;
  int corners[3];  // ring order from firstHalfEdge
  int edges[3];    // the k-th is the edge of the k-th half-edge
  Vector3 normal;
  double area;  // set with the normal by computeLocalNormals
  bool deleted;
};

// A growable array of plain records that keeps its storage between uses, so
// an evaluation allocates nothing once the largest neighbourhood was seen.
template <typename T>
class ScratchArray {
 public:
  ScratchArray() = default;
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { std::free(data_); }

  [[nodiscard]] bool reserve(int n) {
    if (n <= capacity_) return true;
    int grown = capacity_ * 2 > n ? capacity_ * 2 : n;
    if (grown < 16) grown = 16;
    void* p = std::realloc(data_, static_cast<std::size_t>(grown) * sizeof(T));
    if (!p) return false;
    data_ = static_cast<T*>(p);
    capacity_ = grown;
    return true;
  }
  [[nodiscard]] bool push(const T& value) {
    if (size_ == capacity_ && !reserve(size_ + 1)) return false;
    data_[size_++] = value;
    return true;
  }
  T& append() { return data_[size_++]; }  // only after reserve
  // Sets the size, growing the storage; new entries are left unset.
  [[nodiscard]] bool resize(int n) {
    if (!reserve(n)) return false;
    size_ = n;
    return true;
  }
  T& operator[](int i) { return data_[i]; }
  const T& operator[](int i) const { return data_[i]; }
  [[nodiscard]] int size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  T* data_ = nullptr;
  int size_ = 0;
  int capacity_ = 0;
};

// The fan of one vertex shared by a run of evaluations that all contain it
// (a refresh: every edge around the survivor), walked once, as the mesh does
// not change between those evaluations. `step` tells a team's threads which
// refresh the fan they hold was walked in (PricingTeam::step).
struct FanCache {
  Vertex* vertex = nullptr;  // null: no fan is shared
  std::uint64_t step = 0;
  bool ready = false;  // walked yet
  bool sound = false;  // the walk's verdict
  bool open = false;
  ScratchArray<HalfEdge*> halfEdges;

  void share(Vertex* v, std::uint64_t forStep = 0) {
    vertex = v;
    step = forStep;
    ready = false;
  }
  void stopSharing() { vertex = nullptr; }
};

// The private copy of the faces around one edge. v0's node is 0 (kept),
// v1's node is 1 (removed). `sound` is false when the build met a
// configuration the collapse cannot handle (see buildNeighbourhood); the
// topology test then fails.
struct Neighbourhood {
  ScratchArray<LocalNode> nodes;
  // In a small neighbourhood (not `marking`), one bit per node's vertex at
  // a place hashed from its address: a vertex whose bit is clear has no
  // node, and the scan for it is skipped.
  std::uint64_t nodeFilter = 0;
  // The node of each vertex when `marking` (a large neighbourhood): an
  // open-addressed table keyed by the vertex's record handle (0: an empty
  // place), sized to the neighbourhood and emptied when a build that marks
  // starts, so it stays small whatever the mesh's size.
  struct VertexMark {
    std::uint32_t handle;
    int node;
  };
  ScratchArray<VertexMark> vertexNode;
  int vertexNodeShift = 28;  // 32 - log2 of the table's size
  bool marking = false;
  ScratchArray<LocalEdge> edges;
  ScratchArray<LocalFace> faces;
  ScratchArray<HalfEdge*> fan[2];  // outgoing half-edges of v0 and of v1, in fan order
  ScratchArray<int> fanNode[2];    // node of each neighbour of v0 and of v1, in edge-walk order
  Edge* edge = nullptr;
  int collapseEdge = -1;  // the LocalEdge of `edge`
  int kept = 0;
  int removed = 1;
  int boundary = 0;
  bool sound = false;
  bool open[2] = {false, false};  // whether the fans of v0 and v1 end at a boundary
  Vertex* boundaryNeighbour[2] = {nullptr, nullptr};  // s (of v1) and t (of v0), by checkTopology
  int liveNodes = 0;  // node count after simulateCollapse
  FanCache fanCache;
  // The cost of the last evaluation that priced its edge (Pricing::kReprice,
  // once the topology test passed).
  double cost = 0.0;
  // What checkFeatures found about the merged vertex when the conversion
  // keeps features: `featureRule` false (off) leaves the plain rules.
  // `pinned` is the node of a corner end (the merged vertex stays there),
  // -1 for none; otherwise `mergedKind` says which stencil applies: a
  // crease's line neighbours are boundaryNeighbour[0] and [1]; a dart's
  // feature neighbour is dartEnd, with dartSides the opposite corners of
  // the two faces on that edge after the collapse.
  bool featureRule = false;
  int pinned = -1;
  std::uint8_t mergedKind = 0;  // a FeatureKind
  Vertex* dartEnd = nullptr;
  Vertex* dartSides[2] = {nullptr, nullptr};
  // Per-face normal lengths of the geometry test, by face index (scratch
  // only, so the test itself leaves the neighbourhood as it was).
  mutable ScratchArray<double> normalLength;
  // Each local edge's squared length after the collapse, by edge index
  // (scratch of the geometry test as normalLength).
  mutable ScratchArray<double> edgeLengthSquared;
};

// The scratch neighbourhood of the calling thread, reused by every
// evaluation.
Neighbourhood& scratchNeighbourhood();

// The number of face corners at each vertex, into the state's corner counts.
void countCorners(const Ppd* ppd, ConversionState& state);
// The conversion's set-up before the quadrics: sizes the state's vertex
// arrays, drops the vertex edge links (a collapse deletes edges they would
// refer to) and counts the corners.
void prepareConversion(Ppd* ppd, ConversionState& state);

// Whether an evaluation prices its edge afresh or tests the position the
// edge was last priced at.
enum class Pricing {
  kReprice,           // a new collapse position into the state, its cost into nb.cost
  kAtStoredPosition,  // the position as last priced (its cost is its key in the queue)
};

// The legality test of collapsing `edge`, priced as `pricing` says. Reads
// the mesh and the state and writes only the edge's own collapse position,
// so threads may evaluate different edges at once (each with its own
// neighbourhood).
[[nodiscard]] bool evaluateCollapse(Edge* edge, Pricing pricing, ConversionState& state,
                                    const ConvertParams& params, Neighbourhood& nb);
// Asks for what an evaluation of `edge` reads first and what lies apart
// from the records its walks touch (the ends' corner counts, quadrics and
// first half-edges, the edge's collapse position), so that the loads
// overlap other work: evaluateCollapse calls it first, a loop over edges
// one edge ahead.
// Inlined by force: as a call, GCC takes a function of prefetches alone
// for one without effects and drops it.
[[gnu::always_inline]] inline void prefetchEvaluation(const ConversionState& state,
                                                      const Edge* edge) {
  Vertex *start, *end;
  edgeEnds(edge, start, end);
  for (const Vertex* v : {start, end}) {
    if (!v) continue;
    __builtin_prefetch(&state.corners(v));
    const char* q = reinterpret_cast<const char*>(&state.quadric(v));
    __builtin_prefetch(q);
    __builtin_prefetch(q + sizeof(Quadric) - 1);
    if (v->halfEdge) __builtin_prefetch(v->halfEdge);
  }
  __builtin_prefetch(&state.collapsePosition(edge));
}
[[nodiscard]] bool evaluateCollapse(Edge* edge, Pricing pricing, ConversionState& state,
                                    const ConvertParams& params);
void buildNeighbourhood(Edge* edge, const ConversionState& state, Neighbourhood& nb);
[[nodiscard]] bool checkTopology(Neighbourhood& nb);
// The feature rules on a neighbourhood that passed checkTopology (see
// ConvertParams::featureAngle): legal or not, and the merged vertex's kind
// and stencil inputs into nb.
[[nodiscard]] bool checkFeatures(Neighbourhood& nb);
void simulateCollapse(Neighbourhood& nb);
// Each remaining local face's unit normal (a zero vector stays zero) and
// area, from the positions of its corners in stored order.
void computeLocalNormals(Neighbourhood& nb);
// The fold-over and sliver tests on the normals and areas computeLocalNormals
// left: not legal when two faces sharing a local edge have normals whose
// cosine is below minCos, or a face's triangleQuality is below minQuality.
// With `relativeSliver`, a face below minQuality passes when it is no worse
// than the mesh face it copies was before the collapse.
[[nodiscard]] bool checkGeometry(const Neighbourhood& nb, double minCos, double minQuality,
                                 bool relativeSliver = false);
// The stencil from the ring of a built neighbourhood that passed
// checkTopology: the nodes other than v0 and v1 are the merged vertex's ring.
[[nodiscard]] Stencil neighbourhoodStencil(const Neighbourhood& nb);
// priceCollapse with the neighbourhood's stencil; returns the cost.
double computeCollapseCost(const Edge* edge, const Neighbourhood& nb, ConversionState& state);

// ---- Edge collapse ------------------------------------------------------------

// Collapses an edge that evaluateCollapse has just found legal: the mesh
// surgery, the survivor's merged quadric and the corner counts; the edges it
// deletes leave the queue. Returns the survivor (the edge's start).
Vertex* collapseEdge(Edge* edge, Ppd* ppd, ConversionState& state);

// ---- Pricing (pricing.cpp) ------------------------------------------------------

// Evaluates every edge with repricing and queues the legal ones; the queue
// replaces the state's queue and is returned (null, with no queue, when its
// arrays cannot be allocated).
CollapseQueue* buildCandidateQueue(Ppd* ppd, ConversionState& state, const ConvertParams& params);
// Re-prices and re-tests every edge around v, in walk order: a legal one is
// re-keyed or queued at its new cost, another leaves the queue.
void refreshEdgesAround(Vertex* v, ConversionState& state, const ConvertParams& params);
// The queue's update for one evaluated edge.
void requeue(CollapseQueue* queue, Edge* edge, bool legal, double cost);

// ---- Conversion loops ---------------------------------------------------------

// E(e) = 100 * sqrt(collapseCost) / D; 0 when D is 0 (all vertices at one
// point), so nothing is divided by zero.
[[nodiscard]] double errorValue(double collapseCost, double diagonal);
// The loops on a prepared state with its queue built.
[[nodiscard]] ConvertOutcome simplifyToVertexCount(Ppd* ppd, ConversionState& state, int target,
                                                   const ConvertParams& params,
                                                   const ConvertObserver* observer = nullptr);
[[nodiscard]] ConvertOutcome simplifyToFaceCount(Ppd* ppd, ConversionState& state, int target,
                                                 const ConvertParams& params,
                                                 const ConvertObserver* observer = nullptr);
[[nodiscard]] ConvertOutcome simplifyToL2Percent(Ppd* ppd, ConversionState& state, double percent,
                                                 const ConvertParams& params,
                                                 const ConvertObserver* observer = nullptr);

}  // namespace quorvel
