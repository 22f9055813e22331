// Frames drawn into a real OpenGL context (Mesa under Xvfb) and read back:
// what a person would see of the background, the lit faces, edges, points
// and control edges, and that vertex arrays and immediate mode agree.
#include "viewer/scene.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "gl_harness.h"
#include "model/topology.h"
#include "test_mesh.h"
#include "viewer/view_file.h"

namespace quorvel {
namespace {

using test::Image;
using test::Rgb;

constexpr int kSize = 256;

bool isBlack(Rgb c) { return c.r < 40 && c.g < 40 && c.b < 40; }
bool isRed(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool isGrey(Rgb c) { return std::abs(c.r - c.g) <= 1 && std::abs(c.g - c.b) <= 1; }
bool isWhite(Rgb c) { return c.r == 255 && c.g == 255 && c.b == 255; }
int brightness(Rgb c) { return (c.r + c.g + c.b) / 3; }
bool near(Rgb c, Rgb e, int tolerance) {
  return std::abs(c.r - e.r) <= tolerance && std::abs(c.g - e.g) <= tolerance &&
         std::abs(c.b - e.b) <= tolerance;
}

int count(const Image& image, const std::function<bool(Rgb)>& keep) {
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) n += keep(image.at(x, y)) ? 1 : 0;
  return n;
}

// Mean brightness of a small square around (x, y).
double meanBrightness(const Image& image, int cx, int cy, int half = 3) {
  double sum = 0;
  int n = 0;
  for (int y = cy - half; y <= cy + half; ++y)
    for (int x = cx - half; x <= cx + half; ++x) {
      sum += brightness(image.at(x, y));
      ++n;
    }
  return sum / n;
}

// A UV sphere of radius 0.5 around the origin: about 65 pixels across at
// the default camera in a 256-pixel view.
PpdPtr makeBall(int rings = 24, int segments = 48) {
  PpdPtr ball = test::makeSphere(rings, segments);
  for (Vertex* v : vertexList(ball))
    v->position = {v->position.x * 0.5, v->position.y * 0.5, v->position.z * 0.5};
  copyDefaultMaterial(ball.get());
  return ball;
}

// An n x n grid in the plane z = 0 facing the camera, centred, 1 unit wide.
PpdPtr makeFrontalGrid(int n) {
  PpdPtr grid = test::makeGrid(n);
  for (Vertex* v : vertexList(grid))
    v->position = {v->position.x - 0.5, v->position.y - 0.5, 0.0};
  copyDefaultMaterial(grid.get());
  return grid;
}

DisplaySwitches only(std::initializer_list<int DisplaySwitches::*> on) {
  DisplaySwitches s;
  s.shading = 0;
  for (auto field : on) s.*field = 1;
  return s;
}

class SceneDrawing : public testing::Test {
 protected:
  void SetUp() override {
    const std::string error = gl_.open(kSize, kSize);
    // No context is a failure, never a skip: these tests exist to draw.
    ASSERT_EQ(error, "") << "no OpenGL context";
    ASSERT_TRUE(createGLContext(scene_)) << gl_.glVersion();
    initViewState(view_, kSize, kSize);
  }
  void TearDown() override { releaseGLContext(scene_); }

  Image render(const Ppd* mesh, const DisplaySwitches& switches) {
    EXPECT_TRUE(drawFrame(scene_, mesh, switches, view_));
    return gl_.readPixels();
  }

  // Where a point lands on the screen (x to the right, y down from the top)
  // under the camera of the last frame.
  void project(const Vector3& p, double& x, double& y) {
    double mv[16], pr[16];
    modelviewMatrix(view_, mv);
    projectionMatrix(view_, pr);
    double e[4], c[4];
    for (int r = 0; r < 4; ++r) e[r] = mv[r] * p.x + mv[4 + r] * p.y + mv[8 + r] * p.z + mv[12 + r];
    for (int r = 0; r < 4; ++r) c[r] = pr[r] * e[0] + pr[4 + r] * e[1] + pr[8 + r] * e[2] + pr[12 + r] * e[3];
    x = (c[0] / c[3] + 1) * 0.5 * view_.screenWidth;
    y = view_.screenHeight - (c[1] / c[3] + 1) * 0.5 * view_.screenHeight;
  }

  void whiteBackground() { view_.backgroundColor[0] = view_.backgroundColor[1] = view_.backgroundColor[2] = 1.0f; }

