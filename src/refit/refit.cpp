// The global refit: the Loop surface (level 3, or the flat mesh of the
// limit points of a level) as a sparse matrix of the control positions
// (Eigen), with the refinement's crease rules where the control mesh
// carries tags; the input's samples' footpoints on it (CGAL's
// AABB tree) and its vertices' nearest samples (CGAL's kd-tree); and a few
// rounds of least squares over all three coordinates at once, squared
// distances to tangent planes for the most part. The one file of the
// product that includes Eigen, and the refit's one CGAL file.
#include <CGAL/AABB_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Search_traits_adapter.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/property_map.h>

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

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "model/area_sampling.h"
#include "model/features.h"
#include "model/triangle_closest.h"
#include "model/loop_masks.h"
#include "model/parallel.h"
#include "refit/refit.h"

namespace quorvel {

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using SparseMatrix = Eigen::SparseMatrix<double>;
using Triplet = Eigen::Triplet<double>;
using Positions = Eigen::Matrix<double, Eigen::Dynamic, 3>;
using Clock = std::chrono::steady_clock;
using Corners = std::array<int, 3>;

// The most a sample's squared distance over the mean squared distance adds
// to its weight: a few samples far off (a part of the input the control
// mesh cannot reach) must not take over the round.
constexpr double kFarnessCap = 100.0;

// Closest-point queries are handed out in runs of this many; each query
// writes only its own answer, so the answers do not depend on the threads.
constexpr std::size_t kQueryGrain = 1024;

// ---- Connectivity of one level ----------------------------------------------

struct LevelEdge {
  int a = 0, b = 0;  // a < b
  int faces = 0;
  bool crease = false;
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

// kCorner is a vertex that a level with crease tags keeps in place as a
// corner (classifyVertex never returns it).
enum class VertexKind { kInterior, kBoundary, kOther, kCorner };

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

// A level's vertices and triangles, and its crease tags: the crease edges
// as sorted pairs (a < b) and a corner flag per vertex. `creased` says that
// the piecewise-smooth rules apply (the control mesh had a crease edge or a
// corner), as the refinement decides once for the mesh it refines.
struct Level {
  int vertexCount = 0;
  std::vector<Corners> triangles;
  bool creased = false;
  std::vector<std::array<int, 2>> creaseEdges;
  std::vector<std::uint8_t> corner;
};

// Marks the topology's edges that are crease edges of `level` (both lists
// are sorted by vertex pair).
void markCreases(const Level& level, LevelTopology& topology) {
  std::size_t i = 0;
  for (LevelEdge& e : topology.edges) {
    while (i < level.creaseEdges.size() &&
           (level.creaseEdges[i][0] < e.a ||
            (level.creaseEdges[i][0] == e.a && level.creaseEdges[i][1] < e.b)))
      ++i;
    e.crease = i < level.creaseEdges.size() && level.creaseEdges[i][0] == e.a &&
               level.creaseEdges[i][1] == e.b;
  }
}

// The piecewise-smooth kind of v at a level with crease tags: its feature
// edges are its boundary and crease edges (`ends`: the far ends of the
// first two), `creases` the crease edges among them.
FeatureKind creasedKind(const Level& level, const LevelTopology& topology, int v, int ends[2],
                        int& creases) {
  int features = 0;
  creases = 0;
  for (int i = topology.edgeStart[v]; i < topology.edgeStart[v + 1]; ++i) {
    const LevelEdge& e = topology.edges[static_cast<std::size_t>(topology.vertexEdges[i])];
    if (e.faces != 1 && !e.crease) continue;
    if (features < 2) ends[features] = e.a == v ? e.b : e.a;
    ++features;
    if (e.crease) ++creases;
  }
  return featureKindOf(features, level.corner[static_cast<std::size_t>(v)] != 0);
}

// One Loop step as a matrix (rows: the finer level's vertices, the coarse
// vertices first and then one per edge in edge order; columns: the coarse
// vertices), with the finer level's triangles and crease tags. A vertex
// without one disc or half-disc keeps its position; an edge of other than
// two triangles gets its midpoint, as the refinement does. With crease
// tags the refinement's piecewise-smooth rules hold: a corner keeps its
// position, a crease vertex (two feature edges, one a crease) takes the
// boundary rule along its line, a crease edge gets its midpoint; each half
// of a crease edge is a crease edge of the finer level, and the vertex
// points keep their corner flags.
SparseMatrix refineStep(const Level& coarse, const LevelTopology& topology, Level& fine) {
  const int n = coarse.vertexCount;
  const int edgeCount = static_cast<int>(topology.edges.size());
  std::vector<Triplet> entries;
  entries.reserve(static_cast<std::size_t>(n) * 7 + static_cast<std::size_t>(edgeCount) * 4);
  for (int v = 0; v < n; ++v) {
    int ends[2] = {-1, -1};
    const VertexKind kind = classifyVertex(topology, v, ends);
    if (coarse.creased && kind != VertexKind::kOther) {
      int lineEnds[2] = {-1, -1}, creases = 0;
      const FeatureKind feature = creasedKind(coarse, topology, v, lineEnds, creases);
      if (feature == FeatureKind::kCorner) {
        entries.emplace_back(v, v, 1.0);
        continue;
      }
      if (feature == FeatureKind::kCrease && creases > 0) {
        entries.emplace_back(v, v, kLoopBoundaryVertexSelf);
        entries.emplace_back(v, lineEnds[0], kLoopBoundaryVertexNeighbour);
        entries.emplace_back(v, lineEnds[1], kLoopBoundaryVertexNeighbour);
        continue;
      }
    }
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
    if (e.faces == 2 && !e.crease) {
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
  fine.creased = coarse.creased;
  fine.creaseEdges.clear();
  fine.corner.assign(static_cast<std::size_t>(fine.vertexCount), 0);
  if (coarse.creased) {
    std::copy(coarse.corner.begin(), coarse.corner.end(), fine.corner.begin());
    for (int i = 0; i < edgeCount; ++i) {
      const LevelEdge& e = topology.edges[static_cast<std::size_t>(i)];
      if (!e.crease) continue;
      fine.creaseEdges.push_back({e.a, n + i});
      fine.creaseEdges.push_back({e.b, n + i});
    }
    std::sort(fine.creaseEdges.begin(), fine.creaseEdges.end());
  }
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

// The vertices of a level as the refinement treats them: kInterior and
// kBoundary move by Loop's masks (or, with crease tags, along their crease
// line), kCorner and kOther keep their positions.
std::vector<VertexKind> vertexKinds(const Level& level, const LevelTopology& topology) {
  std::vector<VertexKind> kinds(static_cast<std::size_t>(level.vertexCount), VertexKind::kOther);
  for (int v = 0; v < level.vertexCount; ++v) {
    int ends[2] = {-1, -1};
    VertexKind kind = classifyVertex(topology, v, ends);
    if (level.creased && kind != VertexKind::kOther) {
      int lineEnds[2] = {-1, -1}, creases = 0;
      if (creasedKind(level, topology, v, lineEnds, creases) == FeatureKind::kCorner)
        kind = VertexKind::kCorner;
    }
    kinds[static_cast<std::size_t>(v)] = kind;
  }
  return kinds;
}

// Every vertex of a level moved to its limit point, as a matrix (square,
// rows and columns the level's vertices), by the masks the written limit
// positions use: a vertex without one disc or half-disc and a corner of
// the crease tags keep their positions, a crease vertex (two feature
// edges, one a crease) lies on the limit curve of its line, and the others
// take the interior or boundary limit mask.
SparseMatrix limitStep(const Level& level, const LevelTopology& topology) {
  const int n = level.vertexCount;
  std::vector<Triplet> entries;
  entries.reserve(static_cast<std::size_t>(n) * 7);
  const auto boundaryMask = [&entries](int v, const int ends[2]) {
    entries.emplace_back(v, v, kLoopBoundaryLimitSelf);
    entries.emplace_back(v, ends[0], kLoopBoundaryLimitNeighbour);
    entries.emplace_back(v, ends[1], kLoopBoundaryLimitNeighbour);
  };
  for (int v = 0; v < n; ++v) {
    int ends[2] = {-1, -1};
    const VertexKind kind = classifyVertex(topology, v, ends);
    if (level.creased && kind != VertexKind::kOther) {
      int lineEnds[2] = {-1, -1}, creases = 0;
      const FeatureKind feature = creasedKind(level, topology, v, lineEnds, creases);
      if (feature == FeatureKind::kCorner) {
        entries.emplace_back(v, v, 1.0);
        continue;
      }
      if (feature == FeatureKind::kCrease && creases > 0) {
        boundaryMask(v, lineEnds);
        continue;
      }
    }
    if (kind == VertexKind::kInterior) {
      const int valence = topology.edgeStart[v + 1] - topology.edgeStart[v];
      const double chi = loopLimitNeighbourWeight(valence);
      entries.emplace_back(v, v, 1.0 - valence * chi);
      for (int i = topology.edgeStart[v]; i < topology.edgeStart[v + 1]; ++i) {
        const LevelEdge& e = topology.edges[static_cast<std::size_t>(topology.vertexEdges[i])];
        entries.emplace_back(v, e.a == v ? e.b : e.a, chi);
      }
    } else if (kind == VertexKind::kBoundary) {
      boundaryMask(v, ends);
    } else {
      entries.emplace_back(v, v, 1.0);
    }
  }
  SparseMatrix step(n, n);
  step.setFromTriplets(entries.begin(), entries.end());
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
// The tree's primitives are the triangles' numbers: each triangle is made
// when asked from the corners and the surface's vertex positions, the same
// numbers as a stored one, so that the tree holds no copy of the surface.
struct SearchSurface;

struct SurfaceTriangleMap {
  using key_type = std::int32_t;
  using value_type = Triangle;
  using reference = Triangle;
  using category = boost::readable_property_map_tag;
  const SearchSurface* surface = nullptr;
};

// A triangle's first corner, where the tree files it.
struct SurfaceCornerMap {
  using key_type = std::int32_t;
  using value_type = Point;
  using reference = Point;
  using category = boost::readable_property_map_tag;
  const SearchSurface* surface = nullptr;
};

Triangle get(SurfaceTriangleMap map, std::int32_t t);
Point get(SurfaceCornerMap map, std::int32_t t);

using Primitive = CGAL::AABB_primitive<std::int32_t, SurfaceTriangleMap, SurfaceCornerMap,
                                       CGAL::Tag_true, CGAL::Tag_false>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

struct SearchSurface {
  const Positions* positions = nullptr;  // the surface's vertices
  std::vector<Corners> corners;  // vertex numbers of each triangle
  std::vector<std::uint8_t> open;  // per triangle: bit k when side k (corner k to k + 1) is open
  Tree tree;

  std::size_t size() const { return corners.size(); }
  bool empty() const { return corners.empty(); }

  Point vertex(int i) const {
    const Positions& p = *positions;
    return Point(p(i, 0), p(i, 1), p(i, 2));
  }

  Triangle triangle(std::size_t t) const {
    const Corners& c = corners[t];
    return Triangle(vertex(c[0]), vertex(c[1]), vertex(c[2]));
  }

  // Gives back the memory of the tree and the triangles.
  void release() {
    tree.clear();
    positions = nullptr;
    std::vector<Corners>().swap(corners);
    std::vector<std::uint8_t>().swap(open);
  }

  void build() {
    tree.clear();
    std::vector<std::int32_t> ids(corners.size());
    for (std::size_t t = 0; t < ids.size(); ++t) ids[t] = static_cast<std::int32_t>(t);
    tree.insert(ids.begin(), ids.end(), SurfaceTriangleMap{this}, SurfaceCornerMap{this});
    tree.build();
    // Built now, before the queries run side by side.
    tree.accelerate_distance_queries();
  }
};

Triangle get(SurfaceTriangleMap map, std::int32_t t) {
  return map.surface->triangle(static_cast<std::size_t>(t));
}

Point get(SurfaceCornerMap map, std::int32_t t) {
  return map.surface->vertex(map.surface->corners[static_cast<std::size_t>(t)][0]);
}

bool hasArea(const Triangle& t) {
  const double squaredArea = t.squared_area();
  return squaredArea > 0.0 && std::isfinite(squaredArea);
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
      const std::size_t t = static_cast<std::size_t>(hit.second);
      const Triangle tri = surface.triangle(t);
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

// The input as the refit keeps it: its samples, each with the normal of the
// triangle it lies on, in a tree for the nearest one; not its triangles.
using SearchBase = CGAL::Search_traits_3<Kernel>;
using IndexedPoint = std::pair<Point, std::int32_t>;
using SearchTraits =
    CGAL::Search_traits_adapter<IndexedPoint, CGAL::First_of_pair_property_map<IndexedPoint>,
                                SearchBase>;
using NearestSearch = CGAL::Orthogonal_k_neighbor_search<SearchTraits>;
using SampleTree = NearestSearch::Tree;

struct InputSide {
  std::vector<Point> samples;
  std::vector<Vector3> normals;  // of the sample's triangle
  SampleTree tree;
  double diagonal = 0.0;
};

// The sampling below works on numbers that remember the triangle they came
// from, so that each sample knows its triangle without a search: the same
// arithmetic on the values as on plain numbers.
struct TaggedValue {
  double value;
  std::int32_t triangle;
};
inline TaggedValue operator*(double a, TaggedValue b) { return {a * b.value, b.triangle}; }
inline TaggedValue operator+(TaggedValue a, TaggedValue b) { return {a.value + b.value, a.triangle}; }

struct TaggedCorner {
  const Vector3* p;
  std::int32_t triangle;
  TaggedValue x() const { return {p->x, triangle}; }
  TaggedValue y() const { return {p->y, triangle}; }
  TaggedValue z() const { return {p->z, triangle}; }
};

struct TaggedTriangle {
  const Vector3* corners[3];
  std::int32_t index;
  TaggedCorner operator[](int k) const { return {corners[k], index}; }
};

struct TaggedSample {
  double x, y, z;
  std::int32_t triangle;
  TaggedSample(TaggedValue a, TaggedValue b, TaggedValue c)
      : x(a.value), y(b.value), z(c.value), triangle(a.triangle) {}
};

Vector3 unitNormalOf(const Vector3& a, const Vector3& b, const Vector3& c) {
  const Vector3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
  const Vector3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0.0) || !std::isfinite(length)) return {0.0, 0.0, 0.0};
  return {n.x / length, n.y / length, n.z / length};
}

// The input's bbox diagonal and its samples (none when it has no triangle
// with an area): jittered stratified samples
// by area over its triangles with an area (each face ring fanned from its
// first corner; one sample per stratum of equal area, at a uniform point of
// the triangle found there), as many as asked even when the input has
// fewer vertices: a surface finer than the input must fit its triangles,
// not only its vertices.
void drawInputSamples(const Ppd* input, const RefitSettings& settings, RefitSamples& side) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  bool any = false;
  for (const Vertex* v : vertexList(input)) {
    if (!v->halfEdge) continue;
    any = true;
    const double p[3] = {v->position.x, v->position.y, v->position.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  double sum = 0.0;
  if (any)
    for (int k = 0; k < 3; ++k) sum += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  side.diagonal = std::sqrt(sum);
  std::vector<TaggedTriangle> triangles;
  std::vector<double> areaBefore;
  double area = 0.0;
  for (const Face* f : faceList(input)) {
    const HalfEdge* first = f->firstHalfEdge;
    if (!first || f->halfEdgeCount < 3) continue;
    const HalfEdge* h = first->next;
    for (std::int32_t k = 2; k < f->halfEdgeCount; ++k, h = h->next) {
      const Vector3* a = &first->vertex->position;
      const Vector3* b = &h->vertex->position;
      const Vector3* c = &h->next->vertex->position;
      // The same test of an area as the surface's triangles get.
      const double squaredArea = Triangle(pointOf(*a), pointOf(*b), pointOf(*c)).squared_area();
      if (!(squaredArea > 0.0) || !std::isfinite(squaredArea)) continue;
      triangles.push_back({{a, b, c}, static_cast<std::int32_t>(triangles.size())});
      areaBefore.push_back(area);
      area += std::sqrt(squaredArea);
    }
  }
  if (triangles.empty()) return;
  areaBefore.push_back(area);
  std::vector<TaggedSample> samples;
  drawAreaSamples(triangles, areaBefore, settings.samples, settings.seed, samples);
  std::vector<double>().swap(areaBefore);
  side.points.reserve(samples.size());
  side.normals.reserve(samples.size());
  for (const TaggedSample& sample : samples) {
    const TaggedTriangle& t = triangles[static_cast<std::size_t>(sample.triangle)];
    side.points.push_back({sample.x, sample.y, sample.z});
    side.normals.push_back(unitNormalOf(*t.corners[0], *t.corners[1], *t.corners[2]));
  }
}

// The drawn samples as the refit searches them.
void captureInput(const RefitSamples& drawn, InputSide& side) {
  side.diagonal = drawn.diagonal;
  side.samples.reserve(drawn.points.size());
  for (const Vector3& p : drawn.points) side.samples.push_back(pointOf(p));
  side.normals = drawn.normals;
}

// The samples in a tree, numbered; built now, before the queries run side
// by side.
void buildSampleTree(InputSide& side) {
  std::vector<IndexedPoint> points;
  points.reserve(side.samples.size());
  for (std::size_t i = 0; i < side.samples.size(); ++i)
    points.emplace_back(side.samples[i], static_cast<std::int32_t>(i));
  side.tree.insert(points.begin(), points.end());
  side.tree.build();
}

// For every query point, the number of its nearest sample.
std::vector<std::int32_t> nearestSamples(const InputSide& side, const std::vector<Point>& queries) {
  std::vector<std::int32_t> out(queries.size(), 0);
  parallelFor(queries.size(), kQueryGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const NearestSearch search(side.tree, queries[i], 1);
      if (search.begin() != search.end()) out[i] = search.begin()->first.second;
    }
  });
  return out;
}

// ---- The control mesh -------------------------------------------------------------

struct ControlSide {
  std::vector<Vertex*> vertices;  // in list order: the matrix columns
  Level level0;
  Level finest;            // the surface's level: its vertices and triangles
  SparseMatrix surface;    // the surface's vertex positions from control positions
  SparseMatrix laplacian;  // umbrella operator of the control mesh
  // Per surface triangle: bit k when its side k (corner k to k + 1) has no
  // other triangle; empty unless the settings ask for the rim's own term.
  std::vector<std::uint8_t> openSides;
  std::vector<int> freeColumn;  // per control vertex: its unknown, or -1 when it stays
  int freeCount = 0;
  int cornerCount = 0;  // corners of the crease tags, which stay too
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
  side.level0.creased = hasFeatureTags(control);
  if (side.level0.creased) {
    side.level0.corner.assign(side.vertices.size(), 0);
    for (std::size_t v = 0; v < side.vertices.size(); ++v)
      side.level0.corner[v] = side.vertices[v]->corner != 0 ? 1 : 0;
    for (const Edge* e : edgeList(control)) {
      if (e->crease == 0) continue;
      Vertex *start, *end;
      edgeEnds(e, start, end);
      if (!start || !end) continue;
      const int a = indexOfSlot[static_cast<std::size_t>(idOf(start))];
      const int b = indexOfSlot[static_cast<std::size_t>(idOf(end))];
      if (a != b) side.level0.creaseEdges.push_back({std::min(a, b), std::max(a, b)});
    }
    std::sort(side.level0.creaseEdges.begin(), side.level0.creaseEdges.end());
    side.level0.creaseEdges.erase(
        std::unique(side.level0.creaseEdges.begin(), side.level0.creaseEdges.end()),
        side.level0.creaseEdges.end());
  }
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

// The surface's matrix (the refinement steps composed, then the limit
// step when asked), the fixed vertices and the umbrella operator.
void buildOperators(ControlSide& side, const RefitSettings& settings) {
  const int levels = settings.levels;
  const bool limit = settings.limit;
  Level coarse = side.level0;
  LevelTopology topology = buildTopology(coarse.vertexCount, coarse.triangles);
  if (coarse.creased) markCreases(coarse, topology);
  const int n = coarse.vertexCount;
  {
    // The umbrella operator over the control mesh's edges.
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
  }
  const std::vector<VertexKind> kinds = vertexKinds(coarse, topology);
  for (int step = 0; step < levels; ++step) {
    if (step > 0) {
      topology = buildTopology(coarse.vertexCount, coarse.triangles);
      if (coarse.creased) markCreases(coarse, topology);
    }
    Level fine;
    SparseMatrix matrix = refineStep(coarse, topology, fine);
    if (step == 0) {
      side.surface = std::move(matrix);
    } else {
      SparseMatrix composed = matrix * side.surface;
      side.surface = std::move(composed);
    }
    coarse = std::move(fine);
  }
  if (limit) {
    if (levels > 0) {
      topology = buildTopology(coarse.vertexCount, coarse.triangles);
      if (coarse.creased) markCreases(coarse, topology);
    }
    SparseMatrix matrix = limitStep(coarse, topology);
    if (settings.rimPointToPoint) {
      side.openSides.assign(coarse.triangles.size(), 0);
      for (std::size_t t = 0; t < coarse.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
          if (topology.edges[static_cast<std::size_t>(topology.triangleEdges[3 * t + k])].faces == 1)
            side.openSides[t] |= static_cast<std::uint8_t>(1u << k);
    }
    if (levels == 0) {
      side.surface = std::move(matrix);
    } else {
      SparseMatrix composed = matrix * side.surface;
      side.surface = std::move(composed);
    }
  } else if (levels == 0) {
    side.surface.resize(n, n);
    side.surface.setIdentity();
  }
  side.finest = std::move(coarse);
  side.freeColumn.assign(kinds.size(), -1);
  side.freeCount = 0;
  side.cornerCount = 0;
  for (std::size_t v = 0; v < kinds.size(); ++v) {
    if (kinds[v] == VertexKind::kCorner) ++side.cornerCount;
    if (kinds[v] != VertexKind::kOther && kinds[v] != VertexKind::kCorner)
      side.freeColumn[v] = side.freeCount++;
  }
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

// The surface at `positions` as a tree (`surfacePositions` must outlive
// its use).
void buildSurfaceTree(const ControlSide& side, const Positions& surfacePositions,
                      SearchSurface& surface) {
  surface.tree.clear();
  surface.corners.clear();
  surface.open.clear();
  surface.positions = &surfacePositions;
  for (std::size_t t = 0; t < side.finest.triangles.size(); ++t) {
    const Corners& c = side.finest.triangles[t];
    if (!hasArea(Triangle(surface.vertex(c[0]), surface.vertex(c[1]), surface.vertex(c[2]))))
      continue;
    surface.corners.push_back(c);
    surface.open.push_back(side.openSides.empty() ? 0 : side.openSides[t]);
  }
  if (!surface.empty()) surface.build();
}

double rmsPercent(const std::vector<Footpoint>& footpoints, double diagonal) {
  double sum = 0.0;
  for (const Footpoint& f : footpoints) sum += f.squaredDistance;
  return footpoints.empty() ? 0.0
                            : std::sqrt(sum / static_cast<double>(footpoints.size())) * 100.0 /
                                  diagonal;
}

// The data term, one symmetric 3 x 3 block per surface vertex. Each
// squared distance is split into a part along the surface's normal and a
// part across it, t the tangential weight:
//   an input sample q with footpoint p = b . P3[corners] on a surface
//   triangle of normal n adds, for each corner a, b_a (t |P3[a] - (P3'[a] +
//   q - p)|^2 + (1 - t) (n . (P3[a] - q))^2), P3' the corner where it is:
//   its squared distance lumped onto the corners by their weights, each
//   corner asked to carry the footpoint's way to the sample (so that a
//   surface through every sample stays where it is);
//   a surface vertex P3[i] with its closest input point c on an input
//   triangle of normal n adds t |P3[i] - c|^2 + (1 - t) (n . (P3[i] - c))^2.
// The normal part is the squared distance to the tangent plane, which lets
// the surface slide along itself within a round. Lumping keeps the term to
// one block per vertex, so that the system over the control vertices is
// S^T blocks S with nothing as large as S in between (lumped or not made no
// difference to the fit measured at t = 0.01).
struct DataTerm {
  // Per surface vertex the block (xx, xy, xz, yy, yz, zz) and its right-hand side.
  Eigen::Matrix<double, Eigen::Dynamic, 6> blocks;
  Positions target;
};

// Entry of the six stored (xx, xy, xz, yy, yz, zz) for row k, column l.
constexpr int kBlockEntry[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

Vector3 unitNormal(const Triangle& t) {
  const Kernel::Vector_3 n = CGAL::cross_product(t[1] - t[0], t[2] - t[0]);
  const double length = std::sqrt(n.squared_length());
  if (!(length > 0.0)) return {0.0, 0.0, 0.0};
  return {n.x() / length, n.y() / length, n.z() / length};
}

// Adds weight (t |P - g|^2 + (1 - t) (n . (P - q))^2) at vertex v.
void addSquaredDistance(DataTerm& term, int v, double weight, double tangential,
                        const Vector3& n, const Point& q, const Point& g) {
  const double normal = weight * (1.0 - tangential), across = weight * tangential;
  const double nv[3] = {n.x, n.y, n.z};
  const double nq = nv[0] * q.x() + nv[1] * q.y() + nv[2] * q.z();
  for (int k = 0; k < 3; ++k) {
    for (int l = k; l < 3; ++l)
      term.blocks(v, kBlockEntry[k][l]) += normal * nv[k] * nv[l] + (k == l ? across : 0.0);
    term.target(v, k) += normal * nq * nv[k] + across * g[k];
  }
}

// The input samples' weights: 1 / count each, times 1 + farWeight times
// the sample's squared distance over the mean squared distance (capped),
// so that the far ones count more.
std::vector<double> farnessWeights(const std::vector<Footpoint>& points, double farWeight) {
  double meanSquared = 0.0;
  for (const Footpoint& f : points) meanSquared += f.squaredDistance;
  meanSquared /= static_cast<double>(points.size());
  const double base = 1.0 / static_cast<double>(points.size());
  std::vector<double> weights(points.size(), base);
  if (!(meanSquared > 0.0) || farWeight == 0.0) return weights;
  for (std::size_t i = 0; i < points.size(); ++i)
    weights[i] = base * (1.0 + farWeight * std::min(points[i].squaredDistance / meanSquared, kFarnessCap));
  return weights;
}

void buildDataTerm(const ControlSide& side, const SearchSurface& surface,
                   const std::vector<Footpoint>& footpoints, const InputSide& input,
                   const Positions& surfacePositions, const std::vector<std::int32_t>& backward,
                   double tangential, double farWeight, bool rimPointToPoint, DataTerm& term) {
  const int m = side.finest.vertexCount;
  term.blocks = Eigen::Matrix<double, Eigen::Dynamic, 6>::Zero(m, 6);
  term.target = Positions::Zero(m, 3);
  const std::vector<double> forwardWeights = farnessWeights(footpoints, farWeight);
  for (std::size_t j = 0; j < footpoints.size(); ++j) {
    const Footpoint& f = footpoints[j];
    const std::size_t t = static_cast<std::size_t>(f.triangle);
    const Corners& c = surface.corners[t];
    const Triangle tri = surface.triangle(t);
    Vector3 n = unitNormal(tri);
    const Point& q = input.samples[j];
    double way[3];
    for (int k = 0; k < 3; ++k)
      way[k] = q[k] - (f.weights[0] * tri[0][k] + f.weights[1] * tri[1][k] + f.weights[2] * tri[2][k]);
    // A footpoint on an open side: the sample lies past the rim, and its
    // whole distance counts, along the way to it.
    bool onRim = false;
    if (rimPointToPoint)
      for (int k = 0; k < 3; ++k)
        if ((surface.open[t] >> k & 1u) != 0 && f.weights[(k + 2) % 3] == 0.0) onRim = true;
    if (onRim) {
      const double length = std::sqrt(way[0] * way[0] + way[1] * way[1] + way[2] * way[2]);
      if (length > 0.0) n = {way[0] / length, way[1] / length, way[2] / length};
    }
    for (int a = 0; a < 3; ++a)
      if (f.weights[a] > 0.0)
        addSquaredDistance(term, c[a], forwardWeights[j] * f.weights[a], tangential, n, q,
                           Point(tri[a][0] + way[0], tri[a][1] + way[1], tri[a][2] + way[2]));
  }
  if (backward.empty()) return;
  // Uniform: leaning on the far surface vertices as well gave a closer
  // Hausdorff distance on some scans and a looser RMS on others.
  const double backwardWeight = 1.0 / static_cast<double>(backward.size());
  for (std::size_t i = 0; i < backward.size(); ++i) {
    const std::size_t s = static_cast<std::size_t>(backward[i]);
    const Point& q = input.samples[s];
    const Vector3& n = input.normals[s];
    // Towards the tangent plane of the input at its nearest sample, across
    // and along: the foot of the vertex on that plane.
    const double p[3] = {surfacePositions(static_cast<int>(i), 0), surfacePositions(static_cast<int>(i), 1),
                         surfacePositions(static_cast<int>(i), 2)};
    const double along = n.x * (p[0] - q.x()) + n.y * (p[1] - q.y()) + n.z * (p[2] - q.z());
    addSquaredDistance(term, static_cast<int>(i), backwardWeight, tangential, n, q,
                       Point(p[0] - along * n.x, p[1] - along * n.y, p[2] - along * n.z));
  }
}

// Points spread over the surface's triangles for the pull towards the
// input: the barycentric grid of order k on each triangle with an area
// (the (k + 1)(k + 2) / 2 points (i, j, l) / k), each weighing its
// triangle's share of the surface's area over the grid's points, so that
// the term sums to one like the one over the vertices.
struct SurfacePoint {
  int triangle = 0;  // in the search surface
  std::array<double, 3> weights{};
  double weight = 0.0;
};

std::vector<SurfacePoint> surfaceGrid(const SearchSurface& surface, int order) {
  std::vector<SurfacePoint> points;
  const int perTriangle = (order + 1) * (order + 2) / 2;
  points.reserve(surface.size() * static_cast<std::size_t>(perTriangle));
  double area = 0.0;
  for (std::size_t t = 0; t < surface.size(); ++t) area += std::sqrt(surface.triangle(t).squared_area());
  if (!(area > 0.0)) return points;
  for (std::size_t t = 0; t < surface.size(); ++t) {
    const double share = std::sqrt(surface.triangle(t).squared_area()) / area / perTriangle;
    for (int i = 0; i <= order; ++i)
      for (int j = 0; i + j <= order; ++j) {
        SurfacePoint p;
        p.triangle = static_cast<int>(t);
        p.weights = {static_cast<double>(i) / order, static_cast<double>(j) / order,
                     static_cast<double>(order - i - j) / order};
        p.weight = share;
        points.push_back(p);
      }
  }
  return points;
}

Point pointAt(const Triangle& t, const std::array<double, 3>& w) {
  return Point(w[0] * t[0].x() + w[1] * t[1].x() + w[2] * t[2].x(),
               w[0] * t[0].y() + w[1] * t[1].y() + w[2] * t[2].y(),
               w[0] * t[0].z() + w[1] * t[1].z() + w[2] * t[2].z());
}

// The pull of the grid's points towards the input's tangent plane at their
// nearest samples (`nearest`), lumped onto each triangle's corners by the
// point's weights as the input samples' distances are: each corner asked
// to carry the point's way to its foot on that plane. A point's weight
// grows with its squared distance to its sample over the (weighted) mean
// as an input sample's does, so that the spots that span away from the
// input pull harder.
void addSurfaceGridTerm(const SearchSurface& surface, const std::vector<SurfacePoint>& points,
                        const std::vector<std::int32_t>& nearest, const InputSide& input,
                        double tangential, double farWeight, DataTerm& term) {
  std::vector<double> squared(points.size(), 0.0);
  double meanSquared = 0.0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point p = pointAt(surface.triangle(static_cast<std::size_t>(points[k].triangle)),
                            points[k].weights);
    squared[k] = CGAL::squared_distance(p, input.samples[static_cast<std::size_t>(nearest[k])]);
    meanSquared += points[k].weight * squared[k];
  }
  for (std::size_t k = 0; k < points.size(); ++k) {
    const SurfacePoint& sp = points[k];
    const double farness =
        meanSquared > 0.0 ? 1.0 + farWeight * std::min(squared[k] / meanSquared, kFarnessCap) : 1.0;
    const Triangle tri = surface.triangle(static_cast<std::size_t>(sp.triangle));
    const Corners& c = surface.corners[static_cast<std::size_t>(sp.triangle)];
    const std::size_t s = static_cast<std::size_t>(nearest[k]);
    const Point& q = input.samples[s];
    const Vector3& n = input.normals[s];
    const Point p = pointAt(tri, sp.weights);
    const double along = n.x * (p.x() - q.x()) + n.y * (p.y() - q.y()) + n.z * (p.z() - q.z());
    for (int a = 0; a < 3; ++a) {
      if (!(sp.weights[a] > 0.0)) continue;
      // The corner's offset from the point carries the plane and the foot along.
      const double d[3] = {tri[a].x() - p.x(), tri[a].y() - p.y(), tri[a].z() - p.z()};
      addSquaredDistance(term, c[a], farness * sp.weight * sp.weights[a], tangential, n,
                         Point(q.x() + d[0], q.y() + d[1], q.z() + d[2]),
                         Point(tri[a].x() - along * n.x, tri[a].y() - along * n.y,
                               tri[a].z() - along * n.z));
    }
  }
}

// ---- The system over the control vertices ---------------------------------------

// The surface over the free control vertices (S), in both
// orientations, and the pattern of the system they make: S^T S and the
// smoothing term, symmetric, column by column.
struct SurfaceOperator {
  SparseMatrix columns;  // S (m x f), column-major: the surface vertices of each control vertex
  SparseMatrix rows;     // S^T (f x m), column-major: the control vertices of each surface vertex
  SparseMatrix pattern;  // f x f
};

// The system S^T blocks S + weight (smoothing (x) I) over the unknowns
// 3 u + k, column by column of the pattern: each column is summed by one
// task in a fixed order, so that the bytes do not depend on the threads.
// `dataTrace` gets the trace of S^T blocks S over three.
SparseMatrix coupledSystem(const SurfaceOperator& op, const DataTerm& term,
                           const SparseMatrix& smoothing, double smoothingWeight,
                           double* dataTrace) {
  const int f = static_cast<int>(op.pattern.cols());
  const SparseMatrix& pattern = op.pattern;
  // Six values per pattern entry.
  std::vector<double> values(6 * static_cast<std::size_t>(pattern.nonZeros()), 0.0);
  const int* outer = pattern.outerIndexPtr();
  const int* inner = pattern.innerIndexPtr();
  parallelFor(static_cast<std::size_t>(f), 64, [&](std::size_t begin, std::size_t end) {
    std::vector<int> at(static_cast<std::size_t>(f), -1);
    for (std::size_t vi = begin; vi < end; ++vi) {
      const int v = static_cast<int>(vi);
      for (int e = outer[v]; e < outer[v + 1]; ++e) at[static_cast<std::size_t>(inner[e])] = e;
      for (SparseMatrix::InnerIterator iv(op.columns, v); iv; ++iv) {
        const int i = static_cast<int>(iv.row());
        const double sv = iv.value();
        double block[6];
        for (int c = 0; c < 6; ++c) block[c] = sv * term.blocks(i, c);
        for (SparseMatrix::InnerIterator iu(op.rows, i); iu; ++iu) {
          const int e = at[static_cast<std::size_t>(iu.row())];
          double* out = &values[6 * static_cast<std::size_t>(e)];
          const double su = iu.value();
          for (int c = 0; c < 6; ++c) out[c] += su * block[c];
        }
      }
      for (int e = outer[v]; e < outer[v + 1]; ++e) at[static_cast<std::size_t>(inner[e])] = -1;
    }
  });
  double sum = 0.0;
  for (int v = 0; v < f; ++v)
    for (int e = outer[v]; e < outer[v + 1]; ++e)
      if (inner[e] == v) {
        const double* b = &values[6 * static_cast<std::size_t>(e)];
        sum += (b[0] + b[3] + b[5]) / 3.0;
      }
  *dataTrace = sum;
  const double weight = smoothingWeight * (sum > 0.0 ? sum : 1.0);
  SparseMatrix system(3 * f, 3 * f);
  system.reserve(9 * static_cast<std::size_t>(pattern.nonZeros()));
  for (int v = 0; v < f; ++v) {
    for (int l = 0; l < 3; ++l) {
      system.startVec(3 * v + l);
      SparseMatrix::InnerIterator sm(smoothing, v);
      for (int e = outer[v]; e < outer[v + 1]; ++e) {
        const int u = inner[e];
        while (sm && sm.row() < u) ++sm;
        const double smooth = sm && sm.row() == u ? weight * sm.value() : 0.0;
        const double* b = &values[6 * static_cast<std::size_t>(e)];
        for (int k = 0; k < 3; ++k)
          system.insertBack(3 * u + k, 3 * v + l) = b[kBlockEntry[k][l]] + (k == l ? smooth : 0.0);
      }
    }
  }
  system.finalize();
  return system;
}

// S^T (target - blocks fixedSurface), one control vertex at a time.
Positions coupledRightHandSide(const SurfaceOperator& op, const DataTerm& term,
                               const Positions& fixedSurface) {
  const int f = static_cast<int>(op.columns.cols());
  Positions rhs = Positions::Zero(f, 3);
  parallelFor(static_cast<std::size_t>(f), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t ui = begin; ui < end; ++ui) {
      const int u = static_cast<int>(ui);
      for (SparseMatrix::InnerIterator it(op.columns, u); it; ++it) {
        const int i = static_cast<int>(it.row());
        for (int k = 0; k < 3; ++k) {
          double r = term.target(i, k);
          for (int l = 0; l < 3; ++l) r -= term.blocks(i, kBlockEntry[k][l]) * fixedSurface(i, l);
          rhs(u, k) += it.value() * r;
        }
      }
    }
  });
  return rhs;
}

}  // namespace

bool drawRefitSamples(const Ppd* input, const RefitSettings& settings, RefitSamples* samples,
                      std::string* error) {
  try {
    *samples = RefitSamples();
    drawInputSamples(input, settings, *samples);
    return true;
  } catch (const std::bad_alloc&) {
    *samples = RefitSamples();
    if (error) *error = "out of memory while drawing the refit's samples of the input";
  }
  return false;
}

bool refitControlMesh(Ppd* control, const Ppd* input, const RefitSettings& settings,
                      RefitReport* report, std::string* error) {
  RefitSamples samples;
  if (!drawRefitSamples(input, settings, &samples, error)) {
    if (error) *error = "out of memory while refitting the control mesh";
    return false;
  }
  return refitControlMesh(control, samples, settings, report, error);
}

bool refitControlMesh(Ppd* control, const RefitSamples& samples, const RefitSettings& settings,
                      RefitReport* report, std::string* error) {
  const Clock::time_point start = Clock::now();
  const auto failWith = [error](const char* text) {
    if (error) *error = text;
    return false;
  };
  try {
    if (control->child) return failWith("the control mesh already has refined levels");
    if (settings.levels < 0 || settings.levels > kRefitLevels)
      return failWith("the refit's surface level must be 0 to 3");
    ControlSide side;
    if (!captureControl(control, side))
      return failWith("the control mesh has a face that is not a triangle of three corners");
    InputSide in;
    captureInput(samples, in);
    if (!(in.diagonal > 0.0) || in.samples.empty())
      return failWith("the input has no triangle with an area");
    buildSampleTree(in);
    buildOperators(side, settings);

    const int n = side.level0.vertexCount;
    Positions positions(n, 3);
    for (int v = 0; v < n; ++v) {
      const Vector3& p = side.vertices[static_cast<std::size_t>(v)]->position;
      positions.row(v) << p.x, p.y, p.z;
    }
    // The surface over the free vertices in both orientations, what the
    // fixed vertices add to it (the same in every round), and then the
    // full matrix is let go.
    SurfaceOperator op;
    Positions fixedSurface;
    {
      const SparseMatrix selection = freeSelection(side);
      Positions fixedPositions = positions;
      for (int v = 0; v < n; ++v)
        if (side.freeColumn[static_cast<std::size_t>(v)] >= 0) fixedPositions.row(v).setZero();
      fixedSurface = side.surface * fixedPositions;
      op.columns = side.surface * selection;
      side.surface = SparseMatrix();
      op.rows = op.columns.transpose();
    }
    Positions converted(side.freeCount, 3);
    for (int v = 0; v < n; ++v)
      if (side.freeColumn[static_cast<std::size_t>(v)] >= 0)
        converted.row(side.freeColumn[static_cast<std::size_t>(v)]) = positions.row(v);
    // The smoothing term keeps L P as the conversion left it: with the
    // fixed vertices unmoved, L P - L P_converted = L_free (x - x_converted).
    SparseMatrix smoothing;
    {
      const SparseMatrix laplacianFree = side.laplacian * freeSelection(side);
      // Transposed once more (it is symmetric) for rows in order in every column.
      smoothing = SparseMatrix(SparseMatrix(SparseMatrix(laplacianFree.transpose()) * laplacianFree).transpose());
      side.laplacian = SparseMatrix();
    }
    const Positions smoothingTarget = smoothing * converted;
    const double smoothingTrace = smoothing.diagonal().sum();
    op.pattern = SparseMatrix(SparseMatrix(SparseMatrix(op.rows * op.columns) + smoothing).transpose());

    RefitReport r;
    r.samples = static_cast<std::int64_t>(in.samples.size());
    r.fixedVertices = n - side.freeCount - side.cornerCount;
    r.cornerVertices = side.cornerCount;
    r.surfaceVertices = side.finest.vertexCount;
    SearchSurface surface;
    Positions x = converted;
    for (int round = 0;; ++round) {
      Positions surfacePositions = fixedSurface;
      surfacePositions.noalias() += op.rows.transpose() * x;
      buildSurfaceTree(side, surfacePositions, surface);
      if (surface.empty()) return failWith("the control mesh's surface has no area");
      const std::vector<Footpoint> footpoints = closestPoints(surface, in.samples);
      const double rms = rmsPercent(footpoints, in.diagonal);
      if (round == 0) r.rmsBefore = rms;
      r.rmsAfter = rms;
      if (round == settings.iterations || side.freeCount == 0) break;
      std::vector<std::int32_t> backward;
      std::vector<SurfacePoint> grid;
      std::vector<std::int32_t> gridNearest;
      if (settings.surfaceToInput && settings.surfaceGridOrder > 0) {
        grid = surfaceGrid(surface, settings.surfaceGridOrder);
        std::vector<Point> queries;
        queries.reserve(grid.size());
        for (const SurfacePoint& g : grid)
          queries.push_back(pointAt(surface.triangle(static_cast<std::size_t>(g.triangle)), g.weights));
        gridNearest = nearestSamples(in, queries);
      } else if (settings.surfaceToInput) {
        std::vector<Point> surfaceVertices;
        surfaceVertices.reserve(static_cast<std::size_t>(side.finest.vertexCount));
        for (int i = 0; i < side.finest.vertexCount; ++i)
          surfaceVertices.emplace_back(surfacePositions(i, 0), surfacePositions(i, 1),
                                       surfacePositions(i, 2));
        backward = nearestSamples(in, surfaceVertices);
      }
      DataTerm term;
      buildDataTerm(side, surface, footpoints, in, surfacePositions, backward,
                    settings.tangentialWeight, settings.farWeight, settings.rimPointToPoint, term);
      if (!grid.empty())
        addSurfaceGridTerm(surface, grid, gridNearest, in, settings.tangentialWeight,
                           settings.farWeight, term);
      // The surface's tree is built anew next round: not kept through the
      // solve, whose factor would come on top of it. Its many small blocks
      // go back to the system too, not only to the heap.
      surface.release();
#if defined(__GLIBC__)
      malloc_trim(0);
#endif
      // The smoothing weight is relative to the data term's trace.
      double dataTrace = 0.0;
      const double relative = smoothingTrace > 0.0 ? settings.smoothing / smoothingTrace : 0.0;
      const SparseMatrix system = coupledSystem(op, term, smoothing, relative, &dataTrace);
      const double weight = relative * (dataTrace > 0.0 ? dataTrace : 1.0);
      const Positions rhs = coupledRightHandSide(op, term, fixedSurface) + weight * smoothingTarget;
      term = DataTerm();
      Eigen::VectorXd b(3 * side.freeCount);
      for (int u = 0; u < side.freeCount; ++u)
        for (int k = 0; k < 3; ++k) b(3 * u + k) = rhs(u, k);
      Eigen::SimplicialLDLT<SparseMatrix> solver;
      solver.compute(system);
      if (solver.info() != Eigen::Success) return failWith("the refit's equations have no solution");
      const Eigen::VectorXd solution = solver.solve(b);
      if (solver.info() != Eigen::Success || !solution.allFinite())
        return failWith("the refit's equations have no solution");
      for (int u = 0; u < side.freeCount; ++u)
        for (int k = 0; k < 3; ++k) x(u, k) = solution(3 * u + k);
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
