// Ceiling, not a peer of equal work: meshoptimizer's meshopt_simplify (quadric
// cost, collapse onto an existing vertex, single precision, no manifold
// guarantee). It is given a triangle target proportional to the vertex
// target and no error limit; the vertex count it reaches is reported as is.
// Usage: meshopt_simplify IN.smf TARGET OUT.smf
#include <meshoptimizer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_mesh.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: meshopt_simplify IN.smf TARGET OUT.smf\n");
    return 2;
  }
  const std::size_t target = std::strtoul(argv[2], nullptr, 10);
  bench::TriangleArrays input;
  std::string error;
  if (!bench::readSmfTriangles(argv[1], &input, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  std::vector<float> positions(input.points.begin(), input.points.end());
  std::vector<unsigned int> indices(input.triangles.begin(), input.triangles.end());
  const std::size_t verticesBefore = bench::usedVertexCount(input);
  const std::size_t facesBefore = input.triangleCount();
  const std::size_t vertexCount = input.vertexCount();
  input = bench::TriangleArrays{};
  const std::int64_t rssLoaded = bench::currentRssBytes();
  const std::int64_t peakLoaded = bench::peakRssBytes();
  bench::resetPeakRss();

  // meshopt stops on an index count; the triangle target keeps the input's
  // own ratio of triangles to vertices (about 2 for a closed surface).
  const std::size_t targetTriangles = static_cast<std::size_t>(
      static_cast<double>(facesBefore) * static_cast<double>(target) /
      static_cast<double>(verticesBefore));

  // Timed: the simplification and the compaction of the vertices it kept.
  const double start = bench::nowSeconds();
  std::vector<unsigned int> kept(indices.size());
  float resultError = 0;
  kept.resize(meshopt_simplify(kept.data(), indices.data(), indices.size(), positions.data(),
                               vertexCount, 3 * sizeof(float), 3 * targetTriangles, 1e9f, 0,
                               &resultError));
  bench::TriangleArrays output;
  std::vector<std::int64_t> remap(vertexCount, -1);
  for (unsigned int& c : kept) {
    if (remap[c] < 0) {
      remap[c] = static_cast<std::int64_t>(output.vertexCount());
      output.points.insert(output.points.end(),
                           {positions[3 * c], positions[3 * c + 1], positions[3 * c + 2]});
    }
    output.triangles.push_back(static_cast<std::uint32_t>(remap[c]));
  }
  const double seconds = bench::nowSeconds() - start;
  const std::int64_t peakWork = bench::peakRssSinceResetBytes();
  const std::int64_t peak = std::max(peakLoaded, peakWork);

  const bool written = bench::writeSmfTriangles(argv[3], output);
  bench::ResultLine result;
  result.add("tool", std::string("meshopt"));
  result.add("input_triangles", static_cast<std::int64_t>(facesBefore));
  result.add("faces_dropped", std::int64_t{0});
  result.add("isolated_removed", static_cast<std::int64_t>(vertexCount - verticesBefore));
  result.add("vertices_before", static_cast<std::int64_t>(verticesBefore));
  result.add("faces_before", static_cast<std::int64_t>(facesBefore));
  result.add("target", static_cast<std::int64_t>(target));
  result.add("target_triangles", static_cast<std::int64_t>(targetTriangles));
  result.add("vertices_after", static_cast<std::int64_t>(output.vertexCount()));
  result.add("faces_after", static_cast<std::int64_t>(output.triangleCount()));
  result.add("collapses", static_cast<std::int64_t>(verticesBefore - output.vertexCount()));
  result.add("seconds", seconds);
  result.add("rss_loaded", rssLoaded);
  result.add("peak_loaded", peakLoaded);
  result.add("peak", peak);
  result.add("peak_work", peakWork);
  result.add("result_error", static_cast<double>(resultError));
  result.add("written", static_cast<std::int64_t>(written));
  result.print();
  return written ? 0 : 4;
}
