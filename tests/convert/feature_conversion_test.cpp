// Conversions that keep sharp features (ConvertParams::featureAngle): the
// legality rules on hand-made feature lines, the flag a collapse leaves on
// the edge it keeps, and whole conversions of a cube, a cylinder and a
// folded sheet, with the mesh and the conversion's checker run after
// every collapse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "convert/conversion_check.h"
#include "convert_fixtures.h"
#include "feature_meshes.h"
#include "model/features.h"

namespace quorvel {
namespace {

using test::edgeOf;
using test::vertexAt;

ConvertParams featureParams(double angle = 40.0) {
  ConvertParams params;
  resetConvertParams(params);
  params.featureAngle = angle;
  return params;
}

// Runs the mesh checker and the conversion's own checker after every collapse.
struct EveryCollapse {
  long collapses = 0;
  std::vector<std::string> problems;

  static void afterState(void* context, const ConversionState& state, const Vertex*) {
    auto* self = static_cast<EveryCollapse*>(context);
    if (!self->problems.empty()) return;
    ++self->collapses;
    self->problems = checkPpd(state.ppd);
    for (const std::string& p : checkConversionState(state.ppd, state)) self->problems.push_back(p);
    if (!self->problems.empty())
      self->problems.insert(self->problems.begin(),
                            "after collapse " + std::to_string(self->collapses) + ":");
  }
  ConvertObserver observer() {
    ConvertObserver o;
    o.afterCollapseState = afterState;
    o.context = this;
    return o;
  }
  std::string report() const {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    return out;
  }
};

// Grid of 7 x 7 vertices (makeGrid(6)); vertex (i, j) is number 7 j + i.
int at(int i, int j) { return 7 * j + i; }

// A flat grid with a crease line along row 3 from (1, 3) to (5, 3) whose
// middle vertex (3, 3) is flagged corner: darts at its ends, creases
// between, and the boundary's square.
PpdPtr flaggedGrid() {
  PpdPtr grid = test::makeGrid(6);
  for (int i = 1; i < 5; ++i) edgeOf(grid.get(), at(i, 3), at(i + 1, 3))->crease = 1;
  vertexAt(grid.get(), at(3, 3))->corner = 1;
  vertexAt(grid.get(), at(0, 0))->corner = 1;
  return grid;
}

TEST(FeatureLegality, RefusesExactlyTheCollapsesThatWouldBreakAFeature) {
  // Every edge: legal with features on exactly when legal without them and
  // the collapse keeps the features (the rule as the mesh side states it).
  // Besides the flagged line, a second line along row 4 from (2, 4) to
  // (4, 4), whose vertices no edge from row 3's line may join, and a line
  // of one edge from (1, 1) to (2, 1), two darts that may not meet.
  PpdPtr grid = flaggedGrid();
  for (int i = 2; i < 4; ++i) edgeOf(grid.get(), at(i, 4), at(i + 1, 4))->crease = 1;
  edgeOf(grid.get(), at(1, 1), at(2, 1))->crease = 1;
  auto state = test::prepareStages(grid.get());
  const ConvertParams on = featureParams();
  int refusedForFeatures = 0, legalOnFeatures = 0;
  for (Edge* e : edgeList(grid)) {
    const bool plain = evaluateCollapse(e, Pricing::kReprice, *state, test::kDefaultParams);
    const bool keeps = collapseKeepsFeatures(e);
    const bool featured = evaluateCollapse(e, Pricing::kReprice, *state, on);
    EXPECT_EQ(featured, plain && keeps) << "edge " << idOf(e);
    refusedForFeatures += plain && !keeps;
    legalOnFeatures += featured && isFeatureEdge(e);
  }
  // The grid exercises both sides of the rule: refused are the six edges
  // joining the two lines and the one-edge line.
  EXPECT_EQ(refusedForFeatures, 7);
  EXPECT_GT(legalOnFeatures, 4);
}

TEST(FeatureLegality, PricesACollapseAtItsCornerEnd) {
  struct Case {
    const char* what;
    int corner, other;
  };
  const Case cases[] = {
      {"a flagged corner on a crease line", at(3, 3), at(2, 3)},
      {"a flagged corner of the boundary", at(0, 0), at(1, 0)},
  };
  for (const Case& c : cases) {
    PpdPtr grid = flaggedGrid();
    auto state = test::prepareStages(grid.get());
    Edge* e = edgeOf(grid.get(), c.corner, c.other);
    ASSERT_TRUE(evaluateCollapse(e, Pricing::kReprice, *state, featureParams())) << c.what;
    const Vector3 p = vertexAt(grid.get(), c.corner)->position;
    const Vector3 placed = state->collapsePosition(e);
    EXPECT_EQ(placed.x, p.x) << c.what;
    EXPECT_EQ(placed.y, p.y) << c.what;
    EXPECT_EQ(placed.z, p.z) << c.what;
  }
}

TEST(FeatureCollapse, KeptEdgeIsAFeatureWhenEitherMergedEdgeWas) {
  // An interior edge of the flat grid; on the triangle of its forward
  // half-edge, with third corner w, ea = v0-w is kept and eb = v1-w removed.
  struct Case {
    bool ea, eb;
  };
  const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    PpdPtr grid = test::makeGrid(6);
    auto state = test::prepareStages(grid.get());
    Edge* e = edgeOf(grid.get(), at(2, 2), at(3, 2));
    Vertex *v0, *v1;
    edgeEnds(e, v0, v1);
    Vertex* w = thirdVertex(e->forward->face, v0, v1);
    edgeBetween(v0, w)->crease = c.ea ? 1 : 0;
    edgeBetween(v1, w)->crease = c.eb ? 1 : 0;
    ASSERT_TRUE(evaluateCollapse(e, Pricing::kReprice, *state, test::kDefaultParams));
    Vertex* survivor = collapseEdge(e, grid.get(), *state);
    ASSERT_EQ(survivor, v0);
    EXPECT_MESH_SOUND(grid.get());
    EXPECT_EQ(edgeBetween(survivor, w)->crease, (c.ea || c.eb) ? 1 : 0) << c.ea << c.eb;
  }
}

// The cube's features as a point's coordinates at +-1: a bit per axis.
unsigned extremeAxes(const Vector3& p) {
  const double c[3] = {p.x, p.y, p.z};
  unsigned axes = 0;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(std::fabs(c[k]) - 1.0) < 1e-12) axes |= 1u << k;
  return axes;
}

