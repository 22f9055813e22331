// The global refit: the level-3 Loop surface as a sparse matrix of the
// control positions (Eigen), closest points between it and the input
// (CGAL's AABB tree), and a few rounds of least squares. The one file of
// the product that includes Eigen, and the refit's one CGAL file.
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <random>
#include <vector>

#include "model/area_sampling.h"
#include "model/triangle_closest.h"
#include "model/loop_masks.h"
#include "model/parallel.h"
#include "refit/refit.h"

namespace quorvel {

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
using SparseMatrix = Eigen::SparseMatrix<double>;
using Triplet = Eigen::Triplet<double>;
using Positions = Eigen::Matrix<double, Eigen::Dynamic, 3>;
using Clock = std::chrono::steady_clock;
using Corners = std::array<int, 3>;

// Closest-point queries are handed out in runs of this many; each query
// writes only its own answer, so the answers do not depend on the threads.
constexpr std::size_t kQueryGrain = 1024;

// ---- Connectivity of one level ----------------------------------------------

struct LevelEdge {
  int a = 0, b = 0;  // a < b
  int faces = 0;
  int opposite[2] = {-1, -1};  // the third corners of its first two faces
};

struct LevelTopology {
  std::vector<LevelEdge> edges;      // by (a, b)
  std::vector<int> triangleEdges;    // per triangle: edges v0-v1, v1-v2, v2-v0
  std::vector<int> edgeStart, vertexEdges;  // each vertex's edges (CSR)
  std::vector<int> faceStart, vertexFaces;  // each vertex's triangles (CSR)
};

LevelTopology buildTopology(int vertexCount, const std::vector<Corners>& triangles) {
  struct Side {
    int a, b, triangle, corner, opposite;
  };
  std::vector<Side> sides;
  sides.reserve(3 * triangles.size());
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const int p = triangles[t][k], q = triangles[t][(k + 1) % 3];
      sides.push_back({std::min(p, q), std::max(p, q), static_cast<int>(t), k,
                       triangles[t][(k + 2) % 3]});
    }
  }
  // Sorted by the vertex pair, then by triangle and corner: a fixed order.
  std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    if (x.triangle != y.triangle) return x.triangle < y.triangle;
    return x.corner < y.corner;
  });
  LevelTopology topology;
  topology.triangleEdges.assign(3 * triangles.size(), -1);
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const Side& s = sides[i];
    if (i == 0 || s.a != sides[i - 1].a || s.b != sides[i - 1].b) {
      LevelEdge e;
      e.a = s.a;
      e.b = s.b;
      topology.edges.push_back(e);
    }
    LevelEdge& e = topology.edges.back();
    if (e.faces < 2) e.opposite[e.faces] = s.opposite;
    ++e.faces;
    topology.triangleEdges[3 * static_cast<std::size_t>(s.triangle) + s.corner] =
        static_cast<int>(topology.edges.size() - 1);
  }
  const auto fill = [vertexCount](std::vector<int>& start, std::vector<int>& items,
                                  std::size_t count, const auto& endsOf) {
    start.assign(static_cast<std::size_t>(vertexCount) + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
      for (const int v : endsOf(i)) ++start[static_cast<std::size_t>(v) + 1];
    for (int v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
    items.assign(static_cast<std::size_t>(start.back()), 0);
    std::vector<int> at(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < count; ++i)
      for (const int v : endsOf(i)) items[static_cast<std::size_t>(at[v]++)] = static_cast<int>(i);
  };
  fill(topology.edgeStart, topology.vertexEdges, topology.edges.size(), [&](std::size_t i) {
    return std::array<int, 2>{topology.edges[i].a, topology.edges[i].b};
  });
  fill(topology.faceStart, topology.vertexFaces, triangles.size(),
       [&](std::size_t i) { return triangles[i]; });
  return topology;
}

enum class VertexKind { kInterior, kBoundary, kOther };

// An interior vertex has one disc of triangles around it (every edge with
// two triangles, as many triangles as edges, all joined through its edges);
// a boundary vertex one half-disc (two edges with one triangle, the others
// with two, one triangle fewer than edges, joined); any other is kOther.
// For a boundary vertex, `ends` receives its two boundary neighbours.
VertexKind classifyVertex(const LevelTopology& topology, int v, int ends[2]) {
  const int edgeBegin = topology.edgeStart[v], edgeEnd = topology.edgeStart[v + 1];
  const int faceBegin = topology.faceStart[v], faceEnd = topology.faceStart[v + 1];
  const int edgeCount = edgeEnd - edgeBegin, faceCount = faceEnd - faceBegin;
  if (faceCount == 0) return VertexKind::kOther;
  int open = 0;
  for (int i = edgeBegin; i < edgeEnd; ++i) {
    const LevelEdge& e = topology.edges[static_cast<std::size_t>(topology.vertexEdges[i])];
    if (e.faces > 2) return VertexKind::kOther;
    if (e.faces == 1) {
      if (open < 2) ends[open] = e.a == v ? e.b : e.a;
      ++open;
    }
  }
  VertexKind kind;
  if (open == 0 && faceCount == edgeCount)
    kind = VertexKind::kInterior;
  else if (open == 2 && faceCount == edgeCount - 1)
    kind = VertexKind::kBoundary;
  else
    return VertexKind::kOther;
  // Joined: the triangles around v, linked through the edges at v, form one
  // group (a small union-find over the vertex's own triangles).
  std::vector<int> group(static_cast<std::size_t>(faceCount));
  for (int i = 0; i < faceCount; ++i) group[i] = i;
  const auto root = [&](int i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  const auto localFace = [&](int triangle) {
    for (int i = faceBegin; i < faceEnd; ++i)
      if (topology.vertexFaces[i] == triangle) return i - faceBegin;
    return -1;
  };
  for (int i = edgeBegin; i < edgeEnd; ++i) {
    const int edge = topology.vertexEdges[i];
    int joined[2], n = 0;
    for (int f = faceBegin; f < faceEnd && n < 2; ++f) {
      const int t = topology.vertexFaces[f];
      for (int k = 0; k < 3; ++k)
        if (topology.triangleEdges[3 * static_cast<std::size_t>(t) + k] == edge) joined[n++] = t;
    }
    if (n == 2) group[root(localFace(joined[0]))] = root(localFace(joined[1]));
  }
  for (int i = 1; i < faceCount; ++i)
    if (root(i) != root(0)) return VertexKind::kOther;
  return kind;
}

// ---- The subdivision matrix ---------------------------------------------------

struct Level {
  int vertexCount = 0;
  std::vector<Corners> triangles;
};

// One Loop step as a matrix (rows: the finer level's vertices, the coarse
// vertices first and then one per edge in edge order; columns: the coarse
// vertices), with the finer level's triangles. A vertex without one disc
// or half-disc keeps its position; an edge of other than two triangles
// gets its midpoint, as the refinement does.
SparseMatrix refineStep(const Level& coarse, const LevelTopology& topology, Level& fine,
                        std::vector<VertexKind>* kinds) {
  const int n = coarse.vertexCount;
  const int edgeCount = static_cast<int>(topology.edges.size());
  std::vector<Triplet> entries;
  entries.reserve(static_cast<std::size_t>(n) * 7 + static_cast<std::size_t>(edgeCount) * 4);
  if (kinds) kinds->assign(static_cast<std::size_t>(n), VertexKind::kOther);
  for (int v = 0; v < n; ++v) {
    int ends[2] = {-1, -1};
    const VertexKind kind = classifyVertex(topology, v, ends);
    if (kinds) (*kinds)[static_cast<std::size_t>(v)] = kind;
    if (kind == VertexKind::kInterior) {
      const int valence = topology.edgeStart[v + 1] - topology.edgeStart[v];
      const double beta = loopBeta(valence);
      entries.emplace_back(v, v, 1.0 - valence * beta);
      for (int i = topology.edgeStart[v]; i < topology.edgeStart[v + 1]; ++i) {
        const LevelEdge& e = topology.edges[static_cast<std::size_t>(topology.vertexEdges[i])];
        entries.emplace_back(v, e.a == v ? e.b : e.a, beta);
      }
    } else if (kind == VertexKind::kBoundary) {
      entries.emplace_back(v, v, kLoopBoundaryVertexSelf);
      entries.emplace_back(v, ends[0], kLoopBoundaryVertexNeighbour);
      entries.emplace_back(v, ends[1], kLoopBoundaryVertexNeighbour);
    } else {
      entries.emplace_back(v, v, 1.0);
    }
  }
  for (int i = 0; i < edgeCount; ++i) {
    const LevelEdge& e = topology.edges[static_cast<std::size_t>(i)];
    const int row = n + i;
    if (e.faces == 2) {
      entries.emplace_back(row, e.a, kLoopEdgeEnd);
      entries.emplace_back(row, e.b, kLoopEdgeEnd);
      entries.emplace_back(row, e.opposite[0], kLoopEdgeOpposite);
      entries.emplace_back(row, e.opposite[1], kLoopEdgeOpposite);
    } else {
      entries.emplace_back(row, e.a, kLoopBoundaryEdgeEnd);
      entries.emplace_back(row, e.b, kLoopBoundaryEdgeEnd);
    }
  }
  SparseMatrix step(n + edgeCount, n);
  step.setFromTriplets(entries.begin(), entries.end());
  fine.vertexCount = n + edgeCount;
  fine.triangles.clear();
  fine.triangles.reserve(4 * coarse.triangles.size());
  for (std::size_t t = 0; t < coarse.triangles.size(); ++t) {
    const Corners& c = coarse.triangles[t];
    const int e01 = n + topology.triangleEdges[3 * t];
    const int e12 = n + topology.triangleEdges[3 * t + 1];
    const int e20 = n + topology.triangleEdges[3 * t + 2];
    fine.triangles.push_back({c[0], e01, e20});
    fine.triangles.push_back({e01, c[1], e12});
    fine.triangles.push_back({e20, e12, c[2]});
    fine.triangles.push_back({e01, e12, e20});
  }
  return step;
}

// ---- Closest points -------------------------------------------------------------

Point pointOf(const Vector3& p) { return Point(p.x, p.y, p.z); }

// The point of triangle abc closest to p as weights of its corners
// (model/triangle_closest.h).
std::array<double, 3> closestWeights(const Point& p, const Triangle& t) {
  const TriangleClosest at = closestOnTriangleRegion(p, t[0], t[1], t[2]);
  switch (at.region) {
    case TriangleClosest::kCornerA: return {1.0, 0.0, 0.0};
    case TriangleClosest::kCornerB: return {0.0, 1.0, 0.0};
    case TriangleClosest::kCornerC: return {0.0, 0.0, 1.0};
    case TriangleClosest::kEdgeAB: return {1.0 - at.s, at.s, 0.0};
    case TriangleClosest::kEdgeAC: return {1.0 - at.s, 0.0, at.s};
    case TriangleClosest::kEdgeBC: return {0.0, 1.0 - at.s, at.s};
    case TriangleClosest::kInside: break;
  }
  return {1.0 - at.s - at.t, at.s, at.t};
}

// Triangles with an area in a tree, each with the corners it came from.
struct SearchSurface {
  std::vector<Triangle> triangles;
  std::vector<Corners> corners;  // vertex numbers of each triangle (surface side only)
  Tree tree;

  void build() {
    tree.clear();
    tree.insert(triangles.begin(), triangles.end());
    tree.build();
    // Built now, before the queries run side by side.
    tree.accelerate_distance_queries();
  }
};

bool addTriangle(std::vector<Triangle>& triangles, const Point& a, const Point& b,
                 const Point& c) {
  const Triangle t(a, b, c);
  const double squaredArea = t.squared_area();
  if (!(squaredArea > 0.0) || !std::isfinite(squaredArea)) return false;
  triangles.push_back(t);
  return true;
}

struct Footpoint {
  int triangle = 0;
  std::array<double, 3> weights{};
  double squaredDistance = 0.0;
};

// For every query point, the closest point of `surface`.
std::vector<Footpoint> closestPoints(const SearchSurface& surface,
                                     const std::vector<Point>& queries) {
  std::vector<Footpoint> out(queries.size());
  parallelFor(queries.size(), kQueryGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto hit = surface.tree.closest_point_and_primitive(queries[i]);
      const std::size_t t = static_cast<std::size_t>(hit.second - surface.triangles.begin());
      const Triangle& tri = surface.triangles[t];
      Footpoint& f = out[i];
      f.triangle = static_cast<int>(t);
      f.weights = closestWeights(queries[i], tri);
      const Point p(f.weights[0] * tri[0].x() + f.weights[1] * tri[1].x() + f.weights[2] * tri[2].x(),
                    f.weights[0] * tri[0].y() + f.weights[1] * tri[1].y() + f.weights[2] * tri[2].y(),
                    f.weights[0] * tri[0].z() + f.weights[1] * tri[1].z() + f.weights[2] * tri[2].z());
      f.squaredDistance = CGAL::squared_distance(queries[i], p);
    }
  });
  return out;
}

