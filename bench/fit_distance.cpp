// How well a control mesh's Loop surface fits the mesh it was made from: the
// control mesh is refined by Quorvel's refineLevel (the same three levels for
// Quorvel's result and every peer's), and point-to-surface distances are
// sampled densely in both directions with CGAL's AABB tree. Distances are
// percentages of the input's bounding-box diagonal.
// Usage: fit_distance INPUT.smf CONTROL.smf [--levels K] [--samples N]
//                     [--threads T] [--refined-out LEVEL.smf]
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "formats/smf_file.h"
#include "model/topology.h"
#include "peers/bench_mesh.h"
#include "ppd_arrays.h"
#include "subdiv/subdivision.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// A triangle soup as CGAL triangles, without the ones of zero area: they add
// nothing to the surface and CGAL's point-triangle distance expects a plane.
struct Surface {
  std::vector<Triangle> triangles;
  std::vector<Point> vertices;  // the vertices that triangles use
  double area = 0;
};

Surface makeSurface(const bench::TriangleArrays& arrays) {
  Surface surface;
  auto point = [&](std::uint32_t i) {
    return Point(arrays.points[3 * i], arrays.points[3 * i + 1], arrays.points[3 * i + 2]);
  };
  std::vector<bool> used(arrays.vertexCount(), false);
  for (std::size_t t = 0; t < arrays.triangleCount(); ++t) {
    const std::uint32_t* c = &arrays.triangles[3 * t];
    const Triangle triangle(point(c[0]), point(c[1]), point(c[2]));
    const double squaredArea = triangle.squared_area();
    if (!(squaredArea > 0)) continue;
    surface.triangles.push_back(triangle);
    surface.area += std::sqrt(squaredArea);
    for (int k = 0; k < 3; ++k) {
      if (!used[c[k]]) {
        used[c[k]] = true;
        surface.vertices.push_back(point(c[k]));
      }
    }
  }
  return surface;
}