TEST(FeatureConversion, CubeKeepsItsCornersAndEveryVertexOnItsEdgeLineOrFace) {
  PpdPtr cube = test::makeGridCube(8);
  // Each survivor keeps the coordinates that put it on a corner, an edge
  // line or a face; the survivors are the input's own records.
  struct Held {
    const Vertex* v;
    Vector3 at;
    unsigned axes;
  };
  std::vector<Held> held;
  for (const Vertex* v : vertexList(cube)) held.push_back({v, v->position, extremeAxes(v->position)});
  EveryCollapse check;
  const ConvertObserver observer = check.observer();
  ASSERT_TRUE(test::finished(convertToVertexCount(cube.get(), 40, featureParams(), &observer)));
  ASSERT_TRUE(check.problems.empty()) << check.report();
  EXPECT_EQ(cube->vertexCount, 40);
  int corners = 0;
  for (const Held& h : held) {
    if (!cube->vertexPool.isLive(cube->vertexPool.slot(h.v))) continue;
    const Vector3& p = h.v->position;
    const double before[3] = {h.at.x, h.at.y, h.at.z}, now[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k)
      if (h.axes & (1u << k)) {
        EXPECT_NEAR(now[k], before[k], 1e-9) << "vertex " << idOf(h.v);
      }
  }
  // The corners stay where they were, as corners (a collapse onto a
  // corner may keep the other end's record, placed at the corner).
  for (const Vertex* v : vertexList(cube)) {
    const Vector3& p = v->position;
    const bool atCorner =
        std::fabs(p.x) == 1.0 && std::fabs(p.y) == 1.0 && std::fabs(p.z) == 1.0;
    corners += atCorner;
    EXPECT_EQ(vertexFeatureKind(v) == FeatureKind::kCorner, atCorner) << "vertex " << idOf(v);
  }
  EXPECT_EQ(corners, 8);
}

// The live vertices with a feature edge of their own kind.
std::vector<const Vertex*> verticesOnFeatures(const Ppd* ppd) {
  std::vector<const Vertex*> out;
  for (const Vertex* v : vertexList(ppd))
    if (featureEdgeCount(v) > 0) out.push_back(v);
  return out;
}

