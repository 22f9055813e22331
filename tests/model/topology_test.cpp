// The topology passes and the mesh copy.
#include "model/topology.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "model/parallel.h"

#include "test_mesh.h"

namespace quorvel {
namespace {

// Gives the vertices in list order, so v[i] belongs to point i as long as no unused point before
// it was removed.
std::vector<Vertex*> verticesOf(Ppd* p) {
  std::vector<Vertex*> out;
  for (Vertex* v : vertexList(p)) out.push_back(v);
  return out;
}

// The corners of a unit square. Triangles 0 1 2 and 2 1 3 over them share the diagonal 1-2, the
// only interior edge.
const std::vector<Vector3> kFour{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};

// The first triangle runs the diagonal from 1 to 2 and the second from 2 to 1, so they fill the
// two slots of one edge. Two triangles then have 3 + 3 - 1 = 5 edges.
TEST(Topology, OppositeNeighboursShareAnInteriorEdge) {
  auto m = test::makeMesh(kFour, {{0, 1, 2}, {2, 1, 3}});
  EXPECT_MESH_SOUND(m.get());
  EXPECT_EQ(m->edgeCount, 5);
  auto v = verticesOf(m.get());
  Edge* bc = edgeBetween(v[1], v[2]);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->boundary, 0);
  EXPECT_EQ(bc->forward->mate, bc->backward);
  // The flag is 0 or 1, so its sum counts the boundary edges: all five but the diagonal.
  int boundaryEdges = 0;
  for (Edge* e : edgeList(m)) boundaryEdges += e->boundary;
  EXPECT_EQ(boundaryEdges, 4);
  for (Vertex* x : v) EXPECT_EQ(x->boundary, 1);
}

// Both triangles run the shared edge from 1 to 2, so they compete for its forward slot. The second
// displaces the first, nothing fills the backward slot, and the edge counts as open although two
// faces touch it.
TEST(Topology, EquallyOrientedNeighboursLeaveABoundaryEdge) {
  int replaced = 0;
  PpdPtr m(createPpd());
  std::vector<Vertex*> v;
  for (const auto& p : kFour) {
    v.push_back(createVertex(m.get()));
    v.back()->position = p;
  }
  // The mesh is linked by hand here because the number of replaced half-edges is the return value
  // of linkFaceEdges.
  for (auto tri : std::vector<std::vector<int>>{{0, 1, 2}, {1, 2, 3}}) {
    Face* f = createFace(m.get());
    for (int c : tri) appendHalfEdge(f, m.get())->vertex = v[size_t(c)];
    replaced += linkFaceEdges(f, m.get());
  }
  markBoundary(m.get());
  anchorBoundaryVertices(m.get());
  EXPECT_EQ(replaced, 1);
  // The ends are given in the opposite order to the edge's own direction; the lookup must find it
  // either way.
  Edge* bc = edgeBetween(v[2], v[1]);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->forward->face, lastFace(m));
  EXPECT_EQ(bc->backward, nullptr);
  EXPECT_EQ(bc->forward->mate, nullptr);
  EXPECT_EQ(bc->boundary, 1);
  EXPECT_MESH_SOUND(m.get());
}

// Four triangles have twelve half-edges, and in a closed mesh they pair up into six edges with
// both slots filled.
TEST(Topology, ClosedTetrahedronHasNoBoundary) {
  auto m = test::makeTetrahedron();
  EXPECT_MESH_SOUND(m.get());
  EXPECT_EQ(m->edgeCount, 6);
  for (Edge* e : edgeList(m)) EXPECT_EQ(e->boundary, 0);
  for (Vertex* v : vertexList(m)) EXPECT_EQ(v->boundary, 0);
}

