// repairMesh on meshes whose cost once grew with the square of a hole's rim
// or of a vertex's valence, each run in a watched child: a fill or a search
// that is quadratic again runs for minutes or takes gigabytes, and the watch
// stops it and fails the test instead of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/topology.h"
#include "repair/repair.h"
#include "test_mesh.h"
#include "watched_child.h"

namespace quorvel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr long kSlackMb = 640;  // the sanitizer's shadow memory and quarantine
constexpr int kSlowdown = 4;
#else
constexpr long kSlackMb = 0;
constexpr int kSlowdown = 1;
#endif

using Faces = std::vector<std::vector<int>>;

// A flat annulus in the plane z = 0 around a hole of `rim` edges on the unit
// circle: a second ring of `rim` vertices one rim edge further out, so that
// the surface around the hole is as fine as its rim, and an outer ring of
// `rim` vertices at radius 10, the annulus's outer rim. The hole spans a
// tenth of the annulus: a hole, not an outer rim.
PpdPtr makeAnnulus(int rim) {
  const double pi = std::acos(-1.0);
  const double step = 2.0 * pi / rim;
  const double radii[] = {1.0, 1.0 + step, 10.0};
  std::vector<Vector3> points;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < rim; ++i) {
      const double a = step * (i + 0.5 * k);
      points.push_back({radii[k] * std::cos(a), radii[k] * std::sin(a), 0.0});
    }
  Faces faces;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < rim; ++i) {
      const int j = (i + 1) % rim, inner = k * rim, outer = (k + 1) * rim;
      faces.push_back({inner + i, outer + i, inner + j});
      faces.push_back({inner + j, outer + i, outer + j});
    }
  return test::makeMesh(points, faces);
}

// A flat disc: one hub vertex at the centre joined to `spokes` rim vertices
// on the unit circle, one triangle per spoke; with `shuffled`, the triangles
// listed in a random order and one of them written the other way round.
PpdPtr makeHubDisc(int spokes, bool shuffled) {
  std::vector<Vector3> points{{0.0, 0.0, 0.0}};
  Faces faces;
  const double step = 2.0 * std::acos(-1.0) / spokes;
  for (int i = 0; i < spokes; ++i) {
    points.push_back({std::cos(i * step), std::sin(i * step), 0.0});
    faces.push_back({0, 1 + i, 1 + (i + 1) % spokes});
  }
  if (shuffled) {
    std::swap(faces[spokes / 2][1], faces[spokes / 2][2]);
    std::shuffle(faces.begin(), faces.end(), std::mt19937(7));
  }
  return test::makeMesh(points, faces);
}

int boundaryEdges(const Ppd* m) {
  int n = 0;
  for (const Edge* e : edgeList(m)) n += e->boundary != 0;
  return n;
}

RepairParams fillingHoles(int maxHoleEdges) {
  RepairParams p;
  p.fillHoles = true;
  p.maxHoleEdges = maxHoleEdges;
  return p;
}

// The repair of `mesh` as one line: what it did, what the mesh has after,
// and whether the mesh is sound.
std::string repairLine(PpdPtr mesh, const RepairParams& params) {
  RepairReport report;
  PpdPtr repaired;
  std::string error;
  if (!repairMesh(mesh.get(), params, report, repaired, &error)) return "refused: " + error;
  if (repaired) mesh = std::move(repaired);
  char line[256];
  std::snprintf(line, sizeof line, "closed %d, rims %d, faces added %d, vertices added %d, ",
                report.holesClosed, report.outerRimsSkipped, report.facesAdded,
                report.verticesAdded);
  std::string text = line;
  std::snprintf(line, sizeof line, "flipped %d, boundary edges %d, problems %zu; ",
                report.facesFlipped, boundaryEdges(mesh.get()), checkPpd(mesh.get()).size());
  return text + line + repairSummary(report, params);
}

