// Vector, matrix and quadric helpers.
#include <gtest/gtest.h>

#include "model/vector.h"

namespace quorvel {
namespace {

TEST(Vector, NormalizeLeavesZeroAndScalesOthers) {
  Vector3 z{0, 0, 0};
  vecNormalize(z);
  EXPECT_EQ(z.x, 0);
  // Length 5, so the expected components are 3/5 and 4/5.
  Vector3 v{3, 0, 4};
  vecNormalize(v);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(v.z, 0.8);
}

TEST(Vector, CrossOfXAndYIsZ) {
  Vector3 out;
  vecCross({1, 0, 0}, {0, 1, 0}, out);
  EXPECT_EQ(out.z, 1);
}

TEST(Matrix, RotationQuarterTurnAboutZ) {
  Matrix4 m;
  // The axis has length 2, so the expected values hold only if its length does not affect the
  // rotation.
  matRotation(90, {0, 0, 2}, m);
  // column vector (1,0,0): M * p is the first column
  EXPECT_NEAR(m.m[0], 0, 1e-12);
  EXPECT_NEAR(m.m[4], 1, 1e-12);
  Matrix4 t;
  // matTransformPoint takes the x column from elements 0 to 2, so it needs the transposed layout:
  // the 1 at m[4] above moves to t.m[1] and becomes p.y.
  matRotationTransposed(90, {0, 0, 2}, t);
  Vector3 p{1, 0, 0};
  matTransformPoint(t, p);
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
}

TEST(Matrix, IdentityMultiplicationAndTranslation) {
  Matrix4 a, id, c;
  // Sixteen distinct values, so a swapped or transposed element would show.
  for (int i = 0; i < 16; ++i) a.m[i] = i + 1;
  matIdentity(id);
  matMultiply(a, id, c);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.m[i], a.m[i]);
  matMultiply(id, a, c);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.m[i], a.m[i]);
  Matrix4 t;
  matIdentity(t);
  // Translation sits in elements 12 to 14; the origin picks up nothing else.
  t.m[12] = 1;
  t.m[13] = 2;
  t.m[14] = 3;
  Vector3 p{0, 0, 0};
  matTransformPoint(t, p);
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 2);
  EXPECT_EQ(p.z, 3);
}

}  // namespace
}  // namespace quorvel