// Faces 1 and 2 fill the slots with 0 to 1 and 1 to 0. Face 3 runs 0 to 1 again, so it takes the
// forward slot from face 1 and becomes the mate of face 2's half-edge.
TEST(Topology, ThirdFaceOnAnEdgeReplacesTheFirstAndPairsWithTheSecond) {
  auto m = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                          {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  EXPECT_MESH_SOUND(m.get());
  auto v = verticesOf(m.get());
  Edge* e = edgeBetween(v[0], v[1]);
  ASSERT_NE(e, nullptr);
  Face* third = lastFace(m);
  EXPECT_EQ(e->forward->face, third);
  EXPECT_EQ(e->forward->mate, e->backward);
  EXPECT_EQ(e->backward->face, nextFace(m, firstFace(m)));
  // The edge still runs the way its first face made it.
  EXPECT_EQ(edgeStart(e), v[0]);
  EXPECT_EQ(edgeEnd(e), v[1]);
}

TEST(Topology, AnEdgeWithOnlyABackwardHalfEdgeEndsWhereThatOneStarts) {
  auto m = test::makeMesh(kFour, {{0, 1, 2}, {2, 1, 3}});
  auto v = verticesOf(m.get());
  Edge* bc = edgeBetween(v[1], v[2]);
  ASSERT_NE(bc, nullptr);
  ASSERT_EQ(edgeStart(bc), v[1]);
  // The slot is emptied only for the checks and restored at the end. The backward half-edge
  // belongs to the second triangle and runs from 2 to 1, so both ends of the edge must be worked
  // out from it alone.
  HalfEdge* forward = bc->forward;
  bc->forward = nullptr;
  EXPECT_EQ(edgeStart(bc), v[1]);
  EXPECT_EQ(edgeEnd(bc), v[2]);
  EXPECT_EQ(otherVertex(bc, v[2]), v[1]);
  bc->forward = forward;
}

// What the checker says of an edge whose slots were spoilt.
struct EdgeFault {
  const char* name;
  // Gets the interior edge 1-2 as bc and the open edge 0-1 as other. Being a plain function
  // pointer, it takes only lambdas without captures.
  void (*spoil)(Edge* bc, Edge* other);
  const char* report;
};

TEST(Checker, ReportsEdgesWhoseSlotsDisagreeWithTheirEnds) {
  // Each case breaks one rule: an edge has a half-edge, its slots run in opposite directions along
  // it and are mates, its flag tells whether it is open, and the ends of an open edge are flagged
  // too. Copying forward into backward, for instance, makes both run from 1 to 2.
  const EdgeFault cases[] = {
      {"no half-edge", [](Edge* bc, Edge*) { bc->forward = bc->backward = nullptr; },
       "no half-edge"},
      {"backward runs forward's way", [](Edge* bc, Edge*) { bc->backward = bc->forward; },
       "backward half-edge does not run end to start"},
      {"forward belongs to another edge",
       [](Edge* bc, Edge* other) { bc->forward = other->forward; },
       "forward half-edge does not run start to end"},
      {"slots are not mates", [](Edge* bc, Edge*) { bc->backward->mate = nullptr; },
       "forward and backward are not mates"},
      {"open edge flagged closed", [](Edge*, Edge* other) { other->boundary = 0; },
       "boundary flag 0 is wrong"},
      {"open edge with an interior end", [](Edge*, Edge* other) { edgeStart(other)->boundary = 0; },
       "boundary edge with an interior end vertex"},
  };
  for (const EdgeFault& c : cases) {
    // A new mesh for each case keeps one case's damage out of the next one's reports.
    auto m = test::makeMesh(kFour, {{0, 1, 2}, {2, 1, 3}});
    auto v = verticesOf(m.get());
    Edge* bc = edgeBetween(v[1], v[2]);
    Edge* other = edgeBetween(v[0], v[1]);
    ASSERT_NE(bc, nullptr);
    ASSERT_NE(other, nullptr);
    c.spoil(bc, other);
    // One fault can break several rules at once, so the reports are joined and the expected text
    // only has to occur among them.
    std::string all;
    for (const std::string& p : checkPpd(m.get())) all += p + "\n";
    EXPECT_NE(all.find(c.report), std::string::npos) << c.name << ":\n" << all;
  }
}

TEST(Topology, ManyFacesOnOneEdgeLeaveTheLastOfEachDirectionInItsSlots) {
  // Faces 0 1 k and 1 0 k by turns: one edge 0-1 whose slots hold the last
  // face of each direction, paired; every other face was displaced once.
  constexpr int kPages = 60;
  // Points 0 and 1 are the ends of the shared edge and page k has its tip at point 2 + k. Even
  // pages run the edge from 0 to 1, odd ones from 1 to 0.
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
  // The first two pages fill the empty slots and each of the other 58 pushes out one half-edge.
  EXPECT_EQ(replaced, kPages - 2);
  // The shared edge plus two sides for each page gives 121 edges, since no two pages share a tip.
  EXPECT_EQ(m->edgeCount, 1 + 2 * kPages);
  Edge* e = edgeBetweenLinked(m.get(), v[0], v[1]);
  ASSERT_NE(e, nullptr);
  // Page 58 is the last even one and page 59 the last odd one, so they end up in the forward and
  // backward slots.
  EXPECT_EQ(e->forward->face, faces[kPages - 2]);
  EXPECT_EQ(e->backward->face, faces[kPages - 1]);
  EXPECT_EQ(e->forward->mate, e->backward);
  // Vertex 0 is linked to the shared edge and to one side of each page, 61 in all. This has to be
  // asked before clearEdgeLinks drops the links.
  EXPECT_EQ(edgeLinkCount(m.get(), v[0]), 1 + kPages);
  removeIsolatedVertices(m.get());
  clearEdgeLinks(m.get());
  markBoundary(m.get());
  anchorBoundaryVertices(m.get());
  EXPECT_MESH_SOUND(m.get());
}

// What linking made, entity by entity: each edge's ends and slots, each
// half-edge's edge and mate, each vertex's half-edge and flag, by list
// positions (face.corner for a half-edge) and ids, so two meshes built the
// same way print the same text, whatever slots their records sit in.
std::string linkingOf(const Ppd* m) {
  // Walks the face list and then the ring to find the position, so the half-edge must belong to a
  // face of m. Null is written as "-", which covers an empty slot, a missing mate and a vertex
  // without a half-edge.
  auto at = [m](const HalfEdge* h) {
    if (!h) return std::string("-");
    int face = 0;
    for (const Face* f = firstFace(m); f != h->face; f = nextFace(m, f)) ++face;
    int place = 0;
    for (const HalfEdge* k = h->face->firstHalfEdge; k != h; k = k->next) ++place;
    return std::to_string(face) + "." + std::to_string(place);
  };
  auto vertexAt = [m](const Vertex* v) {
    int place = 0;
    for (const Vertex* w = firstVertex(m); w != v; w = nextVertex(m, w)) ++place;
    return std::to_string(place);
  };
  // There is no null case here, so linkingOf can be used only once each half-edge in a ring has
  // its edge.
  auto edgeAt = [m](const Edge* e) {
    int place = 0;
    for (const Edge* d = firstEdge(m); d != e; d = nextEdge(m, d)) ++place;
    return std::to_string(place);
  };
  std::string text;
  // For triangles 0 1 2 and 2 1 3 the line of the diagonal reads "1-2 f0.1 b1.0 0" after its edge
  // number: forward is corner 1 of face 0, backward is corner 0 of face 1, and it is not on the
  // boundary.
  for (const Edge* e : edgeList(m))
    text += "e" + edgeAt(e) + " " + vertexAt(edgeStart(e)) + "-" + vertexAt(edgeEnd(e)) + " f" +
            at(e->forward) + " b" + at(e->backward) + " " + std::to_string(e->boundary) + "\n";
  for (const Face* f : faceList(m)) {
    const HalfEdge* h = f->firstHalfEdge;
    // The ring is closed and never reaches null, so the walk is bounded by the face's count.
    for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next)
      text += "h" + at(h) + " e" + edgeAt(h->edge) + " m" + at(h->mate) + "\n";
  }
  for (const Vertex* v : vertexList(m))
    text += "v" + vertexAt(v) + " " + at(v->halfEdge) + " " + std::to_string(v->boundary) + "\n";
  return text;
}

