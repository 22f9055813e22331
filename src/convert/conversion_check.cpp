// The conversion's own debug checker: what a running conversion keeps
// beside the mesh (corner counts, queue positions, keys) must agree with the
// mesh after every collapse. Tests run it from the observer's state hook.
#include "convert/conversion_check.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "model/check_report.h"
#include "model/features.h"
#include "model/topology.h"

namespace quorvel {

namespace {

using Report = CheckReport;

// The corners of v on the fan through its half-edge, walked in both
// turning directions, each face's ring searched for v.
int cornersAround(const Vertex* v) {
  const HalfEdge* start = v->halfEdge;
  if (!start) return 0;
  std::vector<const Face*> faces;
  const HalfEdge* h = start;
  bool closed = false;
  for (int steps = 0; h && steps < kMaxEdgeWalk; ++steps) {
    faces.push_back(h->face);
    h = nextHalfEdgeAround(h);
    if (h == start) {
      closed = true;
      break;
    }
  }
  if (!closed) {
    for (h = start->mate ? start->mate->next : nullptr; h && h != start;
         h = h->mate ? h->mate->next : nullptr) {
      faces.push_back(h->face);
      if (faces.size() > static_cast<std::size_t>(kMaxEdgeWalk)) break;
    }
  }
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  int corners = 0;
  for (const Face* f : faces) {
    const HalfEdge* c = f->firstHalfEdge;
    for (std::int32_t i = 0; c && i < f->halfEdgeCount; ++i, c = c->next) corners += c->vertex == v;
  }
  return corners;
}

void checkCorners(const ConversionState& state, const Vertex* v, int counted, Report& r) {
  if (state.corners(v) != counted)
    r.add("vertex %d: %d corners kept, %d on its faces", idOf(v), state.corners(v), counted);
}

// A queued edge's entry: in reach of the position array and pointing back.
// (Its key is the edge's cost itself: the state keeps no other copy.)
void checkQueued(const ConversionState& state, const Edge* e, Report& r) {
  const CollapseQueue* q = state.queue;
  const int at = queuePosition(q, e);
  if (at < 0) return;
  if (at >= q->count) {
    r.add("edge %d: queued at %d beyond the %d entries", idOf(e), at, q->count);
    return;
  }
  if (q->edgeSlots[at] != q->edges->slot(e))
    r.add("edge %d: its heap entry %d holds another edge", idOf(e), at);
}

// When the conversion keeps features: no edge is both boundary and crease
// (a collapse never folds two feature edges into one), and a queued edge's
// collapse keeps the features, judged on the mesh by model/features.h
// rather than on the legality test's copy. Only the survivor's edges change
// kind in a collapse, and they are all re-tested, so this holds after
// every collapse.
void checkFeatureRules(const ConversionState& state, const Edge* e, Report& r) {
  if (!state.features) return;
  if (e->boundary != 0 && e->crease != 0)
    r.add("edge %d: both a boundary and a crease edge", idOf(e));
  if (state.queue && queuePosition(state.queue, e) >= 0 && !collapseKeepsFeatures(e))
    r.add("edge %d: queued, but its collapse would break a feature line", idOf(e));
}

}  // namespace

std::vector<std::string> checkConversionState(const Ppd* ppd, const ConversionState& state,
                                              std::size_t maxReports) {
  Report r(maxReports);
  if (!ppd || state.ppd != ppd) {
    r.add("the state belongs to another mesh");
    return r.take();
  }
  if (state.quadrics.size() < ppd->vertexPool.slotCount() ||
      state.cornerCounts.size() < ppd->vertexPool.slotCount() ||
      state.collapsePositions.size() < ppd->edgePool.slotCount()) {
    r.add("the state's arrays do not cover the mesh's slots");
    return r.take();
  }
  std::vector<int> corners(ppd->vertexPool.slotCount(), 0);
  for (const Face* f : faceList(ppd)) {
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next)
      if (h->vertex) ++corners[ppd->vertexPool.slot(h->vertex)];
  }
  for (const Vertex* v : vertexList(ppd)) {
    if (r.full()) break;
    checkCorners(state, v, corners[ppd->vertexPool.slot(v)], r);
  }

  const CollapseQueue* q = state.queue;
  if (!q) return r.take();
  if (q->count < 0 || q->count > q->capacity) {
    r.add("queue: %d entries in room for %d", q->count, q->capacity);
    return r.take();
  }
  for (int i = 1; i < q->count && !r.full(); ++i)
    if (q->keys[(i - 1) / 2] > q->keys[i]) r.add("queue: entry %d is cheaper than its parent", i);
  int queued = 0;
  for (const Edge* e : edgeList(ppd)) {
    if (r.full()) break;
    queued += queuePosition(q, e) >= 0;
    checkQueued(state, e, r);
    checkFeatureRules(state, e, r);
  }
  // Every entry was reached from a live edge: none names a deleted one.
  if (queued != q->count)
    r.add("queue: %d entries but %d of the mesh's edges queued", q->count, queued);
  return r.take();
}

std::vector<std::string> checkConversionStateAround(const Ppd* ppd, const ConversionState& state,
                                                    const Vertex* v, std::size_t maxReports) {
  Report r(maxReports);
  if (!ppd || !v || state.ppd != ppd) return r.take();
  std::vector<const Vertex*> ring{v};
  const Edge* first = firstEdgeAround(v);
  const Edge* g = first;
  for (int steps = 0; g && steps < kMaxEdgeWalk; ++steps) {
    ring.push_back(otherVertex(g, v));
    if (state.queue) checkQueued(state, g, r);
    checkFeatureRules(state, g, r);
    g = nextEdgeAround(g, v);
    if (g == first) break;
  }
  // The survivor's fan held all its corners (the legality test saw to it);
  // a neighbour may have a second sheet elsewhere, so its fan shows at most
  // the corners it keeps.
  checkCorners(state, v, cornersAround(v), r);
  for (std::size_t i = 1; i < ring.size(); ++i) {
    const int counted = cornersAround(ring[i]);
    if (counted > state.corners(ring[i]))
      r.add("vertex %d: %d corners kept, %d on one fan", idOf(ring[i]), state.corners(ring[i]),
            counted);
  }
  return r.take();
}

}  // namespace quorvel
