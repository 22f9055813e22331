// Frames of a real mesh and its first Loop level: the control mesh's edges
// traced in red on the refined surface, none on an unmarked copy, the saved
// picture of a shaded + wireframe + control-edge frame, and a converted mesh
// lit by its faces as they are after the conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "convert/convert.h"
#include "formats/smf_file.h"
#include "gl_harness.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"
#include "viewer/scene.h"

namespace quorvel {
namespace {

using test::Image;
using test::Rgb;

constexpr int kSize = 512;

bool isRed(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool isBlack(Rgb c) { return c.r < 40 && c.g < 40 && c.b < 40; }
bool isWhite(Rgb c) { return c.r == 255 && c.g == 255 && c.b == 255; }
bool isLitGrey(Rgb c) {
  return c.r > 60 && std::abs(c.r - c.g) <= 1 && std::abs(c.g - c.b) <= 1;
}

int count(const Image& image, bool (*keep)(Rgb)) {
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) n += keep(image.at(x, y)) ? 1 : 0;
  return n;
}

DisplaySwitches only(std::initializer_list<int DisplaySwitches::*> on) {
  DisplaySwitches s;
  s.shading = 0;
  for (auto field : on) s.*field = 1;
  return s;
}

// Marks again what refineLevel marked: an edge whose ends both lie on the
// control net and one of which continues a coarser vertex.
void markControlMeshEdgesOfLevel(Ppd& level) {
  for (Edge* e : edgeList(&level))
    e->patchBoundary = (edgeStart(e)->patchBoundary && edgeEnd(e)->patchBoundary &&
                        (edgeStart(e)->isVertexPoint || edgeEnd(e)->isVertexPoint))
                           ? 1
                           : 0;
}

class LevelFrames : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(gl_.open(kSize, kSize), "") << "no OpenGL context";
    ASSERT_TRUE(createGLContext(scene_));
    std::string error;
    bunny_ = readSmf(test::dataPath("meshes/bunny.smf"), &error);
    ASSERT_TRUE(bunny_) << error;
    copyDefaultMaterial(bunny_.get());
    initViewState(view_, kSize, kSize);
    frame(*bunny_);
  }
  void TearDown() override { releaseGLContext(scene_); }

  // Orbit the mesh's bounding-box centre, close enough that it fills most
  // of the view (at zoom z the view is 2/z units high there).
  void frame(const Ppd& m) {
    Vector3 lo = firstVertex(&m)->position, hi = lo;
    for (const Vertex* v : vertexList(&m)) {
      lo = {std::min(lo.x, v->position.x), std::min(lo.y, v->position.y), std::min(lo.z, v->position.z)};
      hi = {std::max(hi.x, v->position.x), std::max(hi.y, v->position.y), std::max(hi.z, v->position.z)};
    }
    view_.referencePoint = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    view_.zoom = static_cast<float>(2.0 / (0.8 * m.bboxDiagonal));
  }

  Image render(const Ppd* mesh, const DisplaySwitches& switches) {
    EXPECT_TRUE(drawFrame(scene_, mesh, switches, view_));
    return gl_.readPixels();
  }

  void whiteBackground() { view_.backgroundColor[0] = view_.backgroundColor[1] = view_.backgroundColor[2] = 1.0f; }

  test::OffscreenGl gl_;
  SceneContext scene_;
  ViewState view_;
  PpdPtr bunny_;
};