// A mesh given as plain data. Faces hold indices into points, which lets a test build the same
// mesh several times and link it in different ways.
struct LinkingCase {
  const char* name;
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
};

// Unlinked rings over the points, added to m; the vertices the faces do not
// use stay.
PpdPtr addRings(PpdPtr m, const LinkingCase& c) {
  std::vector<Vertex*> v;
  for (const Vector3& p : c.points) {
    v.push_back(createVertex(m.get()));
    v.back()->position = p;
  }
  for (const auto& ring : c.faces) {
    Face* f = createFace(m.get());
    // Only the starting vertex is set. Edges and mates are left for the linking under test.
    for (int k : ring) appendHalfEdge(f, m.get())->vertex = v[size_t(k)];
  }
  return m;
}

PpdPtr ringsOnly(const LinkingCase& c) { return addRings(PpdPtr(createPpd()), c); }

// The same on pools that hand out freed slots: spare faces (with rings),
// edges and vertices are made and deleted first, so the records of the
// rings lie in no list order (a free list gives its slots back last first)
// and the edges made by linking neither. With `onlyHalfEdges` one spare
// face of five corners is all: the faces then lie in slot order and only
// the first ring's half-edges do not.
PpdPtr ringsOnReusedSlots(const LinkingCase& c, bool onlyHalfEdges) {
  PpdPtr m(createPpd());
  std::vector<Face*> spareFaces;
  std::vector<Edge*> spareEdges;
  std::vector<Vertex*> spareVertices;
  if (onlyHalfEdges) {
    Face* spare = createFace(m.get());
    for (int k = 0; k < 5; ++k) appendHalfEdge(spare, m.get());
    deleteFace(spare, m.get());
  }
  // With onlyHalfEdges these loops do not run, the three vectors stay empty and the deletions
  // below do nothing.
  for (std::size_t i = 0; i < c.faces.size() && !onlyHalfEdges; ++i) {
    spareFaces.push_back(createFace(m.get()));
    for (int k = 0; k < 2; ++k) appendHalfEdge(spareFaces.back(), m.get());
    spareEdges.push_back(createEdge(m.get()));
  }
  for (std::size_t i = 0; i < c.points.size() && !onlyHalfEdges; i += 2)
    spareVertices.push_back(createVertex(m.get()));
  // The deletions wait until all spares exist. A spare ring deleted at once would hand its
  // half-edges straight to the next spare, and few freed slots would remain.
  for (Face* f : spareFaces) deleteFace(f, m.get());
  for (Edge* e : spareEdges) deleteEdge(e, m.get());
  for (Vertex* v : spareVertices) deleteVertex(v, m.get());
  return addRings(std::move(m), c);
}

