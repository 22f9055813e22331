// Feature tagging by the angle between face normals, the piecewise-smooth
// vertex kinds, the collapse rule that keeps features, and the dart's
// two-step stencil.
#include "model/features.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "model/topology.h"

namespace quorvel {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

bool isZero(const Vector3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// Whether the faces on either side of an interior edge meet at more than
// the angle whose cosine is `cosLimit`, short of a fold past `foldCosine`.
bool sharpEdge(const Edge* e, double cosLimit, double foldCosine) {
  if (e->boundary != 0 || !e->forward || !e->backward) return false;
  const Vector3 n0 = faceNormal(e->forward->face);
  const Vector3 n1 = faceNormal(e->backward->face);
  if (isZero(n0) || isZero(n1)) return false;
  const double c = vecDot(n0, n1);
  return c < cosLimit && c >= foldCosine;
}

// The walk around v from its first edge: calls visit(e) on each edge once.
// Around a non-manifold vertex the walk can enter a cycle that misses its
// first edge; it stops at the first edge it meets again.
template <typename Visit>
void walkEdgesOnce(const Vertex* v, Visit&& visit) {
  constexpr int kRemembered = 64;
  const Edge* seen[kRemembered];
  int seenCount = 0;
  const Edge* first = firstEdgeAround(v);
  const Edge* e = first;
  for (int steps = 0; e && steps < kMaxEdgeWalk; ++steps) {
    // Valences past the remembered edges are checked against those only.
    for (int i = 0; i < seenCount; ++i)
      if (seen[i] == e) return;
    if (seenCount < kRemembered) seen[seenCount++] = e;
    visit(e);
    e = nextEdgeAround(e, v);
    if (e == first) break;
  }
}

// Whether a crease edge (not a boundary edge) meets v.
bool meetsCrease(const Vertex* v) {
  bool found = false;
  walkEdgesOnce(v, [&](const Edge* e) { found = found || e->crease != 0; });
  return found;
}

// The crease edges around v (each once), up to the first `room` in `out`;
// returns their number.
int creaseEdgesAround(const Vertex* v, Edge** out, int room) {
  int count = 0;
  walkEdgesOnce(v, [&](const Edge* e) {
    if (e->crease == 0) return;
    if (count < room) out[count] = const_cast<Edge*>(e);
    ++count;
  });
  return count;
}

// Whether the face meets each neighbour across an edge that is not a crease
// at less than the angle whose cosine is `smoothCos`: the face lies in a
// flat or smoothly curved side of a line, not in a crumple of the scan.
bool smoothSide(const Face* f, double smoothCos) {
  const Vector3 n = faceNormal(f);
  const HalfEdge* h = f->firstHalfEdge;
  for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) {
    const Edge* e = h->edge;
    if (!e || e->crease != 0 || !e->forward || !e->backward) continue;
    const Face* other = e->forward->face == f ? e->backward->face : e->forward->face;
    if (other && vecDot(n, faceNormal(other)) < smoothCos) return false;
  }
  return true;
}

// The crease edge that carries a line arriving on the crease edge e on
// through v (features.h), or null where the line ends: at a vertex with two
// crease edges, not on the boundary, the other one; at a junction the one
// that continues e most nearly straight, when it turns by less than the
// angle whose cosine is `cosMaxTurn` and e is its own straightest
// continuation in turn.
Edge* continuation(const Vertex* v, const Edge* e, double cosMaxTurn) {
  if (v->boundary != 0) return nullptr;
  constexpr int kRoom = 16;
  Edge* edges[kRoom];
  const int n = creaseEdgesAround(v, edges, kRoom);
  if (n == 2) return edges[0] == e ? edges[1] : edges[1] == e ? edges[0] : nullptr;
  if (n < 2 || n > kRoom) return nullptr;
  auto straightest = [&](const Edge* in) -> Edge* {
    Vector3 d;
    vecSub(v->position, otherVertex(in, v)->position, d);
    Edge* best = nullptr;
    double bestCos = cosMaxTurn;
    for (int i = 0; i < n; ++i) {
      if (edges[i] == in) continue;
      Vector3 out;
      vecSub(otherVertex(edges[i], v)->position, v->position, out);
      const double lengths = vecLength(d) * vecLength(out);
      if (!(lengths > 0.0)) continue;
      const double c = vecDot(d, out) / lengths;
      if (c > bestCos) {
        bestCos = c;
        best = edges[i];
      }
    }
    return best;
  };
  Edge* next = straightest(e);
  return next && straightest(next) == e ? next : nullptr;
}

// One line of crease edges (features.h) and what the noise rules read of it.
struct CreaseLine {
  std::vector<Edge*> edges;
  int openEnds = 0;   // ends at a dart or on the boundary
  bool spur = false;  // it has an end at a dart
  double length = 0.0;
  double turn = 0.0;        // the sum of the turns (radians) at its inner vertices
  int inner = 0;            // inner vertices where the turn was measured
  bool smoothSides = true;  // smoothSide holds on both sides of every edge
};

// One round of dropping the lines of noise (features.h): clears the crease
// flag on every line too short for its ends and sides (one with an open end
// and rough sides also when shorter than `shortest`) or turning too much on average (with
// `spursOnly`, on those of them with a free end), and returns whether it
// cleared any. `seen` has a slot for every edge id,
// `valence` one for every vertex id.
bool dropNoiseLines(Ppd* ppd, double diagonal, double smoothCos, double shortest, bool spursOnly,
                    std::vector<std::uint8_t>& seen, std::vector<std::int32_t>& valence) {
  const double minLength = kMinFeatureLineLength * diagonal;
  const double openEndLength = kOpenEndLineLength * diagonal;
  const double maxTurn = kMaxFeatureLineTurn * kDegree;
  for (Vertex* v : vertexList(ppd)) {
    Edge* ignored[1];
    valence[static_cast<std::size_t>(idOf(v))] = creaseEdgesAround(v, ignored, 0);
  }
  const double cosMaxTurn = std::cos(maxTurn);
  std::fill(seen.begin(), seen.end(), 0);
  std::vector<Edge*> dropped;
  CreaseLine line;
  for (Edge* start : edgeList(ppd)) {
    if (start->crease == 0 || seen[static_cast<std::size_t>(idOf(start))]) continue;
    line = CreaseLine{};
    seen[static_cast<std::size_t>(idOf(start))] = 1;
    line.edges.push_back(start);
    Vertex *s, *t;
    edgeEnds(start, s, t);
    // A line that comes back to its first edge closes on itself.
    bool closed = false;
    // Out from each end of the first edge in turn.
    for (int side = 0; side < 2 && !closed; ++side) {
      const Vertex* from = side == 0 ? s : t;
      const Vertex* at = side == 0 ? t : s;
      const Edge* e = start;
      for (Edge* next = continuation(at, e, cosMaxTurn); next;
           next = continuation(at, e, cosMaxTurn)) {
        const Vertex* to = otherVertex(next, at);
        Vector3 in, out;
        vecSub(at->position, from->position, in);
        vecSub(to->position, at->position, out);
        const double lengths = vecLength(in) * vecLength(out);
        if (lengths > 0.0) {
          line.turn += std::acos(std::clamp(vecDot(in, out) / lengths, -1.0, 1.0));
          ++line.inner;
        }
        if (next == start) {
          closed = true;
          break;
        }
        if (seen[static_cast<std::size_t>(idOf(next))]) break;  // a walk that cycles
        seen[static_cast<std::size_t>(idOf(next))] = 1;
        line.edges.push_back(next);
        from = at;
        at = to;
        e = next;
      }
      const bool dart = !at->boundary && valence[static_cast<std::size_t>(idOf(at))] == 1;
      if (!closed && (at->boundary || dart)) ++line.openEnds;
      if (!closed && dart) line.spur = true;
    }
    for (const Edge* e : line.edges) {
      Vertex *a, *b;
      edgeEnds(e, a, b);
      line.length += std::sqrt(distanceSquared(a->position, b->position));
      if (line.smoothSides)
        line.smoothSides =
            smoothSide(e->forward->face, smoothCos) && smoothSide(e->backward->face, smoothCos);
    }
    const double needed = line.openEnds > 0 ? minLength + line.openEnds * openEndLength
                          : line.smoothSides ? kMinSmoothLinkLength * diagonal
                                             : minLength;
    // A line with an open end amid rough sides also needs `shortest`, the
    // length a mesh as coarse as the target can keep as a line.
    const bool roughOpen = line.openEnds > 0 && !line.smoothSides;
    const bool tooShort = line.length < (roughOpen ? std::max(needed, shortest) : needed);
    const bool zigzag = line.inner >= kMinTurnMeasured && line.turn > maxTurn * line.inner;
    if ((tooShort || zigzag) && (line.spur || !spursOnly))
      dropped.insert(dropped.end(), line.edges.begin(), line.edges.end());
  }
  for (Edge* e : dropped) e->crease = 0;
  return !dropped.empty();
}

// Drops every network of crease edges (the edges joined through shared
// vertices) that spans less than kMinNetworkExtent of the diagonal: a bump
// or a spike of the scan (features.h). Returns whether it dropped any.
// `root` has a slot for every vertex id.
bool dropSmallNetworks(Ppd* ppd, double diagonal, std::vector<std::int32_t>& root) {
  auto find = [&](std::int32_t x) {
    while (root[static_cast<std::size_t>(x)] != x) {
      std::int32_t& up = root[static_cast<std::size_t>(x)];
      up = root[static_cast<std::size_t>(up)];
      x = up;
    }
    return x;
  };
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::int32_t>(i);
  for (const Edge* e : edgeList(ppd)) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    root[static_cast<std::size_t>(find(idOf(a)))] = find(idOf(b));
  }
  struct Network {
    Vector3 lo, hi;
  };
  std::unordered_map<std::int32_t, Network> networks;
  for (const Edge* e : edgeList(ppd)) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    const auto [it, added] = networks.try_emplace(find(idOf(a)));
    Network& n = it->second;
    if (added) n.lo = n.hi = a->position;
    for (const Vertex* v : {a, b}) {
      const Vector3& p = v->position;
      n.lo = {std::min(n.lo.x, p.x), std::min(n.lo.y, p.y), std::min(n.lo.z, p.z)};
      n.hi = {std::max(n.hi.x, p.x), std::max(n.hi.y, p.y), std::max(n.hi.z, p.z)};
    }
  }
  const double minExtent = kMinNetworkExtent * diagonal;
  bool dropped = false;
  for (Edge* e : edgeList(ppd)) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    const Network& n = networks[find(idOf(a))];
    if (distanceSquared(n.lo, n.hi) < minExtent * minExtent) {
      e->crease = 0;
      dropped = true;
    }
  }
  return dropped;
}

}  // namespace

