// The stand-in drawn while the camera moves, without a display: its size
// limit, its place on the surface it stands for, its faces' turning, its
// edges and its thinned control edges.
#include "viewer/stand_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using Point = std::array<float, 3>;

// The corners of a closed UV sphere of the given radius around the origin,
// 9 floats a triangle, outward turning: what the view's arrays hold.
std::vector<float> sphereTriangles(int rings, int segments, float radius = 0.5f) {
  const double pi = 3.14159265358979;
  auto at = [&](int r, int s) {
    const double t = pi * r / rings, p = 2 * pi * s / segments;
    return Point{static_cast<float>(radius * std::sin(t) * std::cos(p)),
                 static_cast<float>(radius * std::cos(t)),
                 static_cast<float>(-radius * std::sin(t) * std::sin(p))};
  };
  std::vector<float> out;
  auto tri = [&](Point a, Point b, Point c) {
    for (const Point& q : {a, b, c}) out.insert(out.end(), q.begin(), q.end());
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      if (r > 0) tri(at(r, s), at(r + 1, s), at(r + 1, s + 1));
      if (r + 1 < rings) tri(at(r, s), at(r + 1, s + 1), at(r, s + 1));
    }
  return out;
}

// The meridians of the sphere above as control edges, 6 floats a segment.
std::vector<float> sphereMeridians(int rings, int segments, int every, float radius = 0.5f) {
  const double pi = 3.14159265358979;
  std::vector<float> out;
  for (int s = 0; s < segments; s += every)
    for (int r = 0; r < rings; ++r)
      for (int k : {r, r + 1}) {
        const double t = pi * k / rings, p = 2 * pi * s / segments;
        out.push_back(static_cast<float>(radius * std::sin(t) * std::cos(p)));
        out.push_back(static_cast<float>(radius * std::cos(t)));
        out.push_back(static_cast<float>(-radius * std::sin(t) * std::sin(p)));
      }
  return out;
}

double length(const float* p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

std::set<Point> pointsOf(const std::vector<float>& a) {
  std::set<Point> s;
  for (std::size_t i = 0; i + 2 < a.size(); i += 3) s.insert({a[i], a[i + 1], a[i + 2]});
  return s;
}

std::set<std::pair<Point, Point>> segmentsOf(const std::vector<float>& a, std::size_t stride,
                                             int corners) {
  std::set<std::pair<Point, Point>> s;
  for (std::size_t i = 0; i + stride <= a.size(); i += stride)
    for (int k = 0; k < corners; ++k) {
      const int next = corners == 2 ? 1 : (k + 1) % corners;
      if (corners == 2 && k == 1) break;
      Point p{a[i + 3 * k], a[i + 3 * k + 1], a[i + 3 * k + 2]};
      Point q{a[i + 3 * next], a[i + 3 * next + 1], a[i + 3 * next + 2]};
      s.insert(std::minmax(p, q));
    }
  return s;
}

TEST(StandIn, KeepsAtMostItsLimitAndLiesOnTheSurface) {
  const struct {
    int rings, segments;
    std::size_t limit;
  } cases[] = {{100, 200, 4000}, {100, 200, 500}, {300, 300, 20000}, {40, 80, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rings << "x" << c.segments << " under " << c.limit);
    const std::vector<float> t = sphereTriangles(c.rings, c.segments);
    ASSERT_GT(t.size() / 9, c.limit);
    const StandInArrays s = makeStandIn(t, nullptr, c.limit);
    const std::size_t kept = s.trianglePositions.size() / 9;
    EXPECT_LE(kept, c.limit);
    // Not a token few: the grid is as fine as the limit allows.
    EXPECT_GE(kept * 5, c.limit) << kept;
    ASSERT_EQ(s.triangleNormals.size(), s.trianglePositions.size());
    // Cells are about sqrt(area / kept) wide; a representative is a mean of
    // surface points in its cell, so it lies within a cell of the surface.
    const double cell = std::sqrt(3.14159 / static_cast<double>(kept));
    for (std::size_t i = 0; i < s.trianglePositions.size(); i += 3)
      ASSERT_NEAR(length(&s.trianglePositions[i]), 0.5, cell) << i;
  }
}

TEST(StandIn, FacesTurnAsTheFacesTheyStandForAndNormalsAreUnit) {
  const StandInArrays s = makeStandIn(sphereTriangles(120, 240), nullptr, 3000);
  std::size_t outward = 0, triangles = 0;
  for (std::size_t i = 0; i < s.trianglePositions.size(); i += 9, ++triangles) {
    const float* n = &s.triangleNormals[i];
    ASSERT_NEAR(length(n), 1.0, 1e-5);
    // Each corner carries the face's one normal: flat shading as the mesh has.
    for (int k = 1; k < 3; ++k)
      for (int j = 0; j < 3; ++j) ASSERT_EQ(s.triangleNormals[i + 3 * k + j], n[j]);
    double centre[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) centre[j] += s.trianglePositions[i + 3 * k + j] / 3.0;
    if (n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2] > 0) ++outward;
  }
  ASSERT_GT(triangles, 0u);
  EXPECT_GE(outward * 100, triangles * 99) << outward << " of " << triangles;
}

