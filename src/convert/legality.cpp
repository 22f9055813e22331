// The legality test of a collapse: a private copy of the faces around the
// edge in reusable scratch arrays, the topology test on it, the collapse
// carried out inside the copy, and the fold-over and sliver tests.
#include <algorithm>
#include <cmath>

#include "convert/convert_internal.h"
#include "model/features.h"
#include "model/topology.h"

namespace quorvel {

namespace {

// Whether an edge's flag tells its slots truly: the stencil and the
// boundary rules of the topology test read the flags.
bool flagMatchesSlots(const Edge* e) {
  return e->boundary == ((e->forward && e->backward) ? 0 : 1);
}

// Mates are exactly the two slots of one edge; the fan walk and the
// stitching of the collapse rely on it.
bool mateMatchesSlots(const HalfEdge* h) {
  return h->mate == otherHalfEdge(h->edge, h);
}

// The corner of v at h must be a corner of a proper triangle whose two
// edges at v are held in their slots (inSlot): the collapse re-points and
// stitches slots, and a displaced half-edge would keep referring to edges
// and vertices it deletes. Faces with more than three corners are left
// alone: the collapse and the legality copy read three corners. A repeated
// corner (a self-loop edge) would make v its own neighbour.
bool soundCorner(const HalfEdge* h, const Vertex* v) {
  const Face* f = h->face;
  if (!f || f->halfEdgeCount != 3) return false;
  const HalfEdge* n = h->next;
  const HalfEdge* p = n ? n->next : nullptr;
  if (!p || p->next != h || h->vertex != v) return false;
  const Vertex* b = n->vertex;
  const Vertex* c = p->vertex;
  if (!b || !c || b == v || c == v || b == c) return false;
  return inSlot(h) && flagMatchesSlots(h->edge) && mateMatchesSlots(h);
}

// The incoming half-edge of a corner. When it has a mate, the walk goes on
// to that mate, which is checked as the next corner; its slot, flag and
// mate checks cover this one too, so only a mateless one is checked here.
bool soundIncoming(const HalfEdge* p) {
  return inSlot(p) && flagMatchesSlots(p->edge) && mateMatchesSlots(p);
}

// What the neighbourhood build reads next about a fan corner's face and is
// not on the walk's own path: the rim edge, the rim's mate (which may hold
// the edge's forward slot, and so its ends) and the far vertex's position.
// Asked for as the walk passes, their loads overlap its chain of dependent
// loads. (Inlined by force, as prefetchEvaluation.)
[[gnu::always_inline]] inline void prefetchRim(const HalfEdge* h) {
  const HalfEdge* rim = h->next;
  if (rim->edge) __builtin_prefetch(static_cast<const Edge*>(rim->edge));
  if (rim->mate) __builtin_prefetch(static_cast<const HalfEdge*>(rim->mate));
  __builtin_prefetch(&rim->vertex->position);
}

// A fan walk compares its length with the vertex's corner count only from
// this many half-edges on, and once more at its end: the count lies in the
// state's array apart from the records the walk reads, so its load overlaps
// the walk instead of holding it up. The result is the same as comparing at
// every step; a walk that runs past the count fails either way.
constexpr int kUncountedSteps = 32;

// Collects the fan of v (its halfEdge, then nextHalfEdgeAround) and checks
// that it is a whole disc or half-disc: every corner sound, mates
// symmetric and on one edge, as many half-edges as v has corners (so no
// second sheet of a non-manifold vertex hides elsewhere), closed exactly
// when v is not flagged as boundary, and anchored when open.
bool walkFan(Vertex* v, const std::int32_t& corners, ScratchArray<HalfEdge*>& fan, bool& open) {
  fan.clear();
  HalfEdge* start = v->halfEdge;
  if (!start || start->vertex != v) return false;
  open = false;
  HalfEdge* h = start;
  for (;;) {
    // More than its corners: a cycle elsewhere.
    if (fan.size() >= kUncountedSteps && fan.size() >= corners) return false;
    if (!soundCorner(h, v)) return false;
    prefetchRim(h);
    if (!fan.push(h)) return false;
    HalfEdge* in = h->next->next;  // a sound corner's ring is a triangle
    HalfEdge* m = in->mate;
    if (!m) {
      if (!soundIncoming(in)) return false;
      open = true;
      break;
    }
    if (m->mate != in || m->edge != in->edge) return false;
    h = m;
    if (h == start) break;
  }
  if (corners < 1 || fan.size() != corners) return false;
  if (open != (v->boundary != 0)) return false;
  if (open && start->mate) return false;
  return true;
}

// walkFan, or the shared fan's copy when v is the vertex of a shared run.
bool fanOf(Neighbourhood& nb, const ConversionState& state, Vertex* v, int which) {
  FanCache& cache = nb.fanCache;
  if (v != cache.vertex) return walkFan(v, state.corners(v), nb.fan[which], nb.open[which]);
  if (!cache.ready) {
    cache.sound = walkFan(v, state.corners(v), cache.halfEdges, cache.open);
    cache.ready = true;
  }
  if (!cache.sound) return false;
  ScratchArray<HalfEdge*>& fan = nb.fan[which];
  fan.clear();
  if (!fan.reserve(cache.halfEdges.size())) return false;
  for (int i = 0; i < cache.halfEdges.size(); ++i) fan.append() = cache.halfEdges[i];
  nb.open[which] = cache.open;
  return true;
}

// Neighbourhoods whose fans hold at most this many faces in all find a
// vertex's node by scanning the packed node list, which stays in the first
// cache lines; larger ones (a hub vertex) in a small table of marks, so
// that a lookup costs a constant either way. Marks for every neighbourhood
// made conversions of ordinary meshes about 15 % slower, when the marks were
// an array by vertex id (which does not stay in cache).
constexpr int kScannedFaces = 48;

// The table's place for a vertex's record handle (never 0): the top bits of
// a Fibonacci hash, so that neighbouring handles spread over the table.
std::uint32_t markPlace(const Neighbourhood& nb, std::uint32_t handle) {
  return (handle * 2654435769u) >> nb.vertexNodeShift;
}

// The bit of a vertex in Neighbourhood::nodeFilter: the top six bits of a
// Fibonacci hash of its address.
std::uint64_t nodeFilterBit(const Vertex* v) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v));
  return std::uint64_t(1) << ((address * 0x9E3779B97F4A7C15ull) >> 58);
}

