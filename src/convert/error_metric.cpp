// The price of an edge collapse: vertex quadrics from area-weighted face
// planes and boundary constraint planes, rewritten for the position the
// merged vertex reaches after two Loop steps (model/loop_masks.h), and
// minimised in closed form.
#include <cmath>
#include <cstdint>
#include <vector>

#include "convert/convert_internal.h"
#include "model/features.h"
#include "model/parallel.h"
#include "model/topology.h"

namespace quorvel {

namespace {

// Weight of a face plane per unit area; each corner receives a third.
constexpr double kFaceWeight = 50000.0;

void addPlane(Quadric& q, const Vector3& n, double d, double k) {
  q.a11 += k * n.x * n.x;
  q.a22 += k * n.y * n.y;
  q.a33 += k * n.z * n.z;
  q.a12 += k * n.x * n.y;
  q.a13 += k * n.x * n.z;
  q.a23 += k * n.y * n.z;
  q.b1 += k * d * n.x;
  q.b2 += k * d * n.y;
  q.b3 += k * d * n.z;
  q.c += k * d * d;
}

// The normal of every face, by face pool slot, made once for one quadric
// build and freed with it.
using FaceNormals = std::vector<Vector3>;

const Vector3& normalOf(const FaceNormals& normals, const Face* f) {
  return normals[Pool<Face>::slot(f)];
}

// Offset and weight of a face's plane with normal n; a pure function of the
// face, so recomputing it per corner gives the same values as recording it
// once.
void facePlane(const Face* f, const Vector3& n, double& d, double& weight) {
  d = -vecDot(n, f->firstHalfEdge->vertex->position);
  weight = kFaceWeight * faceArea(f);
}

Vector3 combine(double a, const Vector3& p, double b, const Vector3& q) {
  return {a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

}  // namespace

double evaluateQuadric(const Quadric& q, const Vector3& p) {
  const double x = p.x, y = p.y, z = p.z;
  return q.a11 * x * x + q.a22 * y * y + q.a33 * z * z +
         2.0 * (q.a12 * x * y + q.a13 * x * z + q.a23 * y * z) +
         2.0 * (q.b1 * x + q.b2 * y + q.b3 * z) + q.c;
}

namespace {

// A vertex's quadric from the faces of its fan, in fan order.
void fanQuadric(const Vertex* v, const FaceNormals& normals, Quadric& quadric) {
  if (!v->halfEdge) return;
  quadricClear(quadric);
  const HalfEdge* start = v->halfEdge;
  const HalfEdge* h = start;
  // The fan walk ends at the start or at a boundary; the step limit only
  // matters on non-manifold input.
  for (int steps = 0; h && steps < kMaxEdgeWalk; ++steps) {
    const Vector3& n = normalOf(normals, h->face);
    double d, weight;
    facePlane(h->face, n, d, weight);
    addPlane(quadric, n, d, weight / 3.0);
    h = nextHalfEdgeAround(h);
    if (h == start) break;
  }
}

// The entries of an entity list, in order; false when memory runs out.
template <typename T>
bool listed(LiveRecords<T> list, std::int32_t count, std::vector<T*>& out) {
  try {
    out.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (T* x : list) out.push_back(x);
  } catch (...) {
    return false;
  }
  return true;
}

// The constraint plane of edge e beside the face of h: through the edge,
// perpendicular to the face, weighted by the edge's length, added to both
// ends.
void addEdgePlane(const Edge* e, const HalfEdge* h, const FaceNormals& normals,
                  const ConvertParams& params, ConversionState& state) {
  Vertex *v0, *v1;
  edgeEnds(e, v0, v1);
  if (!h || !v0 || !v1) return;
  const Vector3& p0 = v0->position;
  const Vector3& p1 = v1->position;
  Vector3 along, u;
  vecSub(p1, p0, along);
  vecCross(along, normalOf(normals, h->face), u);
  vecNormalize(u);
  const double t = -vecDot(u, p0);
  const double weight = vecLength(along) * params.boundaryWeight;
  addPlane(state.quadric(v0), u, t, weight);
  addPlane(state.quadric(v1), u, t, weight);
}

}  // namespace

void buildVertexQuadrics(Ppd* ppd, ConversionState& state, const ConvertParams& params) {
  state.fitToMesh();
  // Normals per face, then quadrics per vertex (each reads the normals and
  // writes its own quadric, summing its fan in fan order), on all cores.
  // The normals go when this returns (a std::bad_alloc included).
  FaceNormals normals(ppd->facePool.slotCount());
  std::vector<Face*> faces;
  std::vector<Vertex*> vertices;
  if (listed(faceList(ppd), ppd->faceCount, faces) &&
      listed(vertexList(ppd), ppd->vertexCount, vertices)) {
    parallelFor(faces.size(), 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        normals[Pool<Face>::slot(faces[i])] = faceNormal(faces[i]);
    });
    parallelFor(vertices.size(), 2048, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        fanQuadric(vertices[i], normals, state.quadric(vertices[i]));
    });
  } else {
    for (Face* f : faceList(ppd)) normals[Pool<Face>::slot(f)] = faceNormal(f);
    for (Vertex* v : vertexList(ppd)) fanQuadric(v, normals, state.quadric(v));
  }

