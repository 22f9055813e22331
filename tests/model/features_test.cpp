// Feature tagging by angle, the vertex kinds it leads to, the collapse rule
// that keeps feature lines, and the dart's two-step stencil.
#include "model/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "../convert/feature_meshes.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

Vertex* vertexAt(Ppd* ppd, int n) {
  Vertex* v = firstVertex(ppd);
  for (int i = 0; v && i < n; ++i) v = nextVertex(ppd, v);
  return v;
}

Edge* edgeOf(Ppd* ppd, int a, int b) { return edgeBetween(vertexAt(ppd, a), vertexAt(ppd, b)); }

// How many of the cube's coordinates sit at +-1.
int extremeCoordinates(const Vector3& p) {
  return (std::fabs(std::fabs(p.x) - 1.0) < 1e-12) + (std::fabs(std::fabs(p.y) - 1.0) < 1e-12) +
         (std::fabs(std::fabs(p.z) - 1.0) < 1e-12);
}

TEST(TagFeatureEdges, FindsEveryCubeEdgeAndClassifiesCornersCreasesAndFaces) {
  const int n = 4;
  PpdPtr cube = test::makeGridCube(n);
  ASSERT_EQ(cube->vertexCount, 6 * n * n + 2);
  EXPECT_EQ(tagFeatureEdges(cube.get(), 40.0), 12 * n);
  for (const Edge* e : edgeList(cube)) {
    // An edge of the cube joins two points that both lie on one of its edge lines.
    Vertex *s, *t;
    edgeEnds(e, s, t);
    const Vector3 mid = 0.5 * (s->position + t->position);
    EXPECT_EQ(e->crease != 0, extremeCoordinates(mid) >= 2) << idOf(e);
  }
  for (const Vertex* v : vertexList(cube)) {
    const int extremes = extremeCoordinates(v->position);
    const FeatureKind expected = extremes == 3   ? FeatureKind::kCorner
                                 : extremes == 2 ? FeatureKind::kCrease
                                                 : FeatureKind::kSmooth;
    EXPECT_EQ(vertexFeatureKind(v), expected) << idOf(v);
    EXPECT_EQ(v->corner != 0, extremes == 3) << idOf(v);
  }
  // Above the cube's right angles nothing is sharp, and tagging clears
  // what it set before.
  EXPECT_EQ(tagFeatureEdges(cube.get(), 95.0), 0);
  for (const Vertex* v : vertexList(cube)) EXPECT_EQ(vertexFeatureKind(v), FeatureKind::kSmooth);
}

TEST(TagFeatureEdges, BoundaryTurnsMakeCornersOnlyWhereACreaseMeetsThemDeliberateMend) {
  // A boundary is a feature, but a vertex on the boundary alone keeps the
  // boundary's rules however sharply its rim turns: the square's corners
  // are creases at any angle. Where a crease meets the boundary (the ends of
  // the folded sheet's fold), the vertex has three feature edges and is a
  // corner.
  struct Case {
    const char* what;
    PpdPtr (*make)();
    double angle;
    int creases;
  };
  const Case cases[] = {
      {"flat square, 40 degrees", [] { return test::makeGrid(4); }, 40.0, 0},
      {"flat square, 100 degrees", [] { return test::makeGrid(4); }, 100.0, 0},
      {"folded sheet, 40 degrees", [] { return test::makeFoldedSheet(4, 0.6); }, 40.0, 4},
  };
  for (const Case& c : cases) {
    PpdPtr mesh = c.make();
    EXPECT_EQ(tagFeatureEdges(mesh.get(), c.angle), c.creases) << c.what;
    for (const Vertex* v : vertexList(mesh)) {
      const Vector3& p = v->position;
      const bool onX = p.x == 0.0 || p.x == 1.0, onY = p.y == 0.0 || p.y == 1.0;
      const bool onFold = c.creases > 0 && p.x == 0.5;
      FeatureKind expected = FeatureKind::kSmooth;
      if (onFold || onX || onY) expected = FeatureKind::kCrease;
      if (onFold && onY) expected = FeatureKind::kCorner;
      EXPECT_EQ(vertexFeatureKind(v), expected) << c.what << " at " << p.x << " " << p.y;
      EXPECT_EQ(v->corner != 0, expected == FeatureKind::kCorner) << c.what;
    }
  }
}