std::vector<LinkingCase> linkingCases() {
  std::vector<LinkingCase> cases = {
      {"TwoTrianglesAndAnUnusedVertex", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}},
       {{0, 1, 2}, {2, 1, 3}}},
      {"EquallyOrientedNeighbours", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}}},
      {"QuadAndTriangle", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 2, 0}},
       {{0, 1, 2, 3}, {3, 2, 4}}},
      {"Tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}},
  };
  // Pages on one edge in both directions by turns, and a few more on a
  // second edge: displaced half-edges, and buckets far larger than the rest.
  LinkingCase pages{"ManyPagesOnTwoEdges", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}};
  // A third of the 300 pages run from 0 to 1 and the rest from 1 to 0, so 298 half-edges are
  // displaced there. Every seventh page gets a second face over edge 2-1. At k = 0 that face and
  // the page both run from 1 to the tip and collide; at k = 7 they run opposite ways and pair.
  for (int k = 0; k < 300; ++k) {
    pages.points.push_back({0.5, std::cos(0.1 * k), std::sin(0.1 * k)});
    const int tip = 3 + k;
    pages.faces.push_back(k % 3 == 0 ? std::vector<int>{0, 1, tip} : std::vector<int>{1, 0, tip});
    if (k % 7 == 0) pages.faces.push_back({2, 1, tip});
  }
  // This case must stay last, because the callback order test takes it with back() for its many
  // replacements.
  cases.push_back(pages);
  return cases;
}

// Collects replaced edges as text in the order they are reported. It is passed as the untyped
// context, so add may only be registered together with a pointer to a Replacements.
struct Replacements {
  std::string text;
  std::int32_t firstEdgeId = 0;  // edge ids are written counted from this one
  static void add(void* context, const Edge* edge) {
    auto* r = static_cast<Replacements*>(context);
    // Subtracting the first id makes logs comparable between meshes: edges made and deleted
    // earlier use up ids, so linking may start at a number above 0.
    r->text += std::to_string(idOf(edge) - r->firstEdgeId) + " ";
  }
};

// Linking one face after another serves as the reference. finishMesh must give the same text with
// one thread and with eight, and report the same replacements in the same order.
TEST(FinishMesh, LinksAsFaceByFaceLinkingDoesAndKeepsNoEdgeLinks) {
  for (const LinkingCase& c : linkingCases()) {
    // Face after face through linkFaceEdges, then the passes it needs.
    PpdPtr expected = ringsOnly(c);
    Replacements expectedReplaced;
    for (Face* f : faceList(expected))
      linkFaceEdges(f, expected.get(), &Replacements::add, &expectedReplaced);
    removeIsolatedVertices(expected.get());
    markBoundary(expected.get());
    anchorBoundaryVertices(expected.get());
    for (int threads : {1, 8}) {
      setThreadCount(threads);
      PpdPtr m = ringsOnly(c);
      Replacements replaced;
      FinishOptions options;
      options.onReplaced = &Replacements::add;
      options.context = &replaced;
      finishMesh(m.get(), options);
      EXPECT_EQ(linkingOf(m.get()), linkingOf(expected.get())) << c.name << ", " << threads;
      EXPECT_EQ(replaced.text, expectedReplaced.text) << c.name;
      EXPECT_EQ(m->vertexCount, expected->vertexCount) << c.name;
      for (const Vertex* v : vertexList(m))
        EXPECT_TRUE(edgeLinkCount(m.get(), v) == 0 && !firstEdgeLink(m.get(), v)) << c.name;
      // What is needed only during linking must be gone afterwards: the links per vertex, their
      // pool and the edge index.
      EXPECT_TRUE(m->vertexEdgeLinks.empty()) << c.name;
      EXPECT_EQ(m->linkPool.slotCount(), 0u) << c.name;
      EXPECT_EQ(m->edgeIndex, nullptr) << c.name;
      EXPECT_MESH_SOUND(m.get());

      for (bool onlyHalfEdges : {false, true}) {
        PpdPtr reused = ringsOnReusedSlots(c, onlyHalfEdges);
        Replacements reusedReplaced;
        // This has to be read before finishMesh, as nextEdgeId moves on with the edges it makes.
        reusedReplaced.firstEdgeId = reused->nextEdgeId;
        // The options still point at the log of the first mesh. Without the switch these
        // replacements would be appended there and the comparison would see an empty log.
        options.context = &reusedReplaced;
        finishMesh(reused.get(), options);
        EXPECT_EQ(linkingOf(reused.get()), linkingOf(expected.get()))
            << c.name << " on reused slots, " << onlyHalfEdges << ", " << threads;
        EXPECT_EQ(reusedReplaced.text, expectedReplaced.text) << c.name << " on reused slots";
        EXPECT_MESH_SOUND(reused.get());
      }
    }
    setThreadCount(0);
  }
}