TEST(RepairScale, FillsAHoleWithFacesInProportionToItsRimAndInTimeLinearInIt) {
  // Up to kRefinedHoleEdges edges a hole is refined to the density around
  // it, which adds new vertices and some faces per rim edge; a larger hole
  // gets a triangulation of its rim alone: rim - 2 faces. Refined, a hole of
  // 1,000 edges took 450,578 faces, 848 MB and 15 s, and one of 20,000 ran
  // out of memory.
  struct Case {
    int rim;
    long limitMb;
    int seconds;
  };
  const Case cases[] = {{kRefinedHoleEdges, 1024, 10},
                        {kRefinedHoleEdges + 1, 1024, 10},
                        {1000, 1024, 10},
                        {5000, 1024, 10},
                        {20000, 200, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rim);
    const test::WatchedOutcome run = test::runWatched(
        [&] { return repairLine(makeAnnulus(c.rim), fillingHoles(kMaxHoleEdgesLimit)); },
        c.limitMb + kSlackMb, std::chrono::seconds(c.seconds * kSlowdown));
    ASSERT_TRUE(run.exitedNormally) << run.howItEnded;
    int closed = -1, rims = -1, faces = -1, vertices = -1, flipped = -1, boundary = -1;
    std::size_t problems = 1;
    ASSERT_EQ(std::sscanf(run.report.c_str(),
                          "closed %d, rims %d, faces added %d, vertices added %d, flipped %d, "
                          "boundary edges %d, problems %zu",
                          &closed, &rims, &faces, &vertices, &flipped, &boundary, &problems),
              7)
        << run.report;
    EXPECT_EQ(closed, 1) << run.report;
    EXPECT_EQ(rims, 1);
    EXPECT_EQ(boundary, c.rim);  // the outer rim's edges, as many as the hole's
    EXPECT_EQ(problems, 0u) << run.report;
    if (c.rim <= kRefinedHoleEdges) {
      EXPECT_GT(vertices, 0);
      EXPECT_LE(faces, 16 * c.rim);
    } else {
      EXPECT_EQ(vertices, 0);
      EXPECT_EQ(faces, c.rim - 2);
    }
  }
}

TEST(RepairScale, RepairsADiscAroundAHubOfHugeValenceInLinearTime) {
  // The hole search built its mesh face by face, each face searching the
  // hub's fan: 2.4 s at 50,000 spokes and 40 s at 200,000. Orienting a disc
  // listed out of order was quadratic in the hub's valence as well.
  struct Case {
    int spokes;
    bool shuffled;
    RepairParams params;
    const char* summary;
  };
  const Case cases[] = {
      {50000, false, fillingHoles(64), "repair: nothing to repair (1 outer rim skipped)"},
      {200000, false, fillingHoles(64), "repair: nothing to repair (1 outer rim skipped)"},
      {200000, false, RepairParams{},
       "repair: nothing to repair (1 boundary loop left open: hole filling off)"},
      {200000, true, RepairParams{},
       "repair: 0 non-manifold vertices split, 1 component reoriented, 0 degenerate faces "
       "removed, 0 holes closed (1 boundary loop left open: hole filling off)"},
      {200000, true, fillingHoles(64),
       "repair: 0 non-manifold vertices split, 1 component reoriented, 0 degenerate faces "
       "removed, 0 holes closed (1 outer rim skipped)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spokes) + (c.shuffled ? " shuffled" : "") +
                 (c.params.fillHoles ? ", filling" : ""));
    const test::WatchedOutcome run =
        test::runWatched([&] { return repairLine(makeHubDisc(c.spokes, c.shuffled), c.params); },
                         1024 + kSlackMb, std::chrono::seconds(10 * kSlowdown));
    ASSERT_TRUE(run.exitedNormally) << run.howItEnded;
    const std::size_t at = run.report.find("; ");
    ASSERT_NE(at, std::string::npos) << run.report;
    EXPECT_EQ(run.report.substr(at + 2), c.summary);
    EXPECT_NE(run.report.find(", flipped " + std::to_string(c.shuffled ? 1 : 0) +
                              ", boundary edges " + std::to_string(c.spokes) + ", problems 0;"),
              std::string::npos)
        << run.report;
  }
}

}  // namespace
}  // namespace quorvel
