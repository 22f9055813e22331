// The drawing frame, the camera's matrices for it, and the normals and area
// the view uses, at the magnitudes where the plain formulas overflow,
// underflow or lose the shape; no display needed.
#include "viewer/drawing_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/topology.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

Box3 box(Vector3 low, Vector3 high) {
  Box3 b;
  addToBox(b, low);
  addToBox(b, high);
  return b;
}

Vector3 corner(const Box3& b, int i) {
  return {(i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y, (i & 4) ? b.max.z : b.min.z};
}

// Normalised device coordinates of p through a modelview and a projection.
Vector3 ndc(const double mv[16], const double pr[16], const Vector3& p) {
  const double in[4] = {p.x, p.y, p.z, 1.0};
  double e[4], c[4];
  for (int r = 0; r < 4; ++r)
    e[r] = mv[r] * in[0] + mv[4 + r] * in[1] + mv[8 + r] * in[2] + mv[12 + r] * in[3];
  for (int r = 0; r < 4; ++r)
    c[r] = pr[r] * e[0] + pr[4 + r] * e[1] + pr[8 + r] * e[2] + pr[12 + r] * e[3];
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

// Turned so that the box is seen at a slant, fitted as opening a file does,
// and prepared as the next frame will be.
ViewState fittedView(const Box3& b) {
  ViewState v;
  initViewState(v, 600, 400);
  rotateView(v, 35, 25);
  fitView(v, b);
  prepareCamera(v);
  return v;
}

const double kHuge = std::numeric_limits<double>::max();

struct FrameCase {
  const char* name;
  Box3 bounds;
  Vector3 centre;
  double longestFrameSide;  // of the box in frame coordinates
};

const FrameCase kFrames[] = {
    {"unit cube", box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}), {0, 0, 0}, 1.0},
    {"flat and off centre", box({1, 2, 3}, {5, 3, 3}), {3, 2.5, 3}, 1.0},
    {"+-3e38", box({-3e38, -3e38, -3e38}, {3e38, 3e38, 3e38}), {0, 0, 0}, 1.0},
    {"+-1e-30", box({-1e-30, -2e-30, -1e-30}, {1e-30, 2e-30, 1e-30}), {0, 0, 0}, 1.0},
    {"side 10 at 1e15", box({1e15 - 5, -1e15 - 5, 1e15 - 5}, {1e15 + 5, -1e15 + 5, 1e15 + 5}),
     {1e15, -1e15, 1e15}, 1.0},
    // The side itself is beyond a double: the largest double is the unit.
    {"the largest doubles", box({-kHuge, -1, 0}, {kHuge, 1, 0}), {0, 0, 0}, 2.0},
};

TEST(DrawingFrame, CentresTheBoxAndMakesItsLongestSideOneUnit) {
  for (const FrameCase& c : kFrames) {
    const DrawingFrame frame = drawingFrameOf(c.bounds);
    EXPECT_EQ(frame.centre.x, c.centre.x) << c.name;
    EXPECT_EQ(frame.centre.y, c.centre.y) << c.name;
    EXPECT_EQ(frame.centre.z, c.centre.z) << c.name;
    const Vector3 low = toDrawingFrame(frame, c.bounds.min);
    const Vector3 high = toDrawingFrame(frame, c.bounds.max);
    const double longest = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
    EXPECT_NEAR(longest, c.longestFrameSide, 1e-12) << c.name;
    for (double x : {low.x, low.y, low.z, high.x, high.y, high.z}) EXPECT_LE(std::fabs(x), 1.0);
  }
}

TEST(DrawingFrame, OfAPointOrNothingKeepsTheUnitScale) {
  const DrawingFrame point = drawingFrameOf(box({1e20, 2, 3}, {1e20, 2, 3}));
  EXPECT_EQ(point.scale, 1.0);
  EXPECT_EQ(point.centre.x, 1e20);
  const DrawingFrame none = drawingFrameOf(Box3{});
  EXPECT_EQ(none.scale, 1.0);
  EXPECT_EQ(none.centre.x, 0.0);
  EXPECT_EQ(drawingFrameOf(static_cast<const Ppd*>(nullptr)).scale, 1.0);
}

TEST(DrawingFrame, LeavesOutVerticesThatAreNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PpdPtr mesh = test::makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {inf, 0, 0}, {0, nan, 0}},
                               {{0, 1, 2}, {0, 3, 4}});
  const DrawingFrame frame = drawingFrameOf(mesh.get());
  EXPECT_EQ(frame.centre.x, 1.0);
  EXPECT_EQ(frame.centre.y, 1.0);
  EXPECT_EQ(frame.scale, 2.0);
}

