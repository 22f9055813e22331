// Meshes with sharp features, built in code: a cube of grids, a cylinder
// with or without caps, and a sheet folded along a line.
#pragma once

#include <cmath>
#include <vector>

#include "test_mesh.h"

namespace quorvel::test {

// A closed cube [-1, 1]^3 whose faces are n x n grids of squares split
// into two triangles each, outward facing.
inline PpdPtr makeGridCube(int n) {
  std::vector<Vector3> pts;
  std::vector<std::vector<int>> tris;
  // Each face: a point of the face at (u, v) in [0, n]^2 is o + u du + v dv,
  // with du x dv pointing out.
  struct FaceFrame {
    Vector3 o, du, dv;
  };
  const double s = 2.0 / n;
  const FaceFrame frames[6] = {
      {{1, -1, -1}, {0, s, 0}, {0, 0, s}},  {{-1, -1, -1}, {0, 0, s}, {0, s, 0}},
      {{-1, 1, -1}, {0, 0, s}, {s, 0, 0}},  {{-1, -1, -1}, {s, 0, 0}, {0, 0, s}},
      {{-1, -1, 1}, {s, 0, 0}, {0, s, 0}},  {{-1, -1, -1}, {0, s, 0}, {s, 0, 0}},
  };
  // Corners shared between faces are found by position (exact: multiples
  // of 2 / n added to -1).
  auto indexOf = [&](const Vector3& p) {
    for (std::size_t i = 0; i < pts.size(); ++i)
      if (std::fabs(pts[i].x - p.x) < 1e-12 && std::fabs(pts[i].y - p.y) < 1e-12 &&
          std::fabs(pts[i].z - p.z) < 1e-12)
        return static_cast<int>(i);
    pts.push_back(p);
    return static_cast<int>(pts.size() - 1);
  };
  for (const FaceFrame& f : frames) {
    std::vector<int> id((n + 1) * (n + 1));
    for (int v = 0; v <= n; ++v)
      for (int u = 0; u <= n; ++u)
        id[v * (n + 1) + u] = indexOf({f.o.x + u * f.du.x + v * f.dv.x,
                                       f.o.y + u * f.du.y + v * f.dv.y,
                                       f.o.z + u * f.du.z + v * f.dv.z});
    for (int v = 0; v < n; ++v)
      for (int u = 0; u < n; ++u) {
        const int a = id[v * (n + 1) + u], b = id[v * (n + 1) + u + 1];
        const int c = id[(v + 1) * (n + 1) + u], d = id[(v + 1) * (n + 1) + u + 1];
        tris.push_back({a, b, d});
        tris.push_back({a, d, c});
      }
  }
  return makeMesh(pts, tris);
}

// A cylinder of radius 1 around the z axis from z = -1 to z = 1: `rings`
// rings of `segments` vertices (two of them the rims), quads split in two;
// with caps, each cap a fan around a centre vertex. Outward facing.
inline PpdPtr makeCylinder(int segments, int rings, bool caps) {
  std::vector<Vector3> pts;
  std::vector<std::vector<int>> tris;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double a = 2 * 3.14159265358979 * s / segments;
      pts.push_back({std::cos(a), std::sin(a), -1.0 + 2.0 * r / (rings - 1)});
    }
  auto id = [&](int r, int s) { return r * segments + (s % segments); };
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      tris.push_back({id(r, s), id(r, s + 1), id(r + 1, s + 1)});
      tris.push_back({id(r, s), id(r + 1, s + 1), id(r + 1, s)});
    }
  if (caps) {
    const int bottom = static_cast<int>(pts.size());
    pts.push_back({0, 0, -1});
    const int top = bottom + 1;
    pts.push_back({0, 0, 1});
    for (int s = 0; s < segments; ++s) {
      tris.push_back({bottom, id(0, s + 1), id(0, s)});
      tris.push_back({top, id(rings - 1, s), id(rings - 1, s + 1)});
    }
  }
  return makeMesh(pts, tris);
}

// An n x n grid over [0, 1]^2 (n even) folded along x = 1/2 and bent along
// y: z = slope |x - 1/2| + 0.15 sin(pi y). The triangulation mirrors at the
// fold, so the sheet is symmetric about the plane x = 1/2.
inline PpdPtr makeFoldedSheet(int n, double slope) {
  std::vector<Vector3> pts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = double(i) / n, y = double(j) / n;
      pts.push_back({x, y, slope * std::fabs(x - 0.5) + 0.15 * std::sin(3.14159265358979 * y)});
    }
  std::vector<std::vector<int>> tris;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      if (2 * i < n) {
        tris.push_back({a, b, d});
        tris.push_back({a, d, c});
      } else {
        tris.push_back({a, b, c});
        tris.push_back({b, d, c});
      }
    }
  return makeMesh(pts, tris);
}

}  // namespace quorvel::test