// The node of a vertex, -1 for none.
int findNode(const Neighbourhood& nb, const Vertex* v) {
  if (!nb.marking) {
    if (!(nb.nodeFilter & nodeFilterBit(v))) return -1;
    for (int i = 0; i < nb.nodes.size(); ++i)
      if (nb.nodes[i].vertex == v) return i;
    return -1;
  }
  const std::uint32_t handle = Arena<Vertex>::handleOf(v);
  const std::uint32_t mask = static_cast<std::uint32_t>(nb.vertexNode.size() - 1);
  for (std::uint32_t i = markPlace(nb, handle);; i = (i + 1) & mask) {
    const Neighbourhood::VertexMark& m = nb.vertexNode[static_cast<int>(i)];
    if (m.handle == handle) return m.node;
    if (m.handle == 0) return -1;
  }
}

// An empty table of marks for up to `nodes` nodes, at most half full.
bool clearMarks(Neighbourhood& nb, int nodes) {
  int bits = 4;
  while ((1 << bits) < 2 * nodes) ++bits;
  if (bits > 30 || !nb.vertexNode.resize(1 << bits)) return false;
  nb.vertexNodeShift = 32 - bits;
  for (int i = 0; i < nb.vertexNode.size(); ++i)
    nb.vertexNode[i] = Neighbourhood::VertexMark{0, -1};
  return true;
}

void mark(Neighbourhood& nb, const Vertex* v, int node) {
  const std::uint32_t handle = Arena<Vertex>::handleOf(v);
  const std::uint32_t mask = static_cast<std::uint32_t>(nb.vertexNode.size() - 1);
  std::uint32_t i = markPlace(nb, handle);
  while (nb.vertexNode[static_cast<int>(i)].handle != 0) i = (i + 1) & mask;
  nb.vertexNode[static_cast<int>(i)] = Neighbourhood::VertexMark{handle, node};
}

[[gnu::always_inline]] inline int addNode(Neighbourhood& nb, Vertex* v, std::uint8_t adjacency) {
  LocalNode& node = nb.nodes.append();
  node.id = nb.nodes.size() - 1;
  node.vertex = v;
  node.position = v->position;
  node.adjacency = adjacency;
  node.closesTriangle = false;
  node.firstEdge = -1;
  node.deleted = false;
  if (nb.marking)
    mark(nb, v, node.id);
  else
    nb.nodeFilter |= nodeFilterBit(v);
  return node.id;
}

