// Jittered stratified sampling of a triangle soup by area, shared by the fit
// measurement and the refit so that both draw the same points for the same
// triangles and seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace quorvel {

// The surface, its triangles laid end to end (areaBefore[i]: the area before
// triangle i, the total at the end), is cut into `count` strata of equal
// area, and each stratum gets one sample at a random place in it, on the
// triangle found there, at a uniform point of that triangle. Exactly `count`
// samples; a triangle gets its share of them to within one. Triangle is any
// type whose corners t[0], t[1], t[2] have x(), y() and z(); Point is made
// from three doubles.
template <typename Point, typename Triangle>
void drawAreaSamples(const std::vector<Triangle>& triangles, const std::vector<double>& areaBefore,
                     std::int64_t count, std::uint64_t seed, std::vector<Point>& samples) {
  samples.clear();
  const double total = areaBefore.empty() ? 0.0 : areaBefore.back();
  if (count <= 0 || !(total > 0.0) || triangles.empty()) return;
  samples.reserve(static_cast<std::size_t>(count));
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double stratum = total / static_cast<double>(count);
  const std::size_t last = triangles.size() - 1;
  std::size_t t = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    const double at = (static_cast<double>(k) + unit(random)) * stratum;
    while (t < last && areaBefore[t + 1] <= at) ++t;
    double u = unit(random), v = unit(random);
    if (u + v > 1.0) {
      u = 1.0 - u;
      v = 1.0 - v;
    }
    const double w = 1.0 - u - v;
    const Triangle& tri = triangles[t];
    samples.emplace_back(w * tri[0].x() + u * tri[1].x() + v * tri[2].x(),
                         w * tri[0].y() + u * tri[1].y() + v * tri[2].y(),
                         w * tri[0].z() + u * tri[1].z() + v * tri[2].z());
  }
}

}  // namespace quorvel
