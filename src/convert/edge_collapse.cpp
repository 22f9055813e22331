// One edge collapse on the mesh: the survivor v0 takes the edge's collapse
// position, v1 and the triangles on the edge go, and the edges around v0
// are re-priced and re-queued.
#include <algorithm>

#include "convert/convert_internal.h"
#include "model/topology.h"

namespace quorvel {

namespace {

/* What the collapse needs to know about one triangle F on the edge e, named
   before anything changes:

                   w
                  / \
          ha  ea /   \ eb  hb
       (fa)     /  F  \     (fb)
               /       \
             v0 ------- v1
                   e

   ea (v0-w) survives and takes over eb's outer side: hb, the half-edge of
   eb outside F, moves into the slot of ea that F's half-edge held, and
   becomes the mate of ha, the half-edge of ea outside F. eb, F and v1 are
   deleted. */
struct CollapseData {
  Face* face;
  Vertex* w;
  Edge* ea;
  Edge* eb;
  HalfEdge* ha;
  Face* fa;
  HalfEdge* hb;
  Face* fb;
};

bool joins(const Edge* e, const Vertex* a, const Vertex* b) { return edgeJoins(e, a, b); }

// The half-edge of `edge` other than `inside` (none when the other slot is
// empty).
HalfEdge* outerHalfEdge(const Edge* edge, const HalfEdge* inside) {
  if (edge->forward == inside) return edge->backward;
  return edge->forward;
}

CollapseData describeTriangle(Face* f, Vertex* v0, Vertex* v1) {
  CollapseData d{};
  d.face = f;
  d.w = thirdVertex(f, v0, v1);
  HalfEdge* onA = nullptr;
  HalfEdge* onB = nullptr;
  HalfEdge* h = f->firstHalfEdge;
  for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
    if (!onA && joins(h->edge, v0, d.w)) onA = h;
    if (!onB && joins(h->edge, v1, d.w)) onB = h;
  }
  d.ea = onA->edge;
  d.eb = onB->edge;
  d.ha = outerHalfEdge(d.ea, onA);
  d.fa = d.ha ? d.ha->face : nullptr;
  d.hb = outerHalfEdge(d.eb, onB);
  d.fb = d.hb ? d.hb->face : nullptr;
  return d;
}

void leaveQueue(CollapseQueue* queue, const Edge* edge) {
  const int at = queuePosition(queue, edge);
  if (at >= 0) remove(queue, at);
}

}  // namespace

Edge* collapseEdge(Edge* e, Ppd* ppd, ConversionState& state, const ConvertParams& params) {
  CollapseQueue* queue = state.queue;
  Vertex* v0;
  Vertex* v1;
  edgeEnds(e, v0, v1);

  // Move the survivor; name both triangles before any link changes.
  v0->position = state.collapsePosition(e);
  CollapseData sides[2];
  int sideCount = 0;
  for (HalfEdge* h : {e->forward, e->backward})
    if (h) sides[sideCount++] = describeTriangle(h->face, v0, v1);

  // The survivor takes the merged quadric; it and the wing vertices get a
  // half-edge in a remaining face below.
  quadricAdd(state.quadric(v0), state.quadric(v1), state.quadric(v0));
  v0->halfEdge = nullptr;
  for (int s = 0; s < sideCount; ++s) sides[s].w->halfEdge = nullptr;

  // Re-point v1 to v0 in the half-edges of v1's fan; the edges there then
  // end at v0 too, as their ends are their half-edges'.
  HalfEdge* startHe = v1->halfEdge;
  HalfEdge* h = startHe;
  for (int steps = 0; h && steps < kMaxEdgeWalk; ++steps) {
    h->vertex = v0;
    h = nextHalfEdgeAround(h);
    if (h == startHe) break;
  }

  // Stitch ea to the outer side of eb.
  for (int s = 0; s < sideCount; ++s) {
    CollapseData& d = sides[s];
    if (d.hb) d.hb->edge = d.ea;
    if (d.ea->forward == d.ha) d.ea->backward = d.hb;
    if (d.ea->backward == d.ha) d.ea->forward = d.hb;
    if (d.ha) d.ha->mate = d.hb;
    if (d.hb) d.hb->mate = d.ha;
    if (!d.fb) d.ea->boundary = 1;
  }

  // Boundary flag, a half-edge in a remaining face for v0 and each wing
  // vertex, and the boundary anchors.
  if (v1->boundary) v0->boundary = 1;
  for (int s = 0; s < sideCount; ++s) {
    CollapseData& d = sides[s];
    for (Face* f : {d.fa, d.fb}) {
      if (!f) continue;
      if (!d.w->halfEdge) d.w->halfEdge = halfEdgeInFace(d.w, f);
      if (!v0->halfEdge) v0->halfEdge = halfEdgeInFace(v0, f);
    }
    anchorBoundaryVertex(d.w);
  }
  anchorBoundaryVertex(v0);

  // The corner counts the legality test compares fans with: each deleted
  // triangle took one corner from v0, v1 and w; v1's others are v0's now.
  state.corners(v0) += state.corners(v1) - 2 * sideCount;
  for (int s = 0; s < sideCount; ++s) --state.corners(sides[s].w);

  // Delete the triangles, their eb edges, v1 and e; queued edges leave the queue before they are deleted.
  for (int s = 0; s < sideCount; ++s) {
    deleteFace(sides[s].face, ppd);
    leaveQueue(queue, sides[s].eb);
    deleteEdge(sides[s].eb, ppd);
  }
  deleteVertex(v1, ppd);
  leaveQueue(queue, e);
  deleteEdge(e, ppd);

  // Price the edges around the survivor again; the cheapest candidate is next.
  refreshEdgesAround(v0, state, params);
  return minimum(queue);
}

