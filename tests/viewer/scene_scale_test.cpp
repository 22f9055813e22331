// Frames of one cube at the scales and places real files put meshes at (the
// largest and smallest magnitudes a float holds, a survey's coordinates far
// from the origin), read back from a real OpenGL context: each must look as
// the unit cube does under a camera fitted to it.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "model/topology.h"
#include "test_mesh.h"
#include "viewer/camera.h"
#include "viewer/scene.h"
#include "viewer/view_file.h"

namespace quorvel {
namespace {

using test::Image;
using test::Rgb;

constexpr int kSize = 256;

// A closed cube of half side `half` around `centre`, each square face split
// into two triangles wound outwards.
PpdPtr makeCube(double half, const Vector3& centre) {
  std::vector<Vector3> corners;
  for (int i = 0; i < 8; ++i)
    corners.push_back({centre.x + ((i & 1) ? half : -half), centre.y + ((i & 2) ? half : -half),
                       centre.z + ((i & 4) ? half : -half)});
  const int squares[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<std::vector<int>> triangles;
  for (const auto& s : squares) {
    triangles.push_back({s[0], s[1], s[2]});
    triangles.push_back({s[0], s[2], s[3]});
  }
  PpdPtr cube = test::makeMesh(corners, triangles);
  copyDefaultMaterial(cube.get());
  return cube;
}

Box3 boxOf(const Ppd* mesh) {
  Box3 box;
  for (const Vertex* v : vertexList(mesh)) addToBox(box, v->position);
  return box;
}

int brightness(Rgb c) { return (c.r + c.g + c.b) / 3; }

// What a person sees of a frame against a plain background: how many pixels
// show the mesh and how bright they are.
struct Look {
  int covered = 0;
  double meanBrightness = 0.0;
};

Look lookOf(const Image& image, Rgb background) {
  Look look;
  double sum = 0.0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const Rgb c = image.at(x, y);
      if (c.r == background.r && c.g == background.g && c.b == background.b) continue;
      ++look.covered;
      sum += brightness(c);
    }
  look.meanBrightness = look.covered ? sum / look.covered : 0.0;
  return look;
}

// Pixels whose brightness differs by more than a few levels between frames.
int differingPixels(const Image& a, const Image& b) {
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      n += std::abs(brightness(a.at(x, y)) - brightness(b.at(x, y))) > 6 ? 1 : 0;
  return n;
}

struct Placement {
  const char* name;
  double half;  // half the side of the cube
  Vector3 centre;
};

const Placement kPlacements[] = {
    {"unit cube", 0.5, {0, 0, 0}},
    {"corners at +-1e30", 1e30, {0, 0, 0}},
    {"corners at +-3e38, near the largest float", 3e38, {0, 0, 0}},
    {"corners at +-1e-30", 1e-30, {0, 0, 0}},
    {"side 10 around (1e15, -1e15, 1e15)", 5.0, {1e15, -1e15, 1e15}},
    {"side 2e-12 around (0.75, 0, 0)", 1e-12, {0.75, 0, 0}},
};

struct Mode {
  const char* name;
  DisplaySwitches switches;
  float background;  // grey level of the plain background
  int leastCovered;  // what the unit cube covers at the least
};

// Lit faces on black: a third of the view or so.
Mode shadedMode() { return {"shaded", DisplaySwitches{}, 0.0f, kSize * kSize / 5}; }

// Black edges and points on white: a dozen lines across the view.
Mode linesAndPointsMode() {
  Mode m{"wireframe and points", DisplaySwitches{}, 1.0f, 12 * kSize / 4};
  m.switches.shading = 0;
  m.switches.wireframe = 1;
  m.switches.showPoints = 1;
  return m;
}

class SceneScale : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(gl_.open(kSize, kSize), "") << "no OpenGL context";
    ASSERT_TRUE(createGLContext(scene_)) << gl_.glVersion();
  }
  void TearDown() override { releaseGLContext(scene_); }

  // The view a newly opened file of this mesh gets: turned so that three
  // faces show, then fitted as opening does.
  static ViewState fittedView(const Ppd* mesh) {
    ViewState view;
    initViewState(view, kSize, kSize);
    rotateView(view, 35, 25);
    fitView(view, boxOf(mesh));
    return view;
  }

  Image render(const Ppd* mesh, const Mode& mode, DrawPath path) {
    ViewState view = fittedView(mesh);
    view.backgroundColor[0] = view.backgroundColor[1] = view.backgroundColor[2] = mode.background;
    scene_.drawPath = path;
    EXPECT_TRUE(drawFrame(scene_, mesh, mode.switches, view));
    return gl_.readPixels();
  }

  test::OffscreenGl gl_;
  SceneContext scene_;
};

TEST_F(SceneScale, EveryScaleAndPlaceLooksAsTheUnitCubeDoes) {
  for (const Mode& mode : {shadedMode(), linesAndPointsMode()}) {
    const int level = static_cast<int>(mode.background * 255.0f);
    const Rgb background{level, level, level};
    for (DrawPath path : {DrawPath::kVertexArrays, DrawPath::kImmediate}) {
      const char* pathName = path == DrawPath::kImmediate ? "immediate" : "vertex arrays";
      const PpdPtr unit = makeCube(kPlacements[0].half, kPlacements[0].centre);
      const Image reference = render(unit.get(), mode, path);
      const Look expected = lookOf(reference, background);
      EXPECT_GT(expected.covered, mode.leastCovered) << mode.name << ", " << pathName;
      if (mode.switches.shading) {
        EXPECT_GT(expected.meanBrightness, 60.0) << "the unit cube is lit, " << pathName;
      }
      for (const Placement& p : kPlacements) {
        const PpdPtr cube = makeCube(p.half, p.centre);
        const Image image = render(cube.get(), mode, path);
        const Look seen = lookOf(image, background);
        const std::string what = std::string(p.name) + ", " + mode.name + ", " + pathName;
        // The same picture up to rounding: a side of 2e-12 at 0.75 keeps
        // some 14 bits in double, which moves a pixel here and there.
        EXPECT_NEAR(seen.covered, expected.covered, expected.covered / 100) << what;
        EXPECT_NEAR(seen.meanBrightness, expected.meanBrightness, 2.0) << what;
        EXPECT_LE(differingPixels(image, reference), expected.covered / 50) << what;
      }
    }
  }
}

// The drawing frame of a mesh stays inside drawFrame: what a view file
// records afterwards is what the world's camera alone leaves (the matrix
// steps of applyCamera inside a pushed and popped modelview).
TEST_F(SceneScale, ViewFileAfterAFrameIsTheOneTheWorldCameraLeaves) {
  for (const Placement& p : kPlacements) {
    const PpdPtr cube = makeCube(p.half, p.centre);
    ViewState drawn = fittedView(cube.get());
    ViewState world = drawn;
    ASSERT_TRUE(drawFrame(scene_, cube.get(), DisplaySwitches{}, drawn));
    const std::string afterFrame = test::outputPath("after-frame.vw");
    ASSERT_TRUE(writeViewFileFromContext(afterFrame, drawn));

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    applyCamera(world);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    const std::string afterCamera = test::outputPath("after-camera.vw");
    ASSERT_TRUE(writeViewFileFromContext(afterCamera, world));
    EXPECT_EQ(test::readFileText(afterFrame), test::readFileText(afterCamera)) << p.name;
  }
}

}  // namespace
}  // namespace quorvel