  // Boundary planes go to both ends of an edge: in list order, as their sums
  // depend on it. When the conversion keeps features, a crease edge adds
  // one such plane for each of its two faces.
  const bool creases = params.featureAngle > 0.0;
  for (Edge* e : edgeList(ppd)) {
    if (e->boundary != 0) {
      addEdgePlane(e, e->forward ? e->forward : e->backward, normals, params, state);
    } else if (creases && e->crease != 0) {
      addEdgePlane(e, e->forward, normals, params, state);
      addEdgePlane(e, e->backward, normals, params, state);
    }
  }
}

Stencil neighbourhoodStencil(const Neighbourhood& nb) {
  // A boundary edge, or under rimSpokes an interior edge with one end on
  // the boundary: either way the merged vertex is a boundary vertex.
  if (nb.nodes[nb.kept].vertex->boundary != 0 || nb.nodes[nb.removed].vertex->boundary != 0) {
    return loopTwoStepBoundary(nb.boundaryNeighbour[0]->position,
                               nb.boundaryNeighbour[1]->position);
  }
  Vector3 sigma{};
  for (int i = 2; i < nb.nodes.size(); ++i) vecAdd(sigma, nb.nodes[i].position, sigma);
  return loopTwoStepInterior(nb.nodes.size() - 2, sigma);
}

Quadric transformQuadric(const Quadric& q, double w, const Vector3& c) {
  Quadric r;
  const double w2 = w * w;
  r.a11 = w2 * q.a11;
  r.a22 = w2 * q.a22;
  r.a33 = w2 * q.a33;
  r.a12 = w2 * q.a12;
  r.a13 = w2 * q.a13;
  r.a23 = w2 * q.a23;
  // b' = w (A c + b)
  r.b1 = w * (q.a11 * c.x + q.a12 * c.y + q.a13 * c.z + q.b1);
  r.b2 = w * (q.a12 * c.x + q.a22 * c.y + q.a23 * c.z + q.b2);
  r.b3 = w * (q.a13 * c.x + q.a23 * c.y + q.a33 * c.z + q.b3);
  r.c = evaluateQuadric(q, c);
  return r;
}

bool invertSymmetric3(const Quadric& q, Quadric& inv, double singular) {
  const double det = q.a11 * q.a22 * q.a33 + 2.0 * q.a12 * q.a13 * q.a23 -
                     q.a11 * q.a23 * q.a23 - q.a22 * q.a13 * q.a13 - q.a33 * q.a12 * q.a12;
  // Also catches a NaN determinant: the fallback candidates are then tried.
  if (!(std::fabs(det) >= singular)) return false;
  inv = Quadric{};
  inv.a11 = (q.a22 * q.a33 - q.a23 * q.a23) / det;
  inv.a22 = (q.a11 * q.a33 - q.a13 * q.a13) / det;
  inv.a33 = (q.a11 * q.a22 - q.a12 * q.a12) / det;
  inv.a12 = (q.a13 * q.a23 - q.a12 * q.a33) / det;
  inv.a13 = (q.a12 * q.a23 - q.a13 * q.a22) / det;
  inv.a23 = (q.a12 * q.a13 - q.a11 * q.a23) / det;
  return true;
}

void minimiseQuadric(const Quadric& q, const Edge* edge, Vector3& position, double& cost,
                     double singular) {
  Quadric inv;
  if (invertSymmetric3(q, inv, singular)) {
    position.x = -(inv.a11 * q.b1 + inv.a12 * q.b2 + inv.a13 * q.b3);
    position.y = -(inv.a12 * q.b1 + inv.a22 * q.b2 + inv.a23 * q.b3);
    position.z = -(inv.a13 * q.b1 + inv.a23 * q.b2 + inv.a33 * q.b3);
    cost = evaluateQuadric(q, position);
    return;
  }
  // Singular: v0, v1 and the midpoint, the earlier one winning a tie.
  const Vector3& p0 = edgeStart(edge)->position;
  const Vector3& p1 = edgeEnd(edge)->position;
  const Vector3 candidates[3] = {p0, p1, combine(0.5, p0, 0.5, p1)};
  position = candidates[0];
  cost = evaluateQuadric(q, candidates[0]);
  for (int i = 1; i < 3; ++i) {
    const double value = evaluateQuadric(q, candidates[i]);
    if (value < cost) {
      cost = value;
      position = candidates[i];
    }
  }
}

double priceCollapse(const Edge* edge, const Stencil& s, ConversionState& state) {
  Vertex *v0, *v1;
  edgeEnds(edge, v0, v1);
  const Quadric q = state.quadric(v0) + state.quadric(v1);
  const Quadric moved = transformQuadric(q, s.w, s.c);
  double cost;
  minimiseQuadric(moved, edge, state.collapsePosition(edge), cost, state.singularDeterminant);
  return cost;
}

namespace {

// The stencil of the merged vertex under the crease rules (checkFeatures
// chose its kind): a crease sees its two line neighbours only, as a
// boundary vertex does; a dart is interior but for the midpoint on its
// feature edge; a smooth vertex is interior.
Stencil featureStencil(const Neighbourhood& nb) {
  const auto kind = static_cast<FeatureKind>(nb.mergedKind);
  if (kind == FeatureKind::kCrease)
    return loopTwoStepBoundary(nb.boundaryNeighbour[0]->position,
                               nb.boundaryNeighbour[1]->position);
  Vector3 sigma{};
  for (int i = 2; i < nb.nodes.size(); ++i) vecAdd(sigma, nb.nodes[i].position, sigma);
  if (kind == FeatureKind::kDart)
    return loopTwoStepDart(nb.nodes.size() - 2, sigma, nb.dartEnd->position,
                           nb.dartSides[0]->position, nb.dartSides[1]->position);
  return loopTwoStepInterior(nb.nodes.size() - 2, sigma);
}

}  // namespace

double computeCollapseCost(const Edge* edge, const Neighbourhood& nb, ConversionState& state) {
  if (!nb.featureRule) return priceCollapse(edge, neighbourhoodStencil(nb), state);
  if (nb.pinned >= 0) {
    // A corner is fixed under refinement: its image is itself, so the
    // merged vertex stays at the corner and pays the summed quadric there.
    Vertex *v0, *v1;
    edgeEnds(edge, v0, v1);
    const Vector3 at = nb.nodes[nb.pinned].vertex->position;
    state.collapsePosition(edge) = at;
    return evaluateQuadric(state.quadric(v0) + state.quadric(v1), at);
  }
  return priceCollapse(edge, featureStencil(nb), state);
}

}  // namespace quorvel