TEST(TagFeatureEdges, FacesFoldedBackOntoEachOtherAreNoCrease) {
  // The folded sheet's two halves have normals 2 atan(slope) apart (less a
  // little where the sheet bends along y): about 62 degrees at slope 0.6,
  // 140 to 143 at slope 3, 167 to 169 at slope 10. Past 160 degrees the
  // faces fold back onto each other, as a flipped triangle of a scan does,
  // and the fold is no crease at any angle.
  struct Case {
    double slope;
    double angle;
    int creases;
  };
  const Case cases[] = {{0.6, 30.0, 12}, {3.0, 30.0, 12}, {3.0, 135.0, 12}, {3.0, 150.0, 0},
                        {10.0, 30.0, 0}, {10.0, 165.0, 0}};
  for (const Case& c : cases) {
    PpdPtr sheet = test::makeFoldedSheet(12, c.slope);
    EXPECT_EQ(tagFeatureEdges(sheet.get(), c.angle), c.creases) << c.slope << " at " << c.angle;
    int corners = 0;
    for (const Vertex* v : vertexList(sheet)) corners += v->corner != 0;
    // The fold's two ends on the boundary, when it is a crease.
    EXPECT_EQ(corners, c.creases > 0 ? 2 : 0) << c.slope << " at " << c.angle;
  }
}

// Moves every vertex of the mesh that `keep` does not hold along
// direction(position) by a fixed pseudo-random amount in [-amplitude,
// amplitude], and every `bumpEvery`-th of them (0: none) by `bump` more:
// the noise of a scan over the shape, and its spikes.
template <typename Keep, typename Direction>
void addScanNoise(Ppd* ppd, double amplitude, Keep&& keep, Direction&& direction, int bumpEvery = 0,
                  double bump = 0.0) {
  unsigned state = 12345u;
  int moved = 0;
  for (Vertex* v : vertexList(ppd)) {
    state = state * 1103515245u + 12345u;
    const double r = static_cast<double>((state >> 8) & 0xffffu) / 65535.0;
    if (keep(v->position)) continue;
    double offset = amplitude * (2.0 * r - 1.0);
    if (bumpEvery > 0 && ++moved % bumpEvery == 0) offset += bump;
    v->position = v->position + offset * direction(v->position);
  }
  computeBboxDiagonal(ppd);
}

Vector3 upwards(const Vector3&) { return {0, 0, 1}; }

// The interior edges whose faces' normals are more than `angle` degrees
// apart: what the angle alone would tag.
int sharpByAngle(const Ppd* ppd, double angle) {
  int sharp = 0;
  for (const Edge* e : edgeList(ppd)) {
    if (e->boundary != 0 || !e->forward || !e->backward) continue;
    const double c = vecDot(faceNormal(e->forward->face), faceNormal(e->backward->face));
    sharp += c < std::cos(angle * 3.14159265358979 / 180.0) && c >= kFoldBackCosine;
  }
  return sharp;
}

bool onFold(const Vector3& p) { return std::fabs(p.x - 0.5) < 1e-12; }

TEST(TagFeatureEdges, KeepsTheFeatureLinesAndDropsTheScanNoiseAroundThem) {
  // Shapes with real crease lines under noise that makes many more edges
  // pass the angle, in short crumpled networks: tagging keeps exactly the
  // lines (their vertices keep their place; the noise moves the others).
  struct Case {
    const char* what;
    PpdPtr (*make)();
    double angle;
    bool (*onLine)(const Vector3& a, const Vector3& b);
    int corners;
  };
  const Case cases[] = {
      {"a sheet folded at 90 degrees, jittered",
       [] {
         PpdPtr sheet = test::makeFoldedSheet(192, 1.0);
         addScanNoise(sheet.get(), 0.0012, onFold, upwards);
         return sheet;
       },
       30.0, [](const Vector3& a, const Vector3& b) { return onFold(a) && onFold(b); }, 2},
      {"a sheet folded at 90 degrees, jittered, with spikes",
       [] {
         PpdPtr sheet = test::makeFoldedSheet(192, 1.0);
         addScanNoise(sheet.get(), 0.001, onFold, upwards, 211, 0.01);
         return sheet;
       },
       30.0, [](const Vector3& a, const Vector3& b) { return onFold(a) && onFold(b); }, 2},
      {"a flat sheet, jittered",
       [] {
         PpdPtr grid = test::makeGrid(192);
         addScanNoise(
             grid.get(), 0.0012, [](const Vector3&) { return false; }, upwards);
         return grid;
       },
       30.0, [](const Vector3&, const Vector3&) { return false; }, 0},
      {"a cube, its faces jittered",
       [] {
         PpdPtr cube = test::makeGridCube(64);
         // Each face's points move along its normal; the edges stay.
         addScanNoise(
             cube.get(), 0.007, [](const Vector3& p) { return extremeCoordinates(p) >= 2; },
             [](const Vector3& p) {
               return std::fabs(std::fabs(p.x) - 1.0) < 1e-12   ? Vector3{1, 0, 0}
                      : std::fabs(std::fabs(p.y) - 1.0) < 1e-12 ? Vector3{0, 1, 0}
                                                                : Vector3{0, 0, 1};
             });
         return cube;
       },
       30.0,
       [](const Vector3& a, const Vector3& b) { return extremeCoordinates(0.5 * (a + b)) >= 2; },
       8},
  };
  for (const Case& c : cases) {
    PpdPtr mesh = c.make();
    int lineEdges = 0;
    for (const Edge* e : edgeList(mesh)) {
      Vertex *a, *b;
      edgeEnds(e, a, b);
      lineEdges += e->boundary == 0 && c.onLine(a->position, b->position);
    }
    const int byAngle = sharpByAngle(mesh.get(), c.angle);
    ASSERT_GT(byAngle, lineEdges + 20) << c.what << ": the noise passes the angle";
    EXPECT_EQ(tagFeatureEdges(mesh.get(), c.angle), lineEdges) << c.what;
    for (const Edge* e : edgeList(mesh)) {
      Vertex *a, *b;
      edgeEnds(e, a, b);
      EXPECT_EQ(e->crease != 0, e->boundary == 0 && c.onLine(a->position, b->position))
          << c.what << " at " << a->position.x << " " << a->position.y;
    }
    int corners = 0;
    for (const Vertex* v : vertexList(mesh)) corners += v->corner != 0;
    EXPECT_EQ(corners, c.corners) << c.what;
  }
}