namespace {

// Updates the queue for an edge whose evaluation found it legal (at `cost`)
// or not.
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

struct RefreshStep {
  Vertex* v;
  ConversionState* state;
  const ConvertParams* params;
};

// One edge of a team step. A thread that prices several edges of the step
// walks v's fan once for them; a fan walked in an earlier step is stale.
void priceOnTeam(void* context, std::size_t i) {
  RefreshStep& step = *static_cast<RefreshStep*>(context);
  ConversionState& state = *step.state;
  Neighbourhood& nb = scratchNeighbourhood();
  if (nb.sharedFanVertex != step.v || nb.sharedFanStep != state.refreshStep) {
    nb.sharedFanVertex = step.v;
    nb.sharedFanStep = state.refreshStep;
    nb.sharedFanReady = false;
  }
  if (i == state.refreshEdges.size()) {
    state.nextGuessLegal = evaluateCollapse(state.nextGuess, false, state, *step.params, nb);
    return;
  }
  state.refreshLegal[i] =
      evaluateCollapse(state.refreshEdges[i], true, state, *step.params, nb) ? 1 : 0;
  state.refreshCosts[i] = nb.cost;
}

// The edges around v priced by the team, then the queue updated in walk
// order, as the one-by-one walk does: each evaluation reads the mesh and
// the state and writes only its own edge's collapse position and its own
// entries of the step's lists, never the queue.
void refreshOnTeam(Vertex* v, ConversionState& state, const ConvertParams& params) {
  std::vector<Edge*>& edges = state.refreshEdges;
  edges.clear();
  Edge* first = firstEdgeAround(v);
  for (Edge* g = first; g && edges.size() < std::size_t(kMaxEdgeWalk);) {
    edges.push_back(g);
    g = nextEdgeAround(g, v);
    if (g == first) break;
  }
  state.refreshLegal.assign(edges.size(), 0);
  state.refreshCosts.resize(edges.size());
  ++state.refreshStep;
  // Repriced edges hardly ever come out cheapest, so the queue's minimum
  // now is almost always the loop's next edge.
  state.nextGuess = minimum(state.queue);
  if (state.nextGuess && std::find(edges.begin(), edges.end(), state.nextGuess) != edges.end())
    state.nextGuess = nullptr;
  RefreshStep step{v, &state, &params};
  state.team->run(edges.size() + (state.nextGuess ? 1 : 0), priceOnTeam, &step);
  // The calling thread's neighbourhood serves the loop's own evaluations next.
  scratchNeighbourhood().sharedFanVertex = nullptr;
  for (std::size_t i = 0; i < edges.size(); ++i)
    requeue(state.queue, edges[i], state.refreshLegal[i] != 0, state.refreshCosts[i]);
}

}  // namespace

void refreshEdgesAround(Vertex* v, ConversionState& state, const ConvertParams& params) {
  if (state.team && state.team->helpers() > 0) {
    refreshOnTeam(v, state, params);
    return;
  }
  CollapseQueue* queue = state.queue;
  Neighbourhood& nb = scratchNeighbourhood();
  // Every edge here contains v: its fan is walked once for all of them.
  nb.sharedFanVertex = v;
  nb.sharedFanReady = false;
  Edge* first = firstEdgeAround(v);
  Edge* g = first;
  for (int steps = 0; g && steps < kMaxEdgeWalk; ++steps) {
    // The walk's next edge is known before this one is evaluated (the
    // evaluation changes no link), so its data can be on its way.
    Edge* next = nextEdgeAround(g, v);
    if (next && next != first) prefetchEvaluation(state, next);
    const bool legal = evaluateCollapse(g, true, state, params, nb);
    requeue(queue, g, legal, nb.cost);
    g = next;
    if (g == first) break;
  }
  nb.sharedFanVertex = nullptr;
}

}  // namespace quorvel
