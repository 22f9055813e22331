// repairMesh step by step on small meshes built in code, clean real meshes
// left untouched, countMeshDefects, and the texts of the report.
#include "repair/repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "formats/mesh_io.h"
#include "formats/smf_file.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using Faces = std::vector<std::vector<int>>;

// The faces of a mesh as rings of vertex positions, in list order.
std::vector<std::vector<Vector3>> rings(const Ppd* m) {
  std::vector<std::vector<Vector3>> out;
  for (const Face* f : faceList(m)) {
    std::vector<Vector3> ring;
    const HalfEdge* h = f->firstHalfEdge;
    for (int i = 0; i < f->halfEdgeCount; ++i, h = h->next) ring.push_back(h->vertex->position);
    out.push_back(ring);
  }
  return out;
}

std::vector<Vector3> positions(const Ppd* m) {
  std::vector<Vector3> out;
  for (const Vertex* v : vertexList(m)) out.push_back(v->position);
  return out;
}

int boundaryEdges(const Ppd* m) {
  int n = 0;
  for (const Edge* e : edgeList(m)) n += e->boundary != 0;
  return n;
}

bool same(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool sameRings(const std::vector<std::vector<Vector3>>& a,
               const std::vector<std::vector<Vector3>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t k = 0; k < a[i].size(); ++k)
      if (!same(a[i][k], b[i][k])) return false;
  }
  return true;
}

// A closed tetrahedron, outward faces, shifted by `at`; corner numbers from `base`.
void addTetrahedron(std::vector<Vector3>& points, Faces& faces, Vector3 at, int base) {
  for (Vector3 p : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}})
    points.push_back({p.x + at.x, p.y + at.y, p.z + at.z});
  for (const std::vector<int>& f : Faces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})
    faces.push_back({base + f[0], base + f[1], base + f[2]});
}

const std::vector<Vector3> kTetraPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Faces kTetraFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// A cone: apex below the origin, a ring of n vertices at z = 0, open at the
// ring (a hole of n boundary edges).
PpdPtr makeOpenCone(int n) {
  std::vector<Vector3> points{{0, 0, -1}};
  Faces faces;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * 3.14159265358979 * i / n;
    points.push_back({std::cos(a), std::sin(a), 0.0});
  }
  for (int i = 0; i < n; ++i) faces.push_back({0, 1 + (i + 1) % n, 1 + i});
  return test::makeMesh(points, faces);
}

// The mesh of `faces` over `points`, without the points no face uses.
PpdPtr compactMesh(const std::vector<Vector3>& points, const Faces& faces) {
  std::vector<int> number(points.size(), -1);
  std::vector<Vector3> used;
  Faces renumbered;
  for (const std::vector<int>& f : faces) {
    std::vector<int> ring;
    for (int c : f) {
      if (number[c] < 0) {
        number[c] = static_cast<int>(used.size());
        used.push_back(points[c]);
      }
      ring.push_back(number[c]);
    }
    renumbered.push_back(ring);
  }
  return test::makeMesh(used, renumbered);
}

// The closed UV sphere of radius 1 (12 rings, 16 segments: 178 vertices,
// 352 faces), scaled by `scale` and moved by `at`, with only the faces whose
// every corner `keep` accepts (given the unit sphere's corner).
template <typename Keep>
void addSphereFaces(std::vector<Vector3>& points, Faces& faces, double scale, Vector3 at,
                    Keep keep) {
  PpdPtr sphere = test::makeSphere(12, 16);
  const std::vector<Vector3> unit = test::vertexPositions(sphere.get());
  const int base = static_cast<int>(points.size());
  for (const Vector3& p : unit)
    points.push_back({p.x * scale + at.x, p.y * scale + at.y, p.z * scale + at.z});
  const Faces all = test::faceCorners(sphere.get());
  for (std::size_t i = 0; i < all.size(); ++i) {
    bool kept = true;
    for (int c : all[i]) kept = kept && keep(static_cast<int>(i), unit[c]);
    if (!kept) continue;
    std::vector<int> ring;
    for (int c : all[i]) ring.push_back(base + c);
    faces.push_back(ring);
  }
}

// Faces 150 to 152 of the sphere lie side by side just above its equator:
// without the first a hole of 3 edges, without all three one of 5.
PpdPtr sphereWithoutFaces(int first, int last) {
  std::vector<Vector3> points;
  Faces faces;
  addSphereFaces(points, faces, 1.0, {0, 0, 0},
                 [&](int face, const Vector3&) { return face < first || face > last; });
  return compactMesh(points, faces);
}

// The upper half of the sphere, open at the equator (16 edges).
PpdPtr openDome() {
  std::vector<Vector3> points;
  Faces faces;
  addSphereFaces(points, faces, 1.0, {0, 0, 0}, [](int, const Vector3& p) { return p.z > -1e-9; });
  return compactMesh(points, faces);
}

