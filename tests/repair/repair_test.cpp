// repairMesh step by step on small meshes built in code, clean real meshes
// left untouched, countMeshDefects, and the texts of the report.
#include "repair/repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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

TEST(RepairMesh, ClosesAHoleOfFiveEdges) {
  PpdPtr m = makeOpenCone(5);
  const auto before = rings(m.get());
  const auto points = positions(m.get());
  RepairReport report;
  ASSERT_TRUE(repair(m, RepairParams{}, report));
  EXPECT_EQ(report.holesClosed, 1);
  EXPECT_EQ(report.holesLeft, 0);
  EXPECT_GE(report.facesAdded, 3);
  EXPECT_EQ(m->faceCount, 5 + report.facesAdded);
  EXPECT_EQ(m->vertexCount, 6 + report.verticesAdded);
  EXPECT_EQ(boundaryEdges(m.get()), 0);
  // The old faces and vertices first, as they were.
  const auto after = rings(m.get());
  EXPECT_TRUE(
      sameRings(std::vector<std::vector<Vector3>>(after.begin(), after.begin() + 5), before));
  const auto now = positions(m.get());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(same(now[i], points[i])) << i;
  EXPECT_EQ(countMeshDefects(m.get(), 0.01).holes, 0);
  EXPECT_MESH_SOUND(m.get());
}

TEST(RepairMesh, LeavesAHoleLargerThanTheLimitOpen) {
  PpdPtr m = makeOpenCone(100);
  const Ppd* original = m.get();
  RepairReport report;
  ASSERT_TRUE(repair(m, RepairParams{}, report));
  EXPECT_EQ(report.holesClosed, 0);
  EXPECT_EQ(report.holesLeft, 1);
  EXPECT_FALSE(report.changed);
  EXPECT_EQ(m.get(), original);
  EXPECT_EQ(repairSummary(report, RepairParams{}), "repair: nothing to repair");

  // Closed once the limit allows it.
  RepairParams wide;
  wide.maxHoleEdges = 100;
  ASSERT_TRUE(repair(m, wide, report));
  EXPECT_EQ(report.holesClosed, 1);
  EXPECT_EQ(boundaryEdges(m.get()), 0);
  EXPECT_MESH_SOUND(m.get());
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

}  // namespace
}  // namespace quorvel
