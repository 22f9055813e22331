// The global refit against meshes whose shape is known: a coarse sphere and
// a coarse bumped grid refit to dense ones, the freedom of the result from
// the number of threads, and a non-manifold vertex that stays in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "model/parallel.h"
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

struct RefitCase {
  const char* name;
  PpdPtr (*control)();
  PpdPtr (*input)();
  // The least factor by which the refit lowers the RMS, well below what it
  // does (measured: the sphere's more than 100 times lower, 1.41 % -> 0.20 %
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

TEST(RefitControlMesh, GivesTheSameBytesForAnyNumberOfThreads) {
  std::vector<std::vector<Vector3>> results;
  for (const int threads : {1, 8}) {
    setThreadCount(threads);
    PpdPtr control = test::makeSphere(6, 8);
    PpdPtr input = test::makeSphere(40, 60);
    RefitSettings settings;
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

}  // namespace
}  // namespace quorvel