// The sphere with its top cut off above z = 0.75: an opening of 16 edges
// and 1.3 across, a model's opening rather than a hole.
PpdPtr sphereWithoutItsTop() {
  std::vector<Vector3> points;
  Faces faces;
  addSphereFaces(points, faces, 1.0, {0, 0, 0}, [](int, const Vector3& p) { return p.z < 0.75; });
  return compactMesh(points, faces);
}

// The sphere without face 150, and beside it a dome a tenth of its size:
// against the whole mesh the dome's rim would be small; against its own
// component it is all of the dome's width.
PpdPtr sphereWithAHoleBesideASmallDome() {
  std::vector<Vector3> points;
  Faces faces;
  addSphereFaces(points, faces, 1.0, {0, 0, 0},
                 [](int face, const Vector3&) { return face != 150; });
  addSphereFaces(points, faces, 0.1, {3, 0, 0}, [](int, const Vector3& p) { return p.z > -1e-9; });
  return compactMesh(points, faces);
}

// The upper half of a UV sphere of 12 rings and `segments` segments, open
// at the equator: a dome whose rim has `segments` edges.
PpdPtr openDomeWithRim(int segments) {
  PpdPtr sphere = test::makeSphere(12, segments);
  const std::vector<Vector3> unit = test::vertexPositions(sphere.get());
  Faces kept;
  for (const std::vector<int>& f : test::faceCorners(sphere.get())) {
    bool above = true;
    for (int c : f) above = above && unit[c].z > -1e-9;
    if (above) kept.push_back(f);
  }
  return compactMesh(unit, kept);
}

// A strip of `length` by `width` quads (two triangles each) around a circle
// whose far end is glued back on with a half twist, the quads written the
// strip's way along it: a Moebius strip, whose one boundary loop has 2 *
// `length` edges and where, after the twist, the faces run the same way on
// the `width` edges across.
PpdPtr makeMoebiusStrip(int length, int width) {
  const double pi = std::acos(-1.0);
  std::vector<Vector3> points;
  for (int i = 0; i < length; ++i) {
    const double t = 2.0 * pi * i / length;
    for (int k = 0; k <= width; ++k) {
      const double s = (static_cast<double>(k) / width - 0.5) * 0.6;
      points.push_back({(1.0 + s * std::cos(t / 2)) * std::cos(t),
                        (1.0 + s * std::cos(t / 2)) * std::sin(t), s * std::sin(t / 2)});
    }
  }
  auto at = [&](int i, int k) { return i < length ? i * (width + 1) + k : width - k; };
  Faces faces;
  for (int i = 0; i < length; ++i)
    for (int k = 0; k < width; ++k) {
      const int a = at(i, k), b = at(i, k + 1), c = at(i + 1, k + 1), d = at(i + 1, k);
      faces.push_back({a, b, c});
      faces.push_back({a, c, d});
    }
  return test::makeMesh(points, faces);
}

// The figure-eight Klein bottle on a grid of `around` by `across` quads:
// closed, and the grid's last column glued to its first turned over, so
// that no orientation fits; the shortest cut that makes it orientable runs
// once across (`across` edges).
PpdPtr makeKleinBottle(int around, int across) {
  const double pi = std::acos(-1.0);
  std::vector<Vector3> points;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      const double u = 2.0 * pi * i / around, v = 2.0 * pi * j / across;
      const double r = 2.0 + std::cos(u / 2) * std::sin(v) - std::sin(u / 2) * std::sin(2 * v);
      points.push_back({r * std::cos(u), r * std::sin(u),
                        std::sin(u / 2) * std::sin(v) + std::cos(u / 2) * std::sin(2 * v)});
    }
  auto at = [&](int i, int j) {
    j %= across;
    return i < around ? i * across + j : (across - j) % across;
  };
  Faces faces;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      faces.push_back({a, b, c});
      faces.push_back({a, c, d});
    }
  return test::makeMesh(points, faces);
}

// repairMesh that takes the repaired mesh's place, as the tool does.
bool repair(PpdPtr& m, const RepairParams& params, RepairReport& report) {
  PpdPtr repaired;
  std::string error;
  const bool ok = repairMesh(m.get(), params, report, repaired, &error);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(report.changed, repaired != nullptr);
  if (repaired) m = std::move(repaired);
  return ok;
}

RepairParams noHoles() {
  RepairParams p;
  p.maxHoleEdges = 0;
  return p;
}

// What --fill-holes H asks for.
RepairParams fillingHoles(int maxHoleEdges = 64) {
  RepairParams p;
  p.fillHoles = true;
  p.maxHoleEdges = maxHoleEdges;
  return p;
}

