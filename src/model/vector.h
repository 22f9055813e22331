// Small value types and operations on 3-vectors, row-major 4x4 matrices and
// error quadrics, shared by topology, conversion, subdivision and the camera.
#pragma once

#include <cmath>

namespace quorvel {

struct Vector3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

// Row-major: m[i * 4 + j] is row i, column j. Points are row vectors
// multiplied on the left, p' = (x, y, z, 1) * M, so translation sits in row 3.
struct Matrix4 {
  double m[16];
};

// Symmetric 4x4 error matrix; value at p is p^T A p + 2 b.p + c.
struct Quadric {
  double a11, a22, a33, a12, a13, a23, b1, b2, b3, c;
};

// pi/180 with pi taken as 3.14159265358979.
inline constexpr double kDegreesToRadians = 0.017453292519943278;

// The vector operations are defined here so that hot loops inline them; each
// is the same few operations in the same order wherever it is inlined, so
// results do not depend on where it is called from.
[[nodiscard]] inline Vector3 operator+(const Vector3& a, const Vector3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
[[nodiscard]] inline Vector3 operator-(const Vector3& a, const Vector3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
[[nodiscard]] inline Vector3 operator*(double s, const Vector3& v) {
  return {s * v.x, s * v.y, s * v.z};
}
[[nodiscard]] inline double dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
[[nodiscard]] inline Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
[[nodiscard]] inline double length(const Vector3& v) { return std::sqrt(dot(v, v)); }
[[nodiscard]] inline double distanceSquared(const Vector3& a, const Vector3& b) {
  const Vector3 d = a - b;
  return dot(d, d);
}
// A zero-length vector stays unchanged.
inline Vector3& vecNormalize(Vector3& v) {
  const double len = length(v);
  if (len != 0.0) {
    v.x /= len;
    v.y /= len;
    v.z /= len;
  }
  return v;
}
// The same operations in their older out-parameter forms.
[[nodiscard]] inline double vecLength(const Vector3& v) { return length(v); }
[[nodiscard]] inline double vecDot(const Vector3& a, const Vector3& b) { return dot(a, b); }
inline void vecScale(double s, const Vector3& v, Vector3& out) { out = s * v; }
inline void vecAdd(const Vector3& a, const Vector3& b, Vector3& out) { out = a + b; }
inline void vecSub(const Vector3& a, const Vector3& b, Vector3& out) { out = a - b; }
inline void vecCross(const Vector3& a, const Vector3& b, Vector3& out) { out = cross(a, b); }

// C = B * A: with row vectors C applies B first, then A. C must not alias.
void matMultiply(const Matrix4& a, const Matrix4& b, Matrix4& c);
void matIdentity(Matrix4& m);
void matRotation(double degrees, const Vector3& axis, Matrix4& m);
void matRotationTransposed(double degrees, const Vector3& axis, Matrix4& m);
void matTransformPoint(const Matrix4& m, Vector3& p);  // in place, 4th column ignored

void quadricClear(Quadric& q);
[[nodiscard]] inline Quadric operator+(const Quadric& a, const Quadric& b) {
  return {a.a11 + b.a11, a.a22 + b.a22, a.a33 + b.a33, a.a12 + b.a12, a.a13 + b.a13,
          a.a23 + b.a23, a.b1 + b.b1,   a.b2 + b.b2,   a.b3 + b.b3,   a.c + b.c};
}

}  // namespace quorvel
