// Frames drawn while the camera moves: a big mesh's stand-in, made in the
// background, replaces it only then and only once ready; a still frame is
// always the full mesh, from buffer objects or client arrays alike.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>

#include "gl_harness.h"
#include "model/topology.h"
#include "test_mesh.h"
#include "viewer/scene.h"

namespace quorvel {
namespace {

using test::Image;

constexpr int kSize = 256;
constexpr std::size_t kLimit = 1000;

// Sums the channels against a dark background: {10, 10, 10} gives 30 and counts as unlit, {11, 10,
// 10} counts as lit.
bool lit(test::Rgb c) { return c.r + c.g + c.b > 30; }

// The rows and columns that hold lit pixels.
struct Extent {
  // The start values are inverted so that the first lit pixel replaces all four. An image with
  // nothing lit keeps bottom < top and pixels == 0.
  int top = kSize, bottom = -1, left = kSize, right = -1;
  int pixels = 0;
};
Extent extentOf(const Image& image) {
  Extent e;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      if (!lit(image.at(x, y))) continue;
      ++e.pixels;
      e.top = std::min(e.top, y);
      e.bottom = std::max(e.bottom, y);
      e.left = std::min(e.left, x);
      e.right = std::max(e.right, x);
    }
  return e;
}

// Pixels lit in one image and not the other.
int litDifference(const Image& a, const Image& b) {
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) n += lit(a.at(x, y)) != lit(b.at(x, y));
  return n;
}

// Scales the sphere to radius 0.5 and marks every edge as a patch boundary, so that the control
// edges mode has lines to draw.
PpdPtr makeBall(int rings, int segments) {
  PpdPtr ball = test::makeSphere(rings, segments);
  for (Vertex* v : vertexList(ball))
    v->position = {v->position.x * 0.5, v->position.y * 0.5, v->position.z * 0.5};
  copyDefaultMaterial(ball.get());
  for (Edge* e : edgeList(ball)) e->patchBoundary = 1;
  return ball;
}

// Shading is on in a default DisplaySwitches, so it is cleared first; a mode with faces has to
// list it like the others.
DisplaySwitches switches(std::initializer_list<int DisplaySwitches::*> on) {
  DisplaySwitches s;
  s.shading = 0;
  for (auto field : on) s.*field = 1;
  return s;
}

class SceneMotion : public testing::Test {
 protected:
  void SetUp() override {
    // The context must be open and current before createGLContext, which fails without one.
    ASSERT_EQ(gl_.open(kSize, kSize), "") << "no OpenGL context";
    ASSERT_TRUE(createGLContext(scene_)) << gl_.glVersion();
    scene_.standInTriangles = kLimit;
    initViewState(view_, kSize, kSize);
  }
  void TearDown() override {
    // A worker held by a test is let go before the scene is released.
    if (hold_) hold_->set_value();
    hold_.reset();
    releaseGLContext(scene_);
  }

  // The moving flag lasts for this one frame. The pixels are read at once, before another draw can
  // replace them.
  Image render(const Ppd* mesh, const DisplaySwitches& s, bool moving) {
    scene_.cameraMoving = moving;
    EXPECT_TRUE(drawFrame(scene_, mesh, s, view_));
    scene_.cameraMoving = false;
    return gl_.readPixels();
  }

  // Workers started from now on wait until release() is called.
  void holdWorkers() {
    hold_.emplace();
    // The hook keeps its own shared_future, so the gate outlives hold_ and several workers can
    // wait on it. The hook stays installed after release(), but its gate is then open and later
    // workers pass straight through.
    scene_.beforeStandIn = [gate = hold_->get_future().share()] { gate.wait(); };
  }
  // Needs a preceding holdWorkers(), since hold_ is dereferenced unchecked.
  void release() {
    hold_->set_value();
    hold_.reset();
  }

  test::OffscreenGl gl_;
  SceneContext scene_;
  ViewState view_;
  std::optional<std::promise<void>> hold_;
};