int featureNeighbours(const Vertex* v, const Vertex* ends[2]) {
  int count = 0;
  walkEdgesOnce(v, [&](const Edge* e) {
    if (!isFeatureEdge(e)) return;
    if (count < 2 && ends) ends[count] = otherVertex(e, v);
    ++count;
  });
  return count;
}


bool sharpTurn(const Vector3& v, const Vector3& a, const Vector3& b, double angleDegrees) {
  Vector3 u, w;
  vecSub(a, v, u);
  vecSub(b, v, w);
  const double lengths = vecLength(u) * vecLength(w);
  if (!(lengths > 0.0)) return true;
  // The sides meet at less than 180 - A degrees exactly when the cosine of
  // their angle is above cos(180 - A) = -cos A.
  return vecDot(u, w) / lengths > -std::cos(angleDegrees * kDegree);
}

int tagFeatureEdges(Ppd* ppd, double angleDegrees, double foldCosine, int targetVertices) {
  const double cosLimit = std::cos(angleDegrees * kDegree);
  int creases = 0;
  for (Edge* e : edgeList(ppd)) {
    e->crease = sharpEdge(e, cosLimit, foldCosine) ? 1 : 0;
    creases += e->crease;
  }
  if (creases > 0) {
    // The lines of noise go, round after round (features.h).
    Vector3 lo{}, hi{};
    bool first = true;
    for (const Vertex* v : vertexList(ppd)) {
      const Vector3& p = v->position;
      if (first) lo = hi = p;
      first = false;
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const double diagonal = std::sqrt(distanceSquared(lo, hi));
    const double smoothCos = std::cos(kSmoothSideFraction * angleDegrees * kDegree);
    const double shortest = kMinTargetEdgeLines * targetEdgeLength(ppd, targetVertices);
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(ppd->nextEdgeId), 0);
    std::vector<std::int32_t> valence(static_cast<std::size_t>(ppd->nextVertexId), 0);
    for (int round = 0; round < kMaxNoiseRounds; ++round)
      if (!dropNoiseLines(ppd, diagonal, smoothCos, shortest, true, seen, valence) &&
          !dropNoiseLines(ppd, diagonal, smoothCos, shortest, false, seen, valence) &&
          !dropSmallNetworks(ppd, diagonal, valence))
        break;
    creases = 0;
    for (const Edge* e : edgeList(ppd)) creases += e->crease;
  }
  for (Vertex* v : vertexList(ppd)) {
    // A vertex on the boundary alone keeps the boundary's rules however
    // its rim turns: only a crease makes a corner.
    const Vertex* ends[2] = {nullptr, nullptr};
    const int count = featureNeighbours(v, ends);
    bool corner = count >= 3;
    if (count == 2 && ends[0] && ends[1])
      corner = sharpTurn(v->position, ends[0]->position, ends[1]->position, angleDegrees);
    v->corner = corner && meetsCrease(v) ? 1 : 0;
  }
  return creases;
}