TEST(RepairMesh, SplitsABowtieVertexIntoOneVertexPerSheet) {
  // Two closed tetrahedra sharing their first vertex.
  std::vector<Vector3> points;
  Faces faces;
  addTetrahedron(points, faces, {0, 0, 0}, 0);
  addTetrahedron(points, faces, {-1, -1, -1}, 4);
  points.erase(points.begin() + 4);  // the second one's first corner is (0, 0, 0) too
  for (auto& f : faces)
    for (int& c : f) c = c == 4 ? 0 : c > 4 ? c - 1 : c;
  PpdPtr m = test::makeMesh(points, faces);
  ASSERT_EQ(m->vertexCount, 7);
  EXPECT_EQ(countMeshDefects(m.get(), 0.01).nonManifoldVertices, 1);
  const auto before = rings(m.get());

  RepairReport report;
  ASSERT_TRUE(repair(m, RepairParams{}, report));
  EXPECT_TRUE(report.changed);
  EXPECT_EQ(report.nonManifoldVerticesSplit, 1);
  EXPECT_EQ(report.vertexCopies, 1);
  EXPECT_EQ(report.facesFlipped, 0);
  EXPECT_EQ(report.holesClosed, 0);
  EXPECT_EQ(m->vertexCount, 8);
  EXPECT_EQ(m->faceCount, 8);
  EXPECT_EQ(boundaryEdges(m.get()), 0);
  EXPECT_TRUE(sameRings(rings(m.get()), before));
  // The copy comes after the vertices that were there.
  const auto after = positions(m.get());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(same(after[i], points[i])) << i;
  EXPECT_TRUE(same(after[7], Vector3{0, 0, 0}));
  EXPECT_EQ(countMeshDefects(m.get(), 0.01).nonManifoldVertices, 0);
  EXPECT_MESH_SOUND(m.get());
}

