// meshStatistics on small meshes built in code, each showing one kind of
// figure or defect, and on one mesh with all of them at once; the rows as
// the tool prints them.
#include "repair/mesh_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using Faces = std::vector<std::vector<int>>;

const std::vector<Vector3> kTetraPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Faces kTetraFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// Everything but the box, which the cases give apart.
struct Counts {
  int vertices, faces, edges, boundaryEdges, holes, components, nonManifoldEdges,
      nonManifoldVertices, degenerateFaces;
  long long euler;
};

void expectCounts(const MeshStatistics& s, const Counts& c) {
  EXPECT_EQ(s.vertices, c.vertices);
  EXPECT_EQ(s.faces, c.faces);
  EXPECT_EQ(s.edges, c.edges);
  EXPECT_EQ(s.boundaryEdges, c.boundaryEdges);
  EXPECT_EQ(s.holes, c.holes);
  EXPECT_EQ(s.components, c.components);
  EXPECT_EQ(s.nonManifoldEdges, c.nonManifoldEdges);
  EXPECT_EQ(s.nonManifoldVertices, c.nonManifoldVertices);
  EXPECT_EQ(s.degenerateFaces, c.degenerateFaces);
  EXPECT_EQ(s.eulerCharacteristic, c.euler);
}

// An open tetrahedron (its face 1-2-3 missing) whose rim edge 1-2 carries a
// flat triangle out to the midpoint of 1 and 2, so that the hole has four
// edges; and, touching it at vertex 0 alone (a bowtie), a closed tetrahedron
// pointing the other way with one face written twice. Vertices 0 to 3, 4 to
// 6 for the second tetrahedron, 7 for the midpoint.
PpdPtr makeDefectiveMesh() {
  const std::vector<Vector3> points = {{0, 0, 0},  {1, 0, 0},  {0, 1, 0},  {0, 0, 1},
                                       {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0.5, 0.5, 0}};
  const Faces faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2},            // open tetrahedron
                       {1, 2, 7},                                  // flat, on the rim
                       {0, 5, 4}, {0, 4, 6}, {0, 6, 5}, {4, 5, 6},  // closed, at vertex 0
                       {0, 4, 6}};                                 // written twice
  return test::makeMesh(points, faces);
}

TEST(MeshStatistics, CountsEveryDefectOfAMeshThatHasThemAll) {
  PpdPtr m = makeDefectiveMesh();
  const MeshStatistics s = meshStatistics(m.get());
  // 14 vertex pairs; the rim 1-3, 3-2, 2-7, 7-1 is one hole (1-2 has a face
  // on each side now); the twice-written face makes its three edges
  // non-manifold and with them vertices 0, 4 and 6 (0 is the bowtie as
  // well, counted once); the two tetrahedra meet at a vertex only.
  expectCounts(s, {8, 9, 14, 4, 1, 2, 3, 3, 1, 8 - 14 + 9});
  EXPECT_EQ(s.boxMin.x, -1.0);
  EXPECT_EQ(s.boxMin.y, -1.0);
  EXPECT_EQ(s.boxMin.z, -1.0);
  EXPECT_EQ(s.boxMax.x, 1.0);
  EXPECT_EQ(s.boxMax.y, 1.0);
  EXPECT_EQ(s.boxMax.z, 1.0);
  EXPECT_DOUBLE_EQ(s.bboxDiagonal, 2.0 * std::sqrt(3.0));
}

