// Normals and area made with power-of-two scalings where the plain formulas
// would overflow or underflow, so that they hold for any finite points.
#include "model/plane.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

double largestMagnitude(const Vector3& v) {
  return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}

// v * 2^exponent: exact unless the result leaves the range of a double.
Vector3 timesPowerOfTwo(const Vector3& v, int exponent) {
  return {std::ldexp(v.x, exponent), std::ldexp(v.y, exponent), std::ldexp(v.z, exponent)};
}

// The vector brought to a largest component in [1, 2) by a power of two
// (zero stays zero): only its direction is kept.
Vector3 directionScaled(const Vector3& v) {
  const double largest = largestMagnitude(v);
  if (largest == 0.0 || !std::isfinite(largest)) return v;
  return timesPowerOfTwo(v, -std::ilogb(largest));
}

// The three corners brought to a largest coordinate in [1, 2) by one power
// of two, so that their differences cannot overflow. Scaling by a power of
// two is exact, so the differences are the ones of the unscaled corners to
// the bit, only scaled (a coordinate tiny beside the largest may lose bits,
// which its difference with the largest does not see).
void commonScale(Vector3& a, Vector3& b, Vector3& c) {
  const double largest = std::max({largestMagnitude(a), largestMagnitude(b), largestMagnitude(c)});
  if (largest == 0.0 || !std::isfinite(largest)) return;
  const int exponent = -std::ilogb(largest);
  a = timesPowerOfTwo(a, exponent);
  b = timesPowerOfTwo(b, exponent);
  c = timesPowerOfTwo(c, exponent);
}

// A square of a length between these bounds was formed without an
// overflow (one would have left it infinite or NaN), and whatever underflowed
// on the way lies some 150 orders of magnitude below the length itself. The
// plain formulas are exact enough there, and that is where nearly every face
// lies; the scaled ones cost a dozen library calls a face.
constexpr double kSafeSquareLow = 1e-290;
constexpr double kSafeSquareHigh = 1e290;

bool isSafeSquare(double squared) { return squared >= kSafeSquareLow && squared <= kSafeSquareHigh; }

Vector3 scaledPlaneNormal(const Vector3& a, const Vector3& b, const Vector3& c) {
  Vector3 p0 = a, p1 = b, p2 = c;
  commonScale(p0, p1, p2);
  // Each edge to a largest component near one, so that the cross product
  // of two short edges cannot underflow.
  const Vector3 u = directionScaled(p1 - p0);
  const Vector3 v = directionScaled(p2 - p0);
  const Vector3 n = directionScaled(cross(u, v));
  const double len = length(n);
  if (len == 0.0 || !std::isfinite(len)) return {};
  return {n.x / len, n.y / len, n.z / len};
}

bool scaledTriangleHasArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  Vector3 p0 = a, p1 = b, p2 = c;
  commonScale(p0, p1, p2);
  Vector3 u = p1 - p0, v = p2 - p0, w = p2 - p1;
  // One scale for the three edges keeps their ratios; the longest edge
  // comes near one, so its square neither overflows nor underflows, and
  // whatever underflows beside it lies far below the tolerance.
  const double largest = std::max({largestMagnitude(u), largestMagnitude(v), largestMagnitude(w)});
  if (largest == 0.0 || !std::isfinite(largest)) return false;
  const int exponent = -std::ilogb(largest);
  u = timesPowerOfTwo(u, exponent);
  v = timesPowerOfTwo(v, exponent);
  w = timesPowerOfTwo(w, exponent);
  return length(cross(u, v)) > kFlatTriangleRatio * std::max({dot(u, u), dot(v, v), dot(w, w)});
}

}  // namespace

Vector3 planeNormal(const Vector3& a, const Vector3& b, const Vector3& c) {
  // faceNormal's steps, where they are safe; an overflow gives an infinite
  // or NaN square and fails the test as an underflow does.
  const Vector3 n = cross(b - a, c - a);
  const double squared = dot(n, n);
  if (!isSafeSquare(squared)) return scaledPlaneNormal(a, b, c);
  const double len = std::sqrt(squared);
  return {n.x / len, n.y / len, n.z / len};
}

bool triangleHasArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  // Twice the area over the longest side squared is the height over that
  // side, relative to it. |u x v| <= |u| |v|, so with a safe longest square
  // the cross product cannot have overflowed either.
  const Vector3 u = b - a, v = c - a, w = c - b;
  const double longestSquared = std::max({dot(u, u), dot(v, v), dot(w, w)});
  if (!isSafeSquare(longestSquared)) return scaledTriangleHasArea(a, b, c);
  return length(cross(u, v)) > kFlatTriangleRatio * longestSquared;
}

}  // namespace quorvel
