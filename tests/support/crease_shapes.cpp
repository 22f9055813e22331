/*
 * Builds convex test shapes as point and triangle lists, hands them to makeMesh, and counts the
 * feature tags on a finished mesh. Each shape passes its corners through ShapeBuilder, which
 * merges points with the same integer key, so that neighbouring patches share vertices, and turns
 * each triangle away from a stored centre. The tagged cube then finds its edge and vertex in the
 * linked mesh by position, since the builder's point numbers are not used after linking.
 */
#include "crease_shapes.h"

#include <cmath>
#include <map>
#include <tuple>

#include "model/features.h"
#include "model/vector.h"
#include "test_mesh.h"

namespace quorvel::test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Points kept once by a key, and triangles turned to face away from the
// shape's centre (both shapes are convex).
struct ShapeBuilder {
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
  std::map<std::tuple<long, long, long>, int> numbers;
  // Must be set before the first triangle is added: the cube keeps the origin, the cylinder moves
  // it to (0, 0, 1).
  Vector3 centre{};

  // A new key gets the number points.size(), which is the index push_back then fills. For a known
  // key p is ignored and the first position stays.
  int point(std::tuple<long, long, long> key, const Vector3& p) {
    const auto [it, made] = numbers.try_emplace(key, static_cast<int>(points.size()));
    if (made) points.push_back(p);
    return it->second;
  }
  // Callers may pass the corners in either order. n is the triangle's normal and m runs from the
  // centre to its centroid; a negative product means n points inwards, and swapping b and c turns
  // it round.
  void triangle(int a, int b, int c) {
    Vector3 u, w, n, m;
    vecSub(points[b], points[a], u);
    vecSub(points[c], points[a], w);
    n = {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    m = {(points[a].x + points[b].x + points[c].x) / 3 - centre.x,
         (points[a].y + points[b].y + points[c].y) / 3 - centre.y,
         (points[a].z + points[b].z + points[c].z) / 3 - centre.z};
    if (vecDot(n, m) < 0)
      faces.push_back({a, c, b});
    else
      faces.push_back({a, b, c});
  }
};

// The cube's grid points, keyed by their integer grid coordinates.
void addCubeFaces(ShapeBuilder& s, int n, bool withBottom) {
  const auto at = [&](int i, int j, int k) {
    return s.point({i, j, k}, {2.0 * i / n - 1, 2.0 * j / n - 1, 2.0 * k / n - 1});
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side <= n; side += n) {
      // The rim of the left-out face still exists, because the side faces make those points; with
      // n = 2 only its middle point (0, 0, -1) is missing.
      if (!withBottom && axis == 2 && side == 0) continue;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          const auto corner = [&](int da, int db) {
            int c[3];
            c[axis] = side;
            c[(axis + 1) % 3] = a + da;
            c[(axis + 2) % 3] = b + db;
            return at(c[0], c[1], c[2]);
          };
          s.triangle(corner(0, 0), corner(1, 0), corner(1, 1));
          s.triangle(corner(0, 0), corner(1, 1), corner(0, 1));
        }
    }
}

Edge* edgeAt(Ppd* ppd, const Vector3& p, const Vector3& q) {
  const auto near = [](const Vector3& a, const Vector3& b) {
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < 1e-9;
  };
  for (Edge* e : edgeList(ppd)) {
    Vertex *s, *t;
    edgeEnds(e, s, t);
    if ((near(s->position, p) && near(t->position, q)) ||
        (near(s->position, q) && near(t->position, p)))
      return e;
  }
  return nullptr;
}

Vertex* vertexAt(Ppd* ppd, const Vector3& p) {
  for (Vertex* v : vertexList(ppd))
    if (std::fabs(v->position.x - p.x) + std::fabs(v->position.y - p.y) +
            std::fabs(v->position.z - p.z) <
        1e-9)
      return v;
  return nullptr;
}

}  // namespace

PpdPtr makeGridCube(int n) {
  ShapeBuilder s;
  addCubeFaces(s, n, true);
  return makeMesh(s.points, s.faces);
}

PpdPtr makeClosedCylinder(int segments, int rings) {
  ShapeBuilder s;
  s.centre = {0, 0, 1};
  // The modulo joins the last column to the first: with 8 segments, rim(8, k) returns the vertices
  // of rim(0, k).
  const auto rim = [&](int i, int k) {
    i %= segments;
    const double a = 2 * kPi * i / segments;
    return s.point({0, i, k}, {std::cos(a), std::sin(a), 2.0 * k / rings});
  };
  for (int i = 0; i < segments; ++i)
    for (int k = 0; k < rings; ++k) {
      s.triangle(rim(i, k), rim(i + 1, k), rim(i + 1, k + 1));
      s.triangle(rim(i, k), rim(i + 1, k + 1), rim(i, k + 1));
    }
  // The leading 1 in the key keeps the cap centres apart from the rim points, whose keys start
  // with 0.
  const int bottom = s.point({1, 0, 0}, {0, 0, 0});
  const int top = s.point({1, 0, 1}, {0, 0, 2});
  for (int i = 0; i < segments; ++i) {
    s.triangle(bottom, rim(i, 0), rim(i + 1, 0));
    s.triangle(top, rim(i, rings), rim(i + 1, rings));
  }
  return makeMesh(s.points, s.faces);
}

PpdPtr makeTaggedCube(bool open) {
  ShapeBuilder s;
  addCubeFaces(s, 2, !open);
  // A fixed jitter of the eight corners, away from the grid's other points.
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    Vector3& p = s.points[i];
    if (std::fabs(p.x) == 1 && std::fabs(p.y) == 1 && std::fabs(p.z) == 1) {
      // k depends on the point's number, so changing the order in which addCubeFaces makes points
      // changes the shape. It runs from 0 to 0.2; i = 1 gives 37 % 11 = 4, so k = 0.08.
      const double k = static_cast<double>((i * 37) % 11) / 50.0;
      p = {p.x * (1 + k), p.y * (1 - k / 2), p.z * (1 + k / 3)};
    }
  }
  PpdPtr ppd = makeMesh(s.points, s.faces);
  tagFeatureEdges(ppd.get(), 40.0);
  // These end points are no cube corners, so the jitter left them exactly on the grid and the
  // search by position still finds them.
  Edge* dart = edgeAt(ppd.get(), {0, 0, 1}, {0, -1, 1});
  Vertex* corner = vertexAt(ppd.get(), {1, -1, 0});
  if (dart) dart->crease = 1;
  if (corner) corner->corner = 1;
  return ppd;
}

int creaseEdgeCount(const Ppd* ppd) {
  int n = 0;
  for (const Edge* e : edgeList(ppd)) n += e->crease != 0 ? 1 : 0;
  return n;
}

int cornerVertexCount(const Ppd* ppd) {
  int n = 0;
  for (const Vertex* v : vertexList(ppd)) n += v->corner != 0 ? 1 : 0;
  return n;
}

}  // namespace quorvel::test
