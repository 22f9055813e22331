// The camera without a display: defaults, mouse steps, the folding of
// pending rotations and the matrices a frame loads.
#include "viewer/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>

namespace quorvel {
namespace {

// Puts a view record through mouse steps and a frame's preparation, then compares the camera
// figures and matrices with numbers worked out apart from the camera code. A rotate step only
// leaves pending angles; prepareCamera folds them into rmat and the axes and clears them, so a
// turn must be followed by prepareCamera before its result is read or a pan is to follow it. Zoom
// steps change the zoom at once. Matrices are column-major throughout: row r, column c sits at
// index c * 4 + r.
constexpr double kTight = 1e-12;
// Equals 1 / tan(22.5 degrees), that is 1 + sqrt(2): from this distance a 45-degree view reaches
// exactly from -1 to 1 at the origin. The same number is therefore the projection's scale in a
// square view.
constexpr double kDistance = 2.41421356237310;

// The square screen makes the aspect 1, so the x and y scales of the projection are equal unless a
// test changes the size.
ViewState defaultView() {
  ViewState v;
  initViewState(v, 600, 600);
  return v;
}

// A tolerance is needed even for quarter turns, because cos(90 degrees) comes out as a tiny
// non-zero number in floating point.
void expectVector(const Vector3& actual, const Vector3& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, kTight) << what << ".x";
  EXPECT_NEAR(actual.y, expected.y, kTight) << what << ".y";
  EXPECT_NEAR(actual.z, expected.z, kTight) << what << ".z";
}

// rmat applied to a direction (column-major, column vector on the right).
Vector3 rmatTimes(const ViewState& v, const Vector3& d) {
  // Only the upper 3x3 part is used: a direction has no position, so a translation must not affect
  // it.
  return {v.rmat[0] * d.x + v.rmat[4] * d.y + v.rmat[8] * d.z,
          v.rmat[1] * d.x + v.rmat[5] * d.y + v.rmat[9] * d.z,
          v.rmat[2] * d.x + v.rmat[6] * d.y + v.rmat[10] * d.z};
}

// Column-major rotation by the right-hand rule, written out independently
// of the vector helpers.
void rotationAbout(double degrees, Vector3 a, double out[16]) {
  // The axis may have any length except zero, which would divide by zero here.
  const double len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  const double x = a.x / len, y = a.y / len, z = a.z / len;
  const double t = degrees * 3.14159265358979 / 180.0;
  const double c = std::cos(t), s = std::sin(t), k = 1 - c;
  // Check with 90 degrees about y: c = 0, s = 1, k = 1 give the rows (0,0,1), (0,1,0), (-1,0,0),
  // which send (0,0,1) to (1,0,0).
  const double rows[3][3] = {{x * x * k + c, x * y * k - z * s, x * z * k + y * s},
                             {x * y * k + z * s, y * y * k + c, y * z * k - x * s},
                             {x * z * k - y * s, y * z * k + x * s, z * z * k + c}};
  // Indices 0, 5, 10 and 15 are the diagonal; starting from the identity leaves the fourth row and
  // column right when the 3x3 part is filled in.
  for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0 : 0.0;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) out[col * 4 + r] = rows[r][col];
}

// Computes out = a * b, so b acts on a vector first. out must not be the same array as a or b,
// since its elements are written while both are still being read.
void multiply(const double a[16], const double b[16], double out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
}