double bboxDiagonal(const Surface& surface) {
  if (surface.vertices.empty()) return 0;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = surface.vertices[0][k];
  for (const Point& p : surface.vertices) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                   (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// Stratified area sampling: each triangle gets its expected share of the
// samples, rounded at random, at uniform points inside it. With a fixed seed
// the same meshes always give the same figures.
std::vector<Point> samplePoints(const Surface& surface, std::size_t count, std::uint64_t seed) {
  std::vector<Point> points;
  points.reserve(count + surface.triangles.size() / 8);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double perArea = static_cast<double>(count) / surface.area;
  for (const Triangle& t : surface.triangles) {
    const double expected = perArea * std::sqrt(t.squared_area());
    std::size_t n = static_cast<std::size_t>(expected);
    if (unit(random) < expected - static_cast<double>(n)) ++n;
    for (std::size_t i = 0; i < n; ++i) {
      double u = unit(random), v = unit(random);
      if (u + v > 1) {
        u = 1 - u;
        v = 1 - v;
      }
      const double w = 1 - u - v;
      points.emplace_back(w * t[0].x() + u * t[1].x() + v * t[2].x(),
                          w * t[0].y() + u * t[1].y() + v * t[2].y(),
                          w * t[0].z() + u * t[1].z() + v * t[2].z());
    }
  }
  return points;
}

struct Distances {
  double rms = 0;  // over the area samples: an area-weighted RMS
  double max = 0;  // over the area samples and every vertex
  std::size_t samples = 0;
};

// From the points of `from` to the surface held by `tree`, split over threads
// (the tree answers const queries concurrently once built).
Distances measure(const std::vector<Point>& samples, const std::vector<Point>& vertices,
                  const Tree& tree, int threads) {
  std::vector<double> sums(threads, 0.0), maxima(threads, 0.0);
  auto work = [&](int part) {
    double sum = 0, max = 0;
    for (std::size_t i = part; i < samples.size(); i += threads) {
      const double d2 = tree.squared_distance(samples[i]);
      sum += d2;
      max = std::max(max, d2);
    }
    for (std::size_t i = part; i < vertices.size(); i += threads) {
      max = std::max(max, tree.squared_distance(vertices[i]));
    }
    sums[part] = sum;
    maxima[part] = max;
  };
  std::vector<std::thread> pool;
  for (int part = 1; part < threads; ++part) pool.emplace_back(work, part);
  work(0);
  for (std::thread& t : pool) t.join();
  Distances result;
  result.samples = samples.size();
  double sum = 0;
  for (int part = 0; part < threads; ++part) {
    sum += sums[part];
    result.max = std::max(result.max, maxima[part]);
  }
  result.rms = samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
  result.max = std::sqrt(result.max);
  return result;
}

int usage() {
  std::fprintf(stderr,
               "usage: fit_distance INPUT.smf CONTROL.smf [--levels K] [--samples N] "
               "[--threads T] [--refined-out LEVEL.smf]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  int levels = 3, threads = 4;
  std::size_t sampleCount = 1000000;
  std::string refinedPath;
  for (int i = 3; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--levels") && hasValue) {
      levels = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--samples") && hasValue) {
      sampleCount = std::strtoul(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--threads") && hasValue) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--refined-out") && hasValue) {
      refinedPath = argv[++i];
    } else {
      return usage();
    }
  }
  if (levels < 0 || levels > quorvel::kMaxSubdivisionLevel) return usage();
  const double start = bench::nowSeconds();

  bench::TriangleArrays inputArrays;
  std::string error;
  if (!bench::readSmfTriangles(argv[1], &inputArrays, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  quorvel::PpdPtr control = quorvel::readSmf(argv[2], &error);
  if (!control) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[2], error.c_str());
    return 3;
  }
  quorvel::triangulatePolygons(control.get());
  const std::int64_t controlVertices = control->vertexCount;
  const std::int64_t controlFaces = control->faceCount;
  control->kind = quorvel::kKindSubdivisionSurface;
  quorvel::markControlMesh(control.get());
  quorvel::Ppd* refined = control.get();
  for (int k = 0; k < levels && refined; ++k) refined = quorvel::refineLevel(refined, 1);
  if (!refined) {
    std::fprintf(stderr, "refinement of %s failed\n", argv[2]);
    return 5;
  }
  const bench::TriangleArrays refinedArrays = bench::ppdArrays(refined);
  if (!refinedPath.empty() && !bench::writeSmfTriangles(refinedPath, refinedArrays)) {
    std::fprintf(stderr, "cannot write %s\n", refinedPath.c_str());
    return 4;
  }

  const Surface input = makeSurface(inputArrays);
  const Surface surface = makeSurface(refinedArrays);
  const double diagonal = bboxDiagonal(input);
  if (input.triangles.empty() || surface.triangles.empty() || !(diagonal > 0)) {
    std::fprintf(stderr, "a surface without area\n");
    return 5;
  }
  Tree inputTree(input.triangles.begin(), input.triangles.end());
  inputTree.accelerate_distance_queries();
  Tree surfaceTree(surface.triangles.begin(), surface.triangles.end());
  surfaceTree.accelerate_distance_queries();

  const std::vector<Point> inputSamples = samplePoints(input, sampleCount, 1);
  const std::vector<Point> surfaceSamples = samplePoints(surface, sampleCount, 2);
  const Distances forward = measure(inputSamples, input.vertices, surfaceTree, threads);
  const Distances backward = measure(surfaceSamples, surface.vertices, inputTree, threads);
  const double percent = 100.0 / diagonal;
  // Both directions pooled: the RMS over the union of the two (equally large)
  // sample sets, and the larger of the two maxima (the Hausdorff distance).
  const double rms =
      std::sqrt(0.5 * (forward.rms * forward.rms + backward.rms * backward.rms)) * percent;

  bench::ResultLine result;
  result.add("tool", std::string("fit"));
  result.add("levels", static_cast<std::int64_t>(levels));
  result.add("control_vertices", controlVertices);
  result.add("control_faces", controlFaces);
  result.add("refined_faces", static_cast<std::int64_t>(refinedArrays.triangleCount()));
  result.add("input_faces", static_cast<std::int64_t>(inputArrays.triangleCount()));
  result.add("bbox_diagonal", diagonal);
  result.add("samples_input", static_cast<std::int64_t>(forward.samples));
  result.add("samples_surface", static_cast<std::int64_t>(backward.samples));
  result.add("rms_input_to_surface", forward.rms * percent);
  result.add("max_input_to_surface", forward.max * percent);
  result.add("rms_surface_to_input", backward.rms * percent);
  result.add("max_surface_to_input", backward.max * percent);
  result.add("rms", rms);
  result.add("max", std::max(forward.max, backward.max) * percent);
  result.add("seconds", bench::nowSeconds() - start);
  result.print();
  return 0;
}
