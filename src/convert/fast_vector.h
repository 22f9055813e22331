// Inline forms of the vector operations the legality test and the error
// metric run millions of times; the same arithmetic in the same order as
// the model's vecXxx functions, so results are bit for bit the same, but
// without a call per operation.
#pragma once

#include <cmath>

#include "model/vector.h"

namespace quorvel::fast {

inline Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline void normalize(Vector3& v) {
  const double len = length(v);
  if (len != 0.0) {
    v.x /= len;
    v.y /= len;
    v.z /= len;
  }
}
inline double distanceSquared(const Vector3& a, const Vector3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
// No guard, as vecCosine: a zero vector gives NaN, which the strict
// less-than tests let pass.
inline double cosine(const Vector3& a, const Vector3& b) {
  return dot(a, b) / (length(a) * length(b));
}

}  // namespace quorvel::fast