// One row of the table: the steps to run on a default view and the figures expected after a single
// prepareCamera. The name also becomes part of the test's name, so it must be unique and hold only
// letters and digits.
struct CameraCase {
  const char* name;
  std::function<void(ViewState&)> steps;  // mouse steps before one frame
  Vector3 position;                       // camera position after the frame
  double nearDistance;
  double farDistance;
  Vector3 eyeDirection;
  Vector3 axisX;
  Vector3 modelviewTranslation;  // column 3 of the frame's modelview matrix
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class CameraFigures : public testing::TestWithParam<CameraCase> {};

TEST_P(CameraFigures, GiveTheExpectedCameraAfterOneFrame) {
  const CameraCase& c = GetParam();
  ViewState v = defaultView();
  c.steps(v);
  prepareCamera(v);
  expectVector(cameraPosition(v), c.position, "position");
  EXPECT_NEAR(nearDistance(v), c.nearDistance, kTight);
  EXPECT_NEAR(farDistance(v), c.farDistance, kTight);
  expectVector(v.eyeDirection, c.eyeDirection, "eyeDirection");
  expectVector(v.axisX, c.axisX, "axisX");
  // Column 3 is the scene's shift in eye space, so a pan shows here with the opposite sign to the
  // camera's own movement, measured along the screen axes however the view is turned.
  double mv[16];
  modelviewMatrix(v, mv);
  expectVector({mv[12], mv[13], mv[14]}, c.modelviewTranslation, "modelview translation");
  // The axes stay the rows of rmat and eyeDirection stays axisZ.
  expectVector(v.axisX, {v.rmat[0], v.rmat[4], v.rmat[8]}, "axisX vs rmat");
  expectVector(v.axisY, {v.rmat[1], v.rmat[5], v.rmat[9]}, "axisY vs rmat");
  expectVector(v.axisZ, {v.rmat[2], v.rmat[6], v.rmat[10]}, "axisZ vs rmat");
  expectVector(v.eyeDirection, v.axisZ, "eyeDirection vs axisZ");
  // Cleared angles keep the next frame from applying the same turn again.
  EXPECT_EQ(v.pendingAngleX, 0.0);
  EXPECT_EQ(v.pendingAngleY, 0.0);
  EXPECT_EQ(v.viewAngle, 45.0);
}

// The figures follow from a few rates: 0.005 zoom per pixel, one degree per pixel, and 0.002 units
// per pixel divided by the zoom. Near and far are 0.1 and 10 times the camera distance. For
// example, 200 pixels of zoom give 1 + 200 * 0.005 = 2, which halves the distance, and a 500-pixel
// pan then moves 500 * 0.002 / 2 = 0.5 units.
INSTANTIATE_TEST_SUITE_P(
    Camera, CameraFigures,
    testing::Values(
        CameraCase{"DefaultLooksAtTheOrigin", [](ViewState&) {}, {0, 0, kDistance},
                   0.241421356237310, 24.1421356237310, {0, 0, 1}, {1, 0, 0},
                   {0, 0, -kDistance}},
        CameraCase{"ZoomTwoHalvesEveryDistance", [](ViewState& v) { zoomView(v, 200, 0); },
                   {0, 0, kDistance / 2}, 0.241421356237310 / 2, 24.1421356237310 / 2,
                   {0, 0, 1}, {1, 0, 0}, {0, 0, -kDistance / 2}},
        CameraCase{"QuarterTurnAboutTheVerticalAxis", [](ViewState& v) { rotateView(v, 90, 0); },
                   {-kDistance, 0, 0}, 0.241421356237310, 24.1421356237310, {-1, 0, 0},
                   {0, 0, 1}, {0, 0, -kDistance}},
        CameraCase{"TwoRotateStepsWithoutAFrameApplyOnlyTheSecond",
                   [](ViewState& v) {
                     // The second call replaces both pending angles rather than adding to them, so
                     // the 90 degrees about y are lost and only the turn about x remains.
                     rotateView(v, 90, 0);
                     rotateView(v, 0, 90);
                   },
                   {0, kDistance, 0}, 0.241421356237310, 24.1421356237310, {0, 1, 0},
                   {1, 0, 0}, {0, 0, -kDistance}},
        CameraCase{"PanRightByFiveHundredPixelsMovesTheCameraOneUnitLeft",
                   [](ViewState& v) { panView(v, 500, 0); }, {-1, 0, kDistance},
                   0.241421356237310, 24.1421356237310, {0, 0, 1}, {1, 0, 0},
                   {1, 0, -kDistance}},
        CameraCase{"PanDownMovesTheCameraUp", [](ViewState& v) { panView(v, 0, 250); },
                   {0, 0.5, kDistance}, 0.241421356237310, 24.1421356237310, {0, 0, 1},
                   {1, 0, 0}, {0, -0.5, -kDistance}},
        CameraCase{"PanAtZoomTwoMovesHalfAsFar",
                   [](ViewState& v) {
                     zoomView(v, 200, 0);
                     panView(v, 500, 0);
                   },
                   {-0.5, 0, kDistance / 2}, 0.241421356237310 / 2, 24.1421356237310 / 2,
                   {0, 0, 1}, {1, 0, 0}, {0.5, 0, -kDistance / 2}},
        CameraCase{"PanFollowsTheTurnedAxes",
                   [](ViewState& v) {
                     rotateView(v, 90, 0);
                     // Without this frame the pan would still use the unturned axes. After it
                     // axisX is (0,0,1), so the camera moves to z = -1 instead of x = -1.
                     prepareCamera(v);
                     panView(v, 500, 0);
                   },
                   {-kDistance, 0, -1}, 0.241421356237310, 24.1421356237310, {-1, 0, 0},
                   {0, 0, 1}, {1, 0, -kDistance}}),
    [](const testing::TestParamInfo<CameraCase>& info) { return std::string(info.param.name); });

TEST(Camera, InitViewStateGivesTheDocumentedDefaults) {
  ViewState v;
  // Values other than the defaults are set first, so the checks below show that initViewState
  // overwrites a used record.
  v.zoom = 3;
  v.backgroundColor[1] = 0.5f;
  v.pendingAngleX = 7;
  initViewState(v, 640, 480);
  EXPECT_EQ(v.screenWidth, 640);
  EXPECT_EQ(v.screenHeight, 480);
  EXPECT_EQ(v.zoom, 1.0f);
  EXPECT_EQ(v.backgroundColor[1], 0.0f);
  EXPECT_EQ(v.pendingAngleX, 0.0);
  EXPECT_EQ(v.znearRatio, 0.1);
  EXPECT_EQ(v.zfarRatio, 10.0);
  EXPECT_NEAR(v.focalDistance, kDistance, kTight);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v.rmat[i], (i % 5 == 0) ? 1.0 : 0.0) << i;
  expectVector(v.upVector, {0, 1, 0}, "upVector");
  expectVector(v.eyeDirection, {0, 0, 1}, "eyeDirection");
}