// Three routes have to agree: linking by hand, buildEdges followed by the separate passes, and
// finishMesh with the option, which runs those passes itself.
TEST(FinishMesh, AnchorsAtTheLastHalfEdgeWhenAskedAsBuildEdgesDoes) {
  for (const LinkingCase& c : linkingCases()) {
    // buildEdges as it linked before: face by face, each vertex keeping the
    // last half-edge that starts at it.
    PpdPtr expected = ringsOnly(c);
    for (Face* f : faceList(expected)) {
      linkFaceEdges(f, expected.get());
      HalfEdge* h = f->firstHalfEdge;
      // Each later half-edge overwrites an earlier one at the same vertex, so the last in face and
      // ring order remains. The boundary pass afterwards may still move the anchor of a vertex on
      // the rim.
      for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next) h->vertex->halfEdge = h;
    }
    removeIsolatedVertices(expected.get());
    markBoundary(expected.get());
    anchorBoundaryVertices(expected.get());
    PpdPtr viaBuild = ringsOnly(c);
    buildEdges(viaBuild.get());
    removeIsolatedVertices(viaBuild.get());
    markBoundary(viaBuild.get());
    anchorBoundaryVertices(viaBuild.get());
    PpdPtr m = ringsOnly(c);
    FinishOptions options;
    options.anchorAtLastHalfEdge = true;
    finishMesh(m.get(), options);
    EXPECT_EQ(linkingOf(viaBuild.get()), linkingOf(expected.get())) << c.name;
    EXPECT_EQ(linkingOf(m.get()), linkingOf(expected.get())) << c.name;
  }
}

TEST(FinishMesh, LeavesRingsTheCallerLinkedAsTheyAreAndFinishesTheRest) {
  for (const LinkingCase& c : linkingCases()) {
    PpdPtr expected = ringsOnly(c);
    finishMesh(expected.get());
    PpdPtr m = ringsOnly(c);
    // The caller's edge links are deliberately left in place: finishMesh has to clear them even
    // when it does no linking, as the pool count below checks.
    for (Face* f : faceList(m)) linkFaceEdges(f, m.get());
    FinishOptions options;
    // Without this finishMesh would link rings that already have their edges.
    options.linkRings = false;
    finishMesh(m.get(), options);
    EXPECT_EQ(linkingOf(m.get()), linkingOf(expected.get())) << c.name;
    EXPECT_EQ(m->edgeCount, expected->edgeCount) << c.name;
    EXPECT_EQ(m->linkPool.slotCount(), 0u) << c.name;
    EXPECT_DOUBLE_EQ(m->bboxDiagonal, expected->bboxDiagonal) << c.name;
  }
}

// A builder that links its rings itself and knows its open edges (as
// refinement does) gets the marks and anchors of the full passes from the
// open edges alone; unused vertices stay and no bbox diagonal is made when
// it asks so.
TEST(FinishMesh, KnownOpenEdgesGetTheMarksAndAnchorsOfTheFullPasses) {
  for (const LinkingCase& c : linkingCases()) {
    PpdPtr expected = ringsOnly(c);
    for (Face* f : faceList(expected)) linkFaceEdges(f, expected.get());
    // The links are dropped by the caller here, as a builder does that needs no lookups after
    // linking.
    clearEdgeLinks(expected.get());
    FinishOptions full;
    full.linkRings = false;
    full.removeUnusedVertices = false;
    full.bboxDiagonal = false;
    finishMesh(expected.get(), full);

    PpdPtr m = ringsOnly(c);
    for (Face* f : faceList(m)) linkFaceEdges(f, m.get());
    clearEdgeLinks(m.get());
    std::vector<Edge*> open;
    // An edge is open when either slot is empty. This includes one touched by several faces that
    // all run the same way.
    for (Edge* e : edgeList(m))
      if (!e->forward || !e->backward) open.push_back(e);
    // Copying the options keeps the two runs alike except for the list of open edges. The list is
    // passed by pointer, so it must outlive the call.
    FinishOptions known = full;
    known.openEdges = &open;
    finishMesh(m.get(), known);
    EXPECT_EQ(linkingOf(m.get()), linkingOf(expected.get())) << c.name;
    // The first case has five points and uses four, so its count must stay at five.
    EXPECT_EQ(m->vertexCount, static_cast<std::int32_t>(c.points.size())) << c.name;
    EXPECT_EQ(m->bboxDiagonal, 0.0) << c.name;
  }
}