  test::OffscreenGl gl_;
  SceneContext scene_;
  ViewState view_;
};

TEST_F(SceneDrawing, WithoutAMeshShowsOnlyTheBackgroundColour) {
  view_.backgroundColor[0] = 0.25f;
  view_.backgroundColor[1] = 0.5f;
  view_.backgroundColor[2] = 0.75f;
  const Image image = render(nullptr, DisplaySwitches{});
  EXPECT_EQ(count(image, [](Rgb c) { return near(c, {64, 128, 191}, 1); }), kSize * kSize);
}

TEST_F(SceneDrawing, DefaultBackgroundIsBlack) {
  const Image image = render(nullptr, DisplaySwitches{});
  EXPECT_EQ(count(image, [](Rgb c) { return c.r == 0 && c.g == 0 && c.b == 0; }), kSize * kSize);
}

TEST_F(SceneDrawing, GradientRunsFromVioletBlueAtTheBottomToNearBlackAtTheTop) {
  view_.backgroundColor[0] = 1.0f;  // hidden by the gradient everywhere
  DisplaySwitches s;
  s.gradientBackground = 1;
  const Image image = render(nullptr, s);
  for (int x : {0, kSize / 2, kSize - 1}) {
    EXPECT_TRUE(near(image.at(x, kSize - 1), {51, 0, 255}, 2)) << x;
    EXPECT_TRUE(near(image.at(x, 0), {0, 0, 26}, 2)) << x;
    const Rgb middle = image.at(x, kSize / 2);
    EXPECT_TRUE(near(middle, {26, 0, 140}, 3)) << middle.r << " " << middle.g << " " << middle.b;
  }
  // Blue falls steadily from bottom to top.
  for (int y = 1; y < kSize; ++y) EXPECT_LE(image.at(7, y - 1).b, image.at(7, y).b) << y;
}

TEST_F(SceneDrawing, GradientLeavesTheMeshInFront) {
  DisplaySwitches s;
  s.gradientBackground = 1;
  const PpdPtr ball = makeBall();
  const Image image = render(ball.get(), s);
  EXPECT_TRUE(isGrey(image.at(kSize / 2, kSize / 2)));
}

TEST_F(SceneDrawing, ShadedMeshIsGreyAndLitFromTheUpperLeftAndRight) {
  const PpdPtr ball = makeBall();
  const Image image = render(ball.get(), DisplaySwitches{});
  const int c = kSize / 2, r = 60;
  for (Rgb corner : {image.at(0, 0), image.at(kSize - 1, kSize - 1)})
    EXPECT_TRUE(corner.r == 0 && corner.g == 0 && corner.b == 0);  // background untouched
  int inside = 0, grey = 0;
  for (int y = c - r; y <= c + r; ++y)
    for (int x = c - r; x <= c + r; ++x) {
      if ((x - c) * (x - c) + (y - c) * (y - c) > r * r) continue;
      ++inside;
      grey += isGrey(image.at(x, y)) && brightness(image.at(x, y)) > 5 ? 1 : 0;
    }
  EXPECT_EQ(grey, inside);
  const double upperLeft = meanBrightness(image, c - 25, c - 25);
  const double upperRight = meanBrightness(image, c + 25, c - 25);
  const double lowerMiddle = meanBrightness(image, c, c + 50);
  EXPECT_GT(upperLeft, 2 * lowerMiddle);
  EXPECT_GT(upperRight, 2 * lowerMiddle);
  EXPECT_NEAR(upperLeft, upperRight, 4);  // the two lights are mirror images
  EXPECT_GT(lowerMiddle, 5);               // ambient light only, not black
  // White highlights from the specular term.
  EXPECT_GE(count(image, [](Rgb p) { return brightness(p) >= 240; }), 4);
}

TEST_F(SceneDrawing, LightsTurnWithTheCamera) {
  // Looking down from above, the lit side is still the upper part of the
  // screen: the lights are fixed relative to the viewer.
  const PpdPtr ball = makeBall();
  rotateView(view_, 0, 90);
  const Image image = render(ball.get(), DisplaySwitches{});
  EXPECT_NEAR(view_.eyeDirection.y, 1.0, 1e-12);
  const int c = kSize / 2;
  EXPECT_GT(meanBrightness(image, c - 25, c - 25), 2 * meanBrightness(image, c, c + 50));
  EXPECT_GT(meanBrightness(image, c + 25, c - 25), 2 * meanBrightness(image, c, c + 50));
}

TEST_F(SceneDrawing, NothingIsDrawnWithShadingAndWireframeOff) {
  view_.backgroundColor[1] = 0.5f;
  const PpdPtr ball = makeBall();
  const Image image = render(ball.get(), only({}));
  EXPECT_EQ(count(image, [](Rgb c) { return near(c, {0, 128, 0}, 1); }), kSize * kSize);
}

TEST_F(SceneDrawing, WireframeEdgesLieOnTheShadedFaces) {
  // The hard case for the polygon offset: faces exactly facing the camera.
  whiteBackground();
  const PpdPtr grid = makeFrontalGrid(8);
  const Image lines = render(grid.get(), only({&DisplaySwitches::wireframe}));
  const Image both = render(grid.get(), only({&DisplaySwitches::wireframe, &DisplaySwitches::shading}));
  const Image faces = render(grid.get(), only({&DisplaySwitches::shading}));
  int linePixels = 0, shownOverFaces = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      if (!isBlack(lines.at(x, y))) continue;
      ++linePixels;
      shownOverFaces += isBlack(both.at(x, y)) ? 1 : 0;
    }
  EXPECT_GT(linePixels, 8 * 100);
  EXPECT_EQ(shownOverFaces, linePixels);
  EXPECT_EQ(count(faces, isBlack), 0);
}

TEST_F(SceneDrawing, WireframeEdgesStayInFrontOnACurvedMesh) {
  const PpdPtr ball = makeBall(12, 24);
  const Image lines = render(ball.get(), only({&DisplaySwitches::wireframe, &DisplaySwitches::shading}));
  const Image faces = render(ball.get(), only({&DisplaySwitches::shading}));
  // Edges darken the disc; the back edges stay hidden behind the faces.
  EXPECT_GT(count(lines, isBlack), count(faces, isBlack) + 500);
}

TEST_F(SceneDrawing, PointsAreBlackAndLargerThanAPixelAtEveryVertex) {
  whiteBackground();
  const PpdPtr grid = makeFrontalGrid(4);
  const Image image = render(grid.get(), only({&DisplaySwitches::showPoints}));
  int vertices = 0;
  for (const Vertex* v = firstVertex(grid); v; v = nextVertex(grid, v), ++vertices) {
    double x, y;
    project(v->position, x, y);
    EXPECT_TRUE(isBlack(image.at(static_cast<int>(x), static_cast<int>(y)))) << x << " " << y;
  }
  EXPECT_EQ(vertices, 25);
  // A point of size 2.5 covers more than one pixel, and nothing else is drawn.
  const int black = count(image, isBlack);
  EXPECT_GE(black, 4 * vertices);
  EXPECT_LE(black, 9 * vertices);
  EXPECT_EQ(count(image, [](Rgb c) { return !isBlack(c) && !isWhite(c); }), 0);
}

TEST_F(SceneDrawing, PatchBoundaryDrawsRedMarkedEdgesOnly) {
  whiteBackground();
  PpdPtr grid = makeFrontalGrid(4);
  // Mark the outline of the grid, as a control net traced on a level would be.
  int marked = 0;
  for (Edge* e : edgeList(grid))
    if (e->boundary) {
      e->patchBoundary = 1;
      ++marked;
    }
  ASSERT_EQ(marked, 16);
  const Image image = render(grid.get(), only({&DisplaySwitches::subdivisionBoundary}));
  double x0, y0, x1, y1;
  project({-0.5, 0.5, 0}, x0, y0);
  project({0.5, -0.5, 0}, x1, y1);
  // The outline is red and two pixels wide; the inside stays empty.
  const int midX = kSize / 2;
  int thickness = 0;
  for (int y = static_cast<int>(y0) - 4; y <= static_cast<int>(y0) + 4; ++y)
    thickness += isRed(image.at(midX + 5, y)) ? 1 : 0;
  EXPECT_EQ(thickness, 2);
  EXPECT_TRUE(isWhite(image.at(kSize / 2 + 5, kSize / 2 + 5)));
  EXPECT_EQ(count(image, [](Rgb c) { return !isRed(c) && !isWhite(c); }), 0);
  EXPECT_GT(count(image, isRed), 4 * 2 * 120);

  const PpdPtr copy(copyPpd(grid.get()));
  copyDefaultMaterial(copy.get());
  const Image unmarked = render(copy.get(), only({&DisplaySwitches::subdivisionBoundary}));
  EXPECT_EQ(count(unmarked, isWhite), kSize * kSize);
}

TEST_F(SceneDrawing, VertexArraysAndImmediateModeGiveTheSameImage) {
  const PpdPtr ball = makeBall();
  int n = 0;
  for (Edge* e : edgeList(ball)) e->patchBoundary = (n++ % 7 == 0);
  struct Case {
    const char* name;
    DisplaySwitches switches;
  };
  DisplaySwitches all;
  all.showPoints = all.wireframe = all.shading = all.subdivisionBoundary = all.gradientBackground = 1;
  const Case cases[] = {
      {"shaded", only({&DisplaySwitches::shading})},
      {"wireframe", only({&DisplaySwitches::wireframe})},
      {"points", only({&DisplaySwitches::showPoints})},
      {"patch boundary", only({&DisplaySwitches::subdivisionBoundary})},
      {"everything", all},
  };
  rotateView(view_, 25, 35);
  for (const Case& c : cases) {
    scene_.drawPath = DrawPath::kImmediate;
    const Image immediate = render(ball.get(), c.switches);
    scene_.drawPath = DrawPath::kVertexArrays;
    const Image arrays = render(ball.get(), c.switches);
    EXPECT_TRUE(immediate == arrays) << c.name;
  }
}

TEST_F(SceneDrawing, MeshChangedInPlaceIsRedrawnFromItsNewState) {
  PpdPtr ball = makeBall();
  DisplaySwitches s = only({&DisplaySwitches::shading, &DisplaySwitches::wireframe});
  const Image before = render(ball.get(), s);
  // Move every vertex without changing any count: only the call tells.
  for (Vertex* v : vertexList(ball))
    v->position = {v->position.x + 0.3, v->position.y, v->position.z};
  meshChanged(scene_, ball.get());
  const Image after = render(ball.get(), s);
  scene_.drawPath = DrawPath::kImmediate;
  const Image reference = render(ball.get(), s);
  EXPECT_FALSE(before == after);
  EXPECT_TRUE(after == reference);
}

TEST_F(SceneDrawing, CacheNoticesAMeshWhoseCountsChanged) {
  PpdPtr ball = makeBall();
  const DisplaySwitches s = only({&DisplaySwitches::shading});
  (void)render(ball.get(), s);
  // Delete the faces around the north pole, as a rewrite in place would.
  int removed = 0;
  for (Face* f = firstFace(ball); f && removed < 48;) {
    Face* next = nextFace(ball, f);
    deleteFace(f, ball.get());
    ++removed;
    f = next;
  }
  const Image arrays = render(ball.get(), s);
  scene_.drawPath = DrawPath::kImmediate;
  const Image reference = render(ball.get(), s);
  EXPECT_TRUE(arrays == reference);
}

TEST_F(SceneDrawing, ForgottenMeshIsNotDrawnFromStaleArraysAtTheSameAddress) {
  const DisplaySwitches s = only({&DisplaySwitches::shading});
  Ppd* first = makeBall().release();
  (void)render(first, s);
  forgetMesh(scene_, first);
  // Reuse the same record for other geometry with the same counts.
  for (Vertex* v : vertexList(first)) v->position.y += 0.2;
  const Image arrays = render(first, s);
  scene_.drawPath = DrawPath::kImmediate;
  const Image reference = render(first, s);
  EXPECT_TRUE(arrays == reference);
  freePpd(first);
}

TEST_F(SceneDrawing, FrameLoadsTheCameraMatricesAndLeavesTheModelviewIdentity) {
  rotateView(view_, 30, -20);
  zoomView(view_, 40, 0);
  ASSERT_TRUE(drawFrame(scene_, nullptr, DisplaySwitches{}, view_));
  double projection[16], modelview[16], expected[16];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  projectionMatrix(view_, expected);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(projection[i], expected[i], 1e-6 * std::fabs(expected[i]) + 1e-7) << i;
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(modelview[i], (i % 5 == 0) ? 1.0 : 0.0) << i;
}

TEST_F(SceneDrawing, ViewFileWrittenAfterADefaultFrameHasTheDocumentedText) {
  initViewState(view_, 600, 600);
  ASSERT_TRUE(drawFrame(scene_, nullptr, DisplaySwitches{}, view_));
  const std::string path = test::outputPath("default_from_gl.vw");
  ASSERT_TRUE(writeViewFileFromContext(path, view_));
  const std::string text = test::readFileText(path);
  EXPECT_NE(text.find("mmat\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pmat\n2.41421 0 0 0\n0 2.41421 0 0\n0 0 -1.0202 -0.48772\n0 0 -1 0\n"),
            std::string::npos)
      << text;
}

TEST_F(SceneDrawing, WithoutACurrentContextNothingIsSetUp) {
  gl_.doneCurrent();
  SceneContext other;
  EXPECT_FALSE(createGLContext(other));
  const PpdPtr ball = makeBall();
  EXPECT_FALSE(drawFrame(other, ball.get(), DisplaySwitches{}, view_));
  gl_.makeCurrent();
}

TEST_F(SceneDrawing, ShadedWireframeAndControlEdgesOfARealMesh) {
  // The picture to look at: saved as a test artefact below the build tree.
  PpdPtr ball = makeBall(16, 32);
  for (Edge* e : edgeList(ball)) e->patchBoundary = idOf(e) % 5 == 0;
  DisplaySwitches s = only({&DisplaySwitches::shading, &DisplaySwitches::wireframe,
                            &DisplaySwitches::subdivisionBoundary});
  s.gradientBackground = 1;
  rotateView(view_, 20, 25);
  const Image image = render(ball.get(), s);
  EXPECT_TRUE(test::savePng(image, test::outputPath("viewer_frame.png")));
  EXPECT_GT(count(image, isRed), 100);
  EXPECT_GT(count(image, isBlack), 100);
}

}  // namespace
}  // namespace quorvel