TEST_F(LevelFrames, LevelOneShowsTheControlEdgesInRedOverTheSurface) {
  markControlMesh(bunny_.get());
  Ppd* level1 = refineLevel(bunny_.get(), 1);
  ASSERT_NE(level1, nullptr);
  copyDefaultMaterial(level1);
  int marked = 0;
  for (const Edge* e : edgeList(level1)) marked += e->patchBoundary ? 1 : 0;
  ASSERT_EQ(marked, 2 * bunny_->edgeCount);  // the fixture: two halves per control edge
  ASSERT_LT(marked, level1->edgeCount);

  // Close up, so that the lines do not fill the whole view.
  whiteBackground();
  const float wholeMesh = view_.zoom;
  view_.zoom *= 4;
  const Image lines = render(level1, only({&DisplaySwitches::subdivisionBoundary}));
  EXPECT_GT(count(lines, isRed), 2000);
  EXPECT_EQ(count(lines, [](Rgb c) { return !isRed(c) && !isWhite(c); }), 0);
  // They trace the control mesh: about as many red pixels as the control
  // mesh's own edges give, far fewer than every edge of the level would.
  const Image control = render(bunny_.get(), only({&DisplaySwitches::subdivisionBoundary}));
  const int red = count(lines, isRed), controlRed = count(control, isRed);
  EXPECT_NEAR(red, controlRed, controlRed / 5);
  for (Edge* e : edgeList(level1)) e->patchBoundary = 1;
  meshChanged(scene_, level1);
  const Image everyEdge = render(level1, only({&DisplaySwitches::subdivisionBoundary}));
  EXPECT_GT(count(everyEdge, isRed), red * 3 / 2);
  for (Edge* e : edgeList(level1)) e->patchBoundary = 0;
  markControlMeshEdgesOfLevel(*level1);
  meshChanged(scene_, level1);

  // The picture to look at: shaded, wireframe and control edges together.
  view_.zoom = wholeMesh;
  view_.backgroundColor[0] = view_.backgroundColor[1] = view_.backgroundColor[2] = 0.0f;
  DisplaySwitches s = only({&DisplaySwitches::shading, &DisplaySwitches::wireframe,
                            &DisplaySwitches::subdivisionBoundary});
  s.gradientBackground = 1;
  const Image picture = render(level1, s);
  EXPECT_TRUE(test::savePng(picture, test::outputPath("viewer_bunny_level1.png")));
  EXPECT_GT(count(picture, isRed), 5000);
  EXPECT_GT(count(picture, isBlack), 5000);
  EXPECT_GT(count(picture, isLitGrey), 2000);
}

TEST_F(LevelFrames, UnmarkedCopyAndItsLevelShowNoControlEdges) {
  markControlMesh(bunny_.get());
  PpdPtr copy(copyPpd(bunny_.get()));
  copyDefaultMaterial(copy.get());
  whiteBackground();
  const DisplaySwitches s = only({&DisplaySwitches::subdivisionBoundary});
  EXPECT_EQ(count(render(copy.get(), s), isWhite), kSize * kSize);
  Ppd* level1 = refineLevel(copy.get(), 1);
  copyDefaultMaterial(level1);
  EXPECT_EQ(count(render(level1, s), isWhite), kSize * kSize);
  // The marked original draws every one of its edges.
  EXPECT_GT(count(render(bunny_.get(), s), isRed), 5000);
}

// The collapses move the faces around each merged vertex: the shading must
// follow their planes after the conversion, as it does for a fresh copy of
// the converted mesh, in both drawing paths.
TEST_F(LevelFrames, ConvertedMeshIsLitByItsFacesAsTheyAreNow) {
  ASSERT_EQ(convertToVertexCount(bunny_.get(), 300, ConvertParams{}), ConvertOutcome::kFinished);
  ASSERT_EQ(bunny_->vertexCount, 300);
  meshChanged(scene_, bunny_.get());
  PpdPtr copy(copyPpd(bunny_.get()));
  ASSERT_TRUE(copy);
  copyDefaultMaterial(copy.get());
  rotateView(view_, -40, 15);
  for (DrawPath path : {DrawPath::kVertexArrays, DrawPath::kImmediate}) {
    scene_.drawPath = path;
    const Image converted = render(bunny_.get(), only({&DisplaySwitches::shading}));
    const Image fresh = render(copy.get(), only({&DisplaySwitches::shading}));
    EXPECT_GT(count(converted, isLitGrey), 2000);
    EXPECT_TRUE(converted == fresh) << (path == DrawPath::kImmediate ? "immediate" : "arrays");
  }
}

TEST_F(LevelFrames, VertexArraysAndImmediateModeAgreeOnARefinedRealMesh) {
  markControlMesh(bunny_.get());
  Ppd* level1 = refineLevel(bunny_.get(), 1);
  copyDefaultMaterial(level1);
  DisplaySwitches s = only({&DisplaySwitches::shading, &DisplaySwitches::wireframe,
                            &DisplaySwitches::subdivisionBoundary, &DisplaySwitches::showPoints});
  rotateView(view_, -40, 15);
  scene_.drawPath = DrawPath::kImmediate;
  const Image immediate = render(level1, s);
  scene_.drawPath = DrawPath::kVertexArrays;
  const Image arrays = render(level1, s);
  EXPECT_TRUE(immediate == arrays);
}

}  // namespace
}  // namespace quorvel
