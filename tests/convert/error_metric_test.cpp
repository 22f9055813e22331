// The collapse price: Loop's weight, the quadrics, their rewriting for the
// twice-refined position, the closed-form minimiser and its fallback.
#include <gtest/gtest.h>

#include <cmath>

#include "convert_fixtures.h"
#include "reference_stencil.h"

namespace quorvel {
namespace {

using test::edgeOf;
using test::kDefaultParams;
using test::makeMesh;
using test::prepareStages;

struct BetaCase {
  int n;
  double beta;
};

TEST(LoopBeta, MatchesLoopsWeights) {
  const BetaCase cases[] = {
      {3, 3.0 / 16.0},  // exact, not from the cosine formula
      {6, 1.0 / 16.0},
      {4, 0.25 * (5.0 / 8.0 - std::pow(3.0 / 8.0 + 0.25 * std::cos(6.28318530717958 / 4), 2))},
      {12, (1.0 / 12) * (5.0 / 8.0 - std::pow(3.0 / 8.0 + 0.25 * std::cos(6.28318530717958 / 12), 2))},
  };
  for (const BetaCase& c : cases) EXPECT_NEAR(loopBeta(c.n), c.beta, 1e-15) << c.n;
  EXPECT_EQ(loopBeta(3), 3.0 / 16.0);
}

Quadric sampleQuadric() {
  return Quadric{2.0, 3.0, 5.0, 0.5, -0.25, 0.75, 1.5, -2.0, 0.5, 4.0};
}

TEST(TransformQuadric, MeasuresAtTheAffineImage) {
  const Quadric q = sampleQuadric();
  const double w = 0.4;
  const Vector3 c{0.3, -1.2, 2.5};
  const Quadric moved = transformQuadric(q, w, c);
  for (const Vector3& x : {Vector3{0, 0, 0}, Vector3{1, 2, 3}, Vector3{-4, 0.5, 7}}) {
    const Vector3 image{w * x.x + c.x, w * x.y + c.y, w * x.z + c.z};
    EXPECT_NEAR(evaluateQuadric(moved, x), evaluateQuadric(q, image), 1e-9);
  }
}

TEST(InvertSymmetric3, GivesTheInverseOfARegularMatrix) {
  const Quadric q = sampleQuadric();
  Quadric inv;
  ASSERT_TRUE(invertSymmetric3(q, inv));
  const double a[3][3] = {{q.a11, q.a12, q.a13}, {q.a12, q.a22, q.a23}, {q.a13, q.a23, q.a33}};
  const double b[3][3] = {
      {inv.a11, inv.a12, inv.a13}, {inv.a12, inv.a22, inv.a23}, {inv.a13, inv.a23, inv.a33}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
}

TEST(InvertSymmetric3, CallsATinyOrUndefinedDeterminantSingular) {
  Quadric inv;
  // det = 1e-13 (absolute threshold 1e-12, not scaled)
  EXPECT_FALSE(invertSymmetric3(Quadric{1e-13, 1, 1, 0, 0, 0, 0, 0, 0, 0}, inv));
  EXPECT_TRUE(invertSymmetric3(Quadric{1e-11, 1, 1, 0, 0, 0, 0, 0, 0, 0}, inv));
  EXPECT_FALSE(invertSymmetric3(Quadric{NAN, 1, 1, 0, 0, 0, 0, 0, 0, 0}, inv));
}

// A singular quadric is minimised over three candidates tried in the order
// v0, v1, midpoint; a later one replaces the one kept only when strictly
// cheaper. Each case is the rank-1 quadric sign * (n . x + d)^2 + extra,
// whose values at integer and half-integer points are exact, so ties are
// exact too. A negative sign makes the quadric concave along the edge: the
// only way for v0 and v1 to tie below their midpoint.
struct FallbackCase {
  const char* name;
  Vector3 n;
  double d;
  double sign;
  double extra;
  Vector3 p0, p1;
  int winner;  // 0: v0, 1: v1, 2: the midpoint
  double cost;
};

Quadric rankOneQuadric(const FallbackCase& c) {
  const double k = c.sign;
  const Vector3& n = c.n;
  return Quadric{k * n.x * n.x, k * n.y * n.y, k * n.z * n.z,
                 k * n.x * n.y, k * n.x * n.z, k * n.y * n.z,
                 k * c.d * n.x, k * c.d * n.y, k * c.d * n.z,
                 k * c.d * c.d + c.extra};
}

TEST(MinimiseQuadric, TriesTheFirstEndThenTheSecondThenTheMidpointOnASingularQuadric) {
  const Vector3 x{1, 0, 0};
  const Vector3 slant{1, 2, 2};
  const FallbackCase cases[] = {
      // name, n, d, sign, extra, p0, p1, winner, cost
      {"v0 cheapest", x, 0, 1, 0, {0, 1, 0}, {2, 1, 0}, 0, 0},             // 0, 4, 1
      {"v1 cheapest", x, 0, 1, 0, {2, 0, 1}, {0, 0, 1}, 1, 0},             // 4, 0, 1
      {"midpoint cheapest", x, 0, 1, 0, {-1, 0, 0}, {1, 0, 0}, 2, 0},      // 1, 1, 0
      {"v1 cheapest, slanted plane", slant, -3, 1, 2, {0, 0, 0}, {1, 1, 0}, 1, 2},  // 11, 2, 4.25
      {"midpoint cheapest, slanted plane", slant, -3, 1, 0, {0, 0, 0}, {2, 1, 1}, 2, 0},  // 9, 9, 0
      {"all three tie: v0 kept", x, 0, 1, 0, {1, 0, 0}, {1, 2, 0}, 0, 1},  // 1, 1, 1
      {"v0 and v1 tie below the midpoint: v0 kept", x, 0, -1, 0, {1, 0, 0}, {-1, 0, 0}, 0, -1},
      // -1, -1, 0
      {"v1 and the midpoint tie below v0: v1 kept", x, 0, 1, 0, {-3, 0, 0}, {1, 0, 0}, 1, 1},
      // 9, 1, 1
      {"v0 and the midpoint tie below v1: v0 kept", x, 0, 1, 0, {1, 0, 0}, {-3, 0, 0}, 0, 1},
      // 1, 9, 1
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr tri = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    Edge* e = edgeOf(tri.get(), 0, 1);
    ASSERT_NE(e, nullptr);
    edgeStart(e)->position = c.p0;
    edgeEnd(e)->position = c.p1;
    const Quadric q = rankOneQuadric(c);
    Quadric inverse;
    ASSERT_FALSE(invertSymmetric3(q, inverse));
    const Vector3 mid{0.5 * (c.p0.x + c.p1.x), 0.5 * (c.p0.y + c.p1.y), 0.5 * (c.p0.z + c.p1.z)};
    const Vector3 expected = c.winner == 0 ? c.p0 : c.winner == 1 ? c.p1 : mid;
    Vector3 position{99, 99, 99};
    double cost = 99;
    minimiseQuadric(q, e, position, cost);
    EXPECT_EQ(position.x, expected.x);
    EXPECT_EQ(position.y, expected.y);
    EXPECT_EQ(position.z, expected.z);
    EXPECT_EQ(cost, c.cost);
    EXPECT_EQ(cost, evaluateQuadric(q, expected));
  }
}

TEST(ComputeCollapseCost, FallsBackToTheFirstEndOnAFlatRegion) {
  PpdPtr grid = test::makeGrid(4);
  auto state = prepareStages(grid.get());
  // An edge between two interior vertices of the flat grid: every plane is
  // z = 0, so the merged quadric has rank 1 and all three candidates cost 0.
  Edge* e = edgeOf(grid.get(), 6, 7);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(test::computeCollapseCostByWalking(e, *state), 0.0);
  EXPECT_EQ(state->collapsePosition(e).x, edgeStart(e)->position.x);
  EXPECT_EQ(state->collapsePosition(e).y, edgeStart(e)->position.y);
}

TEST(ComputeCollapseCost, PlacesOffThePlaneWhenTheQuadricIsRegular) {
  PpdPtr sphere = test::makeSphere(10, 12);
  auto state = prepareStages(sphere.get());
  Neighbourhood& nb = scratchNeighbourhood();
  for (Edge* e : edgeList(sphere)) {
    if (!evaluateCollapse(e, Pricing::kReprice, *state, kDefaultParams, nb)) continue;
    EXPECT_TRUE(std::isfinite(nb.cost));
    EXPECT_GE(nb.cost, -1e-6);
  }
}

// A bipyramid over a triangle: apex 0 (valence 3) and equator 1..3
// (valence 4), so the ring of edge 0-1 has 3 vertices.
PpdPtr makeBipyramid() {
  return makeMesh({{0, 0, 1}, {1, 0, 0}, {-0.5, 0.8, 0}, {-0.5, -0.8, 0}, {0, 0, -1}},
                  {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {4, 2, 1}, {4, 3, 2}, {4, 1, 3}});
}

TEST(MergedVertexStencil, UsesTheValenceThreeWeightForARingOfThree) {
  PpdPtr bp = makeBipyramid();
  prepareStages(bp.get());
  const Edge* e = edgeOf(bp.get(), 0, 1);
  const Stencil s = test::mergedVertexStencil(e);
  const double gamma = (3.0 / 16.0) * (13.0 / 8.0 - 3 * (3.0 / 16.0));
  EXPECT_DOUBLE_EQ(s.w, 1.0 - 3 * gamma);
  // Ring: vertices 2, 3 and 4.
  const Vector3 sigma{0 - 0.5 - 0.5, 0.8 - 0.8, -1};
  EXPECT_NEAR(s.c.x, gamma * sigma.x, 1e-15);
  EXPECT_NEAR(s.c.y, gamma * sigma.y, 1e-15);
  EXPECT_NEAR(s.c.z, gamma * sigma.z, 1e-15);
}

TEST(MergedVertexStencil, UsesOnlyTheBoundaryNeighboursOnABoundaryEdge) {
  PpdPtr grid = test::makeGrid(3, 0.3);
  prepareStages(grid.get());
  // Bottom row 0-1-2-3: edge 1-2 has boundary neighbours 0 (beside 1) and 3.
  const Edge* e = edgeOf(grid.get(), 1, 2);
  ASSERT_EQ(e->boundary, 1);
  const Stencil before = test::mergedVertexStencil(e);
  EXPECT_EQ(before.w, 0.6875);
  const Vector3& p0 = test::vertexAt(grid.get(), 0)->position;
  const Vector3& p3 = test::vertexAt(grid.get(), 3)->position;
  EXPECT_NEAR(before.c.x, 5.0 / 32.0 * (p0.x + p3.x), 1e-15);
  EXPECT_NEAR(before.c.y, 5.0 / 32.0 * (p0.y + p3.y), 1e-15);
  // Moving an interior ring vertex changes nothing.
  test::vertexAt(grid.get(), 5)->position.z += 1.0;
  const Stencil after = test::mergedVertexStencil(e);
  EXPECT_EQ(after.c.x, before.c.x);
  EXPECT_EQ(after.c.z, before.c.z);
}

TEST(MergedVertexStencil, AgreesWithTheStencilOfTheNeighbourhood) {
  PpdPtr meshes[] = {test::makeSphere(8, 10), test::makeGrid(5, 0.4), makeBipyramid()};
  for (PpdPtr& m : meshes) {
    auto state = prepareStages(m.get());
    Neighbourhood& nb = scratchNeighbourhood();
    for (Edge* e : edgeList(m)) {
      buildNeighbourhood(e, *state, nb);
      if (!checkTopology(nb)) continue;
      const Stencil walked = test::mergedVertexStencil(e);
      const Stencil copied = neighbourhoodStencil(nb);
      EXPECT_EQ(walked.w, copied.w);
      EXPECT_EQ(walked.c.x, copied.c.x);
      EXPECT_EQ(walked.c.y, copied.c.y);
      EXPECT_EQ(walked.c.z, copied.c.z);
    }
  }
}

TEST(BuildVertexQuadrics, GivesEachCornerAThirdOfTheAreaWeightedPlane) {
  PpdPtr fan = test::makeHexFan();
  auto state = prepareStages(fan.get());
  const Vertex* centre = test::vertexAt(fan.get(), 0);
  const Vertex* rim = test::vertexAt(fan.get(), 1);
  const double area = faceArea(firstFace(fan));
  // Every plane passes through the vertex; lifting by 1 leaves the vertical
  // boundary planes at distance 0 and each face plane at distance 1.
  for (const Vertex* v : {centre, rim})
    EXPECT_NEAR(evaluateQuadric(state->quadric(v), v->position), 0, 1e-9);
  const Vector3 up{centre->position.x, centre->position.y, centre->position.z + 1};
  EXPECT_NEAR(evaluateQuadric(state->quadric(centre), up), 6 * 50000 * area / 3, 1e-6);
  const Vector3 rimUp{rim->position.x, rim->position.y, rim->position.z + 1};
  EXPECT_NEAR(evaluateQuadric(state->quadric(rim), rimUp), 2 * 50000 * area / 3, 1e-6);
}

TEST(BuildVertexQuadrics, AddsBoundaryPlanesWeightedByLength) {
  PpdPtr tri = makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  auto state = prepareStages(tri.get());
  const Vertex* v = test::vertexAt(tri.get(), 0);
  // Moving v0 by d along -y leaves the face plane and the edge 0-2 plane
  // but crosses the plane of edge 0-1 (length 2) at distance d.
  const Vector3 moved{0, -0.5, 0};
  EXPECT_NEAR(evaluateQuadric(state->quadric(v), moved), 2 * 1000.0 * 0.25, 1e-9);
}

}  // namespace
}  // namespace quorvel
