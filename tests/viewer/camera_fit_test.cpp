// Fitting the camera to a model, the test for a model that cannot be seen
// on opening, and the wheel's zoom steps; no display needed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "viewer/camera.h"

namespace quorvel {
namespace {

Box3 box(Vector3 low, Vector3 high) {
  Box3 b;
  addToBox(b, low);
  addToBox(b, high);
  return b;
}

ViewState view600() {
  ViewState v;
  initViewState(v, 600, 600);
  return v;
}

// Normalised device coordinates of a point through the view's next frame.
Vector3 project(const ViewState& view, const Vector3& p) {
  ViewState next = view;
  prepareCamera(next);
  double mv[16], pr[16];
  modelviewMatrix(next, mv);
  projectionMatrix(next, pr);
  const double in[4] = {p.x, p.y, p.z, 1.0};
  double e[4], c[4];
  for (int r = 0; r < 4; ++r)
    e[r] = mv[r] * in[0] + mv[4 + r] * in[1] + mv[8 + r] * in[2] + mv[12 + r];
  for (int r = 0; r < 4; ++r)
    c[r] = pr[r] * e[0] + pr[4 + r] * e[1] + pr[8 + r] * e[2] + pr[12 + r] * e[3];
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

// The boxes of real models as they open (the data files' own extents).
struct FitCase {
  const char* name;
  Box3 bounds;
  bool fitOnOpen;
};

const FitCase kCases[] = {
    {"unit grid", box({0, 0, 0}, {1, 1, 0.1}), false},
    {"elephant", box({-0.360217, -0.5, -0.301481}, {0.360217, 0.5, 0.301481}), false},
    {"spider: eye inside",
     box({-92.655235, -42.233826, -106.6912}, {57.936218, 37.503952, 86.6912}), true},
    {"teapot: eye inside", box({-16.070313, -7.875, -10.0}, {16.070313, 7.875, 10.0}), true},
    {"dragon: a dot", box({-0.108324, 0.0527295, -0.0504143}, {0.0965662, 0.197173, 0.0412075}),
     true},
    {"scan far away", box({1000, 2000, -3000}, {1010, 2012, -2990}), true},
    {"behind the camera", box({-1, -1, 5}, {1, 1, 6}), true},
};

TEST(AutomaticFit, IsNeededOnlyForAModelThatCannotBeSeen) {
  for (const FitCase& c : kCases) {
    const ViewState v = view600();
    EXPECT_EQ(needsAutomaticFit(v, c.bounds), c.fitOnOpen) << c.name;
  }
}

TEST(AutomaticFit, ReasonsAreTheEyeInsideNothingInViewAndATinyShare) {
  const ViewState v = view600();
  const BoxVisibility spider = boxVisibility(v, kCases[2].bounds);
  EXPECT_TRUE(spider.eyeInside);
  const BoxVisibility dragon = boxVisibility(v, kCases[4].bounds);
  EXPECT_FALSE(dragon.eyeInside);
  EXPECT_FALSE(dragon.outsideView);
  EXPECT_LT(dragon.coverage, kMinViewCoverage);
  EXPECT_GT(dragon.coverage, 0.0);
  const BoxVisibility far = boxVisibility(v, kCases[5].bounds);
  EXPECT_TRUE(far.outsideView);
  const BoxVisibility grid = boxVisibility(v, kCases[0].bounds);
  EXPECT_FALSE(grid.eyeInside || grid.outsideView);
  EXPECT_GT(grid.coverage, 0.1);
}

// A model opened after a much smaller one, seen from the camera fitted to
// the small one: a cube around the same centre, sized against the eye's
// distance d. Half-side 0.8 d leaves the eye outside the cube but inside its
// bounding sphere (corners behind the eye: coverage 1); a sphere of radius
// 0.9 d looks about five times the view across; one of 0.3 d about 0.8.
TEST(AutomaticFit, AlsoFitsAModelFarTooLargeForTheView) {
  ViewState v = view600();
  const Box3 small = kCases[0].bounds;
  fitView(v, small);
  ViewState next = v;
  prepareCamera(next);
  const Vector3 centre{0.5, 0.5, 0.05};
  const double d = length(cameraPosition(next) - centre);
  const struct {
    const char* name;
    double radius;  // of the cube's bounding sphere, times d
    bool fit;
  } cases[] = {{"eye inside the sphere", 0.8 * std::sqrt(3.0), true},
               {"five times the view", 0.9, true},
               {"within the view", 0.3, false}};
  for (const auto& c : cases) {
    const double half = c.radius * d / std::sqrt(3.0);
    const Box3 large = box({centre.x - half, centre.y - half, centre.z - half},
                           {centre.x + half, centre.y + half, centre.z + half});
    const BoxVisibility seen = boxVisibility(v, large);
    EXPECT_FALSE(seen.eyeInside || seen.outsideView) << c.name;
    EXPECT_EQ(needsAutomaticFit(v, large), c.fit) << c.name << ": size " << seen.size;
  }
  EXPECT_NEAR(boxVisibility(v, small).size, 1.0, 1e-6);  // the zoom is a float
}

TEST(FitView, CentresTheModelFillsTheViewAndKeepsTheRotation) {
  for (const FitCase& c : kCases) {
    for (int width : {600, 900, 300}) {
      ViewState v = view600();
      v.screenWidth = width;
      rotateView(v, 30, -20);
      prepareCamera(v);
      double rmat[16];
      for (int i = 0; i < 16; ++i) rmat[i] = v.rmat[i];
      fitView(v, c.bounds);
      for (int i = 0; i < 16; ++i) EXPECT_EQ(v.rmat[i], rmat[i]) << c.name;
      EXPECT_FALSE(needsAutomaticFit(v, c.bounds)) << c.name << " " << width;
      const Box3& b = c.bounds;
      const Vector3 centre{(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2,
                           (b.min.z + b.max.z) / 2};
      const Vector3 mid = project(v, centre);
      EXPECT_NEAR(mid.x, 0.0, 1e-6) << c.name;
      EXPECT_NEAR(mid.y, 0.0, 1e-6) << c.name;
      // Every corner inside the view, in front of the near and before the
      // far plane, and the model takes a good part of the narrower side.
      double spanX = 0, spanY = 0;
      for (int i = 0; i < 8; ++i) {
        const Vector3 p = project(v, {(i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y,
                                      (i & 4) ? b.max.z : b.min.z});
        EXPECT_LE(std::abs(p.x), 1.0) << c.name;
        EXPECT_LE(std::abs(p.y), 1.0) << c.name;
        EXPECT_LE(std::abs(p.z), 1.0) << c.name;
        spanX = std::max(spanX, std::abs(p.x));
        spanY = std::max(spanY, std::abs(p.y));
      }
      EXPECT_GT(std::max(spanX, spanY), 0.5) << c.name << " " << width;
    }
  }
}

// The split view of Compare: both halves share one camera, which is fitted
// to one half. That is the fit of a view as wide as the half, whatever the
// whole view's width; a width of 0 means the view's own.
TEST(FitView, ToAGivenWidthFitsAsAViewThatWideWould) {
  const struct {
    int screenWidth;
    int width;
    int asWide;  // the view whose plain fit it equals
  } cases[] = {{612, 306, 306}, {600, 300, 300}, {1200, 600, 600}, {613, 306, 306},
               {600, 0, 600}, {300, 150, 150}};
  for (const FitCase& c : kCases) {
    for (const auto& w : cases) {
      ViewState v = view600();
      v.screenWidth = w.screenWidth;
      rotateView(v, 30, -20);
      ViewState asWide = v;
      asWide.screenWidth = w.asWide;
      fitView(v, c.bounds, w.width);
      fitView(asWide, c.bounds);
      EXPECT_EQ(v.zoom, asWide.zoom) << c.name << " " << w.width;
      EXPECT_EQ(v.translate.x, asWide.translate.x) << c.name;
      EXPECT_EQ(v.translate.y, asWide.translate.y) << c.name;
      EXPECT_EQ(v.translate.z, asWide.translate.z) << c.name;
      EXPECT_EQ(v.screenWidth, w.screenWidth) << "the view keeps its own size";
      // Through a half's own aspect, every corner lies inside it.
      ViewState half = v;
      half.screenWidth = w.width > 0 ? w.width : w.screenWidth;
      const Box3& b = c.bounds;
      for (int i = 0; i < 8; ++i) {
        const Vector3 p = project(half, {(i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y,
                                         (i & 4) ? b.max.z : b.min.z});
        EXPECT_LE(std::abs(p.x), 1.0) << c.name << " " << w.width;
        EXPECT_LE(std::abs(p.y), 1.0) << c.name << " " << w.width;
      }
    }
  }
}

TEST(FitView, EmptyBoxChangesNothing) {
  ViewState v = view600();
  v.zoom = 3.0f;
  fitView(v, Box3{});
  EXPECT_EQ(v.zoom, 3.0f);
  EXPECT_EQ(v.translate.x, 0.0);
  EXPECT_FALSE(needsAutomaticFit(v, Box3{}));
}

TEST(WheelZoom, MultipliesByAFactorPerNotchWithinItsLimits) {
  const struct {
    float start;
    double notches;
    float expected;
  } cases[] = {
      {1.0f, 1.0, 1.25f},
      {1.0f, 2.0, 1.5625f},
      {1.0f, -1.0, 0.8f},
      {0.001f, 1.0, 0.00125f},
      {kMinZoom, -3.0, kMinZoom},
      {kMaxWheelZoom, 1.0, kMaxWheelZoom},
      {2.0f, 0.5, static_cast<float>(2.0 * std::sqrt(1.25))},
  };
  for (const auto& c : cases) {
    ViewState v = view600();
    v.zoom = c.start;
    wheelZoomView(v, c.notches);
    EXPECT_FLOAT_EQ(v.zoom, c.expected) << c.start << " " << c.notches;
  }
}

TEST(WheelZoom, StepsAreTheSameRatioAtEveryScale) {
  // Where the drag zoom adds 0.005 per pixel whatever the zoom, a notch
  // changes the camera distance by the same ratio on a huge model and a tiny one.
  for (float zoom : {0.0005f, 1.0f, 400.0f}) {
    ViewState v = view600();
    v.zoom = zoom;
    const double before = v.focalDistance / v.zoom;
    wheelZoomView(v, 1.0);
    EXPECT_NEAR(before / (v.focalDistance / v.zoom), 1.25, 1e-5) << zoom;
  }
}

}  // namespace
}  // namespace quorvel