TEST(FeatureConversion, CylinderKeepsItsRimsOnTheirPlanesAsClosedLines) {
  // A smooth vertex may merge into a rim vertex and keep its own record, so
  // the rims are found by their feature edges, not by the input's records.
  for (bool caps : {true, false}) {
    PpdPtr cylinder = test::makeCylinder(24, 7, caps);
    EveryCollapse check;
    const ConvertObserver observer = check.observer();
    ASSERT_TRUE(
        test::finished(convertToVertexCount(cylinder.get(), 40, featureParams(), &observer)));
    ASSERT_TRUE(check.problems.empty()) << (caps ? "caps\n" : "open\n") << check.report();
    EXPECT_EQ(cylinder->vertexCount, 40) << caps;
    const std::vector<const Vertex*> rims = verticesOnFeatures(cylinder.get());
    for (const Vertex* v : rims) {
      EXPECT_NEAR(std::fabs(v->position.z), 1.0, 1e-9) << caps << " vertex " << idOf(v);
      EXPECT_EQ(vertexFeatureKind(v), FeatureKind::kCrease) << caps;
    }
    // Two closed lines: as many feature edges as vertices on them.
    int featureEdges = 0;
    for (const Edge* e : edgeList(cylinder)) featureEdges += isFeatureEdge(e);
    EXPECT_EQ(featureEdges, static_cast<int>(rims.size())) << caps;
    EXPECT_GE(rims.size(), 6u) << caps;
    EXPECT_LT(rims.size(), 48u) << caps << ": no collapse ran along a rim";
  }
}

TEST(FeatureConversion, FoldedSheetKeepsItsFoldVerticesOnTheFold) {
  PpdPtr sheet = test::makeFoldedSheet(12, 0.6);
  EveryCollapse check;
  const ConvertObserver observer = check.observer();
  ASSERT_TRUE(test::finished(convertToVertexCount(sheet.get(), 24, featureParams(), &observer)));
  ASSERT_TRUE(check.problems.empty()) << check.report();
  EXPECT_EQ(sheet->vertexCount, 24);
  int foldLeft = 0, foldCorners = 0;
  for (const Vertex* v : vertexList(sheet)) {
    int creases = 0;
    const Edge* first = firstEdgeAround(v);
    const Edge* e = first;
    for (int steps = 0; e && steps < 64; ++steps) {
      creases += e->crease != 0;
      e = nextEdgeAround(e, v);
      if (e == first) break;
    }
    if (creases > 0) {
      ++foldLeft;
      foldCorners += vertexFeatureKind(v) == FeatureKind::kCorner;
      EXPECT_NEAR(v->position.x, 0.5, 1e-9) << "vertex " << idOf(v);
    } else if (vertexFeatureKind(v) == FeatureKind::kSmooth) {
      // No smooth vertex came onto the fold.
      EXPECT_GT(std::fabs(v->position.x - 0.5), 1e-6) << "vertex " << idOf(v);
    }
  }
  EXPECT_EQ(foldCorners, 2);  // its two ends, on the boundary
  EXPECT_LT(foldLeft, 13) << "no collapse ran along the fold";
}