TEST(TagFeatureEdges, KeepsTheShortEdgesOfAThinPlateBetweenItsCorners) {
  // The cube flattened to a plate 2 x 2 x 0.016: its four short edges are
  // well under the shortest line of noise with rough sides (2 % of the
  // diagonal) but run between corners with flat faces beside them, so all
  // twelve edge lines stay, and the eight corners.
  for (int n : {1, 2}) {
    PpdPtr plate = test::makeGridCube(n);
    for (Vertex* v : vertexList(plate)) v->position.z *= 0.008;
    computeBboxDiagonal(plate.get());
    EXPECT_EQ(tagFeatureEdges(plate.get(), 30.0), 12 * n) << n;
    int corners = 0;
    for (const Vertex* v : vertexList(plate)) corners += v->corner != 0;
    EXPECT_EQ(corners, 8) << n;
  }
}

TEST(TagFeatureEdges, DropsARoughOpenLineTooShortForTheTargetMeshAndKeepsTheOthers) {
  // A line with an open end amid rough sides needs kMinTargetEdgeLines
  // edges of the mesh the conversion aims at. The fold of a sheet, about
  // 1.05 long from rim to rim, is well over the diagonal rule's length
  // (0.22 of the diagonal, about 0.35); kMinTargetEdgeLines target edges
  // are about 0.15 long at 2000 vertices and about 2.1 at 10. With smooth
  // sides the fold stays however coarse the target, as do lines between
  // corners (the cube's edges), and no target leaves the diagonal rules.
  struct Case {
    const char* what;
    PpdPtr (*make)();
    int target;
    int kept;
  };
  const auto roughFold = [] {
    PpdPtr sheet = test::makeFoldedSheet(192, 1.0);
    addScanNoise(sheet.get(), 0.0012, onFold, upwards);
    return sheet;
  };
  const auto smoothFold = [] { return test::makeFoldedSheet(16, 1.0); };
  const Case cases[] = {
      {"rough fold, no target", roughFold, 0, 192},
      {"rough fold, fine target", roughFold, 2000, 192},
      {"rough fold, coarse target", roughFold, 10, 0},
      {"smooth fold, coarse target", smoothFold, 10, 16},
      {"cube, coarsest target", [] { return test::makeGridCube(4); }, 8, 48},
  };
  for (const Case& c : cases) {
    PpdPtr mesh = c.make();
    computeBboxDiagonal(mesh.get());
    EXPECT_EQ(tagFeatureEdges(mesh.get(), 30.0, kFoldBackCosine, c.target), c.kept) << c.what;
  }
}

TEST(TargetEdgeLength, IsTheSideOfEquilateralTrianglesTwiceAsManyAsTheVertices) {
  // The cube [-1, 1]^3 has area 24: 2N equilateral triangles of side h
  // cover it when 2N sqrt(3) / 4 h^2 = 24.
  PpdPtr cube = test::makeGridCube(2);
  EXPECT_EQ(targetEdgeLength(cube.get(), 0), 0.0);
  for (int n : {8, 100, 5000})
    EXPECT_NEAR(targetEdgeLength(cube.get(), n), std::sqrt(48.0 / (std::sqrt(3.0) * n)), 1e-12)
        << n;
}

