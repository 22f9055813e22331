// Where the point of a triangle closest to a given point lies, by the region
// of the triangle's plane the point projects into (Ericson, Real-Time
// Collision Detection, 5.1.5), shared by the fit measurement (which wants the
// point) and the refit (which wants the corners' weights). In plain double
// arithmetic, the same for the same input on every thread.
#pragma once

namespace quorvel {

struct TriangleClosest {
  enum Region { kCornerA, kCornerB, kCornerC, kEdgeAB, kEdgeAC, kEdgeBC, kInside };
  Region region;
  // On an edge: the parameter s from its first corner (a + s (b - a) on AB,
  // a + s (c - a) on AC, b + s (c - b) on BC). Inside: a + s (b - a) + t (c - a).
  double s = 0.0;
  double t = 0.0;
};

// Point and Vector are any pair where Point - Point is a Vector and
// Vector * Vector is their dot product (CGAL's kernels).
template <typename Point>
[[nodiscard]] TriangleClosest closestOnTriangleRegion(const Point& p, const Point& a,
                                                      const Point& b, const Point& c) {
  const auto ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab * ap, d2 = ac * ap;
  if (d1 <= 0.0 && d2 <= 0.0) return {TriangleClosest::kCornerA};
  const auto bp = p - b;
  const double d3 = ab * bp, d4 = ac * bp;
  if (d3 >= 0.0 && d4 <= d3) return {TriangleClosest::kCornerB};
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return {TriangleClosest::kEdgeAB, d1 / (d1 - d3)};
  const auto cp = p - c;
  const double d5 = ab * cp, d6 = ac * cp;
  if (d6 >= 0.0 && d5 <= d6) return {TriangleClosest::kCornerC};
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return {TriangleClosest::kEdgeAC, d2 / (d2 - d6)};
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
    return {TriangleClosest::kEdgeBC, (d4 - d3) / ((d4 - d3) + (d5 - d6))};
  const double denominator = 1.0 / (va + vb + vc);
  return {TriangleClosest::kInside, vb * denominator, vc * denominator};
}

}  // namespace quorvel