// Creates the nodes of v's neighbours in edge-walk order (the far end of
// each fan half-edge, then, for an open fan, the far end of the incoming
// boundary edge) and records each neighbour's node. False when v meets a
// neighbour twice: two edges between the same vertices, which the collapse
// would merge into a broken pair.
bool addNeighbours(Neighbourhood& nb, int which) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << which);
  const ScratchArray<HalfEdge*>& fan = nb.fan[which];
  ScratchArray<int>& fanNode = nb.fanNode[which];
  const int count = fan.size() + (nb.open[which] ? 1 : 0);
  fanNode.clear();
  if (!fanNode.reserve(count)) return false;
  for (int i = 0; i < count; ++i) {
    Vertex* o = i < fan.size() ? fan[i]->next->vertex : fan[fan.size() - 1]->next->next->vertex;
    int id = findNode(nb, o);
    if (id >= 0) {
      if (nb.nodes[id].adjacency & bit) return false;
      nb.nodes[id].adjacency |= bit;
    } else {
      id = addNode(nb, o, bit);
    }
    fanNode.append() = id;
  }
  return true;
}

// The local edge copying mesh edge e between nodes a and b, -1 for none.
// Each local edge is chained at the higher-numbered of its end nodes: a
// node other than v0's and v1's lies in at most two faces of each (sound)
// fan, so its chain holds a handful of edges whatever the valences, and the
// chain of v1's node holds only edges to v0.
int findLocalEdge(const Neighbourhood& nb, const Edge* e, int a, int b) {
  for (int i = nb.nodes[a > b ? a : b].firstEdge; i >= 0; i = nb.edges[i].nextAtNode)
    if (nb.edges[i].edge == e) return i;
  return -1;
}

// The faces of v0's fan, then those of v1's fan that v0's does not hold
// (on sound fans exactly the faces on the edge are shared). A fan face's
// corners are the centre and two consecutive neighbours, so their nodes
// come from the fan without a lookup; only the rotation of the ring from
// firstHalfEdge is read off the face. Nothing is written to the mesh, so
// threads may build neighbourhoods of different edges at once.
bool buildLocalFaces(Neighbourhood& nb) {
  const Face* shared[2] = {nb.edge->forward ? nb.edge->forward->face : nullptr,
                           nb.edge->backward ? nb.edge->backward->face : nullptr};
  for (int which = 0; which < 2; ++which) {
    const ScratchArray<HalfEdge*>& fan = nb.fan[which];
    const ScratchArray<int>& fanNode = nb.fanNode[which];
    const int neighbours = fanNode.size();
    for (int i = 0; i < fan.size(); ++i) {
      const HalfEdge* h = fan[i];
      Face* f = h->face;
      if (which == 1 && (f == shared[0] || f == shared[1])) continue;
      const int centre = which;
      const int a = fanNode[i];
      const int b = fanNode[i + 1 < neighbours ? i + 1 : 0];
      LocalFace& lf = nb.faces.append();
      lf.id = nb.faces.size() - 1;
      lf.face = f;
      lf.normal = Vector3{};
      lf.area = 0.0;
      lf.deleted = false;
      const HalfEdge* first = f->firstHalfEdge;
      const int rotated[3][3] = {{centre, a, b}, {a, b, centre}, {b, centre, a}};
      const int r = first == h ? 0 : first == h->next ? 1 : 2;
      for (int k = 0; k < 3; ++k) {
        lf.corners[k] = rotated[r][k];
        lf.edges[k] = -1;
      }
    }
  }
  for (int fi = 0; fi < nb.faces.size(); ++fi) {
    LocalFace& lf = nb.faces[fi];
    const HalfEdge* h = lf.face->firstHalfEdge;
    for (int k = 0; k < 3; ++k, h = h->next) {
      Edge* e = h->edge;
      // A rim edge must join two corners of its face; the collapse leaves
      // rim edges alone, but the copy numbers their ends.
      const int here = lf.corners[k];
      const int there = lf.corners[k < 2 ? k + 1 : 0];
      const Vertex* hv = nb.nodes[here].vertex;
      const Vertex* tv = nb.nodes[there].vertex;
      int startNode, endNode;
      Vertex *es = nullptr, *ee = nullptr;
      if (e) edgeEnds(e, es, ee);
      if (e && es == hv && ee == tv) {
        startNode = here;
        endNode = there;
      } else if (e && es == tv && ee == hv) {
        startNode = there;
        endNode = here;
      } else {
        return false;
      }
      const int found = findLocalEdge(nb, e, startNode, endNode);
      if (found >= 0) {
        LocalEdge& le = nb.edges[found];
        // A third face on one edge cannot happen on the sound fans checked
        // before; refuse rather than overrun the two links.
        if (le.faceCount == 2) return false;
        le.faces[le.faceCount++] = fi;
        lf.edges[k] = le.id;
      } else {
        LocalEdge& le = nb.edges.append();
        le.id = nb.edges.size() - 1;
        le.edge = e;
        le.ends[0] = startNode;
        le.ends[1] = endNode;
        le.faces[0] = fi;
        le.faces[1] = -1;
        le.faceCount = 1;
        le.deleted = false;
        const int key = startNode > endNode ? startNode : endNode;
        le.nextAtNode = nb.nodes[key].firstEdge;
        nb.nodes[key].firstEdge = le.id;
        if (e == nb.edge) nb.collapseEdge = le.id;
        lf.edges[k] = le.id;
      }
    }
  }
  return true;
}