// ---- The input ------------------------------------------------------------------

struct InputSide {
  SearchSurface surface;
  std::vector<Point> samples;
  double diagonal = 0.0;
};

// The input's triangles with an area (each face ring fanned from its first
// corner), its bbox diagonal, and its samples: its vertices when it has no
// more than asked, else jittered stratified samples by area (one per
// stratum of equal area, at a uniform point of the triangle found there).
void captureInput(const Ppd* input, const RefitSettings& settings, InputSide& side) {
  std::vector<Point> vertices;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const Vertex* v : vertexList(input)) {
    if (!v->halfEdge) continue;
    vertices.push_back(pointOf(v->position));
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], vertices.back()[k]);
      hi[k] = std::max(hi[k], vertices.back()[k]);
    }
  }
  double sum = 0.0;
  if (!vertices.empty())
    for (int k = 0; k < 3; ++k) sum += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  side.diagonal = std::sqrt(sum);
  std::vector<Triangle>& triangles = side.surface.triangles;
  for (const Face* f : faceList(input)) {
    const HalfEdge* first = f->firstHalfEdge;
    if (!first || f->halfEdgeCount < 3) continue;
    const HalfEdge* h = first->next;
    for (std::int32_t k = 2; k < f->halfEdgeCount; ++k, h = h->next)
      addTriangle(triangles, pointOf(first->vertex->position), pointOf(h->vertex->position),
                  pointOf(h->next->vertex->position));
  }
  if (static_cast<std::int64_t>(vertices.size()) <= settings.samples) {
    side.samples = std::move(vertices);
    return;
  }
  std::vector<double> areaBefore;
  areaBefore.reserve(triangles.size() + 1);
  double area = 0.0;
  for (const Triangle& t : triangles) {
    areaBefore.push_back(area);
    area += std::sqrt(t.squared_area());
  }
  areaBefore.push_back(area);
  drawAreaSamples(triangles, areaBefore, settings.samples, settings.seed, side.samples);
}