TEST(FeatureEdgeCount, CountsEachEdgeOnceWhereTheWalkAroundANonManifoldVertexCycles) {
  // Vertex 0's edge to 6 has four faces, two each way: the walk around 0
  // from its first edge runs into a cycle that never comes back to it.
  std::vector<Vector3> points{{0, 0, 0}};
  for (int i = 1; i <= 8; ++i)
    points.push_back({std::cos(0.7 * i), std::sin(0.7 * i), 0.1 * (i % 3)});
  PpdPtr mesh = test::makeMesh(points, {{2, 0, 1}, {4, 0, 3}, {0, 2, 5}, {6, 1, 0}, {7, 0, 4},
                                        {7, 6, 0}, {6, 3, 0}, {8, 0, 5}, {8, 6, 0}});
  Vertex* v = vertexAt(mesh.get(), 0);
  int edgesAtV = 0;
  for (Edge* e : edgeList(mesh)) {
    e->crease = e->boundary == 0 ? 1 : 0;
    Vertex *s, *t;
    edgeEnds(e, s, t);
    edgesAtV += s == v || t == v;
  }
  const int count = featureEdgeCount(v);
  EXPECT_GE(count, 1);
  EXPECT_LE(count, edgesAtV);
  const Vertex* ends[2] = {nullptr, nullptr};
  EXPECT_EQ(featureNeighbours(v, ends), count);
  EXPECT_NE(ends[0], nullptr);
}

TEST(SharpTurn, ComparesTheLinesTurnWithTheAngle) {
  struct Case {
    double turnDegrees;
    double angle;
    bool sharp;
  };
  const Case cases[] = {{0.0, 40.0, false},  {30.0, 40.0, false}, {50.0, 40.0, true},
                        {90.0, 40.0, true},  {90.0, 100.0, false}, {170.0, 100.0, true}};
  for (const Case& c : cases) {
    // In from (-1, 0, 0), out turned by the angle.
    const double t = c.turnDegrees * 3.14159265358979 / 180.0;
    const Vector3 out{std::cos(t), std::sin(t), 0.0};
    EXPECT_EQ(sharpTurn({0, 0, 0}, {-1, 0, 0}, out, c.angle), c.sharp)
        << c.turnDegrees << " against " << c.angle;
  }
  EXPECT_TRUE(sharpTurn({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 40.0)) << "a zero side";
}

// Grid of 7 x 7 vertices (makeGrid(6)); vertex (i, j) is number 7 j + i.
int at(int i, int j) { return 7 * j + i; }

TEST(VertexFeatureKind, CountsFeatureEdgesAndHonoursTheCornerFlag) {
  PpdPtr grid = test::makeGrid(6);
  // A crease line along row 3 from (1, 3) to (4, 3), and a second one from
  // (3, 1) up to (3, 3) meeting it.
  const std::pair<int, int> creases[] = {{at(1, 3), at(2, 3)}, {at(2, 3), at(3, 3)},
                                         {at(3, 3), at(4, 3)}, {at(3, 1), at(3, 2)},
                                         {at(3, 2), at(3, 3)}};
  for (const auto& c : creases) edgeOf(grid.get(), c.first, c.second)->crease = 1;
  vertexAt(grid.get(), at(5, 5))->corner = 1;
  struct Case {
    int vertex;
    FeatureKind kind;
  };
  const Case cases[] = {
      {at(1, 3), FeatureKind::kDart},   {at(2, 3), FeatureKind::kCrease},
      {at(3, 3), FeatureKind::kCorner}, {at(4, 3), FeatureKind::kDart},
      {at(3, 1), FeatureKind::kDart},   {at(2, 2), FeatureKind::kSmooth},
      {at(5, 5), FeatureKind::kCorner},  // flagged, no feature edge
      {at(0, 3), FeatureKind::kCrease},  // on the boundary
      {at(0, 0), FeatureKind::kCrease},  // boundary corner, but never tagged
  };
  for (const Case& c : cases)
    EXPECT_EQ(vertexFeatureKind(vertexAt(grid.get(), c.vertex)), c.kind) << c.vertex;
}

TEST(CollapseKeepsFeatures, AllowsCollapsesAlongALineAndOfASmoothVertexIntoAFeatureVertex) {
  struct Case {
    const char* what;
    int a, b;
    bool keeps;
  };
  // Row 3 is a crease line from (1, 3) to (5, 3); (3, 3) is flagged corner.
  // A second line runs along row 4 from (2, 4) to (4, 4).
  const Case cases[] = {
      {"smooth to smooth", at(2, 1), at(3, 1), true},
      {"smooth into a crease", at(2, 2), at(2, 3), true},
      {"smooth into a dart", at(1, 2), at(1, 3), true},
      {"smooth into the corner", at(3, 2), at(3, 3), true},
      {"crease along its line", at(4, 3), at(5, 3), true},  // (5, 3) a dart
      {"crease to the corner along the line", at(2, 3), at(3, 3), true},
      {"dart to crease along the line", at(1, 3), at(2, 3), true},
      {"creases of two lines", at(2, 3), at(3, 4), false},
      {"a crease and the dart of another line", at(2, 3), at(2, 4), false},
      {"the corner and the dart of another line", at(3, 3), at(4, 4), false},
  };
  for (const Case& c : cases) {
    PpdPtr grid = test::makeGrid(6);
    for (int i = 1; i < 5; ++i) edgeOf(grid.get(), at(i, 3), at(i + 1, 3))->crease = 1;
    for (int i = 2; i < 4; ++i) edgeOf(grid.get(), at(i, 4), at(i + 1, 4))->crease = 1;
    vertexAt(grid.get(), at(3, 3))->corner = 1;
    const Edge* e = edgeOf(grid.get(), c.a, c.b);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(collapseKeepsFeatures(e), c.keeps) << c.what;
  }
}

TEST(CollapseKeepsFeatures, RefusesTwoCornersTwoDartsAndATriangleOfFeatures) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> creases;
    std::vector<int> corners;
    int a, b;
  };
  const Case cases[] = {
      {"two corners", {{at(2, 2), at(3, 2)}}, {at(2, 2), at(3, 2)}, at(2, 2), at(3, 2)},
      {"two darts: the line would vanish", {{at(2, 2), at(3, 2)}}, {}, at(2, 2), at(3, 2)},
      // (2, 2) - (3, 2) - (3, 3) - (2, 2): the triangle's other two edges
      // are both features.
      {"both other edges of a triangle features",
       {{at(2, 2), at(3, 2)}, {at(3, 2), at(3, 3)}, {at(3, 3), at(2, 2)}},
       {},
       at(2, 2),
       at(3, 2)},
  };
  for (const Case& c : cases) {
    PpdPtr grid = test::makeGrid(6);
    for (const auto& k : c.creases) edgeOf(grid.get(), k.first, k.second)->crease = 1;
    for (int v : c.corners) vertexAt(grid.get(), v)->corner = 1;
    EXPECT_FALSE(collapseKeepsFeatures(edgeOf(grid.get(), c.a, c.b))) << c.what;
  }
}

