// Creation, deletion, ids, rings and lookups of the mesh records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/mesh.h"
#include "model/topology.h"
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
  ASSERT_EQ(firstVertex(p), a);
  EXPECT_EQ(nextVertex(p, a), c);
  EXPECT_EQ(prevVertex(p, c), a);
  EXPECT_EQ(idOf(a), 0);
  EXPECT_EQ(idOf(c), 2);
}

TEST(Mesh, DeletingListEndsFixesTheEnds) {
  PpdPtr p(createPpd());
  Edge* only = createEdge(p.get());
  deleteEdge(only, p.get());
  EXPECT_EQ(firstEdge(p), nullptr);
  EXPECT_EQ(lastEdge(p), nullptr);
  Edge* a = createEdge(p.get());
  Edge* b = createEdge(p.get());
  deleteEdge(b, p.get());
  EXPECT_EQ(lastEdge(p), a);
  EXPECT_EQ(nextEdge(p, a), nullptr);
}

TEST(Mesh, AppendHalfEdgeBuildsRingsInAppendOrder) {
  PpdPtr p(createPpd());
  Face* f = createFace(p.get());
  HalfEdge* h0 = appendHalfEdge(f, p.get());
  EXPECT_EQ(h0->next, h0);
  EXPECT_EQ(prevHalfEdge(h0), h0);
  EXPECT_EQ(h0->face, f);
  HalfEdge* h1 = appendHalfEdge(f, p.get());
  HalfEdge* h2 = appendHalfEdge(f, p.get());
  EXPECT_EQ(f->firstHalfEdge, h0);
  EXPECT_EQ(h0->next, h1);
  EXPECT_EQ(h1->next, h2);
  EXPECT_EQ(h2->next, h0);
  EXPECT_EQ(prevHalfEdge(h0), h2);
  EXPECT_EQ(prevHalfEdge(h1), h0);
  EXPECT_EQ(prevHalfEdge(h2), h1);
  EXPECT_EQ(h2->face, f);
  EXPECT_EQ(f->halfEdgeCount, 3);
  Face* g = createFace(p.get());
  appendHalfEdge(g, p.get());
  deleteFace(g, p.get());
  EXPECT_EQ(p->faceCount, 1);
}

// Appending to rings built side by side, and after the ring appended to
// last went: each half-edge still goes to the end of its own face's ring.
TEST(Mesh, AppendHalfEdgeKeepsRingsApartWhenTheirBuildsInterleave) {
  PpdPtr p(createPpd());
  Face* f = createFace(p.get());
  Face* g = createFace(p.get());
  std::vector<HalfEdge*> ringF, ringG;
  for (int i = 0; i < 6; ++i) {
    ringF.push_back(appendHalfEdge(f, p.get()));
    ringG.push_back(appendHalfEdge(g, p.get()));
    if (i % 2 == 1) ringG.push_back(appendHalfEdge(g, p.get()));
  }
  Face* h = createFace(p.get());
  appendHalfEdge(h, p.get());
  deleteFace(h, p.get());  // the ring appended to last
  ringF.push_back(appendHalfEdge(f, p.get()));
  for (const auto& [face, ring] : {std::pair{f, ringF}, std::pair{g, ringG}}) {
    ASSERT_EQ(face->halfEdgeCount, static_cast<std::int32_t>(ring.size()));
    EXPECT_EQ(face->firstHalfEdge, ring.front());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      EXPECT_EQ(ring[i]->next, ring[(i + 1) % ring.size()]);
      EXPECT_EQ(ring[i]->face, face);
    }
  }
}

