// The topology passes and the mesh copy.
#include "model/topology.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_mesh.h"

namespace quorvel {
namespace {

std::vector<Vertex*> verticesOf(Ppd* p) {
  std::vector<Vertex*> out;
  for (Vertex* v = p->firstVertex; v; v = v->next) out.push_back(v);
  return out;
}

const std::vector<Vector3> kFour{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};

TEST(Topology, OppositeNeighboursShareAnInteriorEdge) {
  auto m = test::makeMesh(kFour, {{0, 1, 2}, {2, 1, 3}});
  EXPECT_MESH_SOUND(m.get());
  EXPECT_EQ(m->edgeCount, 5);
  auto v = verticesOf(m.get());
  Edge* bc = edgeBetween(v[1], v[2]);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->boundary, 0);
  EXPECT_EQ(bc->forward->mate, bc->backward);
  int boundaryEdges = 0;
  for (Edge* e = m->firstEdge; e; e = e->next) boundaryEdges += e->boundary;
  EXPECT_EQ(boundaryEdges, 4);
  for (Vertex* x : v) EXPECT_EQ(x->boundary, 1);
}

TEST(Topology, EquallyOrientedNeighboursLeaveABoundaryEdge) {
  int replaced = 0;
  PpdPtr m(createPpd());
  std::vector<Vertex*> v;
  for (const auto& p : kFour) {
    v.push_back(createVertex(m.get()));
    v.back()->position = p;
  }
  for (auto tri : std::vector<std::vector<int>>{{0, 1, 2}, {1, 2, 3}}) {
    Face* f = createFace(m.get());
    for (int c : tri) appendHalfEdge(f, m.get())->vertex = v[size_t(c)];
    replaced += linkFaceEdges(f, m.get());
  }
  markBoundary(m.get());
  anchorBoundaryVertices(m.get());
  EXPECT_EQ(replaced, 1);
  Edge* bc = edgeBetween(v[2], v[1]);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->forward->face, m->lastFace);
  EXPECT_EQ(bc->backward, nullptr);
  EXPECT_EQ(bc->forward->mate, nullptr);
  EXPECT_EQ(bc->boundary, 1);
  EXPECT_MESH_SOUND(m.get());
}

TEST(Topology, ClosedTetrahedronHasNoBoundary) {
  auto m = test::makeTetrahedron();
  EXPECT_MESH_SOUND(m.get());
  EXPECT_EQ(m->edgeCount, 6);
  for (Edge* e = m->firstEdge; e; e = e->next) EXPECT_EQ(e->boundary, 0);
  for (Vertex* v = m->firstVertex; v; v = v->next) EXPECT_EQ(v->boundary, 0);
}