double targetEdgeLength(const Ppd* ppd, int targetVertices) {
  if (targetVertices <= 0) return 0.0;
  double area = 0.0;
  for (const Face* f : faceList(ppd)) area += faceArea(f);
  // A closed mesh of N vertices has about 2N faces; an equilateral
  // triangle of side h has area sqrt(3) / 4 h^2.
  return std::sqrt(4.0 * area / (std::sqrt(3.0) * 2.0 * targetVertices));
}

int featureEdgeCount(const Vertex* v) { return featureNeighbours(v, nullptr); }

FeatureKind vertexFeatureKind(const Vertex* v) {
  return featureKindOf(featureEdgeCount(v), v->corner != 0);
}

bool collapseKeepsFeatures(const Edge* e) {
  Vertex *v0, *v1;
  edgeEnds(e, v0, v1);
  if (!v0 || !v1) return false;
  const FeatureKind k0 = vertexFeatureKind(v0);
  const FeatureKind k1 = vertexFeatureKind(v1);
  if (!isFeatureEdge(e)) return k0 == FeatureKind::kSmooth || k1 == FeatureKind::kSmooth;
  if (k0 == FeatureKind::kCorner && k1 == FeatureKind::kCorner) return false;
  if (k0 == FeatureKind::kDart && k1 == FeatureKind::kDart) return false;
  for (const HalfEdge* h : {static_cast<const HalfEdge*>(e->forward),
                            static_cast<const HalfEdge*>(e->backward)}) {
    if (!h) continue;
    const Vertex* w = thirdVertex(h->face, v0, v1);
    const Edge* ea = edgeBetween(v0, w);
    const Edge* eb = edgeBetween(v1, w);
    if (ea && eb && isFeatureEdge(ea) && isFeatureEdge(eb)) return false;
  }
  return true;
}