TEST(FeatureConversion, SmoothVerticesBesideAFoldAndAFinFoldedBackGoAsWithoutFeatures) {
  // Beside a crease the smooth vertices merge into the line's vertices, so
  // the sheet folded at 62 degrees converts as far down as without
  // features, its fold kept; a sheet folded back onto itself (167 degrees)
  // has no crease and no corner at all, and converts as far as without.
  struct Case {
    const char* what;
    double slope;
    int target;
  };
  const Case cases[] = {{"a fold", 0.6, 8}, {"a fin folded back", 10.0, 20}};
  for (const Case& c : cases) {
    PpdPtr plain = test::makeFoldedSheet(12, c.slope);
    ASSERT_TRUE(test::finished(convertToVertexCount(plain.get(), c.target, test::kDefaultParams)));
    PpdPtr sheet = test::makeFoldedSheet(12, c.slope);
    EveryCollapse check;
    const ConvertObserver observer = check.observer();
    ASSERT_TRUE(
        test::finished(convertToVertexCount(sheet.get(), c.target, featureParams(30.0), &observer)));
    ASSERT_TRUE(check.problems.empty()) << c.what << "\n" << check.report();
    EXPECT_EQ(sheet->vertexCount, plain->vertexCount) << c.what;
    const FeatureTags tags = countFeatureTags(sheet.get());
    if (c.slope < 1.0) {
      // The fold stays: crease edges on it, its two ends corners.
      EXPECT_GE(tags.creaseEdges, 1) << c.what;
      EXPECT_EQ(tags.corners, 2) << c.what;
      for (const Edge* e : edgeList(sheet)) {
        if (e->crease == 0) continue;
        Vertex *a, *b;
        edgeEnds(e, a, b);
        EXPECT_NEAR(a->position.x, 0.5, 1e-9) << c.what;
        EXPECT_NEAR(b->position.x, 0.5, 1e-9) << c.what;
      }
      for (const Vertex* v : vertexList(sheet)) {
        if (v->corner) {
          EXPECT_NEAR(v->position.x, 0.5, 1e-9) << c.what;
        }
      }
    } else {
      EXPECT_EQ(tags.creaseEdges, 0) << c.what;
      EXPECT_EQ(tags.corners, 0) << c.what;
    }
  }
}

// The sheet folded at 90 degrees along x = 1/2 with the noise of a scan:
// every vertex off the fold moved along z by a fixed pseudo-random amount
// in [-amplitude, amplitude], enough to make many edges sharper than 30
// degrees.
PpdPtr noisyFoldedSheet(int n, double amplitude) {
  PpdPtr sheet = test::makeFoldedSheet(n, 1.0);
  unsigned state = 12345u;
  for (Vertex* v : vertexList(sheet)) {
    state = state * 1103515245u + 12345u;
    const double r = static_cast<double>((state >> 8) & 0xffffu) / 65535.0;
    if (std::fabs(v->position.x - 0.5) > 1e-12) v->position.z += amplitude * (2.0 * r - 1.0);
  }
  computeBboxDiagonal(sheet.get());
  return sheet;
}

TEST(FeatureConversion, ScanNoiseBesideAFoldNeitherStopsTheConversionNorStays) {
  // Tagged by the angle alone, the noise's crease networks and their corners
  // would leave no legal collapse long before the target. The noise is no
  // feature: the sheet converts as far as without features, and what stays
  // tagged is the fold, its two ends the corners. Its vertices merge along
  // it and stay within half a grid step of the plane x = 1/2 (the noise's
  // quadrics may pull them a little off it).
  const double halfStep = 0.5 / 128;
  PpdPtr plain = noisyFoldedSheet(128, 0.0015);
  ASSERT_TRUE(test::finished(convertToVertexCount(plain.get(), 60, test::kDefaultParams)));
  PpdPtr sheet = noisyFoldedSheet(128, 0.0015);
  ASSERT_TRUE(test::finished(convertToVertexCount(sheet.get(), 60, featureParams(30.0))));
  EXPECT_EQ(sheet->vertexCount, plain->vertexCount);
  const FeatureTags tags = countFeatureTags(sheet.get());
  EXPECT_GE(tags.creaseEdges, 1);
  EXPECT_EQ(tags.corners, 2);
  for (const Edge* e : edgeList(sheet)) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    EXPECT_NEAR(a->position.x, 0.5, halfStep);
    EXPECT_NEAR(b->position.x, 0.5, halfStep);
  }
  for (const Vertex* v : vertexList(sheet))
    if (v->corner) EXPECT_NEAR(v->position.x, 0.5, halfStep);
}

TEST(FeatureConversion, OffIgnoresFeatureFlagsLeftOnTheMesh) {
  // Flags a tagging left behind change nothing when the option is off.
  PpdPtr plain = test::makeGridCube(6);
  PpdPtr tagged = test::makeGridCube(6);
  ASSERT_GT(tagFeatureEdges(tagged.get(), 40.0), 0);
  for (Ppd* m : {plain.get(), tagged.get()})
    ASSERT_TRUE(test::finished(convertToVertexCount(m, 30, test::kDefaultParams)));
  EXPECT_EQ(test::cornerPositions(plain.get()), test::cornerPositions(tagged.get()));
  EXPECT_EQ(plain->l2Percent, tagged->l2Percent);
}

}  // namespace
}  // namespace quorvel
