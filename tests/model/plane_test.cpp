// The plane of three points at every finite scale: unit normals and area.
#include "model/plane.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model/topology.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

// A tetrahedron's faces with corners at t +- k, corner by corner.
std::vector<std::array<Vector3, 3>> tetrahedronFaces(double k, const Vector3& t) {
  const Vector3 p[4] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  // Corners run anticlockwise seen from outside, so (second - first) x (third - first) points
  // outward: the first face gives (0, 2, 0) x (2, 0, 0) = (0, 0, -4), down from the base at z =
  // -1.
  const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  std::vector<std::array<Vector3, 3>> out;
  for (const auto& f : faces) {
    std::array<Vector3, 3> tri;
    for (int i = 0; i < 3; ++i) tri[i] = {p[f[i]].x * k + t.x, p[f[i]].y * k + t.y, p[f[i]].z * k + t.z};
    out.push_back(tri);
  }
  return out;
}

struct ScaleCase {
  const char* name;
  // Half the length of the axis-parallel edges; the shift t is added after scaling, so k does not
  // multiply it.
  double k;
  Vector3 t;
};

// Every case keeps the shape exactly, so errors come from the calculation alone. Without a shift
// each coordinate is plus or minus one rounded k, even at 1e-310 where few digits remain. At 1e15
// doubles lie 0.125 apart, so adding 0.5 is exact. At 1.5e308 the corners are finite but an edge
// of 3e308 exceeds the largest double, about 1.8e308.
const ScaleCase kScales[] = {
    {"unit", 1.0, {0, 0, 0}},
    {"1e30", 1e30, {0, 0, 0}},
    {"3e38", 3e38, {0, 0, 0}},
    {"1e-30", 1e-30, {0, 0, 0}},
    {"1e200: squares overflow", 1e200, {0, 0, 0}},
    {"1e-200: squares underflow", 1e-200, {0, 0, 0}},
    {"1.5e308: differences overflow", 1.5e308, {0, 0, 0}},
    {"1e-310: below the normal doubles", 1e-310, {0, 0, 0}},
    {"side 1 at 1e15", 0.5, {1e15, 1e15, 1e15}},
};

TEST(PlaneNormal, IsTheUnitNormalOfTheUnitShapeAtEveryScale) {
  // The expected normals come from planeNormal itself at scale 1, so the comparison checks
  // independence of scale; the length check below needs no reference.
  const auto reference = tetrahedronFaces(1.0, {0, 0, 0});
  for (const ScaleCase& c : kScales) {
    const auto faces = tetrahedronFaces(c.k, c.t);
    for (std::size_t f = 0; f < faces.size(); ++f) {
      const Vector3 n = planeNormal(faces[f][0], faces[f][1], faces[f][2]);
      const Vector3 e = planeNormal(reference[f][0], reference[f][1], reference[f][2]);
      EXPECT_NEAR(n.x, e.x, 1e-15) << c.name << " face " << f;
      EXPECT_NEAR(n.y, e.y, 1e-15) << c.name << " face " << f;
      EXPECT_NEAR(n.z, e.z, 1e-15) << c.name << " face " << f;
      EXPECT_NEAR(length(n), 1.0, 1e-15) << c.name << " face " << f;
    }
  }
}

// faceNormal is planeNormal of the first three corners; where the squares
// are safe that is the plain formula, to the bit.
TEST(PlaneNormal, EqualsThePlainFormulaToTheBitWhereThatOneIsFine) {
  for (const double k : {1.0, 1e-9, 3e11}) {
    PpdPtr ball = test::makeSphere(8, 16);
    // The shifts cost digits when k is 1e-9, but both calculations read the same rounded
    // positions, so exact equality can still be asked for.
    for (Vertex* v : vertexList(ball))
      v->position = {v->position.x * k + 0.25, v->position.y * k, v->position.z * k - 7.0};
    for (const Face* f : faceList(ball)) {
      const HalfEdge* h = f->firstHalfEdge;
      const Vector3& p0 = h->vertex->position;
      Vector3 m = cross(h->next->vertex->position - p0, h->next->next->vertex->position - p0);
      vecNormalize(m);
      const Vector3 n = faceNormal(f);
      EXPECT_EQ(n.x, m.x) << k;
      EXPECT_EQ(n.y, m.y) << k;
      EXPECT_EQ(n.z, m.z) << k;
    }
  }
}

TEST(PlaneNormal, IsZeroForCollinearOrCoincidentCorners) {
  const struct {
    const char* name;
    Vector3 a, b, c;
  } cases[] = {
      {"collinear", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}},
      {"collinear at 3e38", {-3e38, 0, 0}, {0, 0, 0}, {3e38, 0, 0}},
      {"two corners in one place", {1e-30, 0, 0}, {1e-30, 0, 0}, {0, 1e-30, 0}},
      {"all in one place", {5, 5, 5}, {5, 5, 5}, {5, 5, 5}},
  };
  for (const auto& c : cases) {
    const Vector3 n = planeNormal(c.a, c.b, c.c);
    // Exact comparison: a NaN from dividing by a zero length would fail here, while -0.0 passes as
    // equal to 0.0.
    EXPECT_EQ(n.x, 0.0) << c.name;
    EXPECT_EQ(n.y, 0.0) << c.name;
    EXPECT_EQ(n.z, 0.0) << c.name;
  }
}

TEST(TriangleArea, IsThereAtEveryScaleAndAbsentOnlyForFlatTriangles) {
  for (const ScaleCase& c : kScales)
    for (const auto& f : tetrahedronFaces(c.k, c.t))
      EXPECT_TRUE(triangleHasArea(f[0], f[1], f[2])) << c.name;
  // The limit is relative to the triangle's size: a height of 1e-8 of the side counts as flat,
  // 1e-4 does not. Rounded decimals may leave collinear corners a tiny nonzero cross product,
  // which must count as flat too.
  const struct {
    const char* name;
    Vector3 a, b, c;
    bool area;
  } cases[] = {
      {"collinear", {0, 0, 0}, {1, 2, 3}, {3, 6, 9}, false},
      {"collinear, rounded", {0.1, 0.2, 0.3}, {0.2, 0.4, 0.6}, {0.7, 1.4, 2.1}, false},
      {"coincident corners", {1, 1, 1}, {1, 1, 1}, {2, 0, 0}, false},
      {"height 1e-8 of the side", {0, 0, 0}, {1, 0, 0}, {0.5, 1e-8, 0}, false},
      {"height 1e-4 of the side", {0, 0, 0}, {1, 0, 0}, {0.5, 1e-4, 0}, true},
      // The thin angle away from the first corner, whose angle is a right one.
      {"needle with a right angle first", {0, 0, 0}, {1, 0, 0}, {0, 1e-8, 0}, false},
      {"needle with a right angle first, thick", {0, 0, 0}, {1, 0, 0}, {0, 1e-3, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(triangleHasArea(c.a, c.b, c.c), c.area) << c.name;
    // Turning the corners keeps the orientation but puts another angle first: the needle starts
    // with its right angle above and with its thin one, about 1e-8, here.
    EXPECT_EQ(triangleHasArea(c.b, c.c, c.a), c.area) << c.name << ", turned";
  }
}

}  // namespace
}  // namespace quorvel
