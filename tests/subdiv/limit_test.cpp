// The move of a mesh's vertices to their Loop limit points: the interior and
// boundary limit masks against closed forms worked out here, the refined
// levels closing in on those points, and the spots left where they are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/loop_masks.h"
#include "model/parallel.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::makeMesh;

constexpr double kTolerance = 1e-12;

void expectNear(const Vector3& actual, const Vector3& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

Vector3 combination(double a, const Vector3& p, double b, const Vector3& q) {
  return {a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

// Loop's vertex weight and the limit mask's neighbour weight, written out
// here from their textbook forms rather than taken from the masks' file.
double betaOf(int n) {
  if (n == 3) return 3.0 / 16.0;
  const double c = 3.0 / 8.0 + 0.25 * std::cos(2.0 * std::acos(-1.0) / n);
  return (5.0 / 8.0 - c * c) / n;
}
double chiOf(int n) { return 1.0 / (n + 3.0 / (8.0 * betaOf(n))); }

// Each vertex's neighbours (by list position), from the edge list alone.
std::vector<std::vector<int>> neighboursByEdges(const Ppd* mesh) {
  std::vector<int> position(mesh->vertexPool.slotCount(), -1);
  int i = 0;
  for (const Vertex* v : vertexList(mesh)) position[static_cast<std::size_t>(idOf(v))] = i++;
  std::vector<std::vector<int>> out(static_cast<std::size_t>(mesh->vertexCount));
  for (const Edge* e : edgeList(mesh)) {
    const int s = position[static_cast<std::size_t>(idOf(edgeStart(e)))];
    const int t = position[static_cast<std::size_t>(idOf(edgeEnd(e)))];
    out[static_cast<std::size_t>(s)].push_back(t);
    out[static_cast<std::size_t>(t)].push_back(s);
  }
  return out;
}

// A square grid of side x side cells of the given spacing, cut along the
// (1, 1) diagonals, its points lifted to z = f(x, y); vertex (i, j) is number
// j (side + 1) + i.
template <typename F>
PpdPtr liftedGrid(int side, double spacing, F f) {
  std::vector<Vector3> points;
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i)
      points.push_back({i * spacing, j * spacing, f(i * spacing, j * spacing)});
  std::vector<std::vector<int>> triangles;
  const auto at = [side](int i, int j) { return j * (side + 1) + i; };
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return makeMesh(points, triangles);
}

std::vector<Vector3> limitsOf(const Ppd* mesh, int* kept = nullptr) {
  std::vector<Vector3> out;
  EXPECT_TRUE(limitPositions(mesh, out, kept));
  return out;
}

TEST(LoopLimitMask, NeighbourWeightsOfTheKnownValences) {
  struct Case {
    int valence;
    double neighbour;  // chi, worked out by hand from beta
  };
  const Case cases[] = {
      {3, 1.0 / 5.0},     // beta 3/16: 1 / (3 + 2)
      {4, 31.0 / 220.0},  // beta 31/256: 1 / (4 + 96/31)
      {6, 1.0 / 12.0},    // beta 1/16: 1 / (6 + 6)
  };
  for (const Case& c : cases)
    EXPECT_NEAR(loopLimitNeighbourWeight(c.valence), c.neighbour, kTolerance) << c.valence;
}

// z = a x^2 + b x y + c y^2 + d x + e y on a lifted grid of spacing h:
// every inner vertex has valence 6 with the neighbours (+-1, 0), (0, +-1),
// +-(1, 1). The limit mask 1/2, 1/12 then keeps x and y and adds
// h^2 (2a + b + 2c) / 6 to f(v): the linear terms cancel across the ring and
// the quadratic ones sum to h^2 (8a + 4b + 8c) / 2.
TEST(MoveToLimit, RegularVertexOfAQuadraticGridMeetsTheClosedForm) {
  struct Quadratic {
    double a, b, c, d, e;
  };
  const Quadratic cases[] = {
      {1.0, 0.0, 0.0, 0.0, 0.0},
      {0.0, 1.0, 0.0, 0.5, 0.0},
      {0.3, -0.7, 1.1, 0.2, -0.4},
  };
  constexpr int kSide = 6;
  constexpr double kSpacing = 0.25;
  for (const Quadratic& q : cases) {
    const auto f = [&](double x, double y) {
      return q.a * x * x + q.b * x * y + q.c * y * y + q.d * x + q.e * y;
    };
    PpdPtr grid = liftedGrid(kSide, kSpacing, f);
    const std::vector<Vector3> points = test::vertexPositions(grid.get());
    const auto at = [](int i, int j) { return j * (kSide + 1) + i; };
    const std::vector<Vector3> limits = limitsOf(grid.get());
    ASSERT_EQ(limits.size(), points.size());
    const double lift = kSpacing * kSpacing * (2.0 * q.a + q.b + 2.0 * q.c) / 6.0;
    const int offsets[6][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}};
    for (int j = 1; j < kSide; ++j)
      for (int i = 1; i < kSide; ++i) {
        const Vector3& v = points[static_cast<std::size_t>(at(i, j))];
        const Vector3& limit = limits[static_cast<std::size_t>(at(i, j))];
        const std::string where = "a " + std::to_string(q.a) + " b " + std::to_string(q.b) +
                                  " at " + std::to_string(i) + "," + std::to_string(j);
        expectNear(limit, {v.x, v.y, f(v.x, v.y) + lift}, where);
        // The same point from the mask itself: 1/2 of v, 1/12 of each neighbour.
        Vector3 ring{};
        for (const auto& o : offsets)
          vecAdd(ring, points[static_cast<std::size_t>(at(i + o[0], j + o[1]))], ring);
        expectNear(limit, combination(0.5, v, 1.0 / 12.0, ring), where);
      }
  }
}

TEST(MoveToLimit, BoundaryVertexTakesTheBoundaryMaskWhateverItsInnerNeighbours) {
  // A 3 x 3 grid with a bump (so that inner neighbours would pull the
  // points away from the boundary mask) and a lone triangle.
  PpdPtr grid = test::makeGrid(3, 0.8);
  PpdPtr triangle = makeMesh({{0, 0, 0}, {4, 0, 1}, {0, 8, 2}}, {{0, 1, 2}});
  struct Case {
    const char* what;
    const Ppd* mesh;
    int vertex, a, b;  // list positions; a and b are its boundary neighbours
  };
  const Case cases[] = {
      {"grid edge, bottom", grid.get(), 1, 0, 2},
      {"grid edge, left", grid.get(), 8, 4, 12},
      {"grid corner of two faces", grid.get(), 0, 1, 4},
      {"grid corner of one face", grid.get(), 3, 2, 7},
      {"grid corner of one face, top", grid.get(), 12, 8, 13},
      {"lone triangle", triangle.get(), 1, 0, 2},
  };
  for (const Case& c : cases) {
    const std::vector<Vector3> points = test::vertexPositions(c.mesh);
    const std::vector<Vector3> limits = limitsOf(c.mesh);
    const Vector3& v = points[static_cast<std::size_t>(c.vertex)];
    Vector3 ends{};
    vecAdd(points[static_cast<std::size_t>(c.a)], points[static_cast<std::size_t>(c.b)], ends);
    expectNear(limits[static_cast<std::size_t>(c.vertex)],
               combination(2.0 / 3.0, v, 1.0 / 6.0, ends), c.what);
  }
}

// Every vertex of a closed mesh takes the interior mask of its own valence,
// all from the positions before the move.
TEST(MoveToLimit, ClosedMeshesTakeTheInteriorMaskOfEachValence) {
  struct Case {
    const char* what;
    PpdPtr mesh;
  };
  Case cases[] = {
      {"tetrahedron (valence 3)", test::makeTetrahedron()},
      {"octahedron on reused slots (valence 4)", test::makeOctahedronOnReusedSlots()},
      {"sphere with poles of valence 5", test::makeSphere(4, 5)},
      {"sphere with poles of valence 9", test::makeSphere(5, 9)},
  };
  for (Case& c : cases) {
    Ppd* mesh = c.mesh.get();
    const std::vector<Vector3> points = test::vertexPositions(mesh);
    const std::vector<std::vector<int>> rings = neighboursByEdges(mesh);
    int kept = -1;
    ASSERT_TRUE(moveToLimit(mesh, &kept)) << c.what;
    EXPECT_EQ(kept, 0) << c.what;
    const std::vector<Vector3> moved = test::vertexPositions(mesh);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const int n = static_cast<int>(rings[i].size());
      Vector3 ring{};
      for (const int p : rings[i]) vecAdd(ring, points[static_cast<std::size_t>(p)], ring);
      expectNear(moved[i], combination(1.0 - n * chiOf(n), points[i], chiOf(n), ring),
                 std::string(c.what) + ", vertex " + std::to_string(i));
    }
  }
  // The octahedron's four neighbours of a vertex sum to zero: 24/55 of it.
  PpdPtr octahedron = test::makeOctahedronOnReusedSlots();
  const std::vector<Vector3> points = test::vertexPositions(octahedron.get());
  const std::vector<Vector3> limits = limitsOf(octahedron.get());
  for (std::size_t i = 0; i < points.size(); ++i)
    expectNear(limits[i], combination(24.0 / 55.0, points[i], 0.0, points[i]), "octahedron");
}