TEST_F(SceneMotion, MovingCameraDrawsTheStandInAndTheNextStillFrameTheFullMesh) {
  PpdPtr ball = makeBall(40, 80);  // 6320 triangles
  const DisplaySwitches shaded;
  const Image still = render(ball.get(), shaded, false);
  const std::int64_t full = scene_.lastFrame.triangles;
  EXPECT_EQ(full, ball->faceCount);
  waitForStandIns(scene_);
  ASSERT_TRUE(standInReady(scene_, ball.get()));

  const Image moving = render(ball.get(), shaded, true);
  EXPECT_GT(scene_.lastFrame.triangles, 0);
  EXPECT_LE(scene_.lastFrame.triangles, static_cast<std::int64_t>(kLimit));
  // The stand-in looks like the ball: the same outline, give or take an edge.
  const Extent a = extentOf(still), b = extentOf(moving);
  EXPECT_NEAR(b.top, a.top, 3);
  EXPECT_NEAR(b.bottom, a.bottom, 3);
  EXPECT_NEAR(b.left, a.left, 3);
  EXPECT_NEAR(b.right, a.right, 3);
  // Up to a twentieth of the ball's pixels may differ: with 10000 lit, fewer than 500. This
  // catches holes inside the outline, which the extents alone would miss.
  EXPECT_LT(litDifference(still, moving), a.pixels / 20);

  const Image after = render(ball.get(), shaded, false);
  EXPECT_EQ(scene_.lastFrame.triangles, full);
  EXPECT_TRUE(after == still) << "the still frame is the full one, pixel for pixel";
}

TEST_F(SceneMotion, EveryModeIsThinnedWhileMoving) {
  PpdPtr ball = makeBall(40, 80);
  const struct {
    const char* name;
    DisplaySwitches s;
  } cases[] = {
      {"points", switches({&DisplaySwitches::showPoints})},
      {"wireframe", switches({&DisplaySwitches::wireframe})},
      {"control edges", switches({&DisplaySwitches::subdivisionBoundary})},
      {"shaded with all three",
       switches({&DisplaySwitches::shading, &DisplaySwitches::showPoints,
                 &DisplaySwitches::wireframe, &DisplaySwitches::subdivisionBoundary})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)render(ball.get(), c.s, false);
    const FrameCounts full = scene_.lastFrame;
    // A mode without faces starts the stand-in with the first moving frame.
    (void)render(ball.get(), c.s, true);
    waitForStandIns(scene_);
    (void)render(ball.get(), c.s, true);
    const FrameCounts moving = scene_.lastFrame;
    EXPECT_LE(moving.triangles, static_cast<std::int64_t>(kLimit));
    // A mode that draws no points or no lines has a full count of zero, and nothing can be less
    // than half of that.
    if (full.points) {
      EXPECT_LT(moving.points * 2, full.points);
    }
    if (full.lines) {
      EXPECT_LT(moving.lines * 2, full.lines);
    }
    // Drawing nothing would satisfy the upper bounds above, so something must have been drawn.
    EXPECT_GT(moving.points + moving.lines + moving.triangles, 0);
  }
}

TEST_F(SceneMotion, UntilTheStandInIsReadyTheFullMeshIsDrawnWithoutWaiting) {
  PpdPtr ball = makeBall(40, 80);
  holdWorkers();
  const DisplaySwitches shaded;
  (void)render(ball.get(), shaded, false);
  const auto t0 = std::chrono::steady_clock::now();
  const Image moving = render(ball.get(), shaded, true);
  // The gate opens further down this same thread, so a frame that waited for the worker to finish
  // could not return by itself. Five seconds merely leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "did not wait";
  EXPECT_EQ(scene_.lastFrame.triangles, ball->faceCount);
  EXPECT_FALSE(standInReady(scene_, ball.get()));
  release();
  waitForStandIns(scene_);
  (void)render(ball.get(), shaded, true);
  EXPECT_LE(scene_.lastFrame.triangles, static_cast<std::int64_t>(kLimit));
}

TEST_F(SceneMotion, AMeshChangedWhileOrAfterItsStandInIsMadeNeverShowsTheStaleOne) {
  const DisplaySwitches shaded;
  for (const bool whileMade : {true, false}) {
    SCOPED_TRACE(whileMade ? "changed while the stand-in is made" : "changed after it is made");
    PpdPtr ball = makeBall(40, 80);
    holdWorkers();
    const Image round = render(ball.get(), shaded, false);  // starts the worker, held
    if (!whileMade) {
      release();
      waitForStandIns(scene_);
      ASSERT_TRUE(standInReady(scene_, ball.get()));
    }
    // Squashed in place to a third of its height and a quarter of its
    // width; its depth keeps the drawing frame's scale.
    for (Vertex* v : vertexList(ball))
      v->position = {v->position.x * 0.25, v->position.y / 3, v->position.z};
    // The vertices move without any count changing, so the scene has to be told.
    meshChanged(scene_, ball.get());
    if (whileMade) release();  // that worker ends on the old shape
    waitForStandIns(scene_);
    EXPECT_FALSE(standInReady(scene_, ball.get()));
    holdWorkers();
    const Image flat = render(ball.get(), shaded, false);  // the new shape's worker, held
    ASSERT_FALSE(flat == round);
    // An old stand-in would be round; the new one is not ready: the full mesh.
    EXPECT_TRUE(render(ball.get(), shaded, true) == flat);
    EXPECT_EQ(scene_.lastFrame.triangles, ball->faceCount);
    release();
    waitForStandIns(scene_);
    const Image moving = render(ball.get(), shaded, true);
    EXPECT_LE(scene_.lastFrame.triangles, static_cast<std::int64_t>(kLimit));
    const Extent e = extentOf(moving), f = extentOf(flat);
    EXPECT_NEAR(e.top, f.top, 3);
    EXPECT_NEAR(e.bottom, f.bottom, 3);
    EXPECT_NEAR(e.left, f.left, 3);
    EXPECT_NEAR(e.right, f.right, 3);
    // The ball is freed at the end of this pass, and the next one may be allocated at the same
    // address.
    forgetMesh(scene_, ball.get());
  }
}

