// The global refit against meshes whose shape is known: a coarse sphere and
// a coarse bumped grid refit to dense ones, the freedom of the result from
// the number of threads, a non-manifold vertex that stays in place,
// meshes with crease tags, whose surface is the piecewise-smooth one, and
// the refit of the flat mesh of a level's limit points (what a write at the
// limit gives) instead of the level-3 surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "crease_shapes.h"
#include "fit/fit.h"
#include "model/features.h"
#include "model/parallel.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "refit/refit.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

// The RMS distance from `input`'s samples to the level-3 surface of `control`,
// measured by the fit library on a copy (in percent of the diagonal).
double inputToSurfaceRms(const Ppd* control, const Ppd* input) {
  std::string error;
  FitSettings settings;
  settings.samplesPerSide = 50000;
  FitReferencePtr reference = makeFitReference(input, settings, &error);
  EXPECT_TRUE(reference) << error;
  PpdPtr copy(copyPpd(control));
  Ppd* surface = loopSurface(copy.get(), kFitLevels);
  EXPECT_NE(surface, nullptr);
  FitResult fit;
  EXPECT_TRUE(measureFit(*reference, surface, &fit, &error)) << error;
  return fit.inputToSurface.rms;
}

// A copy of `control` refined `levels` Loop levels, with every vertex of
// the finest level moved to its limit point: the flat mesh a write of that
// level at the limit gives. The finest level is returned; `chain` owns it.
Ppd* limitMesh(const Ppd* control, int levels, PpdPtr& chain) {
  chain.reset(copyPpd(control));
  Ppd* finest = loopSurface(chain.get(), levels);
  EXPECT_NE(finest, nullptr);
  if (finest) {
    EXPECT_TRUE(moveToLimit(finest));
  }
  return finest;
}

// The RMS and Hausdorff distance (both directions, in percent of the
// diagonal) between `input` and limitMesh(control, levels).
FitResult limitMeshFit(const Ppd* control, int levels, const Ppd* input) {
  std::string error;
  FitSettings settings;
  settings.samplesPerSide = 50000;
  FitReferencePtr reference = makeFitReference(input, settings, &error);
  EXPECT_TRUE(reference) << error;
  PpdPtr chain;
  const Ppd* surface = limitMesh(control, levels, chain);
  FitResult fit;
  if (reference && surface) {
    EXPECT_TRUE(measureFit(*reference, surface, &fit, &error)) << error;
  }
  return fit;
}

// The refit of what a write of `levels` at the limit gives, as
// quorvel-convert asks for it.
RefitSettings limitTarget(int levels) {
  RefitSettings settings;
  settings.levels = levels;
  settings.limit = true;
  settings.rimPointToPoint = true;
  if (levels >= 0 && levels <= kRefitLevels) settings.surfaceGridOrder = 1 << (kRefitLevels - levels);
  return settings;
}

struct RefitCase {
  const char* name;
  PpdPtr (*control)();
  PpdPtr (*input)();
  // The least factor by which the refit lowers the RMS, well below what it
  // does (measured: the sphere's more than 100 times lower, 1.41 % -> 0.09 %
  // for the grid), well above what a refit that only nudges would give.
  double factor;
  bool open;
};

const RefitCase kRefitCases[] = {
    {"coarse sphere to a dense one", [] { return test::makeSphere(6, 8); },
     [] { return test::makeSphere(40, 60); }, 20.0, false},
    {"bumped grid with its boundary to a dense one", [] { return test::makeGrid(4, 0.4); },
     [] { return test::makeGrid(40, 0.4); }, 4.0, true},
};

TEST(RefitControlMesh, BringsTheLevelThreeSurfaceCloserToTheInput) {
  for (const RefitCase& c : kRefitCases) {
    SCOPED_TRACE(c.name);
    PpdPtr control = c.control();
    PpdPtr input = c.input();
    const double before = inputToSurfaceRms(control.get(), input.get());
    RefitReport report;
    std::string error;
    ASSERT_TRUE(refitControlMesh(control.get(), input.get(), RefitSettings{}, &report, &error))
        << error;
    EXPECT_MESH_SOUND(control.get());
    const double after = inputToSurfaceRms(control.get(), input.get());
    EXPECT_LT(after * c.factor, before) << "before " << before << " after " << after;
    // The refit's own figures tell the same story.
    EXPECT_LT(report.rmsAfter * c.factor, report.rmsBefore)
        << report.rmsBefore << " -> " << report.rmsAfter;
    EXPECT_EQ(report.iterations, RefitSettings{}.iterations);
    EXPECT_EQ(report.fixedVertices, 0);
    if (c.open) {
      // The boundary stays where the input's is: every boundary control
      // vertex stays near the unit square's rim.
      for (const Vertex* v : vertexList(control)) {
        if (!v->boundary) continue;
        const double x = v->position.x, y = v->position.y;
        const double rim = std::min(std::min(std::abs(x), std::abs(1 - x)),
                                    std::min(std::abs(y), std::abs(1 - y)));
        EXPECT_LT(rim, 0.05) << x << " " << y;
      }
    }
  }
}