TEST(LoopTwoStepDart, IsTheInteriorRuleTwiceWithTheMidpointOnTheFeatureEdge) {
  // A ring of irregular points around x; the feature edge runs to ring[k].
  for (int n : {3, 5, 6, 8}) {
    std::vector<Vector3> ring;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * 3.14159265358979 * i / n + 0.1 * i * i;
      ring.push_back({std::cos(a) * (1 + 0.1 * i), std::sin(a), 0.3 * std::sin(1.7 * i)});
    }
    const int k = n / 2;
    Vector3 sigma{};
    for (const Vector3& p : ring) sigma = sigma + p;
    const LoopStencil s = loopTwoStepDart(n, sigma, ring[k], ring[(k + n - 1) % n], ring[(k + 1) % n]);
    for (const Vector3 x : {Vector3{0.1, -0.2, 0.4}, Vector3{-1.5, 2.0, 0.7}}) {
      const double beta = loopBeta(n);
      const Vector3 y1 = (1 - n * beta) * x + beta * sigma;
      Vector3 edgePoints{};
      for (int i = 0; i < n; ++i) {
        const Vector3 e = i == k ? 0.5 * (x + ring[i])
                                 : 0.375 * (x + ring[i]) +
                                       0.125 * (ring[(i + n - 1) % n] + ring[(i + 1) % n]);
        edgePoints = edgePoints + e;
      }
      const Vector3 y2 = (1 - n * beta) * y1 + beta * edgePoints;
      const Vector3 image = s.w * x + s.c;
      EXPECT_NEAR(image.x, y2.x, 1e-12) << n;
      EXPECT_NEAR(image.y, y2.y, 1e-12) << n;
      EXPECT_NEAR(image.z, y2.z, 1e-12) << n;
    }
  }
}

}  // namespace
}  // namespace quorvel