// ---- The control mesh -------------------------------------------------------------

struct ControlSide {
  std::vector<Vertex*> vertices;  // in list order: the matrix columns
  Level level0;
  Level level3;
  SparseMatrix surface;    // level-3 positions from control positions
  SparseMatrix laplacian;  // umbrella operator of the control mesh
  std::vector<int> freeColumn;  // per control vertex: its unknown, or -1 when it stays
  int freeCount = 0;
};

// False when a face is not a triangle of three distinct corners.
bool captureControl(const Ppd* control, ControlSide& side) {
  std::vector<int> indexOfSlot;
  for (Vertex* v : vertexList(control)) {
    const std::size_t slot = static_cast<std::size_t>(idOf(v));
    if (indexOfSlot.size() <= slot) indexOfSlot.resize(slot + 1, -1);
    indexOfSlot[slot] = static_cast<int>(side.vertices.size());
    side.vertices.push_back(v);
  }
  side.level0.vertexCount = static_cast<int>(side.vertices.size());
  for (const Face* f : faceList(control)) {
    const HalfEdge* h = f->firstHalfEdge;
    if (f->halfEdgeCount != 3 || !h) return false;
    Corners c;
    for (int k = 0; k < 3; ++k, h = h->next) c[k] = indexOfSlot[static_cast<std::size_t>(idOf(h->vertex))];
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return false;
    side.level0.triangles.push_back(c);
  }
  return true;
}