TEST(FinishMesh, CallsBackForEveryFaceInListOrderBeforeItsReplacements) {
  LinkingCase c = linkingCases().back();
  PpdPtr m = ringsOnly(c);
  // Both callbacks write to one text, so the log also shows how faces and replacements are
  // interleaved, which two separate logs would hide.
  struct Log {
    std::string text;
  } log;
  FinishOptions options;
  options.context = &log;
  options.onFace = [](void* context, const Face* f) {
    static_cast<Log*>(context)->text += "f" + std::to_string(idOf(f)) + " ";
  };
  options.onReplaced = [](void* context, const Edge* e) {
    static_cast<Log*>(context)->text += "e" + std::to_string(idOf(e)) + " ";
  };
  finishMesh(m.get(), options);

  PpdPtr expected = ringsOnly(c);
  std::string expectedLog;
  Replacements replaced;
  for (Face* f : faceList(expected)) {
    expectedLog += "f" + std::to_string(idOf(f)) + " ";
    // Emptied for each face, so that only the edges this face replaced follow its own entry in the
    // expected log.
    replaced.text.clear();
    linkFaceEdges(f, expected.get(), &Replacements::add, &replaced);
    // Splits text such as "12 15 " into its ids to put an "e" before each. Every id is followed by
    // a space, so the search always finds one.
    for (std::size_t at = 0; at < replaced.text.size();) {
      const std::size_t space = replaced.text.find(' ', at);
      expectedLog += "e" + replaced.text.substr(at, space - at) + " ";
      at = space + 1;
    }
  }
  EXPECT_EQ(log.text, expectedLog);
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
  // Builds an unlinked face with its solid and part set, so that the test can check whether the
  // triangles made from it inherit both.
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
  // A polygon of n corners gives n - 2 triangles: two from the quad and three from the pentagon.
  // The triangle is kept and the face with two corners disappears.
  ASSERT_EQ(m->faceCount, 1 + 2 + 3);
  Face* f = firstFace(m);
  EXPECT_EQ(f->firstHalfEdge->vertex, v[2]);  // the untouched triangle comes first
  f = nextFace(m, f);
  EXPECT_EQ(f->firstHalfEdge->vertex, v[0]);
  EXPECT_EQ(f->firstHalfEdge->next->vertex, v[1]);
  EXPECT_EQ(f->firstHalfEdge->next->next->vertex, v[2]);
  EXPECT_EQ(f->solid, s);
  EXPECT_EQ(f->part, part);
  // The fan turns around the polygon's first corner, so the quad's second triangle is 0 2 3 after
  // 0 1 2.
  f = nextFace(m, f);
  EXPECT_EQ(f->firstHalfEdge->next->vertex, v[2]);
  EXPECT_EQ(f->firstHalfEdge->next->next->vertex, v[3]);
}

// A vertex must be anchored at a half-edge that starts at it. In a lone triangle each vertex has
// just one, so the boundary pass has no other choice.
TEST(Topology, SingleTriangleAnchorsEveryVertexAtItsOwnHalfEdge) {
  auto m = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  for (Vertex* v : vertexList(m)) {
    EXPECT_EQ(v->boundary, 1);
    EXPECT_EQ(v->halfEdge->vertex, v);
    EXPECT_EQ(v->halfEdge->face, firstFace(m));
  }
}

// The used points span a box of 1 by 2 by 2, whose diagonal is sqrt(1 + 4 + 4) = 3. The unused
// point at 5 5 5 would stretch it to about 8.66, so it must be out before the diagonal is
// computed.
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
  // The copy numbers its vertices from 0 in list order, whatever ids the source has.
  for (Vertex* v : vertexList(c)) EXPECT_EQ(idOf(v), id++);
  EXPECT_MESH_SOUND(test::makeSphere(8, 12).get());
}

// Here a vertex's pool slot does not follow its place in the list, so a copy that confused the two
// would join corners to wrong vertices. Equal counts would not show that, hence the comparison of
// corners and positions.
TEST(Topology, CopyGivesEveryCornerTheCopyOfItsVertexWhateverItsPoolSlot) {
  PpdPtr m = test::makeOctahedronOnReusedSlots();
  EXPECT_MESH_SOUND(m.get());
  PpdPtr c(copyPpd(m.get()));
  ASSERT_NE(c, nullptr);
  EXPECT_MESH_SOUND(c.get());
  EXPECT_EQ(test::faceCorners(c.get()), test::faceCorners(m.get()));
  EXPECT_EQ(test::cornerPositions(c.get()), test::cornerPositions(m.get()));
}