// The member initialisers and initViewState state the same defaults in two places; exact
// comparison makes a change to just one of them fail here.
TEST(Camera, DefaultRecordEqualsTheInitialisedOne) {
  const ViewState d;
  const ViewState v = defaultView();
  EXPECT_EQ(d.screenWidth, v.screenWidth);
  EXPECT_EQ(d.screenHeight, v.screenHeight);
  EXPECT_EQ(d.zoom, v.zoom);
  EXPECT_EQ(d.focalDistance, v.focalDistance);
  EXPECT_EQ(d.viewAngle, v.viewAngle);
  EXPECT_EQ(d.znearRatio, v.znearRatio);
  EXPECT_EQ(d.zfarRatio, v.zfarRatio);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.rmat[i], v.rmat[i]) << i;
  for (const auto& [a, b] : {std::pair{d.axisX, v.axisX}, std::pair{d.axisY, v.axisY},
                             std::pair{d.axisZ, v.axisZ}, std::pair{d.eyeDirection, v.eyeDirection},
                             std::pair{d.upVector, v.upVector}, std::pair{d.translate, v.translate},
                             std::pair{d.referencePoint, v.referencePoint}}) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
  }
}

TEST(Camera, ResetCameraKeepsScreenSizeAndBackground) {
  ViewState v = defaultView();
  v.screenWidth = 321;
  v.backgroundColor[0] = 0.25f;
  rotateView(v, 40, 10);
  // Folds the turn into rmat and the axes, so the reset has a really turned camera to undo and not
  // just pending angles.
  prepareCamera(v);
  panView(v, 12, 34);
  zoomView(v, 50, 0);
  v.referencePoint = {1, 2, 3};
  resetCamera(v);
  const ViewState d = defaultView();
  EXPECT_EQ(v.screenWidth, 321);
  EXPECT_EQ(v.backgroundColor[0], 0.25f);
  EXPECT_EQ(v.zoom, 1.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v.rmat[i], d.rmat[i]) << i;
  expectVector(v.translate, {0, 0, 0}, "translate");
  expectVector(v.referencePoint, {0, 0, 0}, "referencePoint");
  expectVector(v.axisY, {0, 1, 0}, "axisY");
}

TEST(Camera, QuarterTurnMakesTheViewerDirectionPointRight) {
  ViewState v = defaultView();
  rotateView(v, 90, 0);
  prepareCamera(v);
  expectVector(rmatTimes(v, {0, 0, 1}), {1, 0, 0}, "rmat * (0,0,1)");
  expectVector(v.axisZ, {-1, 0, 0}, "axisZ");
}

TEST(Camera, ZoomDragStopsAtTheFloorAndRestartsFromIt) {
  ViewState v = defaultView();
  // The sum is 1 - 1000 * 0.005 = -4. A zoom of zero or less would make the camera distance, which
  // is divided by it, infinite or negative.
  zoomView(v, 0, 1000);  // would give 1 - 5
  EXPECT_EQ(v.zoom, 0.0001f);
  zoomView(v, 0, 1);
  EXPECT_EQ(v.zoom, 0.0001f);
  zoomView(v, 2, 0);
  // The drag goes on from the stored floor, not from the -4 that was cut off. The sum is taken in
  // double and then narrowed to float, as the exact comparison requires.
  EXPECT_EQ(v.zoom, static_cast<float>(static_cast<double>(0.0001f) + 0.01));
}

TEST(Camera, ZoomDragRightOrUpBringsTheCameraCloser) {
  ViewState v = defaultView();
  // Right and up both count as closer: (100 + 100) * 0.005 = 1 takes the zoom from 1 to 2.
  zoomView(v, 100, -100);
  EXPECT_EQ(v.zoom, 2.0f);
  zoomView(v, -100, 0);
  EXPECT_EQ(v.zoom, 1.5f);
}