// The three steps composed, the fixed vertices and the umbrella operator.
void buildOperators(ControlSide& side) {
  Level coarse = side.level0;
  std::vector<VertexKind> kinds;
  for (int step = 0; step < kRefitLevels; ++step) {
    const LevelTopology topology = buildTopology(coarse.vertexCount, coarse.triangles);
    Level fine;
    if (step == 0) {
      // The umbrella operator over the control mesh's edges.
      const int n = coarse.vertexCount;
      std::vector<Triplet> entries;
      for (int v = 0; v < n; ++v) {
        const int degree = topology.edgeStart[v + 1] - topology.edgeStart[v];
        entries.emplace_back(v, v, 1.0);
        for (int i = topology.edgeStart[v]; i < topology.edgeStart[v + 1]; ++i) {
          const LevelEdge& e = topology.edges[static_cast<std::size_t>(topology.vertexEdges[i])];
          entries.emplace_back(v, e.a == v ? e.b : e.a, -1.0 / degree);
        }
      }
      side.laplacian.resize(n, n);
      side.laplacian.setFromTriplets(entries.begin(), entries.end());
      SparseMatrix matrix = refineStep(coarse, topology, fine, &kinds);
      side.surface = std::move(matrix);
    } else {
      SparseMatrix matrix = refineStep(coarse, topology, fine, nullptr);
      SparseMatrix composed = matrix * side.surface;
      side.surface = std::move(composed);
    }
    coarse = std::move(fine);
  }
  side.level3 = std::move(coarse);
  side.freeColumn.assign(kinds.size(), -1);
  side.freeCount = 0;
  for (std::size_t v = 0; v < kinds.size(); ++v)
    if (kinds[v] != VertexKind::kOther) side.freeColumn[v] = side.freeCount++;
}

