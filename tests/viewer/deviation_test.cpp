// The distances behind the deviation colours: point to nearest triangle of
// the mesh before a conversion, in percent of its diagonal, and the colour
// scale with its labels.
#include "viewer/deviation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "model/topology.h"
#include "test_mesh.h"
#include "viewer/drawing_frame.h"

namespace quorvel {
namespace {

using test::makeGrid;
using test::makeMesh;
using test::makeSphere;

// The unit square in z = 0 as two triangles.
PpdPtr makeSquare() {
  return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

TEST(DeviationReference, DistanceIsToTheNearestPointOfTheTriangles) {
  PpdPtr square = makeSquare();
  DeviationReferencePtr reference = makeDeviationReference(square.get());
  ASSERT_TRUE(reference);
  buildDeviationTree(*reference);
  EXPECT_DOUBLE_EQ(referenceDiagonal(*reference), std::sqrt(2.0));
  const struct {
    Vector3 p;
    double distance;
  } cases[] = {
      {{0.5, 0.5, 0.0}, 0.0},          // on the surface
      {{0.3, 0.6, 2.0}, 2.0},          // above the inside
      {{0.5, 0.5, -0.25}, 0.25},       // below: both sides count
      {{2.0, 0.5, 0.0}, 1.0},          // beside an edge
      {{2.0, 2.0, 1.0}, std::sqrt(3.0)},  // off a corner
  };
  for (const auto& c : cases)
    EXPECT_NEAR(distanceToReference(*reference, c.p), c.distance, 1e-12)
        << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(DeviationReference, TheTreeFindsWhatEveryTriangleWouldGive) {
  // A bumpy grid of 800 triangles against points around it: the search
  // must never prune the nearest triangle.
  PpdPtr grid = makeGrid(20, 0.3);
  DeviationReferencePtr reference = makeDeviationReference(grid.get());
  ASSERT_TRUE(reference);
  buildDeviationTree(*reference);
  std::vector<DeviationReferencePtr> singles;  // one reference per triangle
  for (const Face* f : faceList(grid.get()))
    forEachDrawnTriangle(f, [&](const Vertex* a, const Vertex* b, const Vertex* c) {
      PpdPtr t = makeMesh({a->position, b->position, c->position}, {{0, 1, 2}});
      singles.push_back(makeDeviationReference(t.get()));
      buildDeviationTree(*singles.back());
    });
  ASSERT_EQ(singles.size(), 800u);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-0.5, 1.5);
  for (int i = 0; i < 200; ++i) {
    const Vector3 p{coordinate(random), coordinate(random), coordinate(random) - 0.5};
    double best = INFINITY;
    for (const auto& single : singles) best = std::min(best, distanceToReference(*single, p));
    EXPECT_NEAR(distanceToReference(*reference, p), best, 1e-12) << i;
    if (HasFailure()) break;
  }
}

TEST(DeviationReference, AMeshWithoutAreaGivesNone) {
  EXPECT_FALSE(makeDeviationReference(nullptr));
  PpdPtr flat = makeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  EXPECT_FALSE(makeDeviationReference(flat.get()));
}

TEST(MeasureDeviation, GivesPercentOfTheDiagonalPerVertexAndTheLargest) {
  PpdPtr sphere = makeSphere(8, 12);  // box of side 2
  DeviationReferencePtr reference = makeDeviationReference(sphere.get());
  ASSERT_TRUE(reference);
  const std::vector<Vector3> positions = {{0, 0, 1}, {0, 0, 1.5}, {0, 0, 0}};
  const DeviationField field = measureDeviation(*reference, positions);
  ASSERT_EQ(field.percent.size(), 3u);
  const double diagonal = std::sqrt(12.0);
  EXPECT_NEAR(field.percent[0], 0.0, 1e-5);
  EXPECT_NEAR(field.percent[1], 100.0 * 0.5 / diagonal, 1e-4);
  // The centre is nearest to the middle of a face, a little inside the unit sphere.
  EXPECT_GT(field.percent[2], 100.0 * 0.9 / diagonal);
  EXPECT_LT(field.percent[2], 100.0 * 1.0 / diagonal);
  EXPECT_FLOAT_EQ(static_cast<float>(field.maxPercent), field.percent[2]);
}

// Points straight above the unit square (diagonal sqrt 2) at the heights
// that give these percentages of it.
std::vector<Vector3> pointsAtPercent(const std::vector<std::pair<int, double>>& runs) {
  std::vector<Vector3> points;
  for (const auto& [count, percent] : runs)
    for (int i = 0; i < count; ++i)
      points.push_back({0.25 + 0.5 * (i % 7) / 7.0, 0.5, percent * std::sqrt(2.0) / 100.0});
  return points;
}

TEST(MeasureDeviation, GivesThe99thPercentileOfTheVertices) {
  const struct {
    const char* name;
    std::vector<std::pair<int, double>> runs;  // how many vertices at which percentage
    double percentile;
    double largest;
  } cases[] = {
      {"one far vertex among two hundred", {{200, 1.0}, {1, 21.0}}, 1.0, 21.0},
      {"one in a hundred beyond", {{99, 1.0}, {1, 5.0}}, 1.0, 5.0},
      {"two in a hundred beyond", {{98, 1.0}, {2, 5.0}}, 5.0, 5.0},
      {"a single vertex", {{1, 3.0}}, 3.0, 3.0},
      {"all but one unmoved", {{300, 0.0}, {1, 14.0}}, 0.0, 14.0},
      {"spread evenly", {{50, 0.5}, {50, 1.5}}, 1.5, 1.5},
  };
  PpdPtr square = makeSquare();
  DeviationReferencePtr reference = makeDeviationReference(square.get());
  ASSERT_TRUE(reference);
  for (const auto& c : cases) {
    std::vector<Vector3> points = pointsAtPercent(c.runs);
    // The order of the vertices does not matter.
    std::mt19937 random(3);
    std::shuffle(points.begin(), points.end(), random);
    const DeviationField field = measureDeviation(*reference, points);
    EXPECT_EQ(field.measured, points.size()) << c.name;
    EXPECT_NEAR(field.percentile99, c.percentile, 1e-4) << c.name;
    EXPECT_NEAR(field.maxPercent, c.largest, 1e-4) << c.name;
  }
}

// A converted mesh keeps the slots of the vertices its collapses removed;
// they come as positions that are no points and count for nothing, however
// far from the reference the origin lies.
TEST(MeasureDeviation, PositionsThatAreNoPointsAreNotMeasured) {
  PpdPtr sphere = makeSphere(8, 12);
  DeviationReferencePtr reference = makeDeviationReference(sphere.get());
  ASSERT_TRUE(reference);
  const double none = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Vector3> positions = {
      {none, none, none}, {0, 0, 1.5}, {0, 0, 1}, {none, 0, 0}, {0, 0, 1}};
  const DeviationField field = measureDeviation(*reference, positions);
  ASSERT_EQ(field.percent.size(), positions.size());
  EXPECT_EQ(field.measured, 3u);
  EXPECT_EQ(field.percent[0], 0.0f);
  EXPECT_EQ(field.percent[3], 0.0f);
  const double moved = 100.0 * 0.5 / std::sqrt(12.0);
  EXPECT_NEAR(field.maxPercent, moved, 1e-4);
  EXPECT_NEAR(field.percentile99, moved, 1e-4);  // 3 vertices: the largest

  const DeviationField empty = measureDeviation(*reference, {{none, none, none}});
  EXPECT_EQ(empty.measured, 0u);
  EXPECT_EQ(empty.maxPercent, 0.0);
  EXPECT_EQ(empty.percentile99, 0.0);
}

TEST(DeviationScale, TopIsThe99thPercentileRoundedUpAndMarkedWhenVerticesLieBeyond) {
  const struct {
    double percentile;
    double largest;
    double top;
    bool clipped;
    const char* label;
  } cases[] = {
      {1.13, 21.17, 1.2, true, "\xE2\x89\xA5 1.2 %"},  // one outlier: the rest keep their colours
      {0.52, 0.52, 0.52, false, "0.52 %"},
      {0.517, 0.519, 0.52, false, "0.52 %"},  // the largest is under the rounded top
      {3.0, 3.01, 3.0, true, "\xE2\x89\xA5 3 %"},
      {0.0, 14.4338, 15.0, false, "15 %"},  // nothing to wash out: the largest rounded up
      {0.0, 0.0, 0.0, false, "0 %"},
  };
  for (const auto& c : cases) {
    DeviationField field;
    field.percentile99 = c.percentile;
    field.maxPercent = c.largest;
    const DeviationScale scale = deviationScale(field);
    EXPECT_NEAR(scale.top, c.top, c.top * 1e-9) << c.percentile << " " << c.largest;
    EXPECT_EQ(scale.clipped, c.clipped) << c.percentile << " " << c.largest;
    EXPECT_EQ(deviationTopLabel(scale), c.label) << c.percentile << " " << c.largest;
  }
}

TEST(DeviationColour, RunsFromBlueThroughGreenToRed) {
  const struct {
    double t;
    float r, g, b;
  } cases[] = {
      {-1.0, 0, 0, 1}, {0.0, 0, 0, 1},  {0.25, 0, 1, 1}, {0.5, 0, 1, 0},
      {0.75, 1, 1, 0}, {1.0, 1, 0, 0},  {2.0, 1, 0, 0},  {0.125, 0, 0.5f, 1},
      {NAN, 0, 0, 1},
  };
  for (const auto& c : cases) {
    float rgb[3];
    deviationColour(c.t, rgb);
    EXPECT_FLOAT_EQ(rgb[0], c.r) << c.t;
    EXPECT_FLOAT_EQ(rgb[1], c.g) << c.t;
    EXPECT_FLOAT_EQ(rgb[2], c.b) << c.t;
  }
}

TEST(DeviationScale, TopIsRoundedUpToTwoDigitsWithAPlainLabel) {
  const struct {
    double largest;
    double top;
    const char* label;
  } cases[] = {
      {0.0, 0.0, "0 %"},         {14.4338, 15.0, "15 %"},  {0.517, 0.52, "0.52 %"},
      {0.52, 0.52, "0.52 %"},    {3.0, 3.0, "3 %"},        {123.4, 130.0, "130 %"},
      {0.00123, 0.0013, "0.0013 %"},
  };
  for (const auto& c : cases) {
    const double top = deviationScaleTop(c.largest);
    EXPECT_NEAR(top, c.top, c.top * 1e-9) << c.largest;
    EXPECT_GE(top, c.largest) << c.largest;
    EXPECT_EQ(deviationLabel(top), c.label) << c.largest;
  }
}

}  // namespace
}  // namespace quorvel