// The cube [-1, 1]^3 as a 2 x 2 grid per face tagged at 40 degrees, with
// every vertex but the corners pushed off the cube by a fixed
// pseudo-random amount, so that the refit has something to mend.
PpdPtr makePushedTaggedCube() {
  PpdPtr cube = test::makeGridCube(2);
  tagFeatureEdges(cube.get(), 40.0);
  int i = 0;
  for (Vertex* v : vertexList(cube)) {
    ++i;
    if (v->corner) continue;
    const double k = static_cast<double>((i * 37) % 11) / 11.0 - 0.5;
    v->position = {v->position.x * (1 + 0.06 * k), v->position.y * (1 - 0.04 * k),
                   v->position.z * (1 + 0.05 * k)};
  }
  return cube;
}

struct ThreadCase {
  const char* name;
  PpdPtr (*control)();
  PpdPtr (*input)();
  bool limitAtLevelZero;  // fit the flat mesh of the control mesh's limit points
};

const ThreadCase kThreadCases[] = {
    {"coarse sphere to a dense one", [] { return test::makeSphere(6, 8); },
     [] { return test::makeSphere(40, 60); }, false},
    {"tagged cube to a dense cube", makePushedTaggedCube, [] { return test::makeGridCube(16); },
     false},
    {"coarse sphere's limit points to a dense sphere", [] { return test::makeSphere(6, 8); },
     [] { return test::makeSphere(40, 60); }, true},
    {"tagged cube's limit points to a dense cube", makePushedTaggedCube,
     [] { return test::makeGridCube(16); }, true},
};

TEST(RefitControlMesh, GivesTheSameBytesForAnyNumberOfThreads) {
  for (const ThreadCase& c : kThreadCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Vector3>> results;
    for (const int threads : {1, 8}) {
      setThreadCount(threads);
      PpdPtr control = c.control();
      PpdPtr input = c.input();
      RefitSettings settings = c.limitAtLevelZero ? limitTarget(0) : RefitSettings{};
      settings.iterations = 2;
      RefitReport report;
      std::string error;
      ASSERT_TRUE(refitControlMesh(control.get(), input.get(), settings, &report, &error)) << error;
      results.push_back(test::vertexPositions(control.get()));
    }
    setThreadCount(0);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(),
                          results[0].size() * sizeof(Vector3)),
              0);
  }
}

// The front ends draw the refit's samples before the conversion rewrites
// the input and keep only those: the refit to them must move the control
// vertices to the very positions the refit to the input gives, also when
// the input has changed or is gone by then.
TEST(RefitControlMesh, FitsSamplesDrawnBeforehandAsItFitsTheInputTheyCameFrom) {
  for (const ThreadCase& c : kThreadCases) {
    SCOPED_TRACE(c.name);
    RefitSettings settings = c.limitAtLevelZero ? limitTarget(0) : RefitSettings{};
    settings.iterations = 2;
    settings.samples = 20000;
    std::string error;
    PpdPtr direct = c.control();
    {
      PpdPtr input = c.input();
      ASSERT_TRUE(refitControlMesh(direct.get(), input.get(), settings, nullptr, &error)) << error;
    }
    RefitSamples samples;
    {
      PpdPtr input = c.input();
      ASSERT_TRUE(drawRefitSamples(input.get(), settings, &samples, &error)) << error;
      // What is left of the input after the draw plays no part.
      for (Vertex* v : vertexList(input)) v->position = {0.0, 0.0, 0.0};
    }
    ASSERT_EQ(samples.points.size(), static_cast<std::size_t>(settings.samples));
    ASSERT_EQ(samples.normals.size(), samples.points.size());
    for (const Vector3& n : samples.normals)
      ASSERT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, 1e-12);
    PpdPtr fromSamples = c.control();
    RefitReport report;
    ASSERT_TRUE(refitControlMesh(fromSamples.get(), samples, settings, &report, &error)) << error;
    EXPECT_EQ(report.samples, settings.samples);
    const std::vector<Vector3> a = test::vertexPositions(direct.get());
    const std::vector<Vector3> b = test::vertexPositions(fromSamples.get());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3)), 0);
  }
}

