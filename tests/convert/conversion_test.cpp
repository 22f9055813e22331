// The conversion loops and their stop rules, cancelling, and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "convert_fixtures.h"
#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "model/alloc_fault.h"
#include "model/parallel.h"

namespace quorvel {
namespace {

using test::kDefaultParams;
using test::prepareStages;

TEST(ConvertParams, ResetBringsBackTheDefaultsAndTheRecordDecides) {
  ConvertParams params;
  params.boundaryWeight = 1.0;
  params.foldCosine = 0.5;
  params.minTriangleQuality = 0.9;
  // A refusing record turns the conversion into a no-op; the reset one converts.
  PpdPtr refused = test::makeSphere(8, 10);
  const int before = refused->vertexCount;
  // The result is true although nothing was collapsed: it tells that the run was not cancelled,
  // not that the target was reached.
  EXPECT_TRUE(convertToVertexCount(refused.get(), 20, params));
  EXPECT_EQ(refused->vertexCount, before);
  resetConvertParams(params);
  EXPECT_EQ(params.boundaryWeight, 1000.0);
  EXPECT_EQ(params.foldCosine, -0.9396926207859074);
  EXPECT_EQ(params.minTriangleQuality, 0.01);
  PpdPtr sphere = test::makeSphere(8, 10);
  EXPECT_TRUE(convertToVertexCount(sphere.get(), 20, params));
  EXPECT_EQ(sphere->vertexCount, 20);
}

TEST(ConvertToVertexCount, LeavesAMeshAtOrBelowTheTargetAsItWas) {
  PpdPtr sphere = test::makeSphere(8, 10);
  // An arbitrary marker: a conversion with nothing to do must leave the stored error alone, not
  // reset it to 0.
  sphere->l2Percent = 7.5;
  const int before = sphere->vertexCount;
  std::vector<Vector3> normals;
  for (const Face* f : faceList(sphere)) normals.push_back(faceNormal(f));
  for (int target : {before, before + 5}) {
    EXPECT_TRUE(convertToVertexCount(sphere.get(), target, kDefaultParams));
    EXPECT_EQ(sphere->vertexCount, before);
    EXPECT_EQ(sphere->l2Percent, 7.5);
    // Every face keeps its plane: no corner moved.
    std::size_t i = 0;
    for (const Face* f : faceList(sphere)) {
      // Stops before normals[i] would read past the end if faces were added; the count after the
      // loop catches lost ones.
      ASSERT_LT(i, normals.size());
      const Vector3 n = faceNormal(f);
      EXPECT_TRUE(n.x == normals[i].x && n.y == normals[i].y && n.z == normals[i].z);
      ++i;
    }
    EXPECT_EQ(i, normals.size());
  }
  // Normals that were all zero would compare equal above as well, so one is checked for unit
  // length.
  EXPECT_LT(std::fabs(vecLength(faceNormal(firstFace(sphere))) - 1.0), 1e-12);
}

// The error is compared with the target only after a collapse, so even a target that is met from
// the start costs one vertex.
TEST(ConvertToL2Percent, CollapsesOnceForATargetOfZeroOrBelow) {
  for (double target : {0.0, -1.0}) {
    PpdPtr sphere = test::makeSphere(8, 10);
    const int before = sphere->vertexCount;
    EXPECT_TRUE(convertToL2Percent(sphere.get(), target, kDefaultParams));
    EXPECT_EQ(sphere->vertexCount, before - 1) << target;
    EXPECT_GE(sphere->l2Percent, 0.0);
  }
}

// Runs 0 and 1 ask for 1 and 3 vertices, runs 2 and 3 for an error of 0 and 5 percent. No collapse
// is possible, yet the old 3.0 is replaced by 0, unlike in a run whose vertex target is already
// met.
TEST(Conversion, ChangesNothingOnATetrahedronAndReportsZero) {
  for (int run = 0; run < 4; ++run) {
    PpdPtr tet = test::makeTetrahedron();
    tet->l2Percent = 3.0;
    const bool finished = run < 2
                              ? convertToVertexCount(tet.get(), run == 0 ? 1 : 3, kDefaultParams)
                              : convertToL2Percent(tet.get(), run == 2 ? 0.0 : 5.0, kDefaultParams);
    EXPECT_TRUE(finished);
    EXPECT_EQ(tet->vertexCount, 4);
    EXPECT_EQ(tet->l2Percent, 0.0);
    EXPECT_MESH_SOUND(tet.get());
  }
}

TEST(ConvertToVertexCount, NeverTakesAClosedMeshBelowFourVertices) {
  PpdPtr sphere = test::makeSphere(10, 12);
  // One vertex is out of reach, so the run ends for want of legal collapses and still counts as
  // finished. The upper bound of 20 below shows that it did not give up early.
  EXPECT_TRUE(convertToVertexCount(sphere.get(), 1, kDefaultParams));
  EXPECT_GE(sphere->vertexCount, 4);
  EXPECT_LT(sphere->vertexCount, 20);
  EXPECT_MESH_SOUND(sphere.get());
}

TEST(ConvertToVertexCount, StopsAtTheTarget) {
  PpdPtr sphere = test::makeSphere(12, 16);
  EXPECT_TRUE(convertToVertexCount(sphere.get(), 60, kDefaultParams));
  // Each collapse removes one vertex, so the target is hit exactly, not just passed.
  EXPECT_EQ(sphere->vertexCount, 60);
  EXPECT_TRUE(std::isfinite(sphere->l2Percent));
  EXPECT_GT(sphere->l2Percent, 0.0);
  EXPECT_MESH_SOUND(sphere.get());
}

// Running out of memory part way reaches the caller as std::bad_alloc, and
// the conversion's state and candidate queue go with it (the sanitizer
// build sees a leak).
TEST(ConvertToVertexCount, ReleasesTheQueueWhenMemoryRunsOutPartWay) {
  PpdPtr sphere = test::makeSphere(12, 16);
  const int before = sphere->vertexCount;
  armAllocationFault(20);
  EXPECT_THROW(static_cast<void>(convertToVertexCount(sphere.get(), 60, kDefaultParams)),
               std::bad_alloc);
  // Disarmed before anything else allocates, so the fault cannot strike in the checks below or in
  // a later test.
  armAllocationFault(0);
  // Twenty collapses were completed, and the one that failed left no half-made change behind.
  EXPECT_EQ(sphere->vertexCount, before - 20);
  EXPECT_MESH_SOUND(sphere.get());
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
  // The positions were written directly, so the stored diagonal is stale until it is computed
  // again.
  computeBboxDiagonal(sphere.get());
  ASSERT_EQ(sphere->bboxDiagonal, 0.0);
  EXPECT_TRUE(convertToVertexCount(sphere.get(), 5, kDefaultParams));
  EXPECT_EQ(sphere->l2Percent, 0.0);
  EXPECT_MESH_SOUND(sphere.get());
  // Goes on with the mesh the first conversion left, so the percent loop meets a zero diagonal
  // too.
  EXPECT_TRUE(convertToL2Percent(sphere.get(), 1.0, kDefaultParams));
  EXPECT_EQ(sphere->l2Percent, 0.0);
}

TEST(SimplifyToL2Percent, TreatsAnErrorThatIsNotANumberAsBelowTheTarget) {
  // With a target of 0 the loop stops after one collapse, unless the next
  // candidate's error is not a number: costs that rounding left below zero.
  PpdPtr sphere = test::makeSphere(10, 12);
  auto state = prepareStages(sphere.get());
  CollapseQueue* q = buildCandidateQueue(sphere.get(), *state, kDefaultParams);
  // Giving every entry the same key keeps the heap in order, so the keys can be overwritten
  // without rekeying.
  for (int i = 0; i < q->count; ++i) q->keys[i] = -1e-18;
  const int before = sphere->vertexCount;
  EXPECT_TRUE(simplifyToL2Percent(sphere.get(), *state, 0.0, kDefaultParams));
  // One collapse would leave before - 1 vertices; fewer proves that the loop went on past a NaN,
  // for which every ordered comparison is false.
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
    EXPECT_EQ(convertToVertexCount(sphere.get(), 50, kDefaultParams, &observer), !cancel);
    // The expected total is the number of vertices to remove, one per collapse, and is the same
    // whether or not the run is cancelled.
    EXPECT_EQ(log.expected, before - 50);
    EXPECT_EQ(log.lastDone % 256, 0);
    if (cancel) {
      EXPECT_EQ(log.calls, 1);
      // A cancelled run keeps the collapses made so far: the mesh is not restored, but it stays
      // sound.
      EXPECT_EQ(sphere->vertexCount, before - 256);
    } else {
      // Whole division, because a last stretch shorter than 256 is not reported: 1000 collapses
      // would give 3 calls, the last at 768.
      EXPECT_EQ(log.calls, (before - 50) / 256);
      EXPECT_EQ(sphere->vertexCount, 50);
    }
    EXPECT_MESH_SOUND(sphere.get());
  }
}

std::string convertAndWrite(const std::string& name, bool byL2) {
  PpdPtr m = readSmf(test::dataPath("meshes/bunny.smf"));
  EXPECT_TRUE(m);
  // The empty string makes the callers' check for empty text fail; otherwise two unreadable inputs
  // would pass as equal.
  if (!m) return {};
  const bool finished = byL2 ? convertToL2Percent(m.get(), 10.0, kDefaultParams)
                             : convertToVertexCount(m.get(), 300, kDefaultParams);
  EXPECT_TRUE(finished);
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
  ASSERT_TRUE(convertToVertexCount(once.get(), 4, kDefaultParams));
  ASSERT_TRUE(convertToVertexCount(again.get(), 4, rebuild));
  // Makes sure the plain run really got stuck above the target; without that the comparison in the
  // next line would show nothing about rebuilding.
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
      ASSERT_TRUE(convertToL2Percent(plain.get(), 5.0, kDefaultParams));
      ASSERT_TRUE(convertToL2Percent(rebuilt.get(), 5.0, rebuild));
    } else {
      ASSERT_TRUE(convertToVertexCount(plain.get(), 40, kDefaultParams));
      ASSERT_TRUE(convertToVertexCount(rebuilt.get(), 40, rebuild));
    }
    // Comparing the written text covers everything the format stores, not only the counts.
    EXPECT_EQ(ppdText(plain.get(), "rebuild-plain.ppd"), ppdText(rebuilt.get(), "rebuild-on.ppd"))
        << (byL2 ? "l2" : "vertices");
  }
}

}  // namespace
}  // namespace quorvel