bool hasCorner(const LocalFace& f, int node) {
  return f.corners[0] == node || f.corners[1] == node || f.corners[2] == node;
}

int otherCorner(const LocalFace& f, int a, int b) {
  for (int k = 0; k < 3; ++k)
    if (f.corners[k] != a && f.corners[k] != b) return f.corners[k];
  return -1;
}

bool joinsNodes(const LocalEdge& e, int a, int b) {
  return (e.ends[0] == a && e.ends[1] == b) || (e.ends[0] == b && e.ends[1] == a);
}

int faceEdgeJoining(const Neighbourhood& nb, const LocalFace& f, int a, int b) {
  for (int k = 0; k < 3; ++k)
    if (f.edges[k] >= 0 && joinsNodes(nb.edges[f.edges[k]], a, b)) return f.edges[k];
  return -1;
}

// The far end of the boundary edge at an open fan other than the one to
// `exclude`: the same vertex otherBoundaryNeighbour finds, since on a sound
// fan the edge walk meets the two boundary edges first and last.
Vertex* fanBoundaryNeighbour(const Neighbourhood& nb, int which, const Vertex* exclude) {
  const ScratchArray<HalfEdge*>& fan = nb.fan[which];
  Vertex* first = fan[0]->next->vertex;
  if (first != exclude) return first;
  Vertex* last = fan[fan.size() - 1]->next->next->vertex;
  return last != exclude ? last : nullptr;
}

// The feature edges around v0 (which 0) or v1 (1), from its fan as
// addNeighbours walked it: their number, and the node of the far end of
// each one but e (up to two).
int fanFeatures(const Neighbourhood& nb, int which, int others[2], int& otherCount) {
  const ScratchArray<HalfEdge*>& fan = nb.fan[which];
  const ScratchArray<int>& fanNode = nb.fanNode[which];
  int count = 0;
  otherCount = 0;
  for (int i = 0; i < fanNode.size(); ++i) {
    const Edge* g = i < fan.size() ? fan[i]->edge : fan[fan.size() - 1]->next->next->edge;
    if (!isFeatureEdge(g)) continue;
    ++count;
    if (g != nb.edge && otherCount < 2) others[otherCount++] = fanNode[i];
  }
  return count;
}

// The opposite corners of the two faces that hold the edge from the merged
// vertex to node q once the collapse is made: the faces with q and v0 or v1
// as corners, less the ones on e. False unless there are exactly two.
bool dartSides(Neighbourhood& nb, int q) {
  int found = 0;
  for (int f = 0; f < nb.faces.size(); ++f) {
    const LocalFace& lf = nb.faces[f];
    const bool at0 = hasCorner(lf, 0), at1 = hasCorner(lf, 1);
    if (!hasCorner(lf, q) || at0 == at1) continue;
    const int side = otherCorner(lf, at0 ? 0 : 1, q);
    if (side < 0 || found == 2) return false;
    nb.dartSides[found++] = nb.nodes[side].vertex;
  }
  return found == 2;
}

}  // namespace

