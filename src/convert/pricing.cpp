// Pricing edges in bulk: the candidate queue's build over every edge (on all
// cores) and the refresh of the edges around a survivor (one by one, or on
// the state's pricing team).
#include <algorithm>
#include <vector>

#include "convert/convert_internal.h"
#include "convert/pricing_team.h"
#include "model/alloc_fault.h"
#include "model/parallel.h"

namespace quorvel {

namespace {

// The edges are evaluated in blocks of this many pool slots, each block on
// all cores, so that the lists of a block's results stay small beside the
// mesh.
constexpr std::size_t kEvaluationBlock = std::size_t(1) << 16;

// Edges made one after another often share an end (a face's edges are
// made together): the build keeps one end's fan while the edges it walks
// contain that end. For an edge that does not hold the kept fan's vertex,
// the end the next edge holds too is kept, or else its start. The mesh does
// not change during the build, so a kept fan stays true.
void shareFanAlong(Neighbourhood& nb, const Edge* e, const Edge* next) {
  Vertex *s, *t;
  edgeEnds(e, s, t);
  if (nb.fanCache.vertex && (nb.fanCache.vertex == s || nb.fanCache.vertex == t)) return;
  Vertex* keep = s;
  if (next) {
    Vertex *ns, *nt;
    edgeEnds(next, ns, nt);
    if (t && (t == ns || t == nt) && s != ns && s != nt) keep = t;
  }
  nb.fanCache.share(keep);
}

// The edges around v in walk order from `first`, as refreshEdgesAround's
// walk meets them; false when there is no room for the list.
bool listEdgesAround(const Vertex* v, Edge* first, ScratchArray<Edge*>& edges) {
  edges.clear();
  for (Edge* g = first; g && edges.size() < kMaxEdgeWalk;) {
    if (!edges.push(g)) return false;
    g = nextEdgeAround(g, v);
    if (g == first) break;
  }
  return true;
}

// The far ends' fans are walked side by side, one step of each in turn,
// before the evaluations walk them one after another: each walk is a chain
// of dependent loads (a corner's incoming half-edge, then its mate), and
// the chains of different fans overlap only when interleaved. A step asks
// for what the evaluation's walk and build read beside the chain (the face,
// the edges, the rim's far vertex). Only reads; a malformed fan just ends
// its walk early. The ends of `next` (the loop's likely next candidate,
// which it tests once the refresh is done) are walked with them.
constexpr int kInterleavedFans = 24;
constexpr int kInterleavedSteps = 12;
// On meshes with fewer vertex slots the records mostly stay in the caches
// between refreshes and the walk is pure extra work (about 2 % slower on
// 40,000 to 55,000 vertices, 1 % faster on 100,000, 8 % on 440,000).
constexpr std::size_t kInterleavedFromVertices = std::size_t(1) << 16;

[[gnu::always_inline]] inline void walkFarFansTogether(const ScratchArray<Edge*>& around,
                                                       const Vertex* v, const Edge* next) {
  const HalfEdge* cursor[kInterleavedFans + 2];
  const HalfEdge* start[kInterleavedFans + 2];
  int fans = 0;
  for (int i = 0; i < around.size() && fans < kInterleavedFans; ++i) {
    const Vertex* far = otherVertex(around[i], v);
    if (!far || !far->halfEdge) continue;
    start[fans] = cursor[fans] = far->halfEdge;
    ++fans;
  }
  if (next) {
    Vertex *s, *t;
    edgeEnds(next, s, t);
    for (const Vertex* end : {s, t}) {
      if (!end || end == v || !end->halfEdge) continue;
      start[fans] = cursor[fans] = end->halfEdge;
      ++fans;
    }
  }
  for (int step = 0; step < kInterleavedSteps; ++step) {
    bool moving = false;
    for (int c = 0; c < fans; ++c) {
      const HalfEdge* h = cursor[c];
      if (!h) continue;
      __builtin_prefetch(static_cast<const Face*>(h->face));
      __builtin_prefetch(static_cast<const Edge*>(h->edge));
      const HalfEdge* n = h->next;
      const HalfEdge* in = n ? static_cast<const HalfEdge*>(n->next) : nullptr;
      if (!in) {
        cursor[c] = nullptr;
        continue;
      }
      __builtin_prefetch(static_cast<const Edge*>(n->edge));
      if (n->vertex) __builtin_prefetch(&n->vertex->position);
      const HalfEdge* m = in->mate;
      cursor[c] = m != start[c] ? m : nullptr;
      moving = moving || cursor[c];
    }
    if (!moving) break;
  }
}

}  // namespace

CollapseQueue* buildCandidateQueue(Ppd* ppd, ConversionState& state, const ConvertParams& params) {
  releaseCollapseQueue(state.queue);
  state.queue = nullptr;
  state.fitToMesh();
  state.fitEdgesToMesh();
  CollapseQueue* q = allocationFaultDue(FaultSite::kQueue)
                         ? nullptr
                         : createCollapseQueue(ppd->edgeCount, ppd->edgePool);
  state.queue = q;
  if (!q) return nullptr;
  // Every edge is evaluated on its own (a test reads the mesh and the state
  // and writes only the edge's own collapse position), so the evaluations of
  // a block of slots run on all cores; its legal edges are then pushed with
  // their costs in slot order, which is list order, as one pass would.
  const Pool<Edge>& pool = ppd->edgePool;
  const std::size_t slots = pool.slotCount();
  std::vector<unsigned char> legal;
  std::vector<double> costs;
  try {
    legal.reserve(std::min(slots, kEvaluationBlock));
    costs.resize(std::min(slots, kEvaluationBlock));
  } catch (...) {
    // Without room for the lists, one pass in list order.
    Neighbourhood& nb = scratchNeighbourhood();
    for (Edge* e : edgeList(ppd))
      if (evaluateCollapse(e, Pricing::kReprice, state, params, nb)) push(q, nb.cost, e);
    return q;
  }
  for (std::size_t first = 0; first < slots; first += kEvaluationBlock) {
    const std::size_t count = std::min(slots - first, kEvaluationBlock);
    legal.assign(count, 0);
    parallelFor(count, 256, [&](std::size_t begin, std::size_t end) {
      Neighbourhood& nb = scratchNeighbourhood();
      // A fan this thread kept from earlier work (a pricing team's step
      // before a rebuild) is stale: the build starts without one.
      nb.fanCache.stopSharing();
      for (std::size_t i = begin; i < end; ++i) {
        const auto slot = static_cast<std::uint32_t>(first + i);
        if (!pool.isLive(slot)) continue;
        Edge* next = i + 1 < end && pool.isLive(slot + 1) ? pool.atSlot(slot + 1) : nullptr;
        if (next) prefetchEvaluation(state, next);
        Edge* e = pool.atSlot(slot);
        shareFanAlong(nb, e, next);
        legal[i] = evaluateCollapse(e, Pricing::kReprice, state, params, nb) ? 1 : 0;
        costs[i] = nb.cost;
      }
      // The loop changes the mesh next: no fan outlives the build.
      nb.fanCache.stopSharing();
    });
    for (std::size_t i = 0; i < count; ++i)
      if (legal[i]) push(q, costs[i], pool.atSlot(static_cast<std::uint32_t>(first + i)));
  }
  return q;
}

void requeue(CollapseQueue* queue, Edge* g, bool legal, double cost) {
  if (!queue) return;
  const int at = queuePosition(queue, g);
  if (legal && at >= 0)
    rekey(queue, at, cost);
  else if (legal)
    push(queue, cost, g);
  else if (at >= 0)
    remove(queue, at);
}

void refreshEdgesAround(Vertex* v, ConversionState& state, const ConvertParams& params) {
  if (state.team && state.team->workers.helpers() > 0) {
    refreshOnTeam(v, *state.team, state, params);
    return;
  }
  CollapseQueue* queue = state.queue;
  Neighbourhood& nb = scratchNeighbourhood();
  // Every edge here contains v: its fan is walked once for all of them.
  nb.fanCache.share(v);
  Edge* first = firstEdgeAround(v);
  // The edges are listed first (the walk reads only v's faces, which the
  // collapse has just touched), and the far ends of all of them asked for
  // at once, so that those loads overlap each other instead of each
  // holding up the prefetch of its edge's evaluation.
  static thread_local ScratchArray<Edge*> around;
  if (listEdgesAround(v, first, around)) {
    for (int i = 0; i < around.size(); ++i) {
      const char* far = reinterpret_cast<const char*>(otherVertex(around[i], v));
      if (!far) continue;
      __builtin_prefetch(far);
      __builtin_prefetch(far + sizeof(Vertex) - 1);
    }
    if (state.ppd->vertexPool.slotCount() >= kInterleavedFromVertices) {
      // The queue's minimum now is almost always the loop's next candidate
      // (repriced edges hardly ever come out cheapest).
      Edge* next = queue ? minimum(queue) : nullptr;
      if (next) prefetchEvaluation(state, next);
      walkFarFansTogether(around, v, next);
    }
    for (int i = 0; i < around.size(); ++i) {
      if (i + 1 < around.size()) prefetchEvaluation(state, around[i + 1]);
      Edge* e = around[i];
      const bool legal = evaluateCollapse(e, Pricing::kReprice, state, params, nb);
      requeue(queue, e, legal, nb.cost);
    }
    nb.fanCache.stopSharing();
    return;
  }
  Edge* g = first;
  for (int steps = 0; g && steps < kMaxEdgeWalk; ++steps) {
    // The walk's next edge is known before this one is evaluated (the
    // evaluation changes no link), so its data can be on its way.
    Edge* next = nextEdgeAround(g, v);
    if (next && next != first) prefetchEvaluation(state, next);
    const bool legal = evaluateCollapse(g, Pricing::kReprice, state, params, nb);
    requeue(queue, g, legal, nb.cost);
    g = next;
    if (g == first) break;
  }
  nb.fanCache.stopSharing();
}

}  // namespace quorvel