// An input whose triangles have no area (every vertex on one line) gives no
// samples; the refit to them fails and leaves the control mesh as it was.
TEST(RefitControlMesh, RefusesSamplesOfAnInputWithoutAreaAndLeavesTheMeshUnchanged) {
  PpdPtr input = test::makeGrid(4, 0.0);
  for (Vertex* v : vertexList(input)) v->position = {v->position.x, 0.0, 0.0};
  RefitSamples samples;
  std::string error;
  ASSERT_TRUE(drawRefitSamples(input.get(), RefitSettings{}, &samples, &error)) << error;
  EXPECT_TRUE(samples.points.empty());
  EXPECT_GT(samples.diagonal, 0.0);
  PpdPtr control = test::makeSphere(6, 8);
  const std::vector<Vector3> before = test::vertexPositions(control.get());
  EXPECT_FALSE(refitControlMesh(control.get(), samples, RefitSettings{}, nullptr, &error));
  EXPECT_NE(error.find("no triangle with an area"), std::string::npos) << error;
  const std::vector<Vector3> after = test::vertexPositions(control.get());
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(Vector3)), 0);
}

// When the input is the control mesh's own level-3 surface as the
// refinement makes it, the refit's surface must already pass through every
// input vertex, and the refit has nothing to move. With crease tags that
// holds only if the refit's surface follows the same piecewise-smooth
// rules (corners, crease lines, darts, a crease meeting a boundary).
struct OwnSurfaceCase {
  const char* name;
  PpdPtr (*control)();
  int corners;  // the corners the refit keeps in place
};

const OwnSurfaceCase kOwnSurfaceCases[] = {
    {"untagged sphere", [] { return test::makeSphere(5, 7); }, 0},
    {"closed cube with every vertex kind", [] { return test::makeTaggedCube(false); }, 10},
    {"open cube with creases ending on the boundary", [] { return test::makeTaggedCube(true); },
     10},
};

TEST(RefitControlMesh, FindsTheRefinementsOwnSurfaceAtDistanceZero) {
  for (const OwnSurfaceCase& c : kOwnSurfaceCases) {
    SCOPED_TRACE(c.name);
    PpdPtr control = c.control();
    PpdPtr refined(copyPpd(control.get()));
    const Ppd* input = loopSurface(refined.get(), kRefitLevels);
    ASSERT_NE(input, nullptr);
    const std::vector<Vector3> before = test::vertexPositions(control.get());
    RefitReport report;
    std::string error;
    ASSERT_TRUE(refitControlMesh(control.get(), input, RefitSettings{}, &report, &error)) << error;
    // All the samples asked are drawn on the input's triangles, although
    // it has fewer vertices.
    EXPECT_LT(input->vertexCount, RefitSettings{}.samples);
    EXPECT_EQ(report.samples, RefitSettings{}.samples);
    EXPECT_LT(report.rmsBefore, 1e-9);
    EXPECT_LT(report.rmsAfter, 1e-9);
    EXPECT_EQ(report.cornerVertices, c.corners);
    const std::vector<Vector3> after = test::vertexPositions(control.get());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_NEAR(after[i].x, before[i].x, 1e-9) << i;
      EXPECT_NEAR(after[i].y, before[i].y, 1e-9) << i;
      EXPECT_NEAR(after[i].z, before[i].z, 1e-9) << i;
    }
  }
}

// How far p lies from the nearest edge line of the cube [-1, 1]^3: the
// larger of its two smallest distances to a face plane.
double distanceToCubeEdgeLine(const Vector3& p) {
  double d[3] = {std::fabs(std::fabs(p.x) - 1), std::fabs(std::fabs(p.y) - 1),
                 std::fabs(std::fabs(p.z) - 1)};
  std::sort(d, d + 3);
  return std::hypot(d[0], d[1]);
}