// A refined level's vertex point of a control vertex has the same limit
// point, and each level brings it closer to that point.
TEST(MoveToLimit, RefinedLevelsCloseInOnTheLimitOfTheirControlVertex) {
  struct Case {
    const char* what;
    PpdPtr mesh;
  };
  Case cases[] = {
      {"sphere", test::makeSphere(6, 7)},
      // Curved along every boundary edge too (a straight boundary is its own limit).
      {"open grid", liftedGrid(4, 0.25,
                               [](double x, double y) {
                                 return x * x + 0.5 * y * y + 0.3 * x * y + 0.2 * x * x * x;
                               })},
      {"tetrahedron", test::makeTetrahedron()},
  };
  constexpr int kLevels = 3;
  for (Case& c : cases) {
    const Ppd* control = c.mesh.get();
    const std::vector<Vector3> limits = limitsOf(control);
    const std::vector<Vector3> start = test::vertexPositions(control);
    std::vector<double> previous;  // each control vertex's distance from its limit point
    for (std::size_t i = 0; i < start.size(); ++i)
      previous.push_back(std::sqrt(distanceSquared(start[i], limits[i])));
    Ppd* level = c.mesh.get();
    for (int k = 1; k <= kLevels; ++k) {
      level = refineLevel(level, 1);
      ASSERT_NE(level, nullptr) << c.what;
      // Vertex points come first in a level's list, in the parent's order.
      const std::vector<Vector3> points = test::vertexPositions(level);
      const std::vector<Vector3> levelLimits = limitsOf(level);
      for (std::size_t i = 0; i < start.size(); ++i) {
        const std::string where =
            std::string(c.what) + ", level " + std::to_string(k) + ", vertex " + std::to_string(i);
        expectNear(levelLimits[i], limits[i], where);
        const double distance = std::sqrt(distanceSquared(points[i], limits[i]));
        EXPECT_GT(previous[i], 1e-9) << where;  // every case is curved at every vertex
        EXPECT_LT(distance, previous[i]) << where;
        previous[i] = distance;
      }
    }
  }
}

