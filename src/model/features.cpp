// Feature tagging by the angle between face normals, the piecewise-smooth
// vertex kinds, the collapse rule that keeps features, and the dart's
// two-step stencil.
#include "model/features.h"

#include <cmath>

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

int tagFeatureEdges(Ppd* ppd, double angleDegrees, double foldCosine) {
  const double cosLimit = std::cos(angleDegrees * kDegree);
  int creases = 0;
  for (Edge* e : edgeList(ppd)) {
    e->crease = sharpEdge(e, cosLimit, foldCosine) ? 1 : 0;
    creases += e->crease;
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