TEST(RefitControlMesh, KeepsATaggedCubeACubeWithStraightCreasesAndFixedCorners) {
  PpdPtr control = makePushedTaggedCube();
  PpdPtr input = test::makeGridCube(16);
  std::vector<Vector3> corners;
  for (const Vertex* v : vertexList(control))
    if (v->corner) corners.push_back(v->position);
  ASSERT_EQ(corners.size(), 8u);
  RefitReport report;
  std::string error;
  ASSERT_TRUE(refitControlMesh(control.get(), input.get(), RefitSettings{}, &report, &error))
      << error;
  EXPECT_MESH_SOUND(control.get());
  EXPECT_EQ(report.cornerVertices, 8);
  EXPECT_EQ(report.fixedVertices, 0);
  // The corners stay to the bit.
  std::size_t k = 0;
  for (const Vertex* v : vertexList(control)) {
    if (!v->corner) continue;
    EXPECT_EQ(std::memcmp(&v->position, &corners[k++], sizeof(Vector3)), 0);
  }
  // Every point of the level-3 surface on a crease line lies on an edge
  // line of the cube, and the surface as a whole on the cube (measured:
  // within 1e-4 of the lines, RMS 0.0005 %; the pushed cube starts at
  // 0.18 %).
  PpdPtr copy(copyPpd(control.get()));
  const Ppd* surface = loopSurface(copy.get(), kRefitLevels);
  ASSERT_NE(surface, nullptr);
  int creasePoints = 0;
  for (const Edge* e : edgeList(surface)) {
    if (!e->crease) continue;
    Vertex *s, *t;
    edgeEnds(e, s, t);
    for (const Vertex* v : {s, t}) {
      EXPECT_LT(distanceToCubeEdgeLine(v->position), 5e-4)
          << v->position.x << " " << v->position.y << " " << v->position.z;
      ++creasePoints;
    }
  }
  EXPECT_GT(creasePoints, 0);
  EXPECT_LT(report.rmsAfter * 100, report.rmsBefore)
      << report.rmsBefore << " -> " << report.rmsAfter;
  EXPECT_LT(inputToSurfaceRms(control.get(), input.get()), 0.005);
}

TEST(RefitControlMesh, KeepsANonManifoldVertexInPlace) {
  // Two bumped squares touching at one corner: (1, 1, 0) has two fans.
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
  const int n = 3;
  for (int square = 0; square < 2; ++square) {
    const int base = static_cast<int>(points.size());
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double x = double(i) / n, y = double(j) / n;
        const double z = 0.3 * x * (1 - x) * y * (1 - y);
        points.push_back(square == 0 ? Vector3{x, y, z} : Vector3{2 - x, 2 - y, z});
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = base + j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
        faces.push_back({a, b, d});
        faces.push_back({a, d, c});
      }
  }
  // The second square's first corner is the first one's last: merge them.
  const int shared = n * (n + 1) + n, duplicate = (n + 1) * (n + 1);
  for (auto& f : faces)
    for (int& k : f) {
      if (k == duplicate) k = shared;
      else if (k > duplicate) --k;
    }
  points.erase(points.begin() + duplicate);
  PpdPtr control = test::makeMesh(points, faces);
  PpdPtr input = test::makeMesh(points, faces);
  const Vector3 kept = points[static_cast<std::size_t>(shared)];
  RefitReport report;
  std::string error;
  ASSERT_TRUE(refitControlMesh(control.get(), input.get(), RefitSettings{}, &report, &error))
      << error;
  EXPECT_EQ(report.fixedVertices, 1);
  const std::vector<Vector3> after = test::vertexPositions(control.get());
  EXPECT_EQ(after[static_cast<std::size_t>(shared)].x, kept.x);
  EXPECT_EQ(after[static_cast<std::size_t>(shared)].y, kept.y);
  EXPECT_EQ(after[static_cast<std::size_t>(shared)].z, kept.z);
  EXPECT_LT(report.rmsAfter, report.rmsBefore);
}

TEST(RefitControlMesh, RefusesAControlMeshWithLevelsAndLeavesItUnchanged) {
  PpdPtr control = test::makeSphere(6, 8);
  PpdPtr input = test::makeSphere(20, 30);
  ASSERT_NE(loopSurface(control.get(), 1), nullptr);
  const std::vector<Vector3> before = test::vertexPositions(control.get());
  std::string error;
  EXPECT_FALSE(refitControlMesh(control.get(), input.get(), RefitSettings{}, nullptr, &error));
  EXPECT_NE(error.find("refined levels"), std::string::npos) << error;
  const std::vector<Vector3> after = test::vertexPositions(control.get());
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(Vector3)), 0);
}