// Rings of one to seven corners: the short ones take prevHalfEdge's
// shortcuts, the longer its walk, and each is appended to through them.
TEST(Mesh, PrevHalfEdgeIsTheOneWhoseNextItIsInRingsOfEverySize) {
  PpdPtr p(createPpd());
  for (int size = 1; size <= 7; ++size) {
    SCOPED_TRACE(size);
    Face* f = createFace(p.get());
    std::vector<HalfEdge*> ring;
    for (int k = 0; k < size; ++k) ring.push_back(appendHalfEdge(f, p.get()));
    ASSERT_EQ(f->halfEdgeCount, size);
    for (int k = 0; k < size; ++k) {
      EXPECT_EQ(ring[k]->next, ring[(k + 1) % size]);
      EXPECT_EQ(prevHalfEdge(ring[k]), ring[(k + size - 1) % size]);
    }
  }
  EXPECT_EQ(prevHalfEdge(nullptr), nullptr);
}

// A ring whose next links do not come back to a half-edge has no half-edge
// before it, and a walk around a vertex through it ends instead of running on.
TEST(Mesh, PrevHalfEdgeOfABrokenRingIsNull) {
  PpdPtr p(createPpd());
  for (int size : {3, 5}) {
    SCOPED_TRACE(size);
    Face* f = createFace(p.get());
    std::vector<HalfEdge*> ring;
    for (int k = 0; k < size; ++k) ring.push_back(appendHalfEdge(f, p.get()));
    ring[size - 1]->next = ring[1];  // the ring now cycles past ring[0]
    EXPECT_EQ(prevHalfEdge(ring[0]), nullptr);
    EXPECT_EQ(prevHalfEdge(ring[1]), ring[size - 1]);
    EXPECT_EQ(nextHalfEdgeAround(ring[0]), nullptr);
    EXPECT_EQ(appendHalfEdge(f, p.get()), nullptr);
    EXPECT_EQ(f->halfEdgeCount, size);
    ring[size - 2]->next = nullptr;
    EXPECT_EQ(prevHalfEdge(ring[0]), nullptr);
  }
}