TEST(Topology, ThirdFaceOnAnEdgeReplacesTheFirstAndPairsWithTheSecond) {
  auto m = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                          {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  EXPECT_MESH_SOUND(m.get());
  auto v = verticesOf(m.get());
  Edge* e = edgeBetween(v[0], v[1]);
  ASSERT_NE(e, nullptr);
  Face* third = m->lastFace;
  EXPECT_EQ(e->forward->face, third);
  EXPECT_EQ(e->forward->mate, e->backward);
  EXPECT_EQ(e->backward->face, m->firstFace->next);
}

TEST(Topology, ManyFacesOnOneEdgeLeaveTheLastOfEachDirectionInItsSlots) {
  // Faces 0 1 k and 1 0 k by turns: one edge 0-1 whose slots hold the last
  // face of each direction, paired; every other face was displaced once.
  constexpr int kPages = 60;
  std::vector<Vector3> pts{{0, 0, 0}, {1, 0, 0}};
  std::vector<std::vector<int>> tris;
  for (int k = 0; k < kPages; ++k) {
    pts.push_back({0.5, std::cos(0.1 * k), std::sin(0.1 * k)});
    tris.push_back(k % 2 == 0 ? std::vector<int>{0, 1, 2 + k} : std::vector<int>{1, 0, 2 + k});
  }
  PpdPtr m(createPpd());
  std::vector<Vertex*> v;
  for (const Vector3& p : pts) {
    v.push_back(createVertex(m.get()));
    v.back()->position = p;
  }
  int replaced = 0;
  std::vector<Face*> faces;
  for (const auto& tri : tris) {
    Face* f = createFace(m.get());
    for (int c : tri) appendHalfEdge(f, m.get())->vertex = v[size_t(c)];
    replaced += linkFaceEdges(f, m.get());
    faces.push_back(f);
  }
  EXPECT_EQ(replaced, kPages - 2);
  EXPECT_EQ(m->edgeCount, 1 + 2 * kPages);
  Edge* e = edgeBetweenLinked(v[0], v[1]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->forward->face, faces[kPages - 2]);
  EXPECT_EQ(e->backward->face, faces[kPages - 1]);
  EXPECT_EQ(e->forward->mate, e->backward);
  EXPECT_EQ(v[0]->edgeLinkCount, 1 + kPages);
  removeIsolatedVertices(m.get());
  clearEdgeLinks(m.get());
  markBoundary(m.get());
  anchorBoundaryVertices(m.get());
  EXPECT_MESH_SOUND(m.get());
}

TEST(Topology, TriangulateFansPolygonsAndDropsDegenerateFaces) {
  PpdPtr m(createPpd());
  Solid* s = createSolid(m.get());
  Part* part = createPart(m.get());
  std::vector<Vertex*> v;
  for (int i = 0; i < 5; ++i) {
    v.push_back(createVertex(m.get()));
    v.back()->position = {double(i), double(i * i), 0};
  }
  auto face = [&](std::vector<int> c) {
    Face* f = createFace(m.get());
    f->solid = s;
    f->part = part;
    for (int i : c) appendHalfEdge(f, m.get())->vertex = v[size_t(i)];
  };
  face({0, 1, 2, 3});
  face({0, 1, 2, 3, 4});
  face({0, 1});
  face({2, 3, 4});
  triangulatePolygons(m.get());
  ASSERT_EQ(m->faceCount, 1 + 2 + 3);
  Face* f = m->firstFace;
  EXPECT_EQ(f->firstHalfEdge->vertex, v[2]);  // the untouched triangle comes first
  f = f->next;
  EXPECT_EQ(f->firstHalfEdge->vertex, v[0]);
  EXPECT_EQ(f->firstHalfEdge->next->vertex, v[1]);
  EXPECT_EQ(f->firstHalfEdge->next->next->vertex, v[2]);
  EXPECT_EQ(f->solid, s);
  EXPECT_EQ(f->part, part);
  f = f->next;
  EXPECT_EQ(f->firstHalfEdge->next->vertex, v[2]);
  EXPECT_EQ(f->firstHalfEdge->next->next->vertex, v[3]);
}

TEST(Topology, SingleTriangleAnchorsEveryVertexAtItsOwnHalfEdge) {
  auto m = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  for (Vertex* v = m->firstVertex; v; v = v->next) {
    EXPECT_EQ(v->boundary, 1);
    EXPECT_EQ(v->halfEdge->vertex, v);
    EXPECT_EQ(v->halfEdge->face, m->firstFace);
  }
}

TEST(Topology, IsolatedVertexIsRemovedAndDiagonalComputed) {
  auto m = test::makeMesh({{0, 0, 0}, {1, 2, 2}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
  EXPECT_EQ(m->vertexCount, 3);
  EXPECT_DOUBLE_EQ(m->bboxDiagonal, 3.0);
}

TEST(Topology, CopyRenumbersAndKeepsL2) {
  auto m = test::makeGrid(3, 0.1);
  m->l2Percent = 1.25;
  PpdPtr c(copyPpd(m.get()));
  EXPECT_MESH_SOUND(c.get());
  EXPECT_EQ(c->vertexCount, m->vertexCount);
  EXPECT_EQ(c->faceCount, m->faceCount);
  EXPECT_EQ(c->edgeCount, m->edgeCount);
  EXPECT_EQ(c->l2Percent, 1.25);
  EXPECT_EQ(c->kind, 0u);
  int id = 0;
  for (Vertex* v = c->firstVertex; v; v = v->next) EXPECT_EQ(v->id, id++);
  EXPECT_MESH_SOUND(test::makeSphere(8, 12).get());
}

TEST(Topology, CopyGivesEveryCornerTheCopyOfItsVertexWhateverItsPoolSlot) {
  PpdPtr m = test::makeOctahedronOnReusedSlots();
  EXPECT_MESH_SOUND(m.get());
  PpdPtr c(copyPpd(m.get()));
  ASSERT_NE(c, nullptr);
  EXPECT_MESH_SOUND(c.get());
  EXPECT_EQ(test::faceCorners(c.get()), test::faceCorners(m.get()));
  EXPECT_EQ(test::cornerPositions(c.get()), test::cornerPositions(m.get()));
}

}  // namespace
}  // namespace quorvel