// Fitting the flat mesh of the limit points itself places the control
// vertices so that those flat triangles fit in, where the level-3 refit's
// limit points are a smooth surface's samples whose chords cut inside a
// convex input. Measured (RMS / Hausdorff, both directions): the sphere at
// level 0 1.70 / 2.93 % after the level-3 refit, 0.50 / 1.68 % after the
// limit refit; at level 1 0.47 / 0.85 % and 0.14 / 0.45 %; the bumped grid
// at level 0 0.83 / 2.58 % and 0.34 / 2.23 %.
struct LimitFitCase {
  const char* name;
  PpdPtr (*control)();
  PpdPtr (*input)();
  int levels;
  double factor;  // the least factor by which the limit refit's RMS is lower
};

const LimitFitCase kLimitFitCases[] = {
    {"coarse sphere at level 0", [] { return test::makeSphere(6, 8); },
     [] { return test::makeSphere(40, 60); }, 0, 2.5},
    {"coarse sphere at level 1", [] { return test::makeSphere(6, 8); },
     [] { return test::makeSphere(40, 60); }, 1, 2.5},
    {"bumped grid with its boundary at level 0", [] { return test::makeGrid(4, 0.4); },
     [] { return test::makeGrid(40, 0.4); }, 0, 1.8},
};

TEST(RefitControlMesh, FitsTheFlatMeshOfTheLimitPointsCloserThanTheLevelThreeRefit) {
  for (const LimitFitCase& c : kLimitFitCases) {
    SCOPED_TRACE(c.name);
    PpdPtr input = c.input();
    PpdPtr levelThree = c.control();
    PpdPtr limit = c.control();
    RefitReport report;
    std::string error;
    ASSERT_TRUE(refitControlMesh(levelThree.get(), input.get(), RefitSettings{}, nullptr, &error))
        << error;
    ASSERT_TRUE(refitControlMesh(limit.get(), input.get(), limitTarget(c.levels), &report, &error))
        << error;
    EXPECT_MESH_SOUND(limit.get());
    const FitResult before = limitMeshFit(levelThree.get(), c.levels, input.get());
    const FitResult after = limitMeshFit(limit.get(), c.levels, input.get());
    EXPECT_LT(after.rms * c.factor, before.rms) << "level-3 refit " << before.rms << " limit refit "
                                                << after.rms;
    EXPECT_LT(after.hausdorff, before.hausdorff);
    // The refit's own figure is the distance to that flat mesh too: close to
    // what the fit library measures from the input's side.
    EXPECT_NEAR(report.rmsAfter, after.inputToSurface.rms, 0.2 * after.inputToSurface.rms);
    // Its surface is the written level's vertices.
    PpdPtr chain;
    const Ppd* written = limitMesh(limit.get(), c.levels, chain);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(report.surfaceVertices, written->vertexCount);
  }
}

// When the input is the control mesh's own level-K mesh with every vertex
// at its limit point, the refit of that target finds it at distance zero
// and moves nothing: its matrix gives the limit points the write gives,
// with the crease rules (corners, crease lines, darts, a crease meeting a
// boundary) and boundaries.
struct OwnLimitCase {
  const char* name;
  PpdPtr (*control)();
  int corners;
};

const OwnLimitCase kOwnLimitCases[] = {
    {"untagged sphere", [] { return test::makeSphere(5, 7); }, 0},
    {"open bumped grid", [] { return test::makeGrid(4, 0.4); }, 0},
    {"closed cube with every vertex kind", [] { return test::makeTaggedCube(false); }, 10},
    {"open cube with creases ending on the boundary", [] { return test::makeTaggedCube(true); },
     10},
};

TEST(RefitControlMesh, FindsItsOwnLimitPointsAtDistanceZeroAtEveryLevel) {
  for (const OwnLimitCase& c : kOwnLimitCases) {
    for (const int levels : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(levels));
      PpdPtr control = c.control();
      PpdPtr chain;
      const Ppd* input = limitMesh(control.get(), levels, chain);
      ASSERT_NE(input, nullptr);
      const std::vector<Vector3> before = test::vertexPositions(control.get());
      RefitSettings settings = limitTarget(levels);
      settings.samples = 20000;
      // The pull on the points between the flat triangles' corners goes to
      // the tangent plane of each point's nearest sample, which need not
      // hold the point even on the input: left out, so that the matrix is
      // what is checked.
      settings.surfaceGridOrder = 0;
      RefitReport report;
      std::string error;
      ASSERT_TRUE(refitControlMesh(control.get(), input, settings, &report, &error)) << error;
      EXPECT_LT(report.rmsBefore, 1e-9);
      EXPECT_LT(report.rmsAfter, 1e-9);
      EXPECT_EQ(report.cornerVertices, c.corners);
      EXPECT_EQ(report.surfaceVertices, input->vertexCount);
      const std::vector<Vector3> after = test::vertexPositions(control.get());
      ASSERT_EQ(after.size(), before.size());
      for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(after[i].x, before[i].x, 1e-9) << i;
        EXPECT_NEAR(after[i].y, before[i].y, 1e-9) << i;
        EXPECT_NEAR(after[i].z, before[i].z, 1e-9) << i;
      }
    }
  }
}