// The checker sees a ring only through next: each corruption of a sound
// two-triangle mesh must still be named by the reports it makes (and the
// checker must not trip over it itself).
TEST(CheckPpd, NamesEveryBreakOfARingLinkedByNextAlone) {
  struct Case {
    const char* name;
    void (*corrupt)(Face* f, Face* g);
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"missing next", [](Face* f, Face*) { f->firstHalfEdge->next->next = nullptr; },
       {"face 0: ring links broken at 1"}},
      {"ring shorter than its count",
       [](Face* f, Face*) { f->firstHalfEdge->next->next = f->firstHalfEdge; },
       {"face 0: ring links broken at 1"}},
      {"ring longer than its count", [](Face* f, Face*) { f->halfEdgeCount = 2; },
       {"face 0: ring does not close after 2 steps"}},
      {"next into another ring",
       [](Face* f, Face* g) { f->firstHalfEdge->next->next = g->firstHalfEdge; },
       {"face 0: half-edge 2 refers to another face", "face 0: ring does not close after 3 steps"}},
      {"corner of another face", [](Face* f, Face* g) { f->firstHalfEdge->next->face = g; },
       {"face 0: half-edge 1 refers to another face"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_TRUE(checkPpd(m.get()).empty());
    c.corrupt(firstFace(m), nextFace(m, firstFace(m)));
    const std::vector<std::string> reports = checkPpd(m.get());
    for (const std::string& expected : c.reports) {
      bool named = false;
      for (const std::string& r : reports) named = named || r == expected;
      EXPECT_TRUE(named) << "no \"" << expected << "\" among " << reports.size() << " reports";
    }
  }
}

TEST(Mesh, LookupsOnTwoTriangles) {
  auto m = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  Vertex* v[4];
  int i = 0;
  for (Vertex* x : vertexList(m)) v[i++] = x;
  Edge* e = edgeBetween(v[0], v[2]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(edgeBetween(v[2], v[0]), e);
  EXPECT_EQ(edgeBetween(v[1], v[3]), nullptr);
  EXPECT_EQ(otherVertex(e, v[1]), edgeStart(e));
  EXPECT_EQ(thirdVertex(e->forward->face, v[0], v[2]), v[1]);
  EXPECT_EQ(otherBoundaryNeighbour(v[0], v[1]), v[3]);
  EXPECT_EQ(halfEdgeInFace(v[3], firstFace(m)), nullptr);
}

// The links of one vertex in the order they were added.
std::vector<Edge*> linkedEdges(const Ppd* p, const Vertex* v) {
  std::vector<Edge*> edges;
  for (const VertexEdgeLink* l = firstEdgeLink(p, v); l; l = l->next) edges.push_back(l->edge);
  return edges;
}

TEST(EdgeLinks, KeepTheirOrderAndCountPerVertexThroughRemovalAndDeletion) {
  PpdPtr p(createPpd());
  Vertex* a = createVertex(p.get());
  Vertex* b = createVertex(p.get());
  Edge* e[4];
  for (Edge*& x : e) x = createEdge(p.get());
  EXPECT_EQ(firstEdgeLink(p.get(), a), nullptr);  // before any link exists
  EXPECT_EQ(edgeLinkCount(p.get(), b), 0);
  VertexEdgeLink* la[3];
  for (int i = 0; i < 3; ++i) la[i] = addEdgeLink(a, e[i], p.get());
  ASSERT_NE(addEdgeLink(b, e[3], p.get()), nullptr);
  EXPECT_EQ(linkedEdges(p.get(), a), (std::vector<Edge*>{e[0], e[1], e[2]}));
  EXPECT_EQ(la[2]->prev, la[1]);
  EXPECT_EQ(edgeLinkCount(p.get(), a), 3);
  EXPECT_EQ(edgeLinkCount(p.get(), b), 1);
  EXPECT_EQ(edgeBetweenLinked(p.get(), a, nullptr), nullptr);

  removeEdgeLink(la[1], a, p.get());  // from the middle
  EXPECT_EQ(linkedEdges(p.get(), a), (std::vector<Edge*>{e[0], e[2]}));
  removeEdgeLink(la[0], a, p.get());  // the first
  EXPECT_EQ(linkedEdges(p.get(), a), (std::vector<Edge*>{e[2]}));
  EXPECT_EQ(la[2]->prev, nullptr);
  EXPECT_EQ(edgeLinkCount(p.get(), a), 1);
  EXPECT_EQ(linkedEdges(p.get(), b), (std::vector<Edge*>{e[3]}));

  // A vertex made after a deleted one starts without links, in a new slot:
  // vertex slots are never reused.
  const std::uint32_t slot = p->vertexPool.slot(a);
  deleteVertex(a, p.get());
  Vertex* c = createVertex(p.get());
  ASSERT_NE(p->vertexPool.slot(c), slot);
  EXPECT_FALSE(p->vertexPool.isLive(slot));
  EXPECT_EQ(firstEdgeLink(p.get(), c), nullptr);
  EXPECT_EQ(edgeLinkCount(p.get(), c), 0);
  ASSERT_NE(addEdgeLink(c, e[0], p.get()), nullptr);
  EXPECT_EQ(linkedEdges(p.get(), c), (std::vector<Edge*>{e[0]}));

  clearEdgeLinks(p.get());
  EXPECT_TRUE(p->vertexEdgeLinks.empty());
  EXPECT_EQ(p->linkPool.slotCount(), 0u);
  EXPECT_EQ(edgeLinkCount(p.get(), b), 0);
  EXPECT_EQ(firstEdgeLink(p.get(), c), nullptr);
}

TEST(EdgeLinks, AVertexMadeAfterLinkingBeganGetsLinksOfItsOwn) {
  PpdPtr p(createPpd());
  Edge* e = createEdge(p.get());
  Vertex* first = createVertex(p.get());
  ASSERT_NE(addEdgeLink(first, e, p.get()), nullptr);
  // Enough vertices that their slots run past the storage made so far.
  std::vector<Vertex*> later;
  for (int i = 0; i < 5000; ++i) later.push_back(createVertex(p.get()));
  ASSERT_NE(addEdgeLink(later.back(), e, p.get()), nullptr);
  EXPECT_EQ(edgeLinkCount(p.get(), later.back()), 1);
  EXPECT_EQ(edgeLinkCount(p.get(), later.front()), 0);
  EXPECT_EQ(edgeLinkCount(p.get(), first), 1);
  EXPECT_EQ(linkedEdges(p.get(), first), (std::vector<Edge*>{e}));
}

TEST(HalfEdgeNormals, BelongToTheirCornerAndNotToALaterOneInTheSameSlot) {
  PpdPtr p(createPpd());
  Normal* n = createNormal(p.get());
  Face* f = createFace(p.get());
  HalfEdge* h0 = appendHalfEdge(f, p.get());
  HalfEdge* h1 = appendHalfEdge(f, p.get());
  EXPECT_EQ(halfEdgeNormal(p.get(), h0), nullptr);
  // Clearing a normal on a mesh without corner normals costs no storage.
  EXPECT_TRUE(setHalfEdgeNormal(p.get(), h1, nullptr));
  EXPECT_TRUE(p->halfEdgeNormals.empty());

  ASSERT_TRUE(setHalfEdgeNormal(p.get(), h1, n));
  EXPECT_EQ(halfEdgeNormal(p.get(), h1), n);
  EXPECT_EQ(halfEdgeNormal(p.get(), h0), nullptr);
  Face* g = createFace(p.get());
  HalfEdge* beyond = appendHalfEdge(g, p.get());  // a slot made after the storage
  EXPECT_EQ(halfEdgeNormal(p.get(), beyond), nullptr);
  ASSERT_TRUE(setHalfEdgeNormal(p.get(), beyond, n));
  EXPECT_EQ(halfEdgeNormal(p.get(), beyond), n);

  const std::uint32_t slot = p->halfEdgePool.slot(h1);
  deleteFace(f, p.get());
  Face* k = createFace(p.get());
  HalfEdge* reused[2] = {appendHalfEdge(k, p.get()), appendHalfEdge(k, p.get())};
  bool slotReused = false;
  for (HalfEdge* h : reused) {
    slotReused = slotReused || p->halfEdgePool.slot(h) == slot;
    EXPECT_EQ(halfEdgeNormal(p.get(), h), nullptr);
  }
  EXPECT_TRUE(slotReused);
  EXPECT_EQ(halfEdgeNormal(p.get(), beyond), n);
}

// The material every mesh is given when it is read, copied for a
// conversion or refined: ambient, diffuse, emission and specular (red,
// green, blue, alpha each), then shininess. Each mesh gets its own copy.
TEST(Material, DefaultIsTheGreySurfaceGivenToEachMeshAsItsOwnCopy) {
  const float expected[kMaterialSize] = {
      0.2f, 0.2f, 0.2f, 1.0f,  // ambient
      0.8f, 0.8f, 0.8f, 1.0f,  // diffuse
      0.0f, 0.0f, 0.0f, 1.0f,  // emission
      0.8f, 0.8f, 0.8f, 1.0f,  // specular
      100.0f,                  // shininess
  };
  for (int i = 0; i < kMaterialSize; ++i) EXPECT_EQ(defaultMaterial[i], expected[i]) << i;

  PpdPtr a(createPpd());
  PpdPtr b(createPpd());
  copyDefaultMaterial(a.get());
  copyDefaultMaterial(b.get());
  a->material[16] = 5.0f;  // a change to one mesh's material stays its own
  for (int i = 0; i < kMaterialSize; ++i) {
    EXPECT_EQ(b->material[i], expected[i]) << i;
    if (i < 16) {
      EXPECT_EQ(a->material[i], expected[i]) << i;
    }
  }
  EXPECT_EQ(defaultMaterial[16], 100.0f);
  copyDefaultMaterial(nullptr);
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