TEST_F(SceneMotion, AFreedMeshsStandInIsNeverDrawnForTheNextMesh) {
  PpdPtr ball = makeBall(40, 80);
  const DisplaySwitches shaded;
  (void)render(ball.get(), shaded, false);
  waitForStandIns(scene_);
  forgetMesh(scene_, ball.get());
  ball.reset();  // its address may come back for the next mesh
  PpdPtr small = makeBall(6, 12);
  const Image still = render(small.get(), shaded, false);
  EXPECT_TRUE(render(small.get(), shaded, true) == still);
  EXPECT_EQ(scene_.lastFrame.triangles, small->faceCount);
}

TEST_F(SceneMotion, ASmallMeshIsItsOwnStandIn) {
  PpdPtr ball = makeBall(20, 26);  // 988 triangles, under the limit
  ASSERT_LE(static_cast<std::size_t>(ball->faceCount), kLimit);
  const DisplaySwitches s = switches({&DisplaySwitches::shading, &DisplaySwitches::wireframe});
  const Image still = render(ball.get(), s, false);
  const FrameCounts full = scene_.lastFrame;
  EXPECT_TRUE(scene_.workers.empty()) << "nothing to make";
  const Image moving = render(ball.get(), s, true);
  EXPECT_TRUE(moving == still);
  EXPECT_EQ(scene_.lastFrame.triangles, full.triangles);
  EXPECT_EQ(scene_.lastFrame.lines, full.lines);
  EXPECT_FALSE(standInReady(scene_, ball.get()));
}

TEST_F(SceneMotion, ImmediateModeNeverDrawsAStandIn) {
  PpdPtr ball = makeBall(40, 80);
  const DisplaySwitches shaded;
  (void)render(ball.get(), shaded, false);
  waitForStandIns(scene_);
  scene_.drawPath = DrawPath::kImmediate;
  (void)render(ball.get(), shaded, true);
  EXPECT_EQ(scene_.lastFrame.triangles, ball->faceCount);
}

TEST_F(SceneMotion, BufferObjectsAndClientArraysGiveTheSameImage) {
  ASSERT_TRUE(scene_.haveBuffers) << gl_.glVersion();
  // A second scene in the same OpenGL context, so both draw to the same surface and each image is
  // read before the other scene draws.
  SceneContext client;
  ASSERT_TRUE(createGLContext(client));
  client.useBuffers = false;
  PpdPtr ball = makeBall(24, 48);
  const struct {
    const char* name;
    DisplaySwitches s;
  } cases[] = {
      {"shaded", DisplaySwitches{}},
      {"points", switches({&DisplaySwitches::showPoints})},
      {"wireframe", switches({&DisplaySwitches::wireframe})},
      {"control edges", switches({&DisplaySwitches::subdivisionBoundary})},
      {"all", switches({&DisplaySwitches::shading, &DisplaySwitches::showPoints,
                        &DisplaySwitches::wireframe, &DisplaySwitches::subdivisionBoundary})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(drawFrame(client, ball.get(), c.s, view_));
    const Image fromClient = gl_.readPixels();
    const Image fromBuffers = render(ball.get(), c.s, false);
    EXPECT_TRUE(fromBuffers == fromClient);
    // Two blank frames would also be equal, so the picture must contain something.
    EXPECT_GT(extentOf(fromBuffers).pixels, 0);
  }
  // TearDown releases scene_ alone.
  releaseGLContext(client);
}

}  // namespace
}  // namespace quorvel