LoopStencil loopTwoStepDart(int n, const Vector3& sigma, const Vector3& q, const Vector3& qPrev,
                            const Vector3& qNext) {
  LoopStencil s = loopTwoStepInterior(n, sigma);
  // The interior edge point 3/8 (x + q) + 1/8 (qPrev + qNext) on the feature
  // edge becomes (x + q) / 2: the second step's vertex rule adds beta times
  // the difference, 1/8 x + 1/8 q - 1/8 (qPrev + qNext).
  const double k = loopBeta(n) * (kLoopBoundaryEdgeEnd - kLoopEdgeEnd);
  s.w += k;
  s.c.x += k * (q.x - qPrev.x - qNext.x);
  s.c.y += k * (q.y - qPrev.y - qNext.y);
  s.c.z += k * (q.z - qPrev.z - qNext.z);
  return s;
}

bool hasFeatureTags(const Ppd* ppd) {
  if (!ppd) return false;
  for (const Edge* e : edgeList(ppd))
    if (e->crease != 0) return true;
  for (const Vertex* v : vertexList(ppd))
    if (v->corner != 0) return true;
  return false;
}

FeatureTags countFeatureTags(const Ppd* ppd) {
  FeatureTags tags;
  if (!ppd) return tags;
  for (const Edge* e : edgeList(ppd)) tags.creaseEdges += e->crease != 0;
  for (const Vertex* v : vertexList(ppd)) tags.corners += v->corner != 0;
  return tags;
}

}  // namespace quorvel