// Everything a mesh holds that its users can see: list counters, whole-mesh
// numbers, and each record field by field with the addresses it refers to,
// coordinates written exactly, so that any change of the mesh shows.
std::string everythingOf(const Ppd* m) {
  std::ostringstream out;
  out << std::hexfloat;
  auto at = [](const void* p) { return p; };
  out << "solids " << m->solidCount << "/" << m->nextSolidId << " parts " << m->partCount << "/"
      << m->nextPartId << " faces " << m->faceCount << "/" << m->nextFaceId << " normals "
      << m->normalCount << "/" << m->nextNormalId << " vertices " << m->vertexCount << "/"
      << m->nextVertexId << " edges " << m->edgeCount << "/" << m->nextEdgeId << "\n";
  out << "level " << m->level << " kind " << m->kind << " parent " << at(m->parent) << " child "
      << at(m->child) << " bbox " << m->bboxDiagonal << " l2 " << m->l2Percent << "\n";
  out << "material";
  for (float f : m->material) out << " " << f;
  out << "\n";
  for (const Solid* s = m->firstSolid; s; s = s->next) out << "s" << s->id << " " << at(s) << "\n";
  for (const Part* p = m->firstPart; p; p = p->next)
    out << "p" << p->id << " " << at(p) << " " << at(p->solid) << "\n";
  for (const Vertex* v : vertexList(m))
    out << "v" << idOf(v) << " " << at(v) << " he " << at(v->halfEdge) << " solid " << at(v->solid)
        << " flags " << int(v->boundary) << int(v->isVertexPoint) << int(v->patchBoundary) << " at "
        << v->position.x << " " << v->position.y << " " << v->position.z << " links "
        << edgeLinkCount(m, v) << "\n";
  for (const Normal* n : normalList(m))
    out << "n" << idOf(n) << " " << at(n) << " solid " << at(n->solid) << " " << n->vector.x << " "
        << n->vector.y << " " << n->vector.z << "\n";
  for (const Face* f : faceList(m)) {
    out << "f" << idOf(f) << " " << at(f) << " corners " << f->halfEdgeCount << " solid "
        << at(f->solid) << " part " << at(f->part) << "\n";
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next)
      out << "  h " << at(h) << " v " << at(h->vertex) << " e " << at(h->edge) << " mate "
          << at(h->mate) << " face " << at(h->face) << " next " << at(h->next) << " normal "
          << at(halfEdgeNormal(m, h)) << "\n";
  }
  for (const Edge* e : edgeList(m))
    out << "e" << idOf(e) << " " << at(e) << " fwd " << at(e->forward) << " bwd "
        << at(e->backward) << " flags " << e->boundary << e->patchBoundary << "\n";
  return out.str();
}

// A copy is made from the source's entities alone: its whole-mesh numbers
// are the copy's own (level 0, kind 0, no normals, fresh flags) except the
// diagonal and the L2 error, which it takes over as they are, and the
// source is left exactly as it was.
TEST(Topology, CopyTakesDiagonalAndL2AndLeavesTheSourceAsItWas) {
  auto src = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 2, 0.25}},
                            {{0, 1, 2, 3}, {3, 2, 4}});
  // Numbers the copy must take over, not work out again.
  src->bboxDiagonal = 7.5;
  src->l2Percent = 1.25;
  src->level = 2;
  src->kind = kKindEvrmlPolygon;
  copyDefaultMaterial(src.get());
  for (const Face* f : faceList(src)) {
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
      Normal* n = createNormal(src.get());
      n->vector = {0, 0, 1};
      n->solid = src->firstSolid;
      ASSERT_TRUE(setHalfEdgeNormal(src.get(), h, n));
    }
  }
  Vertex* refined = lastVertex(src);
  refined->isVertexPoint = 0;
  refined->patchBoundary = 1;
  firstEdge(src)->patchBoundary = 1;
  const std::string before = everythingOf(src.get());

  PpdPtr c(copyPpd(src.get()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(everythingOf(src.get()), before);

  EXPECT_EQ(c->bboxDiagonal, 7.5);
  EXPECT_EQ(c->l2Percent, 1.25);
  EXPECT_EQ(c->level, 0);
  EXPECT_EQ(c->parent, nullptr);
  EXPECT_EQ(c->child, nullptr);
  EXPECT_EQ(c->kind, 0u);
  EXPECT_EQ(c->normalCount, 0);
  EXPECT_EQ(firstNormal(c), nullptr);
  EXPECT_EQ(c->solidCount, 1);
  EXPECT_EQ(c->partCount, 1);
  EXPECT_EQ(c->firstPart->solid, nullptr);
  EXPECT_EQ(test::faceCorners(c.get()), test::faceCorners(src.get()));
  EXPECT_EQ(test::cornerPositions(c.get()), test::cornerPositions(src.get()));
  for (const Face* f : faceList(c)) {
    EXPECT_EQ(f->solid, c->firstSolid);
    EXPECT_EQ(f->part, c->firstPart);
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next)
      EXPECT_EQ(halfEdgeNormal(c.get(), h), nullptr);
  }
  for (const Vertex* v : vertexList(c)) {
    EXPECT_EQ(v->solid, c->firstSolid);
    EXPECT_EQ(v->isVertexPoint, 1) << idOf(v);
    EXPECT_EQ(v->patchBoundary, 0) << idOf(v);
  }
  for (const Edge* e : edgeList(c)) EXPECT_EQ(e->patchBoundary, 0) << idOf(e);
  EXPECT_MESH_SOUND(c.get());
}