// The matrix that takes the unknowns to all control vertices (zero for the
// fixed ones).
SparseMatrix freeSelection(const ControlSide& side) {
  std::vector<Triplet> entries;
  for (std::size_t v = 0; v < side.freeColumn.size(); ++v)
    if (side.freeColumn[v] >= 0) entries.emplace_back(static_cast<int>(v), side.freeColumn[v], 1.0);
  SparseMatrix selection(static_cast<int>(side.freeColumn.size()), side.freeCount);
  selection.setFromTriplets(entries.begin(), entries.end());
  return selection;
}

// The level-3 surface at `positions` as a tree.
void buildSurfaceTree(const ControlSide& side, const Positions& surfacePositions,
                      SearchSurface& surface) {
  surface.triangles.clear();
  surface.corners.clear();
  const auto at = [&](int i) {
    return Point(surfacePositions(i, 0), surfacePositions(i, 1), surfacePositions(i, 2));
  };
  for (const Corners& c : side.level3.triangles)
    if (addTriangle(surface.triangles, at(c[0]), at(c[1]), at(c[2]))) surface.corners.push_back(c);
  if (!surface.triangles.empty()) surface.build();
}

double rmsPercent(const std::vector<Footpoint>& footpoints, double diagonal) {
  double sum = 0.0;
  for (const Footpoint& f : footpoints) sum += f.squaredDistance;
  return footpoints.empty() ? 0.0
                            : std::sqrt(sum / static_cast<double>(footpoints.size())) * 100.0 /
                                  diagonal;
}