bool checkFeatures(Neighbourhood& nb) {
  nb.featureRule = true;
  nb.pinned = -1;
  nb.dartEnd = nullptr;
  int others[2][2];
  int otherCount[2];
  FeatureKind kinds[2];
  int counts[2];
  for (int which = 0; which < 2; ++which) {
    counts[which] = fanFeatures(nb, which, others[which], otherCount[which]);
    kinds[which] = featureKindOf(counts[which], nb.nodes[which].vertex->corner != 0);
  }
  const auto both = [&](FeatureKind k) { return kinds[0] == k && kinds[1] == k; };
  nb.mergedKind = static_cast<std::uint8_t>(FeatureKind::kSmooth);
  if (!isFeatureEdge(nb.edge)) {
    // Off the feature lines: two smooth vertices merge, or a smooth vertex
    // merges into a feature vertex, which keeps its kind and its lines (a
    // corner its place).
    if (both(FeatureKind::kSmooth)) return true;
    const int f = kinds[0] == FeatureKind::kSmooth ? 1 : kinds[1] == FeatureKind::kSmooth ? 0 : -1;
    if (f < 0) return false;
    nb.mergedKind = static_cast<std::uint8_t>(kinds[f]);
    if (kinds[f] == FeatureKind::kCorner) {
      nb.pinned = f;
      return true;
    }
    if (kinds[f] == FeatureKind::kCrease) {
      if (otherCount[f] != 2) return false;
      nb.boundaryNeighbour[0] = nb.nodes[others[f][0]].vertex;
      nb.boundaryNeighbour[1] = nb.nodes[others[f][1]].vertex;
      return true;
    }
    if (otherCount[f] != 1) return false;
    nb.dartEnd = nb.nodes[others[f][0]].vertex;
    return dartSides(nb, others[f][0]);
  }
  // Along a line: two fixed corners cannot meet, and two darts would make
  // the line vanish.
  if (both(FeatureKind::kCorner) || both(FeatureKind::kDart)) return false;
  // Both other edges of a triangle on the line features: the collapse would
  // fold two feature edges into one.
  const LocalEdge& ce = nb.edges[nb.collapseEdge];
  for (int k = 0; k < ce.faceCount; ++k) {
    const LocalFace& f = nb.faces[ce.faces[k]];
    const int w = otherCorner(f, 0, 1);
    const int ea = faceEdgeJoining(nb, f, 0, w);
    const int eb = faceEdgeJoining(nb, f, 1, w);
    if (ea >= 0 && eb >= 0 && isFeatureEdge(nb.edges[ea].edge) && isFeatureEdge(nb.edges[eb].edge))
      return false;
  }
  if (kinds[0] == FeatureKind::kCorner || kinds[1] == FeatureKind::kCorner) {
    nb.pinned = kinds[0] == FeatureKind::kCorner ? 0 : 1;
    nb.mergedKind = static_cast<std::uint8_t>(FeatureKind::kCorner);
    return true;
  }
  // Both ends are creases or darts on e's line; the merged vertex keeps the
  // feature edges of both but e.
  const int merged = counts[0] + counts[1] - 2;
  if (merged == 2) {
    if (otherCount[0] != 1 || otherCount[1] != 1) return false;
    nb.mergedKind = static_cast<std::uint8_t>(FeatureKind::kCrease);
    nb.boundaryNeighbour[0] = nb.nodes[others[1][0]].vertex;  // s, beside v1
    nb.boundaryNeighbour[1] = nb.nodes[others[0][0]].vertex;  // t, beside v0
    return true;
  }
  if (merged != 1 || otherCount[0] + otherCount[1] != 1) return false;
  const int q = otherCount[0] == 1 ? others[0][0] : others[1][0];
  nb.mergedKind = static_cast<std::uint8_t>(FeatureKind::kDart);
  nb.dartEnd = nb.nodes[q].vertex;
  return dartSides(nb, q);
}

Neighbourhood& scratchNeighbourhood() {
  static thread_local Neighbourhood nb;
  return nb;
}

void countCorners(const Ppd* ppd, ConversionState& state) {
  std::fill(state.cornerCounts.begin(), state.cornerCounts.end(), 0);
  for (const Face* f : faceList(ppd)) {
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next)
      if (h->vertex) ++state.corners(h->vertex);
  }
}

