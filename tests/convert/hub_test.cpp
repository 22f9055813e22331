// Conversions of meshes with a vertex of enormous valence, each in a watched
// child: pricing or testing an edge near the hub must not cost the hub's
// valence each time, or these run for minutes and the watch stops them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert_fixtures.h"
#include "model/topology.h"
#include "test_mesh.h"
#include "watched_child.h"

namespace quorvel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr long kSlackMb = 640;  // the sanitizer's shadow memory and quarantine
#else
constexpr long kSlackMb = 0;
#endif

// A flat disc: one hub vertex at the centre joined to `spokes` rim vertices
// on the unit circle, one triangle per spoke. With 200,000 spokes every
// triangle is far below the classic quality limit.
PpdPtr makeHubDisc(int spokes) {
  std::vector<Vector3> points{{0.0, 0.0, 0.0}};
  std::vector<std::vector<int>> faces;
  const double step = 2.0 * std::acos(-1.0) / spokes;
  for (int i = 0; i < spokes; ++i) {
    points.push_back({std::cos(i * step), std::sin(i * step), 0.0});
    faces.push_back({0, 1 + i, 1 + (i + 1) % spokes});
  }
  return test::makeMesh(points, faces);
}

TEST(HubDisc, EndsItsConversionUnderEitherRulesWithoutCostingTheHubsValencePerEdge) {
  constexpr int kSpokes = 200000;
  constexpr int kTarget = 100;
  struct Case {
    const char* rules;
    bool scan;
    int vertices;  // at the end
  };
  // The classic sliver rule refuses every collapse of a mesh of slivers;
  // the scan rules take the rim down to the target.
  const Case cases[] = {{"classic", false, kSpokes + 1}, {"scan", true, kTarget}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    const test::WatchedOutcome run = test::runWatched(
        [&] {
          PpdPtr disc = makeHubDisc(kSpokes);
          const ConvertParams params =
              c.scan ? withScanRules(test::kDefaultParams) : test::kDefaultParams;
          if (!test::finished(convertToVertexCount(disc.get(), kTarget, params)))
            return std::string("not finished");
          return std::to_string(disc->vertexCount);
        },
        1024 + kSlackMb, std::chrono::seconds(60));
    ASSERT_TRUE(run.exitedNormally) << run.howItEnded;
    EXPECT_EQ(run.report, std::to_string(c.vertices));
  }
}

}  // namespace
}  // namespace quorvel