TEST(StandIn, EdgesAreItsTrianglesEdgesOnceAndPointsItsCorners) {
  const StandInArrays s = makeStandIn(sphereTriangles(80, 160), nullptr, 2000);
  const auto fromTriangles = segmentsOf(s.trianglePositions, 9, 3);
  const auto edges = segmentsOf(s.edgePositions, 6, 2);
  EXPECT_EQ(edges, fromTriangles);
  EXPECT_EQ(edges.size(), s.edgePositions.size() / 6) << "no edge twice";
  const auto corners = pointsOf(s.trianglePositions);
  const auto points = pointsOf(s.pointPositions);
  EXPECT_EQ(points.size(), s.pointPositions.size() / 3) << "no point twice";
  for (const Point& p : corners) EXPECT_TRUE(points.count(p));
}

TEST(StandIn, ControlEdgesMoveToTheSameCornersAndThinOut) {
  const std::vector<float> meridians = sphereMeridians(80, 160, 8);
  const StandInArrays s = makeStandIn(sphereTriangles(80, 160), &meridians, 2000);
  const auto points = pointsOf(s.pointPositions);
  const auto segments = segmentsOf(s.patchEdgePositions, 6, 2);
  ASSERT_FALSE(segments.empty());
  EXPECT_LT(s.patchEdgePositions.size(), meridians.size() / 2) << "thinned as the faces are";
  EXPECT_EQ(segments.size(), s.patchEdgePositions.size() / 6) << "no segment twice";
  for (const auto& [p, q] : segments) {
    EXPECT_NE(p, q) << "a segment within one cell is dropped";
    EXPECT_TRUE(points.count(p) && points.count(q)) << "on the stand-in's own corners";
  }
}

TEST(StandIn, CornersThatAreNotFiniteDropTheirTrianglesOnly) {
  std::vector<float> t = sphereTriangles(60, 120);
  const std::size_t all = t.size() / 9;
  // Every tenth triangle gets a corner at infinity or NaN.
  for (std::size_t i = 0; i < all; i += 10)
    t[9 * i + 4] = (i / 10) % 2 ? std::numeric_limits<float>::infinity()
                                : std::numeric_limits<float>::quiet_NaN();
  const StandInArrays s = makeStandIn(t, nullptr, 1000);
  EXPECT_GT(s.trianglePositions.size() / 9, 200u);
  for (float f : s.trianglePositions) ASSERT_TRUE(std::isfinite(f));
  for (float f : s.pointPositions) ASSERT_TRUE(std::isfinite(f));
}

TEST(StandIn, ACancelledRunMakesNothing) {
  std::atomic<bool> cancel{true};
  const StandInArrays s = makeStandIn(sphereTriangles(100, 200), nullptr, 1000, &cancel);
  EXPECT_TRUE(s.trianglePositions.empty());
  EXPECT_TRUE(s.edgePositions.empty());
}

}  // namespace
}  // namespace quorvel