TEST(Camera, ResizeToZeroChangesNothing) {
  struct Size {
    int w, h;
  };
  // One side that is zero or negative is enough to refuse the whole size; the valid side is not
  // stored either.
  for (const Size s : {Size{0, 300}, Size{800, 0}, Size{0, 0}, Size{-5, 100}}) {
    ViewState v = defaultView();
    EXPECT_FALSE(resizeView(v, s.w, s.h)) << s.w << "x" << s.h;
    EXPECT_EQ(v.screenWidth, 600);
    EXPECT_EQ(v.screenHeight, 600);
  }
  ViewState v = defaultView();
  EXPECT_TRUE(resizeView(v, 800, 400));
  EXPECT_EQ(v.screenWidth, 800);
  EXPECT_EQ(v.screenHeight, 400);
  prepareCamera(v);
  EXPECT_EQ(v.aspect, 2.0);
}

TEST(Camera, RotationTurnsTheSceneAboutScreenAxesXThenY) {
  // Whatever the camera has turned before, a frame's pending (dx, dy) turns
  // the scene by dy about the screen's x axis, then by dx about its y axis.
  ViewState v = defaultView();
  double expected[16];
  for (int i = 0; i < 16; ++i) expected[i] = v.rmat[i];
  struct Step {
    int dx, dy;
  };
  // The steps build on one another in the same view, so later ones start from a camera that is
  // already turned.
  for (const Step s : {Step{20, 30}, Step{-45, 10}, Step{0, -70}, Step{135, 0}, Step{7, 11}}) {
    rotateView(v, s.dx, s.dy);
    prepareCamera(v);
    double rx[16], ry[16], tmp[16];
    rotationAbout(s.dy, {1, 0, 0}, rx);
    rotationAbout(s.dx, {0, 1, 0}, ry);
    // Multiplying from the left turns about the fixed screen axes; from the right it would turn
    // about the model's own axes. The x turn must come first, since rotations do not commute.
    multiply(rx, expected, tmp);
    multiply(ry, tmp, expected);
    // Stops at the first mismatch, because every later step would inherit the error.
    for (int i = 0; i < 16; ++i) ASSERT_NEAR(v.rmat[i], expected[i], 1e-12) << i;
    expectVector(v.axisX, {v.rmat[0], v.rmat[4], v.rmat[8]}, "axisX");
    expectVector(v.axisY, {v.rmat[1], v.rmat[5], v.rmat[9]}, "axisY");
    expectVector(v.axisZ, {v.rmat[2], v.rmat[6], v.rmat[10]}, "axisZ");
    expectVector(v.eyeDirection, v.axisZ, "eyeDirection");
  }
}

TEST(Camera, FrameWithoutPendingRotationLeavesRmatUnchanged) {
  ViewState v = defaultView();
  rotateView(v, 33, -12);
  prepareCamera(v);
  double before[16];
  for (int i = 0; i < 16; ++i) before[i] = v.rmat[i];
  prepareCamera(v);
  // Exact equality is meant: an idle frame must not even round the matrix again, or redrawing
  // would slowly distort it.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v.rmat[i], before[i]) << i;
}

TEST(Camera, DefaultProjectionIsThePerspectiveOfFortyFiveDegrees) {
  ViewState v = defaultView();
  prepareCamera(v);
  double p[16];
  projectionMatrix(v, p);
  const double n = 0.241421356237310, f = 24.1421356237310;
  // Listed column by column, so -1 is at index 11 and the depth offset at index 14.
  const double expected[16] = {kDistance, 0, 0, 0, 0, kDistance, 0, 0,
                               0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], expected[i], 1e-12) << i;
  // Zoom moves near and far but keeps the field of view.
  zoomView(v, 200, 0);
  double z[16];
  // No prepareCamera is needed after a zoom, as near and far are worked out from the current zoom.
  // Halving both leaves (f + n) / (f - n) as it was, while 2fn / (f - n) halves.
  projectionMatrix(v, z);
  EXPECT_NEAR(z[0], p[0], 1e-12);
  EXPECT_NEAR(z[5], p[5], 1e-12);
  EXPECT_NEAR(z[10], p[10], 1e-12);
  EXPECT_NEAR(z[14], p[14] / 2, 1e-12);
}

TEST(Camera, AspectFollowsTheScreenSizeInEveryFrame) {
  ViewState v = defaultView();
  // A stale value that prepareCamera must replace with 300 / 200 = 1.5; a wider view then shrinks
  // only the x scale.
  v.aspect = 99;
  v.screenWidth = 300;
  v.screenHeight = 200;
  prepareCamera(v);
  EXPECT_EQ(v.aspect, 1.5);
  double p[16];
  projectionMatrix(v, p);
  EXPECT_NEAR(p[0], kDistance / 1.5, 1e-12);
}

}  // namespace
}  // namespace quorvel