void prepareConversion(Ppd* ppd, ConversionState& state) {
  // Every vertex edge link goes, its pool released whole, before the
  // state's arrays are made, so that their storage does not sit in its free
  // list beside them.
  clearEdgeLinks(ppd);
  state.fitToMesh();
  countCorners(ppd, state);
}

void buildNeighbourhood(Edge* e, const ConversionState& state, Neighbourhood& nb) {
  nb.nodes.clear();
  nb.nodeFilter = 0;
  nb.edges.clear();
  nb.faces.clear();
  nb.fan[0].clear();
  nb.fan[1].clear();
  nb.edge = e;
  nb.collapseEdge = -1;
  nb.kept = 0;
  nb.removed = 1;
  nb.boundary = e->boundary;
  nb.sound = false;
  nb.liveNodes = 0;
  nb.boundaryNeighbour[0] = nb.boundaryNeighbour[1] = nullptr;
  Vertex* v0;
  Vertex* v1;
  edgeEnds(e, v0, v1);
  // A self-loop edge has nothing to collapse into; an edge whose slots lie
  // about its flag or hold nothing cannot be stitched.
  if (!v0 || !v1 || v0 == v1 || !flagMatchesSlots(e) || !(e->forward || e->backward)) return;
  // An interior edge at a boundary vertex is refused whatever its fans hold
  // (checkTopology's boundary rule; a flag that lies fails the fan walk):
  // refused before the walks, the spokes of a hub on a disc's rim cost a
  // constant instead of the hub's valence each.
  // Under rimSpokes only an interior edge with both ends on the boundary.
  if (e->boundary == 0 && (state.rimSpokes ? v0->boundary != 0 && v1->boundary != 0
                                           : v0->boundary != 0 || v1->boundary != 0))
    return;
  if (!fanOf(nb, state, v0, 0) || !fanOf(nb, state, v1, 1)) return;

  // Sizes are known from the fans, so the arrays never move while the mesh
  // entities point into them.
  const int faceBound = nb.fan[0].size() + nb.fan[1].size();
  nb.marking = faceBound > kScannedFaces;
  if (!nb.nodes.reserve(faceBound + 4) || !nb.faces.reserve(faceBound) ||
      !nb.edges.reserve(3 * faceBound) || (nb.marking && !clearMarks(nb, faceBound + 4)))
    return;

  addNode(nb, v0, 0);
  addNode(nb, v1, 0);
  const bool neighboursOk = addNeighbours(nb, 0) && addNeighbours(nb, 1);
  const bool facesOk = neighboursOk && buildLocalFaces(nb);
  if (facesOk && nb.collapseEdge >= 0) nb.sound = true;
}