// The data term over the level-3 vertices: sum of w |b . P3[corners] - q|^2
// over the input samples, and w |P3[i] - c_i|^2 over the surface vertices
// towards their closest input points. Returns its matrix; `target` gets
// its right-hand side.
SparseMatrix dataTerm(const ControlSide& side, const SearchSurface& surface,
                      const std::vector<Footpoint>& footpoints, const InputSide& input,
                      const std::vector<Footpoint>& backward, Positions& target) {
  const int m = side.level3.vertexCount;
  target = Positions::Zero(m, 3);
  std::vector<Triplet> entries;
  entries.reserve(9 * footpoints.size() + backward.size());
  const double forwardWeight = 1.0 / static_cast<double>(footpoints.size());
  for (std::size_t j = 0; j < footpoints.size(); ++j) {
    const Footpoint& f = footpoints[j];
    const Corners& c = surface.corners[static_cast<std::size_t>(f.triangle)];
    const Point& q = input.samples[j];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b)
        entries.emplace_back(c[a], c[b], forwardWeight * f.weights[a] * f.weights[b]);
      for (int k = 0; k < 3; ++k) target(c[a], k) += forwardWeight * f.weights[a] * q[k];
    }
  }
  if (!backward.empty()) {
    const double backwardWeight = 1.0 / static_cast<double>(backward.size());
    for (std::size_t i = 0; i < backward.size(); ++i) {
      const Footpoint& f = backward[i];
      const Triangle& t = input.surface.triangles[static_cast<std::size_t>(f.triangle)];
      const int v = static_cast<int>(i);
      entries.emplace_back(v, v, backwardWeight);
      for (int k = 0; k < 3; ++k)
        target(v, k) += backwardWeight * (f.weights[0] * t[0][k] + f.weights[1] * t[1][k] +
                                          f.weights[2] * t[2][k]);
    }
  }
  SparseMatrix matrix(m, m);
  matrix.setFromTriplets(entries.begin(), entries.end());
  return matrix;
}

double trace(const SparseMatrix& matrix) {
  double sum = 0.0;
  for (int i = 0; i < std::min(matrix.rows(), matrix.cols()); ++i) sum += matrix.coeff(i, i);
  return sum;
}

}  // namespace

