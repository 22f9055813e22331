// Creation, deletion, ids, rings and lookups of the mesh records.
#include <gtest/gtest.h>

#include "model/mesh.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

TEST(Mesh, DeletingTheSecondOfThreeVerticesKeepsIdsAndCounter) {
  PpdPtr p(createPpd());
  Vertex* a = createVertex(p.get());
  Vertex* b = createVertex(p.get());
  Vertex* c = createVertex(p.get());
  deleteVertex(b, p.get());
  EXPECT_EQ(p->vertexCount, 2);
  EXPECT_EQ(p->nextVertexId, 3);
  ASSERT_EQ(p->firstVertex, a);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  EXPECT_EQ(a->id, 0);
  EXPECT_EQ(c->id, 2);
}

TEST(Mesh, DeletingListEndsFixesTheEnds) {
  PpdPtr p(createPpd());
  Edge* only = createEdge(p.get());
  deleteEdge(only, p.get());
  EXPECT_EQ(p->firstEdge, nullptr);
  EXPECT_EQ(p->lastEdge, nullptr);
  Edge* a = createEdge(p.get());
  Edge* b = createEdge(p.get());
  deleteEdge(b, p.get());
  EXPECT_EQ(p->lastEdge, a);
  EXPECT_EQ(a->next, nullptr);
}

TEST(Mesh, AppendHalfEdgeBuildsRingsInAppendOrder) {
  PpdPtr p(createPpd());
  Face* f = createFace(p.get());
  HalfEdge* h0 = appendHalfEdge(f, p.get());
  EXPECT_EQ(h0->next, h0);
  EXPECT_EQ(h0->prev, h0);
  EXPECT_EQ(h0->face, f);
  HalfEdge* h1 = appendHalfEdge(f, p.get());
  HalfEdge* h2 = appendHalfEdge(f, p.get());
  EXPECT_EQ(f->firstHalfEdge, h0);
  EXPECT_EQ(h0->next, h1);
  EXPECT_EQ(h1->next, h2);
  EXPECT_EQ(h2->next, h0);
  EXPECT_EQ(h0->prev, h2);
  EXPECT_EQ(h1->prev, h0);
  EXPECT_EQ(h2->prev, h1);
  EXPECT_EQ(h2->face, f);
  EXPECT_EQ(f->halfEdgeCount, 3);
  Face* g = createFace(p.get());
  appendHalfEdge(g, p.get());
  deleteFace(g, p.get());
  EXPECT_EQ(p->faceCount, 1);
}

TEST(Mesh, LookupsOnTwoTriangles) {
  auto m = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  Vertex* v[4];
  int i = 0;
  for (Vertex* x = m->firstVertex; x; x = x->next) v[i++] = x;
  Edge* e = edgeBetween(v[0], v[2]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(edgeBetween(v[2], v[0]), e);
  EXPECT_EQ(edgeBetween(v[1], v[3]), nullptr);
  EXPECT_EQ(otherVertex(e, v[1]), e->start);
  EXPECT_EQ(thirdVertex(e->forward->face, v[0], v[2]), v[1]);
  EXPECT_EQ(otherBoundaryNeighbour(v[0], v[1]), v[3]);
  EXPECT_EQ(halfEdgeInFace(v[3], m->firstFace), nullptr);
}

TEST(Mesh, FreeingALevelZeroMeshReleasesItsLevels) {
  Ppd* root = createPpd();
  Ppd* l1 = createPpd();
  Ppd* l2 = createPpd();
  root->child = l1;
  l1->parent = root;
  l1->child = l2;
  l2->parent = l1;
  l1->level = 1;
  l2->level = 2;
  createVertex(l2);
  freePpd(root);  // leak checks of the sanitizer build catch a miss
  SUCCEED();
}

}  // namespace
}  // namespace quorvel
