// The search for the fewest vertices within an RMS distance: it ends next to
// a count that fails, what it reports is what a conversion to that count
// gives, and it leaves the input alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/convert.h"
#include "fit/fit.h"
#include "formats/smf_file.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

FitReferencePtr referenceOf(const Ppd* input, std::int64_t samples) {
  FitSettings settings;
  settings.samplesPerSide = samples;
  std::string error;
  FitReferencePtr reference = makeFitReference(input, settings, &error);
  EXPECT_TRUE(reference) << error;
  return reference;
}

// The RMS distance of a fresh conversion of `input` to `vertices`, measured on
// its `levels`-level surface.
double convertedRms(Ppd* input, FitReference& reference, int vertices, int levels) {
  PpdPtr copy(copyPpd(input));
  ConvertParams params;
  resetConvertParams(params);
  (void)convertToVertexCount(copy.get(), vertices, params);
  EXPECT_EQ(copy->vertexCount, vertices);
  FitResult fit;
  std::string error;
  EXPECT_TRUE(measureFit(reference, loopSurface(copy.get(), levels), &fit, &error)) << error;
  return fit.rms;
}

TEST(FewestVerticesWithin, BunnyMeetsItsBoundAndOneVertexFewerDoesNot) {
  PpdPtr bunny = readSmf(test::dataPath("meshes/bunny00.smf"));
  ASSERT_TRUE(bunny);
  FitReferencePtr reference = referenceOf(bunny.get(), 100000);
  ASSERT_TRUE(reference);
  constexpr double kBound = 0.1;
  ConvertParams params;
  resetConvertParams(params);
  DistanceSearch search;
  std::string error;
  ASSERT_TRUE(findFewestVerticesWithin(bunny.get(), *reference, kBound, 3, params, &search, &error))
      << error;
  ASSERT_TRUE(search.met);
  EXPECT_LE(search.fit.rms, kBound);
  EXPECT_EQ(search.failedVertices, search.vertices - 1);
  EXPECT_GT(search.failedRms, kBound);
  EXPECT_LT(search.fewestReachable, search.vertices);
  EXPECT_EQ(bunny->vertexCount, 37706) << "the search converts copies only";

  // A conversion to the count found, made afresh, has the figure the search
  // reported; one vertex fewer is beyond the bound.
  const double found = convertedRms(bunny.get(), *reference, search.vertices, 3);
  EXPECT_LE(found, kBound);
  EXPECT_NEAR(found, search.fit.rms, 1e-9 * kBound);
  EXPECT_GT(convertedRms(bunny.get(), *reference, search.vertices - 1, 3), kBound);
  // Every probe met the bound exactly when it lay at or above the answer.
  for (const DistanceProbe& p : search.probes)
    EXPECT_EQ(p.rms <= kBound, p.vertices >= search.vertices) << p.vertices << ": " << p.rms;
}

TEST(FewestVerticesWithin, StopsWhereTheConversionRunsOutOrNoCountWillDo) {
  PpdPtr sphere = test::makeSphere(12, 16);
  const int all = sphere->vertexCount;
  FitReferencePtr reference = referenceOf(sphere.get(), 20000);
  ASSERT_TRUE(reference);
  std::string error;
  ConvertParams params;
  resetConvertParams(params);

  // Everything is within 100 %: the fewest vertices the conversion reaches.
  DistanceSearch loose;
  ASSERT_TRUE(findFewestVerticesWithin(sphere.get(), *reference, 100.0, 2, params, &loose, &error))
      << error;
  EXPECT_TRUE(loose.met);
  EXPECT_EQ(loose.vertices, loose.fewestReachable);
  EXPECT_EQ(loose.failedVertices, 0);
  EXPECT_EQ(loose.passes, 1);
  PpdPtr converted(copyPpd(sphere.get()));
  (void)convertToVertexCount(converted.get(), 1, params);
  EXPECT_EQ(loose.fewestReachable, converted->vertexCount);

  // Loop's surface of the input itself is not the input: a bound of 0 is met
  // by no count, and the answer is the input's own count with its distance.
  DistanceSearch none;
  ASSERT_TRUE(findFewestVerticesWithin(sphere.get(), *reference, 0.0, 2, params, &none, &error))
      << error;
  EXPECT_FALSE(none.met);
  EXPECT_EQ(none.vertices, all);
  EXPECT_GT(none.fit.rms, 0.0);
  EXPECT_EQ(none.failedVertices, all - 1);
  EXPECT_EQ(sphere->vertexCount, all);
}

}  // namespace
}  // namespace quorvel
