// The plane of three points: its unit normal and whether the triangle has
// area, for any finite points.
#pragma once

#include "model/vector.h"

namespace quorvel {

// The unit normal of the plane through a, b, c: (b - a) x (c - a)
// normalised, zero when the points are collinear or coincide. Where that
// plain formula would overflow or underflow, the points and the edges are
// first scaled by powers of two (which is exact), so that no step does for
// any finite points; elsewhere the plain formula's result to the bit
// (faceNormal is this of a face's first three corners).
[[nodiscard]] Vector3 planeNormal(const Vector3& a, const Vector3& b, const Vector3& c);
// A triangle whose height above its longest side is at most this share of
// that side counts as without area: under a camera fitted to it that is
// less than a hundredth of a pixel on the widest screen, and it leaves room
// for the rounding of corners that lay on one line before they were
// computed or written to a file. Measured with the same power-of-two
// scalings as planeNormal, so it holds at every finite scale.
inline constexpr double kFlatTriangleRatio = 1e-6;
[[nodiscard]] bool triangleHasArea(const Vector3& a, const Vector3& b, const Vector3& c);

}  // namespace quorvel