TEST(RepairMesh, DetachesTheExtraFacesOfANonManifoldEdge) {
  // A tetrahedron with a fin, a third face on the edge 0-1; then a fin of
  // two faces, which keeps a sheet of its own once detached. A fin of one
  // face has no edge left once detached: it is dropped as a stray face, and
  // the tetrahedron keeps its vertices where they were.
  struct Case {
    const char* name;
    std::vector<Vector3> extraPoints;
    Faces extraFaces;
    int stray;
    int faces;
    int vertices;
    int holes;
  };
  const Case cases[] = {
      {"a fin of one face", {{0.5, -1, 0.5}}, {{0, 1, 4}}, 1, 4, 4, 0},
      {"a fin of two faces", {{0.5, -1, 0.5}, {1.5, -1, 0.5}}, {{0, 1, 4}, {4, 1, 5}}, 0, 6, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vector3> points = kTetraPoints;
    points.insert(points.end(), c.extraPoints.begin(), c.extraPoints.end());
    Faces faces = kTetraFaces;
    faces.insert(faces.end(), c.extraFaces.begin(), c.extraFaces.end());
    PpdPtr m = test::makeMesh(points, faces);
    EXPECT_EQ(countMeshDefects(m.get(), 0.01).nonManifoldVertices, 2);

    RepairReport report;
    ASSERT_TRUE(repair(m, noHoles(), report));
    EXPECT_EQ(report.nonManifoldVerticesSplit, 2);
    EXPECT_EQ(report.strayFacesRemoved, c.stray);
    EXPECT_EQ(m->faceCount, c.faces);
    EXPECT_EQ(m->vertexCount, c.vertices);
    const auto now = positions(m.get());
    for (std::size_t i = 0; i < kTetraPoints.size(); ++i)
      EXPECT_TRUE(same(now[i], kTetraPoints[i]));
    const MeshDefects defects = countMeshDefects(m.get(), 0.01);
    EXPECT_EQ(defects.nonManifoldVertices, 0);
    EXPECT_EQ(defects.holes, c.holes);  // the two-face fin is open
    EXPECT_MESH_SOUND(m.get());
  }
}

TEST(RepairMesh, CutsANonOrientableSurfaceOpenAlongOneShortSeam) {
  // No orientation fits these; the faces are oriented breadth first from
  // the first one and the surface is cut along the one seam where the two
  // fronts meet: across the strip, once around the bottle, at most twice as
  // long as the shortest such cut. Each seam edge becomes two boundary
  // edges; the rest of the surface keeps its edges (the tear along the strip
  // that a depth-first orientation made tripled the strip's boundary).
  struct Case {
    const char* name;
    PpdPtr (*make)();
    int faces;
    int boundaryBefore;  // the edges with one face
    int longestSeam;     // twice the shortest cut that makes it orientable
    int loopsAfter;
  };
  const Case cases[] = {
      {"a Moebius strip of 200 x 3 quads", [] { return makeMoebiusStrip(200, 3); }, 1200, 400, 6,
       1},
      {"a Klein bottle of 40 x 12 quads", [] { return makeKleinBottle(40, 12); }, 960, 0, 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr m = c.make();
    ASSERT_EQ(m->faceCount, c.faces);
    RepairReport report;
    ASSERT_TRUE(repair(m, RepairParams{}, report));
    EXPECT_EQ(report.nonOrientableComponentsCut, 1);
    EXPECT_GE(report.seamEdgesCut, 1);
    EXPECT_LE(report.seamEdgesCut, c.longestSeam);
    EXPECT_GT(report.seamVertexCopies, 0);
    EXPECT_EQ(report.nonManifoldVerticesSplit, 0);
    EXPECT_EQ(report.vertexCopies, 0);
    EXPECT_EQ(report.strayFacesRemoved, 0);
    EXPECT_EQ(m->faceCount, c.faces);
    EXPECT_EQ(boundaryEdges(m.get()), c.boundaryBefore + 2 * report.seamEdgesCut);
    const MeshDefects defects = countMeshDefects(m.get(), 0.0);
    EXPECT_EQ(defects.nonManifoldVertices, 0);
    EXPECT_EQ(defects.holes, c.loopsAfter);
    EXPECT_EQ(report.loopsLeftOpen, c.loopsAfter);
    EXPECT_NE(repairSummary(report, RepairParams{})
                  .find(", 1 non-orientable component cut along " +
                        groupedNumber(report.seamEdgesCut) + " edges, "),
              std::string::npos)
        << repairSummary(report, RepairParams{});
    EXPECT_MESH_SOUND(m.get());
    // What the cut leaves is oriented and manifold: nothing more to do.
    RepairReport again;
    ASSERT_TRUE(repair(m, RepairParams{}, again));
    EXPECT_FALSE(again.changed);
  }
}

TEST(RepairMesh, RemovesEveryFaceHangingOffASurfaceWhateverTheOrderAndKeepsLoneFaces) {
  // One rule: a face the split leaves with no neighbour goes when it touches
  // a face that has one (it hangs off a surface), and stays when it touches
  // none. Listing a fin before the surface it hangs on changes nothing; fins
  // on one edge with nothing else there are kept, like a soup of separate
  // triangles.
  struct Case {
    const char* name;
    std::vector<Vector3> points;
    Faces faces;
    int stray;
    int faces_;
    int verticesDropped;
    int boundary;  // edges with one face afterwards
  };
  auto withTetra = [](std::vector<Vector3> extraPoints, Faces extraFaces, bool extrasFirst) {
    std::vector<Vector3> points = kTetraPoints;
    points.insert(points.end(), extraPoints.begin(), extraPoints.end());
    Faces faces = kTetraFaces;
    faces.insert(extrasFirst ? faces.begin() : faces.end(), extraFaces.begin(), extraFaces.end());
    return std::make_pair(points, faces);
  };
  auto fins = [](int count) {  // `count` one-face fins on the edge (0,0,0)-(1,0,0) alone
    std::vector<Vector3> points{{0, 0, 0}, {1, 0, 0}};
    Faces faces;
    for (int i = 0; i < count; ++i) {
      const double a = 2.0 * std::acos(-1.0) * i / count;
      points.push_back({0.5, std::cos(a), std::sin(a)});
      faces.push_back({0, 1, 2 + i});
    }
    return std::make_pair(points, faces);
  };
  auto soup = [](int count) {  // `count` separate triangles
    std::vector<Vector3> points;
    Faces faces;
    for (int i = 0; i < count; ++i) {
      points.insert(points.end(), {{3.0 * i, 0, 0}, {3.0 * i + 1, 0, 0}, {3.0 * i, 1, 0}});
      faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    return std::make_pair(points, faces);
  };
  const std::vector<Vector3> finTips{{0.5, -1, 0.5}, {0.5, -1, -0.5}, {0.5, 1, -1}};
  const auto finFirst = withTetra({finTips[0]}, {{0, 1, 4}}, true);
  const auto threeFins = withTetra(finTips, {{0, 1, 4}, {0, 1, 5}, {0, 1, 6}}, false);
  // A triangle that shares only the tetrahedron's corner 0.
  const auto cornerFirst = withTetra({{-1, -1, 0}, {-1, 0, -1}}, {{0, 4, 5}}, true);
  const auto fiveHundredFins = fins(500);
  const auto fiftyTriangles = soup(50);
  const Case cases[] = {
      {"a fin listed before the closed tetrahedron it hangs on", finFirst.first, finFirst.second, 1,
       4, 1, 0},
      {"three fins on one edge of it", threeFins.first, threeFins.second, 3, 4, 3, 0},
      {"a triangle touching it at a corner, listed first", cornerFirst.first, cornerFirst.second, 1,
       4, 2, 0},
      {"500 fins on one edge and nothing else", fiveHundredFins.first, fiveHundredFins.second, 0,
       500, 0, 1500},
      {"a soup of 50 separate triangles", fiftyTriangles.first, fiftyTriangles.second, 0, 50, 0,
       150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr m = test::makeMesh(c.points, c.faces);
    RepairReport report;
    ASSERT_TRUE(repair(m, RepairParams{}, report));
    EXPECT_EQ(report.strayFacesRemoved, c.stray);
    EXPECT_EQ(report.verticesDropped, c.verticesDropped);
    EXPECT_EQ(m->faceCount, c.faces_);
    EXPECT_EQ(boundaryEdges(m.get()), c.boundary);
    EXPECT_EQ(countMeshDefects(m.get(), 0.0).nonManifoldVertices, 0);
    const std::string summary = repairSummary(report, RepairParams{});
    EXPECT_EQ(summary.find("stray") != std::string::npos, c.stray > 0) << summary;
    if (c.stray > 0) {
      // The tetrahedron is what is left, its vertices where they were.
      const auto now = positions(m.get());
      ASSERT_EQ(now.size(), kTetraPoints.size());
      for (std::size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(same(now[i], kTetraPoints[i])) << i;
      EXPECT_NE(summary.find(", " + groupedNumber(c.stray) +
                             (c.stray == 1 ? " stray face removed, " : " stray faces removed, ") +
                             groupedNumber(c.verticesDropped) +
                             (c.verticesDropped == 1 ? " unused vertex dropped, "
                                                     : " unused vertices dropped, ")),
                std::string::npos)
          << summary;
    }
    EXPECT_MESH_SOUND(m.get());
  }
}

TEST(RepairMesh, AcceptsHoleLimitsUpToTheStatedLimitOnly) {
  struct Case {
    int limit;
    bool accepted;
  };
  const Case cases[] = {
      {0, true}, {kMaxHoleEdgesLimit, true}, {-1, false}, {kMaxHoleEdgesLimit + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    PpdPtr m = sphereWithoutFaces(150, 150);
    RepairReport report;
    PpdPtr repaired;
    std::string error;
    EXPECT_EQ(repairMesh(m.get(), fillingHoles(c.limit), report, repaired, &error), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(report.holesClosed, c.limit > 0 ? 1 : 0);
    } else {
      EXPECT_FALSE(repaired);
      EXPECT_EQ(error,
                "the hole limit must be from 0 to 1,000,000 edges, not " + groupedNumber(c.limit));
    }
  }
}

TEST(RepairMesh, TurnsAFlippedFaceAndKeepsItsFirstCorner) {
  // The flipped face comes first, so the orientation of the first face met
  // is the wrong one: the component keeps the orientation most faces have.
  Faces faces = kTetraFaces;
  faces[0] = {0, 1, 2};
  PpdPtr m = test::makeMesh(kTetraPoints, faces);
  EXPECT_EQ(countMeshDefects(m.get(), 0.01).nonManifoldVertices, 3);

  RepairReport report;
  ASSERT_TRUE(repair(m, RepairParams{}, report));
  EXPECT_EQ(report.componentsReoriented, 1);
  EXPECT_EQ(report.facesFlipped, 1);
  EXPECT_EQ(report.nonManifoldVerticesSplit, 0);
  EXPECT_EQ(report.holesClosed, 0);
  EXPECT_EQ(m->vertexCount, 4);
  EXPECT_EQ(boundaryEdges(m.get()), 0);
  PpdPtr expected = test::makeTetrahedron();
  EXPECT_TRUE(sameRings(rings(m.get()), rings(expected.get())));
  EXPECT_MESH_SOUND(m.get());
}

TEST(RepairMesh, OrientsEachComponentOnItsOwnAndOnlyWhereInconsistent) {
  // Two tetrahedra; some faces of the second are written the other way. A
  // component turned inside out as a whole is consistent and stays.
  struct Case {
    const char* name;
    std::vector<int> turned;  // faces of the second tetrahedron
    int components;
    int flipped;
  };
  const Case cases[] = {
      {"one face of the second", {5}, 1, 1},
      {"the second inside out", {4, 5, 6, 7}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vector3> points;
    Faces faces;
    addTetrahedron(points, faces, {0, 0, 0}, 0);
    addTetrahedron(points, faces, {3, 0, 0}, 4);
    for (int f : c.turned) std::swap(faces[f][1], faces[f][2]);
    PpdPtr m = test::makeMesh(points, faces);
    const Ppd* original = m.get();
    RepairReport report;
    ASSERT_TRUE(repair(m, RepairParams{}, report));
    EXPECT_EQ(report.componentsReoriented, c.components);
    EXPECT_EQ(report.facesFlipped, c.flipped);
    EXPECT_EQ(report.changed, c.flipped > 0);
    if (!report.changed) {
      EXPECT_EQ(m.get(), original);
    }
    EXPECT_EQ(boundaryEdges(m.get()), 0);
    EXPECT_MESH_SOUND(m.get());
  }
}

TEST(RepairMesh, RemovesDuplicateAndZeroAreaFaces) {
  struct Case {
    const char* name;
    std::vector<int> extra;  // a fifth face; corner 4 is the midpoint of 0-1
    int at;                  // its place in the face list
    int duplicates;
    int zeroArea;
  };
  const Case cases[] = {
      // A later copy goes; the first in list order stays.
      {"same face again", {0, 1, 3}, 4, 1, 0},         {"same face turned", {0, 3, 1}, 4, 1, 0},
      {"same face rotated", {3, 0, 1}, 3, 1, 0},       {"a corner twice", {0, 1, 1}, 2, 0, 1},
      {"three corners on a line", {0, 1, 4}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vector3> points = kTetraPoints;
    points.push_back({0.5, 0, 0});
    Faces faces = kTetraFaces;
    faces.insert(faces.begin() + c.at, c.extra);
    PpdPtr m = test::makeMesh(points, faces);
    RepairReport report;
    ASSERT_TRUE(repair(m, RepairParams{}, report));
    EXPECT_EQ(report.duplicateFacesRemoved, c.duplicates);
    EXPECT_EQ(report.zeroAreaFacesRemoved, c.zeroArea);
    EXPECT_EQ(report.holesClosed, 0);
    PpdPtr expected = test::makeTetrahedron();
    EXPECT_TRUE(sameRings(rings(m.get()), rings(expected.get())));
    EXPECT_EQ(m->vertexCount, 4);  // the midpoint, used by no face now, is gone
    EXPECT_EQ(boundaryEdges(m.get()), 0);
    EXPECT_MESH_SOUND(m.get());
  }
}

TEST(RepairMesh, ClosesASmallHoleAfterTheOldFacesAndVertices) {
  PpdPtr m = sphereWithoutFaces(150, 152);
  ASSERT_EQ(boundaryEdges(m.get()), 5);
  const auto before = rings(m.get());
  const auto points = positions(m.get());
  RepairReport report;
  ASSERT_TRUE(repair(m, fillingHoles(), report));
  EXPECT_EQ(report.holesClosed, 1);
  EXPECT_EQ(report.holesLeft, 0);
  EXPECT_EQ(report.outerRimsSkipped, 0);
  EXPECT_GE(report.facesAdded, 3);
  EXPECT_EQ(m->faceCount, 349 + report.facesAdded);
  EXPECT_EQ(m->vertexCount, 178 + report.verticesAdded);
  EXPECT_EQ(boundaryEdges(m.get()), 0);
  // The old faces and vertices first, as they were.
  const auto after = rings(m.get());
  EXPECT_TRUE(
      sameRings(std::vector<std::vector<Vector3>>(after.begin(), after.begin() + 349), before));
  const auto now = positions(m.get());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(same(now[i], points[i])) << i;
  EXPECT_EQ(countMeshDefects(m.get(), 0.01).holes, 0);
  EXPECT_MESH_SOUND(m.get());
}

TEST(RepairMesh, LeavesAHoleLargerThanTheLimitOpen) {
  PpdPtr m = sphereWithoutFaces(150, 152);  // a hole of 5 edges
  const Ppd* original = m.get();
  RepairReport report;
  ASSERT_TRUE(repair(m, fillingHoles(4), report));
  EXPECT_EQ(report.holesClosed, 0);
  EXPECT_EQ(report.holesLeft, 1);
  EXPECT_FALSE(report.changed);
  EXPECT_EQ(m.get(), original);
  EXPECT_EQ(repairSummary(report, fillingHoles(4)),
            "repair: nothing to repair (1 left: larger than 4 edges)");

  // Closed once the limit allows it.
  ASSERT_TRUE(repair(m, fillingHoles(5), report));
  EXPECT_EQ(report.holesClosed, 1);
  EXPECT_EQ(boundaryEdges(m.get()), 0);
  EXPECT_MESH_SOUND(m.get());
}

TEST(RepairMesh, FillsOnlyHolesThatAreSmallAgainstTheirComponent) {
  // A loop spanning a quarter of its component's bbox diagonal or more is
  // the component's outer rim; filling leaves it open and counts it.
  struct Case {
    const char* name;
    PpdPtr (*make)();
    RepairParams params;
    int closed;
    int rims;
    int boundaryAfter;
    const char* summary;
  };
  const Case cases[] = {
      {"a flat 10x10 grid keeps its rim", [] { return test::makeGrid(10); }, fillingHoles(), 0, 1,
       40, "repair: nothing to repair (1 outer rim skipped)"},
      {"a sheet of 10x10 vertices keeps its 36-edge rim at the largest limit",
       [] { return test::makeGrid(9); }, fillingHoles(kMaxHoleEdgesLimit), 0, 1, 36,
       "repair: nothing to repair (1 outer rim skipped)"},
      {"an open dome keeps its rim", openDome, fillingHoles(), 0, 1, 16,
       "repair: nothing to repair (1 outer rim skipped)"},
      {"an open dome keeps its 48-edge rim at the largest limit",
       [] { return openDomeWithRim(48); }, fillingHoles(kMaxHoleEdgesLimit), 0, 1, 48,
       "repair: nothing to repair (1 outer rim skipped)"},
      {"a model-sized opening stays open at any limit", sphereWithoutItsTop, fillingHoles(1000), 0,
       1, 16, "repair: nothing to repair (1 outer rim skipped)"},
      {"a closed sphere missing one triangle is filled",
       [] { return sphereWithoutFaces(150, 150); }, fillingHoles(), 1, 0, 0,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 0 degenerate faces "
       "removed, 1 hole closed"},
      // Mended: plain repair used to say "nothing to repair" and no more.
      {"plain repair fills no hole and says it left it open (a deliberate mend)",
       [] { return sphereWithoutFaces(150, 150); }, RepairParams{}, 0, 0, 3,
       "repair: nothing to repair (1 boundary loop left open: hole filling off)"},
      {"a small dome's rim is judged against the dome, not the mesh",
       sphereWithAHoleBesideASmallDome, fillingHoles(), 1, 1, 16,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 0 degenerate faces "
       "removed, 1 hole closed (1 outer rim skipped)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr m = c.make();
    const Ppd* original = m.get();
    RepairReport report;
    ASSERT_TRUE(repair(m, c.params, report));
    EXPECT_EQ(report.holesClosed, c.closed);
    EXPECT_EQ(report.outerRimsSkipped, c.rims);
    EXPECT_EQ(report.holesLeft, 0);
    EXPECT_EQ(report.changed, c.closed > 0);
    if (!report.changed) {
      EXPECT_EQ(m.get(), original);
    }
    EXPECT_EQ(boundaryEdges(m.get()), c.boundaryAfter);
    EXPECT_EQ(repairSummary(report, c.params), c.summary);
    EXPECT_MESH_SOUND(m.get());
  }
}

TEST(RepairMesh, PlainRepairMendsTheRestAndCountsTheLoopsItLeavesOpen) {
  // One face turned the wrong way and one missing: the turn is mended,
  // the hole is not.
  PpdPtr holed = sphereWithoutFaces(150, 150);
  Faces faces = test::faceCorners(holed.get());
  std::swap(faces[40][1], faces[40][2]);
  PpdPtr m = test::makeMesh(test::vertexPositions(holed.get()), faces);
  RepairReport report;
  ASSERT_TRUE(repair(m, RepairParams{}, report));
  EXPECT_EQ(report.facesFlipped, 1);
  EXPECT_EQ(report.holesClosed, 0);
  EXPECT_EQ(report.facesAdded, 0);
  EXPECT_EQ(report.loopsLeftOpen, 1);
  EXPECT_EQ(boundaryEdges(m.get()), 3);
  EXPECT_EQ(repairSummary(report, RepairParams{}),
            "repair: 0 non-manifold vertices split, 1 component reoriented, 0 degenerate faces "
            "removed, 0 holes closed (1 boundary loop left open: hole filling off)");
  EXPECT_MESH_SOUND(m.get());
}

TEST(RepairMesh, SkipsTheOpeningOfTheLionHeadAndFillsTheDragonsSmallHoles) {
  // The lion head's one 36-edge opening belongs to the model.
  PpdPtr lion = readMeshFile(test::dataPath("meshes/lion-head.smf"));
  ASSERT_TRUE(lion);
  const Ppd* original = lion.get();
  RepairReport report;
  ASSERT_TRUE(repair(lion, fillingHoles(), report));
  EXPECT_EQ(report.outerRimsSkipped, 1);
  EXPECT_EQ(report.holesClosed, 0);
  EXPECT_FALSE(report.changed);
  EXPECT_EQ(lion.get(), original);

  // The dragon scan: a body with hundreds of small holes and 150 loose
  // pieces beside it, each of them all rim. Plain repair leaves every loop
  // open; filling (up to 8 edges, to keep the fairing short) closes holes of
  // the body only.
  PpdPtr plain = readMeshFile(test::dataPath("meshes/dragon.smf"));
  ASSERT_TRUE(plain);
  PpdPtr filled(copyPpd(plain.get()));
  ASSERT_TRUE(filled);
  const int vertices = plain->vertexCount;
  ASSERT_TRUE(repair(plain, RepairParams{}, report));
  EXPECT_EQ(report.holesClosed, 0);
  EXPECT_EQ(report.facesAdded, 0);
  EXPECT_EQ(plain->vertexCount, vertices);
  const int loops = report.loopsLeftOpen;
  EXPECT_EQ(loops, countMeshDefects(plain.get(), 0.0).holes);
  EXPECT_GT(loops, 400);
  ASSERT_TRUE(repair(filled, fillingHoles(8), report));
  EXPECT_EQ(report.outerRimsSkipped, 150);
  EXPECT_GT(report.holesClosed, 100);
  EXPECT_EQ(report.holesClosed + report.outerRimsSkipped + report.holesLeft + report.holesNotFilled,
            loops);
  EXPECT_EQ(countMeshDefects(filled.get(), 0.0).holes, loops - report.holesClosed);
}

TEST(RepairMesh, LeavesCleanClosedMeshesByteIdentical) {
  for (const char* name : {"meshes/bunny00.smf", "meshes/fandisk.smf"}) {
    SCOPED_TRACE(name);
    const std::string path = test::dataPath(name);
    PpdPtr m = readMeshFile(path);
    ASSERT_TRUE(m);
    const std::string before = test::outputPath("repair-clean-before.smf");
    const std::string after = test::outputPath("repair-clean-after.smf");
    ASSERT_TRUE(writeSmf(before, m.get()));
    const Ppd* original = m.get();
    RepairReport report;
    ASSERT_TRUE(repair(m, RepairParams{}, report));
    EXPECT_FALSE(report.changed);
    EXPECT_EQ(m.get(), original);
    ASSERT_TRUE(writeSmf(after, m.get()));
    EXPECT_EQ(test::readFileText(before), test::readFileText(after));
  }
}

TEST(CountMeshDefects, CountsSliversAndHoles) {
  // A grid of 2x2 squares with one corner pulled onto the far diagonal
  // would fold; instead a flat needle: a triangle 100 long and 0.1 high.
  PpdPtr needle = test::makeMesh({{0, 0, 0}, {100, 0, 0}, {50, 0.1, 0}}, {{0, 1, 2}});
  const MeshDefects d = countMeshDefects(needle.get(), 0.01);
  EXPECT_EQ(d.slivers, 1);
  EXPECT_EQ(d.holes, 1);
  EXPECT_EQ(d.nonManifoldVertices, 0);
  PpdPtr tetra = test::makeTetrahedron();
  const MeshDefects none = countMeshDefects(tetra.get(), 0.01);
  EXPECT_EQ(none.slivers + none.holes + none.nonManifoldVertices, 0);
  PpdPtr cone = makeOpenCone(7);
  EXPECT_EQ(countMeshDefects(cone.get(), 0.01).holes, 1);
}

TEST(RepairTexts, ReadAsTheToolPrintsThem) {
  RepairReport report;
  report.changed = true;
  report.nonManifoldVerticesSplit = 1204;
  report.componentsReoriented = 3;
  report.duplicateFacesRemoved = 8;
  report.zeroAreaFacesRemoved = 50;
  report.holesClosed = 391;
  report.holesLeft = 16;
  EXPECT_EQ(repairSummary(report, RepairParams{}),
            "repair: 1,204 non-manifold vertices split, 3 components reoriented, 58 degenerate "
            "faces removed, 391 holes closed (16 left: larger than 64 edges)");
  report.holesLeft = 0;
  report.holesNotFilled = 1;
  report.componentsReoriented = 1;
  EXPECT_EQ(repairSummary(report, RepairParams{}),
            "repair: 1,204 non-manifold vertices split, 1 component reoriented, 58 degenerate "
            "faces removed, 391 holes closed, 1 hole could not be filled");
  EXPECT_EQ(stopReason(10610, MeshDefects{1204, 6878, 407}),
            "stopped at 10,610 vertices: no legal collapse left (1,204 non-manifold vertices, "
            "6,878 slivers, 407 holes)");
  EXPECT_EQ(groupedNumber(0), "0");
  EXPECT_EQ(groupedNumber(999), "999");
  EXPECT_EQ(groupedNumber(1000), "1,000");
  EXPECT_EQ(groupedNumber(1234567), "1,234,567");
}

TEST(RepairTexts, SayWhatHoleFillingLeftOpenAndWhy) {
  struct Case {
    const char* name;
    bool changed;
    int closed, rims, left, notFilled, open;
    const char* text;
  };
  const Case cases[] = {
      {"rims and large holes", true, 283, 150, 4, 15, 0,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 0 degenerate faces "
       "removed, 283 holes closed (150 outer rims skipped, 4 left: larger than 64 edges), 15 "
       "holes could not be filled"},
      {"hole filling off", true, 0, 0, 0, 0, 452,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 0 degenerate faces "
       "removed, 0 holes closed (452 boundary loops left open: hole filling off)"},
      {"only skipped", false, 0, 1, 0, 0, 0, "repair: nothing to repair (1 outer rim skipped)"},
      {"only too large or unfillable", false, 0, 0, 2, 1, 0,
       "repair: nothing to repair (2 left: larger than 64 edges), 1 hole could not be filled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairReport report;
    report.changed = c.changed;
    report.holesClosed = c.closed;
    report.outerRimsSkipped = c.rims;
    report.holesLeft = c.left;
    report.holesNotFilled = c.notFilled;
    report.loopsLeftOpen = c.open;
    EXPECT_EQ(repairSummary(report, RepairParams{}), c.text);
  }
}

TEST(RepairTexts, NameSeamsStrayFacesDroppedVerticesAndOpenLoopsWhenThereAreAny) {
  struct Case {
    const char* name;
    bool changed;
    int cut, seam, stray, dropped, open;
    const char* text;
  };
  const Case cases[] = {
      {"a seam", true, 1, 3, 0, 0, 1,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 1 non-orientable "
       "component cut along 3 edges, 0 degenerate faces removed, 0 holes closed (1 boundary loop "
       "left open: hole filling off)"},
      {"two seams, stray faces and dropped vertices", true, 2, 31, 499, 1, 0,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 2 non-orientable "
       "components cut along 31 edges, 0 degenerate faces removed, 499 stray faces removed, 1 "
       "unused vertex dropped, 0 holes closed"},
      {"nothing changed, loops left open", false, 0, 0, 0, 0, 3,
       "repair: nothing to repair (3 boundary loops left open: hole filling off)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairReport report;
    report.changed = c.changed;
    report.nonOrientableComponentsCut = c.cut;
    report.seamEdgesCut = c.seam;
    report.strayFacesRemoved = c.stray;
    report.verticesDropped = c.dropped;
    report.loopsLeftOpen = c.open;
    EXPECT_EQ(repairSummary(report, RepairParams{}), c.text);
  }
}

}  // namespace
}  // namespace quorvel
