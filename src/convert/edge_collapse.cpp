// One edge collapse on the mesh: the survivor v0 takes the edge's collapse
// position and the summed quadric, v1 and the triangles on the edge go.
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
  d.ha = otherHalfEdge(d.ea, onA);
  d.fa = d.ha ? d.ha->face : nullptr;
  d.hb = otherHalfEdge(d.eb, onB);
  d.fb = d.hb ? d.hb->face : nullptr;
  return d;
}

void leaveQueue(CollapseQueue* queue, const Edge* edge) {
  const int at = queuePosition(queue, edge);
  if (at >= 0) remove(queue, at);
}

}  // namespace

Vertex* collapseEdge(Edge* e, Ppd* ppd, ConversionState& state) {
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
  state.quadric(v0) = state.quadric(v0) + state.quadric(v1);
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
    // The kept edge stands for both: a feature when either was.
    d.ea->crease |= d.eb->crease;
  }

  // Boundary flag, a half-edge in a remaining face for v0 and each wing
  // vertex, and the boundary anchors.
  if (v1->boundary) v0->boundary = 1;
  if (v1->corner) v0->corner = 1;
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
  return v0;
}

}  // namespace quorvel
