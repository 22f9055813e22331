// The conversion loops and their stop rules, cancelling, and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert/conversion_check.h"
#include "convert_fixtures.h"
#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "model/alloc_fault.h"
#include "model/parallel.h"
#include "model/topology.h"

namespace quorvel {
namespace {

using test::kDefaultParams;
using test::finished;
using test::prepareStages;

TEST(ConvertParams, ResetBringsBackTheDefaultsAndTheRecordDecides) {
  ConvertParams params;
  params.boundaryWeight = 1.0;
  params.foldCosine = 0.5;
  params.minTriangleQuality = 0.9;
  // A refusing record turns the conversion into a no-op; the reset one converts.
  PpdPtr refused = test::makeSphere(8, 10);
  const int before = refused->vertexCount;
  EXPECT_TRUE(finished(convertToVertexCount(refused.get(), 20, params)));
  EXPECT_EQ(refused->vertexCount, before);
  resetConvertParams(params);
  EXPECT_EQ(params.boundaryWeight, 1000.0);
  EXPECT_EQ(params.foldCosine, -0.9396926207859074);
  EXPECT_EQ(params.minTriangleQuality, 0.01);
  PpdPtr sphere = test::makeSphere(8, 10);
  EXPECT_TRUE(finished(convertToVertexCount(sphere.get(), 20, params)));
  EXPECT_EQ(sphere->vertexCount, 20);
}

TEST(ConvertToVertexCount, LeavesAMeshAtOrBelowTheTargetAsItWas) {
  PpdPtr sphere = test::makeSphere(8, 10);
  sphere->l2Percent = 7.5;
  const int before = sphere->vertexCount;
  std::vector<Vector3> normals;
  for (const Face* f : faceList(sphere)) normals.push_back(faceNormal(f));
  for (int target : {before, before + 5}) {
    EXPECT_TRUE(finished(convertToVertexCount(sphere.get(), target, kDefaultParams)));
    EXPECT_EQ(sphere->vertexCount, before);
    EXPECT_EQ(sphere->l2Percent, 7.5);
    // Every face keeps its plane: no corner moved.
    std::size_t i = 0;
    for (const Face* f : faceList(sphere)) {
      ASSERT_LT(i, normals.size());
      const Vector3 n = faceNormal(f);
      EXPECT_TRUE(n.x == normals[i].x && n.y == normals[i].y && n.z == normals[i].z);
      ++i;
    }
    EXPECT_EQ(i, normals.size());
  }
  EXPECT_LT(std::fabs(vecLength(faceNormal(firstFace(sphere))) - 1.0), 1e-12);
}

TEST(ConvertToL2Percent, CollapsesOnceForATargetOfZeroOrBelow) {
  for (double target : {0.0, -1.0}) {
    PpdPtr sphere = test::makeSphere(8, 10);
    const int before = sphere->vertexCount;
    EXPECT_TRUE(finished(convertToL2Percent(sphere.get(), target, kDefaultParams)));
    EXPECT_EQ(sphere->vertexCount, before - 1) << target;
    EXPECT_GE(sphere->l2Percent, 0.0);
  }
}

TEST(Conversion, ChangesNothingOnATetrahedronAndReportsZero) {
  for (int run = 0; run < 4; ++run) {
    PpdPtr tet = test::makeTetrahedron();
    tet->l2Percent = 3.0;
    const ConvertOutcome outcome =
        run < 2 ? convertToVertexCount(tet.get(), run == 0 ? 1 : 3, kDefaultParams)
                : convertToL2Percent(tet.get(), run == 2 ? 0.0 : 5.0, kDefaultParams);
    EXPECT_TRUE(finished(outcome));
    EXPECT_EQ(tet->vertexCount, 4);
    EXPECT_EQ(tet->l2Percent, 0.0);
    EXPECT_MESH_SOUND(tet.get());
  }
}

TEST(ConvertToVertexCount, NeverTakesAClosedMeshBelowFourVertices) {
  PpdPtr sphere = test::makeSphere(10, 12);
  EXPECT_TRUE(finished(convertToVertexCount(sphere.get(), 1, kDefaultParams)));
  EXPECT_GE(sphere->vertexCount, 4);
  EXPECT_LT(sphere->vertexCount, 20);
  EXPECT_MESH_SOUND(sphere.get());
}

TEST(ConvertToVertexCount, StopsAtTheTarget) {
  PpdPtr sphere = test::makeSphere(12, 16);
  EXPECT_TRUE(finished(convertToVertexCount(sphere.get(), 60, kDefaultParams)));
  EXPECT_EQ(sphere->vertexCount, 60);
  EXPECT_TRUE(std::isfinite(sphere->l2Percent));
  EXPECT_GT(sphere->l2Percent, 0.0);
  EXPECT_MESH_SOUND(sphere.get());
}

// What the queue holds after each collapse: the cheapest key among its
// entries (scanned, not read off the heap's top), infinity when empty.
struct QueueWatch {
  std::vector<double> cheapest;
};

void watchQueue(void* context, const ConversionState& state, const Vertex*) {
  auto* watch = static_cast<QueueWatch*>(context);
  double cheapest = std::numeric_limits<double>::infinity();
  for (int i = 0; state.queue && i < state.queue->count; ++i)
    cheapest = std::min(cheapest, state.queue->keys[i]);
  watch->cheapest.push_back(cheapest);
}

double percentOf(double cost, double diagonal) { return 100.0 * std::sqrt(cost) / diagonal; }

TEST(ConvertToVertexCount, StoresTheErrorOfTheCheapestCandidateLeftInTheQueue) {
  // The count stop rule ends right after a collapse, so the value stored is
  // that of the queue the last collapse left, its survivor's edges priced
  // again. At 54 vertices that re-pricing raises the cheapest error (from
  // about 123 % to 131 %); at 60 it leaves it as it was.
  for (int target : {60, 54}) {
    SCOPED_TRACE(target);
    PpdPtr plain = test::makeSphere(12, 16);
    ASSERT_TRUE(finished(convertToVertexCount(plain.get(), target, kDefaultParams)));
    PpdPtr sphere = test::makeSphere(12, 16);
    const int before = sphere->vertexCount;
    QueueWatch watch;
    ConvertObserver observer;
    observer.afterCollapseState = watchQueue;
    observer.context = &watch;
    ASSERT_TRUE(finished(convertToVertexCount(sphere.get(), target, kDefaultParams, &observer)));
    ASSERT_EQ(sphere->vertexCount, target);
    ASSERT_EQ(watch.cheapest.size(), std::size_t(before - target));
    const double last = watch.cheapest.back();
    ASSERT_TRUE(std::isfinite(last));
    EXPECT_DOUBLE_EQ(sphere->l2Percent, percentOf(last, sphere->bboxDiagonal));
    // Watching changes nothing.
    EXPECT_EQ(plain->vertexCount, target);
    EXPECT_EQ(plain->l2Percent, sphere->l2Percent);
  }
}

TEST(ConvertToL2Percent, StopsAtTheFirstCheapestErrorAtOrAboveTheTarget) {
  // On this sphere the cheapest error passes 50 % after some ninety
  // collapses; each collapse before the last left a cheapest candidate
  // below the target, the last one the value stored.
  constexpr double kTarget = 50.0;
  PpdPtr sphere = test::makeSphere(12, 16);
  const int before = sphere->vertexCount;
  QueueWatch watch;
  ConvertObserver observer;
  observer.afterCollapseState = watchQueue;
  observer.context = &watch;
  ASSERT_TRUE(finished(convertToL2Percent(sphere.get(), kTarget, kDefaultParams, &observer)));
  const double diagonal = sphere->bboxDiagonal;
  ASSERT_GT(watch.cheapest.size(), std::size_t(10));
  EXPECT_EQ(sphere->vertexCount, before - int(watch.cheapest.size()));
  for (std::size_t i = 0; i + 1 < watch.cheapest.size(); ++i)
    EXPECT_LT(percentOf(watch.cheapest[i], diagonal), kTarget) << "collapse " << i;
  EXPECT_GE(sphere->l2Percent, kTarget);
  EXPECT_DOUBLE_EQ(sphere->l2Percent, percentOf(watch.cheapest.back(), diagonal));
  // A target equal to the value reached is met by that value: the same stop.
  PpdPtr atValue = test::makeSphere(12, 16);
  ASSERT_TRUE(finished(convertToL2Percent(atValue.get(), sphere->l2Percent, kDefaultParams)));
  EXPECT_EQ(atValue->vertexCount, sphere->vertexCount);
  EXPECT_EQ(atValue->l2Percent, sphere->l2Percent);
  // The same loop with the other stop rule: to the count reached, it stores
  // the same value; one vertex earlier, a value below the target.
  for (int extra : {0, 1}) {
    PpdPtr byCount = test::makeSphere(12, 16);
    ASSERT_TRUE(
        finished(convertToVertexCount(byCount.get(), sphere->vertexCount + extra, kDefaultParams)));
    if (extra == 0)
      EXPECT_EQ(byCount->l2Percent, sphere->l2Percent);
    else
      EXPECT_LT(byCount->l2Percent, kTarget);
  }
}

// Running out of memory anywhere ends the conversion with that outcome, never
// an exception and never a finished conversion: at the queue's build, at its
// rebuild after a first pass ran empty, and after a collapse. The state and
// its queue go with it (the sanitizer build sees a leak), and the mesh is a
// sound mesh with the collapses made before the failure.
TEST(Conversion, ReportsRunningOutOfMemoryAtTheQueueItsRebuildAndACollapse) {
  ConvertParams rebuild;
  rebuild.rebuildEmptyQueue = true;
  struct Case {
    const char* name;
    FaultSite site;
    int countdown;
    bool onMushroom;  // whose first pass runs empty above the target
    bool byL2;
  };
  const Case cases[] = {
      {"queue build", FaultSite::kQueue, 1, false, false},
      {"queue build, L2 target", FaultSite::kQueue, 1, false, true},
      {"twentieth collapse", FaultSite::kCollapse, 20, false, false},
      {"twentieth collapse, L2 target", FaultSite::kCollapse, 20, false, true},
      {"queue rebuild", FaultSite::kQueue, 2, true, false},
  };
  const std::string mushroom = test::dataPath("meshes/mushroom.smf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr mesh = c.onMushroom ? readSmf(mushroom) : test::makeSphere(12, 16);
    ASSERT_TRUE(mesh);
    const ConvertParams& params = c.onMushroom ? rebuild : kDefaultParams;
    int firstPass = 0;  // collapses made before the first rebuild
    if (c.onMushroom) {
      PpdPtr plain = readSmf(mushroom);
      ASSERT_TRUE(finished(convertToVertexCount(plain.get(), 4, kDefaultParams)));
      firstPass = mesh->vertexCount - plain->vertexCount;
    }
    const int before = mesh->vertexCount;
    armAllocationFault(c.countdown, c.site);
    const ConvertOutcome outcome = c.byL2 ? convertToL2Percent(mesh.get(), 1e9, params)
                                          : convertToVertexCount(mesh.get(), 4, params);
    armAllocationFault(0);
    EXPECT_EQ(outcome, ConvertOutcome::kOutOfMemory);
    const int made = before - mesh->vertexCount;
    if (c.site == FaultSite::kCollapse) {
      EXPECT_EQ(made, c.countdown);
    } else if (c.countdown == 1) {
      EXPECT_EQ(made, 0);
    } else {
      EXPECT_GT(firstPass, 0);
      EXPECT_EQ(made, firstPass);
    }
    EXPECT_MESH_SOUND(mesh.get());
  }
}

TEST(ErrorValue, IsZeroWhenTheDiagonalIsZeroAndNotANumberForANegativeCost) {
  EXPECT_EQ(errorValue(4.0, 0.0), 0.0);
  // The figures fit 100 * sqrt(cost) / diagonal: sqrt(4) = 2, and 2 of 10 is 20 percent. A
  // negative cost has no real root, hence the NaN in the next line.
  EXPECT_DOUBLE_EQ(errorValue(4.0, 10.0), 20.0);
  EXPECT_TRUE(std::isnan(errorValue(-1e-20, 10.0)));
}

TEST(Conversion, StoresZeroForAMeshWhoseVerticesAllCoincide) {
  PpdPtr sphere = test::makeSphere(6, 8);
  for (Vertex* v : vertexList(sphere)) v->position = {1, 1, 1};
  computeBboxDiagonal(sphere.get());
  ASSERT_EQ(sphere->bboxDiagonal, 0.0);
  EXPECT_TRUE(finished(convertToVertexCount(sphere.get(), 5, kDefaultParams)));
  EXPECT_EQ(sphere->l2Percent, 0.0);
  EXPECT_MESH_SOUND(sphere.get());
  EXPECT_TRUE(finished(convertToL2Percent(sphere.get(), 1.0, kDefaultParams)));
  EXPECT_EQ(sphere->l2Percent, 0.0);
}

TEST(SimplifyToL2Percent, TreatsAnErrorThatIsNotANumberAsBelowTheTarget) {
  // With a target of 0 the loop stops after one collapse, unless the next
  // candidate's error is not a number: costs that rounding left below zero.
  PpdPtr sphere = test::makeSphere(10, 12);
  auto state = prepareStages(sphere.get());
  CollapseQueue* q = buildCandidateQueue(sphere.get(), *state, kDefaultParams);
  for (int i = 0; i < q->count; ++i) q->keys[i] = -1e-18;
  const int before = sphere->vertexCount;
  EXPECT_TRUE(finished(simplifyToL2Percent(sphere.get(), *state, 0.0, kDefaultParams)));
  EXPECT_LT(sphere->vertexCount, before - 1);
  EXPECT_MESH_SOUND(sphere.get());
}

struct ProgressLog {
  int calls = 0;
  std::int64_t lastDone = 0;
  // Starts at a value no run reports, so an observer that is never called fails the test.
  std::int64_t expected = -1;
  bool cancelAtFirst = false;
};

// Returning false asks the conversion to stop; the context pointer carries the log through the
// plain function pointer.
bool logProgress(void* context, std::int64_t done, std::int64_t expected) {
  auto* log = static_cast<ProgressLog*>(context);
  ++log->calls;
  log->lastDone = done;
  log->expected = expected;
  return !log->cancelAtFirst;
}

TEST(ConvertObserver, HearsEveryFewHundredCollapsesAndMayCancel) {
  for (bool cancel : {false, true}) {
    PpdPtr sphere = test::makeSphere(30, 40);
    const int before = sphere->vertexCount;
    ProgressLog log;
    log.cancelAtFirst = cancel;
    ConvertObserver observer;
    observer.progress = logProgress;
    observer.context = &log;
    EXPECT_EQ(convertToVertexCount(sphere.get(), 50, kDefaultParams, &observer),
              cancel ? ConvertOutcome::kCancelled : ConvertOutcome::kFinished);
    EXPECT_EQ(log.expected, before - 50);
    EXPECT_EQ(log.lastDone % 256, 0);
    if (cancel) {
      EXPECT_EQ(log.calls, 1);
      EXPECT_EQ(sphere->vertexCount, before - 256);
    } else {
      EXPECT_EQ(log.calls, (before - 50) / 256);
      EXPECT_EQ(sphere->vertexCount, 50);
    }
    EXPECT_MESH_SOUND(sphere.get());
  }
}

std::string convertAndWrite(const std::string& name, bool byL2) {
  PpdPtr m = readSmf(test::dataPath("meshes/bunny.smf"));
  EXPECT_TRUE(m);
  if (!m) return {};
  const ConvertOutcome outcome = byL2 ? convertToL2Percent(m.get(), 10.0, kDefaultParams)
                                      : convertToVertexCount(m.get(), 300, kDefaultParams);
  EXPECT_TRUE(finished(outcome));
  const std::string path = test::outputPath(name);
  EXPECT_TRUE(writePpd(path, m.get()));
  return test::readFileText(path);
}

TEST(Conversion, WritesTheSameBytesForTheSameInputAndTarget) {
  for (bool byL2 : {false, true}) {
    const std::string first = convertAndWrite("determinism-a.ppd", byL2);
    const std::string second = convertAndWrite("determinism-b.ppd", byL2);
    EXPECT_FALSE(first.empty());
    // Compared inside EXPECT_TRUE so that a mismatch names the mode instead of printing two whole
    // files.
    EXPECT_TRUE(first == second) << (byL2 ? "l2" : "vertices");
  }
}

TEST(Conversion, WritesTheSameBytesOnAnyNumberOfThreads) {
  for (bool byL2 : {false, true}) {
    setThreadCount(1);
    const std::string one = convertAndWrite("threads-1.ppd", byL2);
    setThreadCount(7);
    const std::string seven = convertAndWrite("threads-7.ppd", byL2);
    // Ends the seven-thread setting so that it does not carry over into later tests.
    setThreadCount(0);
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(one == seven) << (byL2 ? "l2" : "vertices");
  }
}

std::string ppdText(const Ppd* mesh, const std::string& name) {
  const std::string path = test::outputPath(name);
  // The cast is needed because writePpd takes a mesh that is not const.
  EXPECT_TRUE(writePpd(path, const_cast<Ppd*>(mesh)));
  return test::readFileText(path);
}

TEST(RebuildEmptyQueue, GoesOnWhereTheFirstPassRanOutOfCandidates) {
  // On the mushroom the first pass ends with legal collapses left unused:
  // edges that failed their re-test at a stale position left the queue.
  const std::string path = test::dataPath("meshes/mushroom.smf");
  PpdPtr once = readSmf(path);
  PpdPtr again = readSmf(path);
  ASSERT_TRUE(once && again);
  ConvertParams rebuild;
  rebuild.rebuildEmptyQueue = true;
  ASSERT_TRUE(finished(convertToVertexCount(once.get(), 4, kDefaultParams)));
  ASSERT_TRUE(finished(convertToVertexCount(again.get(), 4, rebuild)));
  EXPECT_GT(once->vertexCount, 4);
  EXPECT_LT(again->vertexCount, once->vertexCount);
  EXPECT_MESH_SOUND(again.get());
}

TEST(RebuildEmptyQueue, ChangesNothingWhenTheFirstPassReachesTheTarget) {
  for (bool byL2 : {false, true}) {
    PpdPtr plain = test::makeSphere(12, 16);
    PpdPtr rebuilt = test::makeSphere(12, 16);
    ConvertParams rebuild;
    rebuild.rebuildEmptyQueue = true;
    rebuild.relativeSliverRule = true;  // no face of a sphere is a sliver: no effect either
    if (byL2) {
      ASSERT_TRUE(finished(convertToL2Percent(plain.get(), 5.0, kDefaultParams)));
      ASSERT_TRUE(finished(convertToL2Percent(rebuilt.get(), 5.0, rebuild)));
    } else {
      ASSERT_TRUE(finished(convertToVertexCount(plain.get(), 40, kDefaultParams)));
      ASSERT_TRUE(finished(convertToVertexCount(rebuilt.get(), 40, rebuild)));
    }
    EXPECT_EQ(ppdText(plain.get(), "rebuild-plain.ppd"), ppdText(rebuilt.get(), "rebuild-on.ppd"))
        << (byL2 ? "l2" : "vertices");
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Checks the mesh and the conversion's own state after every collapse.
struct EveryCollapseCheck {
  std::vector<std::string> problems;
  int collapses = 0;
  static void afterState(void* context, const ConversionState& state, const Vertex*) {
    auto* check = static_cast<EveryCollapseCheck*>(context);
    ++check->collapses;
    if (!check->problems.empty()) return;
    check->problems = checkPpd(state.ppd);
    if (check->problems.empty()) check->problems = checkConversionState(state.ppd, state);
  }
};

// A closed surface of slivers only: a sphere stretched 400 times along x,
// so every triangle is far below the classic quality limit of 0.01.
PpdPtr makeSliverSphere() {
  PpdPtr sphere = test::makeSphere(12, 16);
  for (Vertex* v : vertexList(sphere)) v->position.x *= 400.0;
  computeBboxDiagonal(sphere.get());
  return sphere;
}

TEST(ScanRules, TakeASliverMeshThatTheClassicRulesFreezeToItsTarget) {
  constexpr int kTarget = 40;
  PpdPtr classic = makeSliverSphere();
  const int before = classic->vertexCount;
  ASSERT_TRUE(finished(convertToVertexCount(classic.get(), kTarget, kDefaultParams)));
  EXPECT_GT(classic->vertexCount, before / 2) << "the classic rules were to freeze it";

  PpdPtr scan = makeSliverSphere();
  EveryCollapseCheck check;
  StopReason reason = StopReason::kCancelled;
  ConvertObserver observer;
  observer.afterCollapseState = &EveryCollapseCheck::afterState;
  observer.context = &check;
  observer.stopReason = &reason;
  ASSERT_TRUE(finished(convertToVertexCount(scan.get(), kTarget, withScanRules(kDefaultParams),
                                            &observer)));
  EXPECT_EQ(scan->vertexCount, kTarget);
  EXPECT_EQ(reason, StopReason::kTarget);
  EXPECT_EQ(check.collapses, before - kTarget);
  EXPECT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_MESH_SOUND(scan.get());
}

// The tail stop ends a run whose next collapse costs far more than those
// made at 1.25 times the count, once most edges are refused; a run whose
// costs grow as usual, or that keeps most edges, goes on to its target.
TEST(ScanRules, StopBeforeARuinousTailOnlyWhenTheMeshIsJammed) {
  const std::string dragon = test::dataPath("meshes/dragon_res2.smf");
  struct Case {
    const char* file;
    int target;
    bool stopsEarly;
  };
  const Case cases[] = {
      {"meshes/dragon_res2.smf", 1000, true},  // thousands of non-manifold spots jam it
      {"meshes/fandisk.smf", 1000, false},     // costs rise fast, but most edges stay legal
      {"meshes/bunny00.smf", 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PpdPtr mesh = readSmf(test::dataPath(c.file));
    ASSERT_TRUE(mesh);
    const int input = mesh->vertexCount;
    StopReason reason = StopReason::kCancelled;
    ConvertObserver observer;
    observer.stopReason = &reason;
    ASSERT_TRUE(finished(convertToVertexCount(mesh.get(), c.target, withScanRules(kDefaultParams),
                                              &observer)));
    if (c.stopsEarly) {
      EXPECT_EQ(reason, StopReason::kTailCost);
      EXPECT_GT(mesh->vertexCount, c.target);
      EXPECT_LT(2 * mesh->vertexCount, input);
    } else {
      EXPECT_EQ(reason, StopReason::kTarget);
      EXPECT_EQ(mesh->vertexCount, c.target);
    }
    EXPECT_MESH_SOUND(mesh.get());
  }
  // Without the tail stop, the same jammed run goes on until nothing is legal.
  PpdPtr plain = readSmf(dragon);
  ConvertParams noTail = withScanRules(kDefaultParams);
  noTail.tailCostRatio = 0.0;
  StopReason reason = StopReason::kCancelled;
  ConvertObserver observer;
  observer.stopReason = &reason;
  ASSERT_TRUE(finished(convertToVertexCount(plain.get(), 1000, noTail, &observer)));
  EXPECT_EQ(reason, StopReason::kNoLegalCollapse);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// With unitScale a model converts alike at any size: scaled by a power of
// two every number scales exactly, so the result is the same mesh scaled
// with the same error value; by a thousand it is the same up to rounding. The classic rules' absolute
// singular test treats a tiny model otherwise.
TEST(UnitScale, ConvertsAModelAlikeInAnyUnit) {
  const std::string path = test::dataPath("meshes/mushroom.smf");  // open: boundary planes count
  auto converted = [&](double scale, const ConvertParams& params) {
    PpdPtr mesh = readSmf(path);
    for (Vertex* v : vertexList(mesh)) {
      v->position.x *= scale;
      v->position.y *= scale;
      v->position.z *= scale;
    }
    computeBboxDiagonal(mesh.get());
    EXPECT_TRUE(finished(convertToVertexCount(mesh.get(), 60, params)));
    return mesh;
  };
  ConvertParams unit = kDefaultParams;
  unit.unitScale = true;
  PpdPtr one = converted(1.0, unit);
  for (double scale : {1024.0, 1.0 / 1024.0, std::ldexp(1.0, -40)}) {
    SCOPED_TRACE(scale);
    PpdPtr scaled = converted(scale, unit);
    ASSERT_EQ(scaled->vertexCount, one->vertexCount);
    EXPECT_EQ(scaled->l2Percent, one->l2Percent);
    for (Vertex *a = firstVertex(one.get()), *b = firstVertex(scaled.get()); a && b;
         a = nextVertex(one.get(), a), b = nextVertex(scaled.get(), b)) {
      EXPECT_EQ(a->position.x * scale, b->position.x);
      EXPECT_EQ(a->position.y * scale, b->position.y);
      EXPECT_EQ(a->position.z * scale, b->position.z);
    }
  }
  PpdPtr thousand = converted(1000.0, unit);
  EXPECT_EQ(thousand->vertexCount, one->vertexCount);
  EXPECT_NEAR(thousand->l2Percent, one->l2Percent, 1e-6 * one->l2Percent);
  // The classic rules at 2^-40 of the size find every placement singular.
  PpdPtr tinyClassic = converted(std::ldexp(1.0, -40), kDefaultParams);
  PpdPtr oneClassic = converted(1.0, kDefaultParams);
  EXPECT_NE(ppdText(tinyClassic.get(), "unit-tiny.ppd"), ppdText(oneClassic.get(), "unit-one.ppd"));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A bumpy square grid of n x n cells with a square hole (one cell's two
// triangles left out) at every third cell in both directions: many small
// rims close together, as on a scan with many holes.
PpdPtr makeHoleyGrid(int n) {
  std::vector<Vector3> pts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = double(i) / n, y = double(j) / n;
      pts.push_back({x, y, 0.2 * std::sin(3.1 * x) * std::cos(2.3 * y)});
    }
  std::vector<std::vector<int>> tris;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (i % 3 == 1 && j % 3 == 1) continue;
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      tris.push_back({a, b, d});
      tris.push_back({a, d, c});
    }
  PpdPtr mesh = test::makeMesh(pts, tris);
  computeBboxDiagonal(mesh.get());
  return mesh;
}

// The boundary loops: boundary vertices joined by boundary edges.
int boundaryLoops(const Ppd* ppd) {
  std::vector<int> parent(ppd->vertexPool.slotCount());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  const auto root = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  int loops = 0;
  for (const Vertex* v : vertexList(ppd))
    if (v->boundary) ++loops;
  for (const Edge* e : edgeList(ppd)) {
    if (!e->boundary) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    const int ra = root(static_cast<int>(ppd->vertexPool.slot(a)));
    const int rb = root(static_cast<int>(ppd->vertexPool.slot(b)));
    if (ra != rb) {
      parent[ra] = rb;
      --loops;
    }
  }
  return loops;
}

// Under the scan rules a run that the holes' rims hold short of its target
// lets the rims' spokes collapse onto the rims and goes on; every hole stays
// open, and the mesh and the conversion's state agree after every collapse.
// Without the rule the same run stops where the rims hold it, and down to
// there the rule changes nothing: both runs to that count make one mesh.
TEST(ScanRules, FreeTheSpokesOfHolesRimsWhenTheRimsHoldTheRun) {
  constexpr int kCells = 30;
  constexpr int kTarget = 60;
  const int holes = boundaryLoops(makeHoleyGrid(kCells).get());
  ASSERT_EQ(holes, 1 + 10 * 10);

  PpdPtr held = makeHoleyGrid(kCells);
  ConvertParams noSpokes = withScanRules(kDefaultParams);
  noSpokes.rimSpokes = false;
  ASSERT_TRUE(finished(convertToVertexCount(held.get(), kTarget, noSpokes)));

  PpdPtr freed = makeHoleyGrid(kCells);
  EveryCollapseCheck check;
  ConvertObserver observer;
  observer.afterCollapseState = &EveryCollapseCheck::afterState;
  observer.context = &check;
  const int before = freed->vertexCount;
  ASSERT_TRUE(finished(convertToVertexCount(freed.get(), kTarget, withScanRules(kDefaultParams),
                                            &observer)));
  EXPECT_LT(freed->vertexCount, held->vertexCount);
  EXPECT_EQ(check.collapses, before - freed->vertexCount);
  EXPECT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_EQ(boundaryLoops(freed.get()), holes);
  EXPECT_EQ(boundaryLoops(held.get()), holes);
  EXPECT_MESH_SOUND(freed.get());

  PpdPtr untilHeld = makeHoleyGrid(kCells);
  ASSERT_TRUE(finished(convertToVertexCount(untilHeld.get(), held->vertexCount,
                                            withScanRules(kDefaultParams))));
  EXPECT_EQ(test::cornerPositions(untilHeld.get()), test::cornerPositions(held.get()));
}

}  // namespace
}  // namespace quorvel