bool refitControlMesh(Ppd* control, const Ppd* input, const RefitSettings& settings,
                      RefitReport* report, std::string* error) {
  const Clock::time_point start = Clock::now();
  const auto failWith = [error](const char* text) {
    if (error) *error = text;
    return false;
  };
  try {
    if (control->child) return failWith("the control mesh already has refined levels");
    ControlSide side;
    if (!captureControl(control, side))
      return failWith("the control mesh has a face that is not a triangle of three corners");
    InputSide in;
    captureInput(input, settings, in);
    if (in.surface.triangles.empty() || !(in.diagonal > 0.0) || in.samples.empty())
      return failWith("the input has no triangle with an area");
    in.surface.build();
    buildOperators(side);

    const int n = side.level0.vertexCount;
    Positions positions(n, 3);
    for (int v = 0; v < n; ++v) {
      const Vector3& p = side.vertices[static_cast<std::size_t>(v)]->position;
      positions.row(v) << p.x, p.y, p.z;
    }
    const SparseMatrix selection = freeSelection(side);
    const SparseMatrix surfaceFree = side.surface * selection;
    const SparseMatrix surfaceFreeT = surfaceFree.transpose();
    // What the fixed vertices add to the surface, the same in every round.
    Positions fixedPositions = positions;
    for (int v = 0; v < n; ++v)
      if (side.freeColumn[static_cast<std::size_t>(v)] >= 0) fixedPositions.row(v).setZero();
    const Positions fixedSurface = side.surface * fixedPositions;
    Positions converted(side.freeCount, 3);
    for (int v = 0; v < n; ++v)
      if (side.freeColumn[static_cast<std::size_t>(v)] >= 0)
        converted.row(side.freeColumn[static_cast<std::size_t>(v)]) = positions.row(v);
    // The smoothing term keeps L P as the conversion left it: with the
    // fixed vertices unmoved, L P - L P_converted = L_free (x - x_converted).
    const SparseMatrix laplacianFree = side.laplacian * selection;
    const SparseMatrix smoothing = SparseMatrix(laplacianFree.transpose()) * laplacianFree;
    const Positions smoothingTarget = smoothing * converted;

    RefitReport r;
    r.samples = static_cast<std::int64_t>(in.samples.size());
    r.fixedVertices = n - side.freeCount;
    r.surfaceVertices = side.level3.vertexCount;
    SearchSurface surface;
    Eigen::SimplicialLDLT<SparseMatrix> solver;
    for (int round = 0;; ++round) {
      const Positions surfacePositions = side.surface * positions;
      buildSurfaceTree(side, surfacePositions, surface);
      if (surface.triangles.empty()) return failWith("the control mesh's surface has no area");
      const std::vector<Footpoint> footpoints = closestPoints(surface, in.samples);
      const double rms = rmsPercent(footpoints, in.diagonal);
      if (round == 0) r.rmsBefore = rms;
      r.rmsAfter = rms;
      if (round == settings.iterations || side.freeCount == 0) break;
      std::vector<Point> surfaceVertices;
      std::vector<Footpoint> backward;
      if (settings.surfaceToInput) {
        surfaceVertices.reserve(static_cast<std::size_t>(side.level3.vertexCount));
        for (int i = 0; i < side.level3.vertexCount; ++i)
          surfaceVertices.emplace_back(surfacePositions(i, 0), surfacePositions(i, 1),
                                       surfacePositions(i, 2));
        backward = closestPoints(in.surface, surfaceVertices);
      }
      Positions target;
      const SparseMatrix data =
          dataTerm(side, surface, footpoints, in, backward, target);
      const SparseMatrix dataFree = surfaceFreeT * (data * surfaceFree);
      const Positions rhs = surfaceFreeT * (target - data * fixedSurface);
      const double smoothingTrace = trace(smoothing);
      const double weight =
          smoothingTrace > 0.0 ? settings.smoothing * trace(dataFree) / smoothingTrace : 0.0;
      const SparseMatrix system = dataFree + weight * smoothing;
      solver.compute(system);
      if (solver.info() != Eigen::Success) return failWith("the refit's equations have no solution");
      const Positions x = solver.solve(rhs + weight * smoothingTarget);
      if (solver.info() != Eigen::Success || !x.allFinite())
        return failWith("the refit's equations have no solution");
      for (int v = 0; v < n; ++v)
        if (side.freeColumn[static_cast<std::size_t>(v)] >= 0)
          positions.row(v) = x.row(side.freeColumn[static_cast<std::size_t>(v)]);
      r.iterations = round + 1;
    }
    for (int v = 0; v < n; ++v)
      side.vertices[static_cast<std::size_t>(v)]->position = {positions(v, 0), positions(v, 1),
                                                              positions(v, 2)};
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (report) *report = r;
    return true;
  } catch (const std::bad_alloc&) {
    return failWith("out of memory while refitting the control mesh");
  } catch (const std::exception& e) {
    if (error) *error = std::string("refit: ") + e.what();
  }
  return false;
}

}  // namespace quorvel
