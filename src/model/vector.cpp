// Matrix and quadric arithmetic in double precision (the vector operations
// are inline in the header).
#include "model/vector.h"

#include <cmath>

namespace quorvel {

// Each entry is a row of b times a column of a. Entries of c are stored while a and b are still
// being read, so using one of them as c would feed finished results into later sums.
void matMultiply(const Matrix4& a, const Matrix4& b, Matrix4& c) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += b.m[i * 4 + k] * a.m[k * 4 + j];
      c.m[i * 4 + j] = s;
    }
}

void matIdentity(Matrix4& m) {
  // Indices 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) m.m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void matRotation(double degrees, const Vector3& axis, Matrix4& m) {
  const double theta = degrees * kDegreesToRadians;
  const double c = std::cos(theta), s = std::sin(theta), t = 1.0 - c;
  Vector3 a = axis;
  vecNormalize(a);
  const double x = a.x, y = a.y, z = a.z;
  // For 90 degrees about z, m[1] is -1 and m[4] is 1, so matTransformPoint takes (1, 0, 0) to (0,
  // -1, 0).
  m.m[0] = x * x + (1 - x * x) * c;
  m.m[1] = x * y * t - z * s;
  m.m[2] = x * z * t + y * s;
  m.m[3] = 0;
  m.m[4] = x * y * t + z * s;
  m.m[5] = y * y + (1 - y * y) * c;
  m.m[6] = y * z * t - x * s;
  m.m[7] = 0;
  m.m[8] = x * z * t - y * s;
  m.m[9] = y * z * t + x * s;
  m.m[10] = z * z + (1 - z * z) * c;
  m.m[11] = 0;
  m.m[12] = m.m[13] = m.m[14] = 0;
  m.m[15] = 1;
}

void matRotationTransposed(double degrees, const Vector3& axis, Matrix4& m) {
  Matrix4 r;
  // Transposing reverses the turn, as a rotation's transpose is its inverse.
  matRotation(degrees, axis, r);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i * 4 + j] = r.m[j * 4 + i];
}

void matTransformPoint(const Matrix4& m, Vector3& p) {
  // The old coordinates are kept because p is overwritten one component at a time.
  const double x = p.x, y = p.y, z = p.z;
  p.x = x * m.m[0] + y * m.m[4] + z * m.m[8] + m.m[12];
  p.y = x * m.m[1] + y * m.m[5] + z * m.m[9] + m.m[13];
  p.z = x * m.m[2] + y * m.m[6] + z * m.m[10] + m.m[14];
}

void quadricClear(Quadric& q) { q = Quadric{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

}  // namespace quorvel