TEST(RefitControlMesh, RefusesASurfaceLevelOutsideZeroToThreeAndLeavesTheMeshUnchanged) {
  for (const int levels : {-1, kRefitLevels + 1}) {
    SCOPED_TRACE(levels);
    PpdPtr control = test::makeSphere(6, 8);
    PpdPtr input = test::makeSphere(20, 30);
    const std::vector<Vector3> before = test::vertexPositions(control.get());
    std::string error;
    EXPECT_FALSE(refitControlMesh(control.get(), input.get(), limitTarget(levels), nullptr, &error));
    EXPECT_NE(error.find("level"), std::string::npos) << error;
    const std::vector<Vector3> after = test::vertexPositions(control.get());
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(Vector3)), 0);
  }
}

// At level 0 the flat mesh's rim is the control boundary's limit points,
// which the boundary mask pulls in from the corners; counted along the
// surface's normal only, the input past the rim costs little, and the rim
// stays short of the input's. Counting a rim footpoint's whole distance
// brings it out. Measured on the bumped grid, the input's farthest point
// from the flat mesh: 5.3 % of the diagonal without, 1.9 % with.
TEST(RefitControlMesh, ReachesTheInputsRimWhenRimFootpointsCountTheirWholeDistance) {
  PpdPtr input = test::makeGrid(40, 0.4);
  double farthest[2] = {0.0, 0.0};
  for (const bool rim : {false, true}) {
    SCOPED_TRACE(rim ? "whole distance at the rim" : "along the normal at the rim");
    PpdPtr control = test::makeGrid(4, 0.4);
    RefitSettings settings = limitTarget(0);
    settings.rimPointToPoint = rim;
    std::string error;
    ASSERT_TRUE(refitControlMesh(control.get(), input.get(), settings, nullptr, &error)) << error;
    farthest[rim ? 1 : 0] = limitMeshFit(control.get(), 0, input.get()).inputToSurface.max;
  }
  EXPECT_LT(farthest[1] * 2.0, farthest[0]) << farthest[0] << " -> " << farthest[1];
}

// The pull towards the input on the points of the flat triangles, not only
// on their corners, keeps a coarse flat mesh's triangles from spanning
// away from the input between their corners. Measured at level 0, the RMS
// distance from the flat mesh to the input: the sphere 0.75 % with the pull
// on the corners alone, 0.51 % with it on the grid; the bumped grid 0.40 %
// and 0.33 %.
struct GridCase {
  const char* name;
  PpdPtr (*control)();
  PpdPtr (*input)();
  double factor;  // the least factor by which that distance is lower
};

const GridCase kGridCases[] = {
    {"coarse sphere to a dense one", [] { return test::makeSphere(6, 8); },
     [] { return test::makeSphere(40, 60); }, 1.3},
    {"bumped grid with its boundary", [] { return test::makeGrid(4, 0.4); },
     [] { return test::makeGrid(40, 0.4); }, 1.1},
};

TEST(RefitControlMesh, HoldsTheFlatTrianglesToTheInputBetweenTheirCorners) {
  for (const GridCase& c : kGridCases) {
    SCOPED_TRACE(c.name);
    PpdPtr input = c.input();
    double rms[2] = {0.0, 0.0};
    for (const bool grid : {false, true}) {
      PpdPtr control = c.control();
      RefitSettings settings = limitTarget(0);
      if (!grid) settings.surfaceGridOrder = 0;
      std::string error;
      ASSERT_TRUE(refitControlMesh(control.get(), input.get(), settings, nullptr, &error)) << error;
      rms[grid ? 1 : 0] = limitMeshFit(control.get(), 0, input.get()).surfaceToInput.rms;
    }
    EXPECT_LT(rms[1] * c.factor, rms[0]) << rms[0] << " -> " << rms[1];
  }
}

}  // namespace
}  // namespace quorvel