bool checkTopology(Neighbourhood& nb) {
  if (!nb.sound) return false;
  const Vertex* v0 = nb.nodes[0].vertex;
  const Vertex* v1 = nb.nodes[1].vertex;
  const LocalEdge& ce = nb.edges[nb.collapseEdge];
  // The faces on the edge must be exactly the ones its slots hold; on sound
  // fans this follows, but the collapse deletes by slots, the copy by links.
  const int slotFaces = (nb.edge->forward ? 1 : 0) + (nb.edge->backward ? 1 : 0);
  if (ce.faceCount != slotFaces) return false;

  // Link condition. Neighbours come from the whole (checked) fans of v0 and
  // v1, so a common neighbour is one the node build saw from both sides; it
  // must be the third corner of a face that has v0 and v1 as corners. The
  // faces are visited once and mark the corners they close.
  for (int f = 0; f < nb.faces.size(); ++f) {
    const LocalFace& lf = nb.faces[f];
    if (!hasCorner(lf, 0) || !hasCorner(lf, 1)) continue;
    for (int corner : lf.corners)
      if (corner > 1) nb.nodes[corner].closesTriangle = true;
  }
  for (int i = 2; i < nb.nodes.size(); ++i)
    if (nb.nodes[i].adjacency == 3 && !nb.nodes[i].closesTriangle) return false;
  // Two triangles on an interior edge must have different third corners;
  // two faces (v0, v1, w) and (v1, v0, w) would leave w with two edges to v0.
  if (ce.faceCount == 2) {
    const int w0 = otherCorner(nb.faces[ce.faces[0]], 0, 1);
    const int w1 = otherCorner(nb.faces[ce.faces[1]], 0, 1);
    if (w0 < 0 || w1 < 0 || w0 == w1) return false;
  } else if (otherCorner(nb.faces[ce.faces[0]], 0, 1) < 0) {
    return false;
  }

  const bool boundaryVertex = v0->boundary != 0 || v1->boundary != 0;
  if (boundaryVertex && nb.boundary == 0) {
    // A rim spoke (buildNeighbourhood let it through only under rimSpokes,
    // with one boundary end): the merged vertex takes the rim end's place
    // on the boundary, between that end's two boundary neighbours.
    if (v0->boundary != 0 && v1->boundary != 0) return false;
    if (nb.nodes.size() < 5) return false;
    const int rim = v0->boundary != 0 ? 0 : 1;
    const ScratchArray<HalfEdge*>& fan = nb.fan[rim];
    nb.boundaryNeighbour[0] = fan[0]->next->vertex;
    nb.boundaryNeighbour[1] = fan[fan.size() - 1]->next->next->vertex;
    return nb.boundaryNeighbour[0] != nb.boundaryNeighbour[1];
  }
  if (nb.nodes.size() < (boundaryVertex ? 4 : 5)) return false;

  if (boundaryVertex) {
    // The boundary stencil needs both neighbours along the boundary; a
    // placement that cannot be computed means no collapse.
    nb.boundaryNeighbour[0] = fanBoundaryNeighbour(nb, 1, v0);  // s, beside v1
    nb.boundaryNeighbour[1] = fanBoundaryNeighbour(nb, 0, v1);  // t, beside v0
    if (!nb.boundaryNeighbour[0] || !nb.boundaryNeighbour[1]) return false;
  }
  return true;
}

// The collapse inside the copy, named as edge_collapse.cpp names it on the
// mesh: for each triangle on the edge, with w its third corner, the kept
// edge ea (v0-w) takes over the outer side of the removed edge eb (v1-w):
// eb's other face, `outer`, gets ea in eb's place.
void simulateCollapse(Neighbourhood& nb) {
  const int kept = nb.kept;
  const int removed = nb.removed;
  LocalEdge& ce = nb.edges[nb.collapseEdge];
  const int deletedFaces[2] = {ce.faces[0], ce.faceCount > 1 ? ce.faces[1] : -1};
  int deletedEdges[2] = {-1, -1};
  for (int s = 0; s < 2; ++s) {
    const int face = deletedFaces[s];
    if (face < 0) continue;
    LocalFace& triangle = nb.faces[face];
    const int w = otherCorner(triangle, kept, removed);
    if (w < 0) continue;
    const int ea = faceEdgeJoining(nb, triangle, kept, w);
    const int eb = faceEdgeJoining(nb, triangle, removed, w);
    if (ea < 0 || eb < 0) continue;
    LocalEdge& ebEdge = nb.edges[eb];
    int outer = -1;
    for (int k = 0; k < ebEdge.faceCount; ++k)
      if (ebEdge.faces[k] != face) outer = ebEdge.faces[k];
    LocalEdge& eaEdge = nb.edges[ea];
    for (int k = 0; k < eaEdge.faceCount; ++k) {
      if (eaEdge.faces[k] != face) continue;
      if (outer >= 0) {
        eaEdge.faces[k] = outer;
      } else {
        eaEdge.faces[k] = eaEdge.faces[eaEdge.faceCount - 1];
        eaEdge.faces[--eaEdge.faceCount] = -1;
      }
      break;
    }
    if (outer >= 0) {
      LocalFace& outerFace = nb.faces[outer];
      for (int k = 0; k < 3; ++k)
        if (outerFace.edges[k] == eb) outerFace.edges[k] = ea;
    }
    deletedEdges[s] = eb;
  }
  // Written whether renamed or not: a select and a store each, with no
  // branch to mispredict.
  for (int i = 0; i < nb.edges.size(); ++i)
    for (int& end : nb.edges[i].ends) end = end == removed ? kept : end;
  for (int i = 0; i < nb.faces.size(); ++i)
    for (int& corner : nb.faces[i].corners) corner = corner == removed ? kept : corner;
  for (int s = 0; s < 2; ++s) {
    if (deletedFaces[s] >= 0) nb.faces[deletedFaces[s]].deleted = true;
    if (deletedEdges[s] >= 0) nb.edges[deletedEdges[s]].deleted = true;
  }
  nb.nodes[removed].deleted = true;
  ce.deleted = true;
  nb.liveNodes = nb.nodes.size() - 1;
}