// Where double arithmetic holds the world's numbers, the frame's matrices
// must show frame coordinates exactly where the world's show the points,
// for any camera (a view file may give any rotation matrix, its fourth row
// and column included).
TEST(FrameMatrices, ShowFrameCoordinatesWhereTheWorldMatricesShowThePoints) {
  ViewState turned = fittedView(kFrames[1].bounds);
  ViewState general = turned;
  const double rmat[16] = {0.8, 0.1, -0.6, 0.01, 0.0, 0.98, 0.2, -0.02,
                           0.6, -0.1, 0.8, 0.03, 0.3, -0.2, 0.1, 1.1};
  for (int i = 0; i < 16; ++i) general.rmat[i] = rmat[i];
  const struct {
    const char* name;
    const ViewState* view;
    Box3 bounds;
  } cases[] = {
      {"turned, flat box", &turned, kFrames[1].bounds},
      {"general rotation matrix", &general, kFrames[1].bounds},
      {"+-3e38, fitted", nullptr, kFrames[2].bounds},
      {"+-1e-30, fitted", nullptr, kFrames[3].bounds},
  };
  for (const auto& c : cases) {
    const ViewState view = c.view ? *c.view : fittedView(c.bounds);
    const DrawingFrame frame = drawingFrameOf(c.bounds);
    double worldMv[16], worldPr[16], frameMv[16], framePr[16];
    modelviewMatrix(view, worldMv);
    projectionMatrix(view, worldPr);
    frameModelviewMatrix(view, frame, frameMv);
    frameProjectionMatrix(view, frame, framePr);
    for (int i = 0; i < 8; ++i) {
      const Vector3 p = corner(c.bounds, i);
      const Vector3 world = ndc(worldMv, worldPr, p);
      const Vector3 seen = ndc(frameMv, framePr, toDrawingFrame(frame, p));
      EXPECT_NEAR(seen.x, world.x, 1e-9) << c.name << " corner " << i;
      EXPECT_NEAR(seen.y, world.y, 1e-9) << c.name << " corner " << i;
      EXPECT_NEAR(seen.z, world.z, 1e-9) << c.name << " corner " << i;
    }
  }
}

// Every placement of one cube, fitted, shows its corners where the unit
// cube's are, and hands OpenGL only numbers a float holds near one.
TEST(FrameMatrices, ShowEveryPlacementAsTheUnitCubeUnderAFittedCamera) {
  const Box3 unit = kFrames[0].bounds;
  const struct {
    const char* name;
    double half;
    Vector3 centre;
  } cases[] = {
      {"+-1e30", 1e30, {0, 0, 0}},
      {"+-3e38", 3e38, {0, 0, 0}},
      {"+-1e-30", 1e-30, {0, 0, 0}},
      {"side 10 at 1e15", 5.0, {1e15, -1e15, 1e15}},
  };
  const ViewState unitView = fittedView(unit);
  const DrawingFrame unitFrame = drawingFrameOf(unit);
  double unitMv[16], unitPr[16];
  frameModelviewMatrix(unitView, unitFrame, unitMv);
  frameProjectionMatrix(unitView, unitFrame, unitPr);
  for (const auto& c : cases) {
    const Box3 b = box({c.centre.x - c.half, c.centre.y - c.half, c.centre.z - c.half},
                       {c.centre.x + c.half, c.centre.y + c.half, c.centre.z + c.half});
    const ViewState view = fittedView(b);
    const DrawingFrame frame = drawingFrameOf(b);
    double mv[16], pr[16];
    frameModelviewMatrix(view, frame, mv);
    frameProjectionMatrix(view, frame, pr);
    for (int i = 0; i < 16; ++i) {
      EXPECT_LT(std::fabs(static_cast<float>(mv[i])), 1e3f) << c.name << " modelview " << i;
      EXPECT_LT(std::fabs(static_cast<float>(pr[i])), 1e3f) << c.name << " projection " << i;
    }
    for (int i = 0; i < 8; ++i) {
      const Vector3 expected = ndc(unitMv, unitPr, toDrawingFrame(unitFrame, corner(unit, i)));
      const Vector3 seen = ndc(mv, pr, toDrawingFrame(frame, corner(b, i)));
      // The fitted zoom is a float (for +-3e38 one below a float's normal
      // range, with some 20 bits), which is all that differs.
      EXPECT_NEAR(seen.x, expected.x, 1e-5) << c.name << " corner " << i;
      EXPECT_NEAR(seen.y, expected.y, 1e-5) << c.name << " corner " << i;
      EXPECT_NEAR(seen.z, expected.z, 1e-5) << c.name << " corner " << i;
    }
  }
}

TEST(MeshArea, IsAbsentWhenNoDrawnTriangleHasAny) {
  const std::vector<Vector3> line = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}};
  std::vector<Vector3> lifted = line;
  lifted[4].y += 1.0;
  const struct {
    const char* name;
    std::vector<Vector3> points;
    std::vector<std::vector<int>> faces;
    bool area;
  } cases[] = {
      {"five collinear vertices, three faces", line, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, false},
      {"the same with one vertex lifted", lifted, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, true},
      {"a flat quadrilateral", line, {{0, 1, 3, 4}}, false},
      {"a quadrilateral whose second fan triangle has area", lifted, {{0, 1, 3, 4}}, true},
      {"a tetrahedron at 1e-200", {{0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}, {0, 0, 1e-200}},
       {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, true},
  };
  for (const auto& c : cases) {
    PpdPtr mesh = test::makeMesh(c.points, c.faces);
    EXPECT_EQ(meshHasArea(mesh.get()), c.area) << c.name;
  }
  EXPECT_FALSE(meshHasArea(nullptr));
}

}  // namespace
}  // namespace quorvel
