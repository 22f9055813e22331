// Converts every real mesh of the shared data to several targets and checks
// the mesh invariants after the collapses: a conversion must never crash,
// loop or corrupt a mesh a reader accepts, whatever non-manifold edges,
// orientation errors, holes, degenerate faces or islands it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "convert/conversion_check.h"
#include "formats/smf_file.h"
#include "model/topology.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

enum class Target { kThousandVertices, kOnePercentVertices, kSmallL2 };

struct RobustnessCase {
  const char* file;
  Target target;
};

void PrintTo(const RobustnessCase& c, std::ostream* os) {
  static const char* const kTargets[] = {"1000 vertices", "1 % of the vertices", "L2 5 %"};
  *os << c.file << " to " << kTargets[static_cast<int>(c.target)];
}

// How often the debug hook runs the full checker. A full check is linear
// in the mesh, so after every collapse it is quadratic; on the larger
// meshes the hook checks the survivor's surroundings after every collapse
// and the whole mesh every so many collapses and at the end.
struct CheckPlan {
  int fullEvery;  // 1: after every collapse
};

CheckPlan planFor(int vertices) {
  if (vertices <= 2000) return {1};
  // Some forty full checks per run up to bunny00's size, ten on the
  // largest, so the whole group stays within a few minutes on two cores.
  if (vertices <= 40000) return {std::max(100, vertices / 40)};
  return {vertices / 10};
}

struct HookState {
  int fullEvery = 1;
  long collapses = 0;
  long fullChecks = 0;
  std::vector<std::string> problems;
};

void afterCollapse(void* context, Ppd* ppd, Vertex* survivor) {
  auto* state = static_cast<HookState*>(context);
  if (!state->problems.empty()) return;  // report the first breakage only
  ++state->collapses;
  if (state->fullEvery > 1) {
    state->problems = checkPpdAround(ppd, survivor);
    if (!state->problems.empty()) {
      state->problems.insert(state->problems.begin(),
                             "around the survivor after collapse " +
                                 std::to_string(state->collapses) + ":");
      return;
    }
  }
  if (state->collapses % state->fullEvery == 0) {
    ++state->fullChecks;
    state->problems = checkPpd(ppd);
    if (!state->problems.empty())
      state->problems.insert(state->problems.begin(),
                             "after collapse " + std::to_string(state->collapses) + ":");
  }
}

// The conversion's own state against the mesh, on the same plan: around
// the survivor after every collapse, all of it with every full check.
void afterCollapseState(void* context, const ConversionState& conversion, const Vertex* survivor) {
  auto* state = static_cast<HookState*>(context);
  if (!state->problems.empty()) return;
  const Ppd* ppd = conversion.ppd;
  if (state->fullEvery > 1) {
    state->problems = checkConversionStateAround(ppd, conversion, survivor);
    if (!state->problems.empty()) {
      state->problems.insert(state->problems.begin(),
                             "conversion state around the survivor after collapse " +
                                 std::to_string(state->collapses) + ":");
      return;
    }
  }
  if (state->collapses % state->fullEvery == 0) {
    state->problems = checkConversionState(ppd, conversion);
    if (!state->problems.empty())
      state->problems.insert(state->problems.begin(), "conversion state after collapse " +
                                                          std::to_string(state->collapses) + ":");
  }
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class ConvertRealMesh : public ::testing::TestWithParam<RobustnessCase> {};

TEST_P(ConvertRealMesh, KeepsEveryInvariantAfterEveryCollapse) {
  const RobustnessCase& c = GetParam();
  PpdPtr ppd = readSmf(test::dataPath(std::string("meshes/") + c.file));
  ASSERT_TRUE(ppd) << c.file;
  const int inputVertices = ppd->vertexCount;
  HookState state;
  state.fullEvery = planFor(inputVertices).fullEvery;
  ConvertObserver observer;
  observer.afterCollapse = afterCollapse;
  observer.afterCollapseState = afterCollapseState;
  observer.context = &state;

  ConvertParams params;
  resetConvertParams(params);
  bool finished = false;
  int vertexTarget = -1;
  switch (c.target) {
    case Target::kThousandVertices:
      vertexTarget = 1000;
      finished = convertToVertexCount(ppd.get(), vertexTarget, params, &observer) == ConvertOutcome::kFinished;
      break;
    case Target::kOnePercentVertices:
      vertexTarget = std::max(1, inputVertices / 100);
      finished = convertToVertexCount(ppd.get(), vertexTarget, params, &observer) == ConvertOutcome::kFinished;
      break;
    case Target::kSmallL2:
      finished = convertToL2Percent(ppd.get(), 5.0, params, &observer) == ConvertOutcome::kFinished;
      break;
  }
  EXPECT_TRUE(finished);
  ASSERT_TRUE(state.problems.empty()) << c.file << "\n" << join(state.problems);
  EXPECT_MESH_SOUND(ppd.get());
  EXPECT_TRUE(std::isfinite(ppd->l2Percent)) << ppd->l2Percent;
  EXPECT_EQ(ppd->vertexCount, inputVertices - state.collapses);
  if (vertexTarget >= 0 && inputVertices > vertexTarget) {
    EXPECT_GE(ppd->vertexCount, vertexTarget);
  }
  std::printf("%s: %d -> %d vertices, %ld collapses, %ld full checks, l2 %.4g%%\n", c.file,
              inputVertices, ppd->vertexCount, state.collapses, state.fullChecks,
              ppd->l2Percent);
}

const char* const kMeshes[] = {
    "teapot.smf",   "bunny.smf",          "mushroom.smf",  "spider.smf",
    "elephant.smf", "fandisk.smf",        "lion-head.smf", "mannequin-devil.smf",
    "dragon_res4.smf", "bunny00.smf",     "snowden.smf",   "dragon_res2.smf",
    "dragon.smf",
};

std::vector<RobustnessCase> allCases() {
  std::vector<RobustnessCase> cases;
  for (const char* m : kMeshes)
    for (Target t : {Target::kThousandVertices, Target::kOnePercentVertices, Target::kSmallL2})
      cases.push_back({m, t});
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<RobustnessCase>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  for (char& ch : name)
    if (ch == '-') ch = '_';
  switch (info.param.target) {
    case Target::kThousandVertices: return name + "_to_1000_vertices";
    case Target::kOnePercentVertices: return name + "_to_1_percent_of_vertices";
    case Target::kSmallL2: return name + "_to_small_l2";
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllMeshes, ConvertRealMesh, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace quorvel