void computeLocalNormals(Neighbourhood& nb) {
  for (int i = 0; i < nb.faces.size(); ++i) {
    LocalFace& f = nb.faces[i];
    if (f.deleted) continue;
    const Vector3& c0 = nb.nodes[f.corners[0]].position;
    f.normal = cross(nb.nodes[f.corners[1]].position - c0, nb.nodes[f.corners[2]].position - c0);
    // The cross product's length gives the area as well: |(c1 - c0) x (c2 - c0)| / 2.
    const double len = length(f.normal);
    f.area = 0.5 * len;
    if (len != 0.0) {
      f.normal.x /= len;
      f.normal.y /= len;
      f.normal.z /= len;
    }
  }
}

// The quality a local face's mesh face has now, before the collapse (the
// test never moves a mesh vertex).
double qualityBefore(const LocalFace& f) {
  const HalfEdge* h = f.face->firstHalfEdge;
  return triangleQuality(h->vertex->position, h->next->vertex->position,
                         h->next->next->vertex->position);
}

bool checkGeometry(const Neighbourhood& nb, double minCos, double minQuality, bool relativeSliver) {
  // Each face's normal length once, instead of twice per shared edge; the
  // cosine is the same (m . m') / (|m| |m'|) with the lengths computed.
  const int faceCount = nb.faces.size();
  if (!nb.normalLength.reserve(faceCount)) return false;
  nb.normalLength.clear();
  for (int i = 0; i < faceCount; ++i) nb.normalLength.append() = length(nb.faces[i].normal);
  // Strict less-than tests: a NaN (a zero normal gives 0/0) passes.
  for (int i = 0; i < nb.edges.size(); ++i) {
    const LocalEdge& e = nb.edges[i];
    if (e.deleted || e.faceCount != 2) continue;
    const double cos = dot(nb.faces[e.faces[0]].normal, nb.faces[e.faces[1]].normal) /
                       (nb.normalLength[e.faces[0]] * nb.normalLength[e.faces[1]]);
    if (cos < minCos) return false;
  }
  // Each edge's squared length once, instead of once per face on it.
  const int edgeCount = nb.edges.size();
  if (!nb.edgeLengthSquared.reserve(edgeCount)) return false;
  nb.edgeLengthSquared.clear();
  for (int i = 0; i < edgeCount; ++i) {
    const LocalEdge& e = nb.edges[i];
    nb.edgeLengthSquared.append() =
        distanceSquared(nb.nodes[e.ends[0]].position, nb.nodes[e.ends[1]].position);
  }
  for (int i = 0; i < faceCount; ++i) {
    const LocalFace& f = nb.faces[i];
    if (f.deleted) continue;
    double sides = 0.0;
    for (int k = 0; k < 3; ++k) sides += nb.edgeLengthSquared[f.edges[k]];
    const double quality = triangleQualityFrom(f.area, sides);
    if (quality < minQuality && (!relativeSliver || quality < qualityBefore(f))) return false;
  }
  return true;
}

bool evaluateCollapse(Edge* edge, Pricing pricing, ConversionState& state,
                      const ConvertParams& params, Neighbourhood& nb) {
  prefetchEvaluation(state, edge);
  buildNeighbourhood(edge, state, nb);
  nb.featureRule = false;
  if (!checkTopology(nb)) return false;
  if (params.featureAngle > 0.0 && !checkFeatures(nb)) return false;
  if (pricing == Pricing::kReprice) nb.cost = computeCollapseCost(edge, nb, state);
  simulateCollapse(nb);
  nb.nodes[nb.kept].position = state.collapsePosition(edge);
  computeLocalNormals(nb);
  return checkGeometry(nb, params.foldCosine, params.minTriangleQuality, params.relativeSliverRule);
}

bool evaluateCollapse(Edge* edge, Pricing pricing, ConversionState& state,
                      const ConvertParams& params) {
  return evaluateCollapse(edge, pricing, state, params, scratchNeighbourhood());
}

}  // namespace quorvel