TEST(MeshStatistics, CountEachKindOfFigureOnTheMeshThatShowsIt) {
  struct Case {
    const char* name;
    std::vector<Vector3> points;
    Faces faces;
    Counts counts;
  };
  const std::vector<Vector3> bowtiePoints = {{0, 0, 0}, {1, 0, 0},  {0, 1, 0},  {0, 0, 1},
                                             {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const Faces bowtieFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3},
                             {0, 5, 4}, {0, 4, 6}, {0, 6, 5}, {4, 5, 6}};
  std::vector<Vector3> withLine = kTetraPoints;
  withLine.insert(withLine.end(), {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  Faces withLineFaces = kTetraFaces;
  withLineFaces.push_back({4, 5, 6});
  const Case cases[] = {
      {"a closed tetrahedron", kTetraPoints, kTetraFaces, {4, 4, 6, 0, 0, 1, 0, 0, 0, 2}},
      {"a tetrahedron without one face", kTetraPoints,
       Faces(kTetraFaces.begin(), kTetraFaces.end() - 1), {4, 3, 6, 3, 1, 1, 0, 0, 0, 1}},
      // Edge-connected components: the shared vertex does not join them.
      {"two tetrahedra at one vertex", bowtiePoints, bowtieFaces, {7, 8, 12, 0, 0, 2, 0, 1, 0, 3}},
      {"a face written twice the same way", kTetraPoints,
       {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 3}}, {4, 5, 6, 0, 0, 1, 3, 3, 0, 3}},
      {"a face written twice turned over", kTetraPoints,
       {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 3, 1}}, {4, 5, 6, 0, 0, 1, 3, 3, 0, 3}},
      // Two sides running one way on 0-1: the structure keeps one of them.
      {"two faces running the same way along an edge", kTetraPoints, {{0, 1, 2}, {0, 1, 3}},
       {4, 2, 5, 4, 1, 1, 1, 2, 0, 1}},
      {"a lone triangle with its corners on a line", withLine, withLineFaces,
       {7, 5, 9, 3, 1, 2, 0, 0, 1, 3}},
      // Its first three corners are on a line, the polygon is not flat.
      {"a quadrangle whose first three corners are on a line",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 2, 3}}, {4, 1, 4, 4, 1, 1, 0, 0, 0, 1}},
      {"a quadrangle with all its corners on a line",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2, 3}}, {4, 1, 4, 4, 1, 1, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr m = test::makeMesh(c.points, c.faces);
    expectCounts(meshStatistics(m.get()), c.counts);
  }
}

TEST(MeshStatistics, AgreeWithTheMeshRecordsOnSoundMeshes) {
  // Closed and open, one component each: what the half-edge structure holds
  // is what the rings say.
  const PpdPtr meshes[] = {test::makeSphere(12, 16), test::makeGrid(5, 0.1),
                           test::makeOctahedronOnReusedSlots()};
  const long long euler[] = {2, 1, 2};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Ppd* m = meshes[i].get();
    const MeshStatistics s = meshStatistics(m);
    int boundary = 0;
    for (const Edge* e : edgeList(m)) boundary += e->boundary != 0;
    EXPECT_EQ(s.vertices, m->vertexCount);
    EXPECT_EQ(s.faces, m->faceCount);
    EXPECT_EQ(s.edges, m->edgeCount);
    EXPECT_EQ(s.boundaryEdges, boundary);
    EXPECT_EQ(s.holes, boundary > 0 ? 1 : 0);
    EXPECT_EQ(s.components, 1);
    EXPECT_EQ(s.nonManifoldEdges + s.nonManifoldVertices + s.degenerateFaces, 0);
    EXPECT_EQ(s.eulerCharacteristic, euler[i]);
    EXPECT_DOUBLE_EQ(s.bboxDiagonal, m->bboxDiagonal);
  }
}

TEST(MeshStatistics, OfNoMeshAreAllZero) {
  const MeshStatistics s = meshStatistics(nullptr);
  expectCounts(s, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(s.bboxDiagonal, 0.0);
}

TEST(MeshStatistics, AreWhereTheConversionsDefectCountTakesItsFiguresFrom) {
  PpdPtr m = makeDefectiveMesh();
  const MeshStatistics s = meshStatistics(m.get());
  const MeshDefects d = countMeshDefects(m.get(), 0.01);
  EXPECT_EQ(d.nonManifoldVertices, s.nonManifoldVertices);
  EXPECT_EQ(d.holes, s.holes);
  EXPECT_EQ(d.slivers, 1);  // the flat triangle
}

TEST(StatisticsRows, NameAndShowEveryFigureAsTheToolPrintsIt) {
  PpdPtr m = makeDefectiveMesh();
  MeshStatistics s = meshStatistics(m.get());
  s.vertices = 1204;  // to show the grouping of digits
  const std::vector<StatisticsRow> expected = {
      {"vertices", "vertices", "1,204"},
      {"faces", "faces", "9"},
      {"edges", "edges", "14"},
      {"boundary_edges", "boundary edges", "4"},
      {"holes", "holes", "1"},
      {"components", "components", "2"},
      {"non_manifold_edges", "non-manifold edges", "3"},
      {"non_manifold_vertices", "non-manifold vertices", "3"},
      {"degenerate_faces", "degenerate faces", "1"},
      {"bbox", "bounding box", "(-1, -1, -1) to (1, 1, 1)"},
      {"bbox_diagonal", "bbox diagonal", "3.4641"},
      {"euler_characteristic", "Euler characteristic", "3"},
  };
  const std::vector<StatisticsRow> rows = statisticsRows(s);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].key, expected[i].key);
    EXPECT_EQ(rows[i].label, expected[i].label);
    EXPECT_EQ(rows[i].value, expected[i].value) << rows[i].key;
  }
}

}  // namespace
}  // namespace quorvel
