// quorvel-convert --best --limit as a user runs it: the refit fits the flat
// mesh of limit points that is written (the control mesh's at level 0, or
// the --levels level's), while --best without --limit still fits the
// 3-level surface; each run is the closer one at what it is measured on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "formats/smf_file.h"
#include "test_mesh.h"
#include "tool_run.h"

namespace quorvel {
namespace {

// A bumpy sphere (radius 1 + 0.15 sin 3 theta cos 2 phi, 40 x 60) written as
// SMF: smooth, but with more to fit than a round sphere.
std::string bumpySphereFile() {
  const std::string path = test::outputPath("cli-best-limit-input.smf");
  PpdPtr sphere = test::makeSphere(40, 60);
  for (Vertex* v : vertexList(sphere)) {
    const Vector3& p = v->position;
    const double theta = std::acos(std::max(-1.0, std::min(1.0, p.z)));
    const double phi = std::atan2(p.y, p.x);
    const double r = 1.0 + 0.15 * std::sin(3 * theta) * std::cos(2 * phi);
    v->position = {r * p.x, r * p.y, r * p.z};
  }
  EXPECT_TRUE(writeSmf(path, sphere.get()));
  return path;
}

void runOk(const std::vector<std::string>& args) {
  const test::ToolRun r = test::runTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// The RMS distance (both directions, % of the diagonal) between the input
// file and a written file as it is, flat triangles.
double flatRms(const std::string& input, const std::string& written) {
  PpdPtr in = readSmf(input);
  PpdPtr out = readSmf(written);
  EXPECT_TRUE(in && out);
  if (!in || !out) return 0.0;
  std::string error;
  FitSettings settings;
  settings.samplesPerSide = 50000;
  FitReferencePtr reference = makeFitReference(in.get(), settings, &error);
  EXPECT_TRUE(reference) << error;
  FitResult fit;
  if (reference) {
    EXPECT_TRUE(measureFit(*reference, out.get(), &fit, &error)) << error;
  }
  return fit.rms;
}

// The 3-level surface's RMS that --report prints.
double reportedRms(const test::ToolRun& r) {
  const std::regex line(R"(fit: rms ([0-9.e+-]+) %)");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.out, m, line)) << r.out;
  return m.empty() ? 0.0 : std::stod(m[1].str());
}

struct LevelCase {
  const char* name;
  std::vector<std::string> levels;  // the --levels option given, if any
  // The least factor by which the limit refit's written mesh is closer.
  // Measured on this input: 1.04 % for the level-3 refit's limit points,
  // 0.27 % for the limit refit's at level 0; 0.31 % and 0.16 % at level 1.
  double factor;
};

const LevelCase kLevelCases[] = {
    {"control mesh (no --levels)", {}, 2.5},
    {"level 1", {"--levels", "1"}, 1.5},
};

// The level-3 refit's limit points come from running --best and then
// --limit on its file: what --best --limit wrote when its refit fitted the
// 3-level surface. The limit refit's written mesh is the closer one at
// the written level; the level-3 refit's 3-level surface stays the closer
// one at level 3, as --report measures it.
TEST(QuorvelConvertBestLimit, FitsTheWrittenLimitMeshWhileBestAloneFitsTheLevelThreeSurface) {
  const std::string in = bumpySphereFile();
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(c.name);
    const std::string best = test::outputPath("cli-best-limit-best.smf");
    const std::string bestThenLimit = test::outputPath("cli-best-limit-then.smf");
    const std::string bestLimit = test::outputPath("cli-best-limit.smf");
    std::vector<std::string> args = {in, best, "--vertices", "60", "--best", "--report",
                                     "--samples", "20000"};
    const test::ToolRun levelThree = test::runTool(args);
    ASSERT_EQ(levelThree.status, 0) << levelThree.err;
    std::vector<std::string> limitArgs = {best, bestThenLimit, "--limit"};
    limitArgs.insert(limitArgs.end(), c.levels.begin(), c.levels.end());
    runOk(limitArgs);
    args[1] = bestLimit;
    args.push_back("--limit");
    args.insert(args.end(), c.levels.begin(), c.levels.end());
    const test::ToolRun limit = test::runTool(args);
    ASSERT_EQ(limit.status, 0) << limit.err;

    // The same mesh but for the positions (a level refined from a file
    // read numbers its edge points otherwise: only the counts compare).
    PpdPtr a = readSmf(bestThenLimit);
    PpdPtr b = readSmf(bestLimit);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->vertexCount, a->vertexCount);
    EXPECT_EQ(b->faceCount, a->faceCount);
    if (c.levels.empty()) {
      EXPECT_EQ(test::faceCorners(b.get()), test::faceCorners(a.get()));
    }

    const double before = flatRms(in, bestThenLimit);
    const double after = flatRms(in, bestLimit);
    EXPECT_LT(after * c.factor, before) << "level-3 refit " << before << ", limit refit " << after;
    // --report measures the 3-level surface when no --levels is given.
    if (c.levels.empty()) {
      EXPECT_LT(reportedRms(levelThree), reportedRms(limit));
    }
  }
}

// The limit refit's written bytes do not depend on the threads, and a
// --levels 0 given is the default.
TEST(QuorvelConvertBestLimit, WritesTheSameBytesOnOneAndEightThreadsAndForLevelsZero) {
  const std::string in = bumpySphereFile();
  const std::vector<std::vector<std::string>> runs = {
      {"--threads", "1"}, {"--threads", "8"}, {"--threads", "8", "--levels", "0"}};
  std::vector<std::string> bytes;
  for (const std::vector<std::string>& extra : runs) {
    const std::string out = test::outputPath("cli-best-limit-threads.smf");
    std::vector<std::string> args = {in, out, "--vertices", "60", "--best", "--limit"};
    args.insert(args.end(), extra.begin(), extra.end());
    runOk(args);
    bytes.push_back(test::readFileText(out));
    EXPECT_FALSE(bytes.back().empty());
  }
  EXPECT_TRUE(bytes[1] == bytes[0]);
  EXPECT_TRUE(bytes[2] == bytes[0]);
}

// --limit without a refit is unchanged by it: the limit points of the
// plain conversion, as --limit run on its file gives them (to the six
// digits the file keeps of the positions it starts from).
TEST(QuorvelConvertBestLimit, LeavesALimitRunWithoutARefitAsTheLimitOfThePlainConversion) {
  const std::string in = bumpySphereFile();
  const std::string plain = test::outputPath("cli-limit-only-plain.smf");
  const std::string then = test::outputPath("cli-limit-only-then.smf");
  const std::string once = test::outputPath("cli-limit-only.smf");
  runOk({in, plain, "--vertices", "60"});
  runOk({plain, then, "--limit"});
  runOk({in, once, "--vertices", "60", "--limit"});
  PpdPtr a = readSmf(then);
  PpdPtr b = readSmf(once);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(test::faceCorners(b.get()), test::faceCorners(a.get()));
  const std::vector<Vector3> pa = test::vertexPositions(a.get());
  const std::vector<Vector3> pb = test::vertexPositions(b.get());
  ASSERT_EQ(pb.size(), pa.size());
  for (std::size_t i = 0; i < pa.size(); ++i) {
    EXPECT_NEAR(pb[i].x, pa[i].x, 1e-5) << i;
    EXPECT_NEAR(pb[i].y, pa[i].y, 1e-5) << i;
    EXPECT_NEAR(pb[i].z, pa[i].z, 1e-5) << i;
  }
}

}  // namespace
}  // namespace quorvel