// A face's normal and area come from its first three corners, read from
// firstHalfEdge: later corners of a polygon do not count, a straight first
// corner gives a zero normal and area, and the other turn flips the normal.
struct FirstCornerCase {
  const char* name;
  std::vector<Vector3> ring;  // corner positions in ring order
  int entry;                  // the corner firstHalfEdge is moved to
  Vector3 normal;
  double area;
};

TEST(Topology, FaceNormalAndAreaComeFromTheFirstCornerOnly) {
  const FirstCornerCase cases[] = {
      {"triangle", {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 0, {0, 0, 1}, 1.0},
      {"the same triangle turning the other way", {{0, 0, 0}, {0, 1, 0}, {2, 0, 0}}, 0, {0, 0, -1},
       1.0},
      {"triangle away from the origin", {{1, 1, 1}, {4, 5, 1}, {1, 1, 13}}, 0, {0.8, -0.6, 0}, 30.0},
      // The whole quad would have area 2 and lean; its first corner lies in z = 0.
      {"non-planar quad", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 5}}, 0, {0, 0, 1}, 1.0},
      {"quad with a straight first corner", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 0,
       {0, 0, 0}, 0.0},
      // Entered at its third corner, the quad's first corner is (2,0,0),
      // (0,1,0), (0,0,0): a proper triangle of area 1 whatever the straight one.
      {"quad entered past its straight corner", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 2,
       {0, 0, 1}, 1.0},
      {"pentagon", {{0, 0, 0}, {0, 0, 3}, {0, 4, 0}, {0, 9, 9}, {-7, 2, 1}}, 0, {-1, 0, 0}, 6.0},
      {"corner repeating its first vertex", {{1, 2, 3}, {1, 2, 3}, {5, 0, 0}}, 0, {0, 0, 0}, 0.0},
  };
  for (const FirstCornerCase& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr m(createPpd());
    Face* f = createFace(m.get());
    for (const Vector3& p : c.ring) {
      Vertex* v = createVertex(m.get());
      v->position = p;
      appendHalfEdge(f, m.get())->vertex = v;
    }
    for (int k = 0; k < c.entry; ++k) f->firstHalfEdge = f->firstHalfEdge->next;
    const Vector3 n = faceNormal(f);
    EXPECT_DOUBLE_EQ(n.x, c.normal.x);
    EXPECT_DOUBLE_EQ(n.y, c.normal.y);
    EXPECT_DOUBLE_EQ(n.z, c.normal.z);
    EXPECT_DOUBLE_EQ(faceArea(f), c.area);
  }
}

// Runs anchorBoundaryVertex (v) on a thread of its own and says whether it
// came back within a few seconds. A walk that never ends is left running
// on its mesh, which the caller then must not free.
bool anchorReturns(Vertex* v) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread([v, done] {
    anchorBoundaryVertex(v);
    done->set_value();
  }).detach();
  return returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Two fans meet at v: three faces close around it (v a b, v b c, v c a) and
// two more open away from it (v d e, v e f). The open fan flags v boundary;
// anchoring from a half-edge of the closed fan comes back to where it
// started and keeps it, from the open fan it reaches the one without mate.
TEST(Topology, AnchoringKeepsTheHalfEdgeOfAClosedFanAtABowtieVertex) {
  auto m = test::makeMesh({{0, 0, 0},
                           {1, 0, 1}, {0, 1, 1}, {-1, -1, 1},
                           {1, 0, -1}, {0, 1, -1}, {-1, 0, -1}},
                          {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {0, 4, 5}, {0, 5, 6}});
  auto vs = verticesOf(m.get());
  Vertex* v = vs[0];
  std::vector<HalfEdge*> fromV;  // v's half-edge in each face, in face order
  for (Face* f : faceList(m)) fromV.push_back(halfEdgeInFace(v, f));
  ASSERT_EQ(fromV.size(), 5u);
  EXPECT_EQ(v->boundary, 1);
  // Linking left v at its first half-edge, and the pass kept it there.
  EXPECT_EQ(v->halfEdge, fromV[0]);
  // The closed fan's edges are interior; v is flagged through the open one
  // (found from its far end: the walk around v sees only the closed fan).
  Edge* closedSide = edgeBetween(v, vs[1]);
  Edge* openSide = edgeBetween(vs[4], v);
  ASSERT_NE(closedSide, nullptr);
  ASSERT_NE(openSide, nullptr);
  EXPECT_EQ(closedSide->boundary, 0);
  EXPECT_EQ(openSide->boundary, 1);

  struct Start {
    int face;
    int anchored;
  };
  const Start starts[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}};
  for (const Start& s : starts) {
    SCOPED_TRACE(s.face);
    v->halfEdge = fromV[size_t(s.face)];
    if (!anchorReturns(v)) {
      ADD_FAILURE() << "anchoring never ends";
      (void)m.release();  // the walk still runs on it
      return;
    }
    EXPECT_EQ(v->halfEdge, fromV[size_t(s.anchored)]);
  }
}

}  // namespace
}  // namespace quorvel