// Where the triangles around a vertex make no disc or half-disc, the vertex
// stays; every other vertex of the mesh still moves.
TEST(MoveToLimit, LeavesNonManifoldAndNonTriangleSpotsWhereTheyAre) {
  struct Case {
    const char* what;
    std::vector<Vector3> points;
    std::vector<std::vector<int>> faces;
    std::vector<int> staying;
  };
  const std::vector<Vector3> five = {{0, 0, 0}, {2, 0, 0.5}, {1, 2, 0.25}, {-1, -2, 1}, {1, -2, 2}};
  const Case cases[] = {
      {"two fans meeting at a vertex", five, {{0, 1, 2}, {0, 3, 4}}, {0}},
      {"an edge of three faces", five, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, {0, 1}},
      {"a face of four corners", five, {{0, 3, 4, 1}, {1, 2, 0}}, {0, 1, 3, 4}},
      {"two triangles back to back",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}},
       {{0, 1, 2}, {0, 2, 1}},
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    PpdPtr mesh = makeMesh(c.points, c.faces);
    const std::vector<Vector3> before = test::vertexPositions(mesh.get());
    ASSERT_EQ(before.size(), c.points.size()) << c.what;
    int kept = -1;
    ASSERT_TRUE(moveToLimit(mesh.get(), &kept)) << c.what;
    EXPECT_EQ(kept, static_cast<int>(c.staying.size())) << c.what;
    const std::vector<Vector3> after = test::vertexPositions(mesh.get());
    for (std::size_t i = 0; i < before.size(); ++i) {
      bool stays = false;
      for (const int s : c.staying) stays = stays || s == static_cast<int>(i);
      const double moved = distanceSquared(before[i], after[i]);
      if (stays)
        EXPECT_EQ(moved, 0.0) << c.what << ", vertex " << i;
      else
        EXPECT_GT(moved, 0.0) << c.what << ", vertex " << i;
    }
  }
}

TEST(MoveToLimit, KeepsTheTopologyAndGivesTheSameBitsForAnyThreadCount) {
  std::vector<Vector3> first;
  for (const int threads : {1, 8}) {
    setThreadCount(threads);
    // Enough vertices for several ranges of the parallel pass.
    PpdPtr sphere = test::makeSphere(90, 100);
    const std::vector<std::vector<int>> faces = test::faceCorners(sphere.get());
    std::vector<Vector3> limits;
    ASSERT_TRUE(limitPositions(sphere.get(), limits));
    ASSERT_TRUE(moveToLimit(sphere.get()));
    const std::vector<Vector3> moved = test::vertexPositions(sphere.get());
    ASSERT_EQ(moved.size(), limits.size());
    EXPECT_EQ(std::memcmp(moved.data(), limits.data(), moved.size() * sizeof(Vector3)), 0);
    EXPECT_EQ(test::faceCorners(sphere.get()), faces);
    EXPECT_MESH_SOUND(sphere.get());
    if (first.empty()) {
      first = moved;
    } else {
      ASSERT_EQ(moved.size(), first.size());
      EXPECT_EQ(std::memcmp(moved.data(), first.data(), moved.size() * sizeof(Vector3)), 0)
          << threads << " threads";
    }
  }
  setThreadCount(0);
}

}  // namespace
}  // namespace quorvel
