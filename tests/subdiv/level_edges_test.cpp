// A refined level's edges built in one pass from the parent's numbering must
// be exactly those buildEdges makes: the same list, ends, slots, mates,
// vertex half-edges and flags, on closed, open, converted and real meshes;
// meshes the direct builder cannot take (duplicate triangles, non-manifold
// edges, misoriented neighbours) go through buildEdges.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "formats/smf_file.h"
#include "model/parallel.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "subdiv/subdivision_internal.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

// Positions of entities in their lists, so two meshes compare by structure.
struct Numbering {
  std::unordered_map<const Vertex*, int> vertex;
  std::unordered_map<const Edge*, int> edge;
  std::unordered_map<const HalfEdge*, std::pair<int, int>> halfEdge;  // face, ring position

  explicit Numbering(const Ppd* p) {
    int i = 0;
    for (const Vertex* v : vertexList(p)) vertex[v] = i++;
    i = 0;
    for (const Edge* e : edgeList(p)) edge[e] = i++;
    i = 0;
    for (const Face* f = firstFace(p); f; f = nextFace(p, f), ++i) {
      const HalfEdge* h = f->firstHalfEdge;
      for (int k = 0; k < f->halfEdgeCount; ++k, h = h->next) halfEdge[h] = {i, k};
    }
  }
  int of(const Vertex* v) const { return v ? vertex.at(v) : -1; }
  int of(const Edge* e) const { return e ? edge.at(e) : -1; }
  std::pair<int, int> of(const HalfEdge* h) const {
    return h ? halfEdge.at(h) : std::pair<int, int>{-1, -1};
  }
};

bool sameBits(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameLevel(const Ppd* a, const Ppd* b) {
  ASSERT_EQ(a->vertexCount, b->vertexCount);
  ASSERT_EQ(a->faceCount, b->faceCount);
  ASSERT_EQ(a->edgeCount, b->edgeCount);
  EXPECT_EQ(a->nextEdgeId, b->nextEdgeId);
  EXPECT_EQ(a->nextVertexId, b->nextVertexId);
  EXPECT_EQ(a->nextFaceId, b->nextFaceId);
  EXPECT_EQ(a->level, b->level);
  EXPECT_EQ(a->bboxDiagonal, b->bboxDiagonal);
  EXPECT_EQ(a->halfEdgePool.slotCount(), b->halfEdgePool.slotCount());
  const Numbering na(a), nb(b);
  int mismatches = 0;
  auto check = [&](bool same, const std::string& what) {
    if (!same && ++mismatches <= 10) ADD_FAILURE() << what;
  };
  for (const Vertex *u = firstVertex(a), *v = firstVertex(b); u && v; u = nextVertex(a, u), v = nextVertex(b, v)) {
    const std::string at = "vertex " + std::to_string(idOf(u));
    check(idOf(u) == idOf(v) && sameBits(u->position, v->position), at + ": id or position");
    check(a->vertexPool.slot(u) == b->vertexPool.slot(v), at + ": slot");
    check(u->boundary == v->boundary, at + ": boundary");
    check(u->isVertexPoint == v->isVertexPoint && u->patchBoundary == v->patchBoundary,
          at + ": marks");
    check(na.of(u->halfEdge) == nb.of(v->halfEdge), at + ": halfEdge");
    check(edgeLinkCount(a, u) == 0 && edgeLinkCount(b, v) == 0 && !firstEdgeLink(a, u) &&
              !firstEdgeLink(b, v),
          at + ": edge links left");
  }
  for (const Face *f = firstFace(a), *g = firstFace(b); f && g; f = nextFace(a, f), g = nextFace(b, g)) {
    const std::string at = "face " + std::to_string(idOf(f));
    check(idOf(f) == idOf(g) && f->halfEdgeCount == g->halfEdgeCount, at + ": id or size");
    check(a->facePool.slot(f) == b->facePool.slot(g), at + ": slot");
    check(sameBits(faceNormal(f), faceNormal(g)), at + ": normal");
    const HalfEdge* h = f->firstHalfEdge;
    const HalfEdge* k = g->firstHalfEdge;
    for (int i = 0; i < f->halfEdgeCount; ++i, h = h->next, k = k->next) {
      const std::string hat = at + " corner " + std::to_string(i);
      check(na.of(h->vertex) == nb.of(k->vertex), hat + ": vertex");
      check(na.of(h->edge) == nb.of(k->edge), hat + ": edge");
      check(na.of(h->mate) == nb.of(k->mate), hat + ": mate");
      check(a->halfEdgePool.slot(h) == b->halfEdgePool.slot(k), hat + ": slot");
    }
  }
  for (const Edge *e = firstEdge(a), *g = firstEdge(b); e && g; e = nextEdge(a, e), g = nextEdge(b, g)) {
    const std::string at = "edge " + std::to_string(idOf(e));
    check(idOf(e) == idOf(g) && a->edgePool.slot(e) == b->edgePool.slot(g), at + ": id or slot");
    check(na.of(edgeStart(e)) == nb.of(edgeStart(g)) && na.of(edgeEnd(e)) == nb.of(edgeEnd(g)),
          at + ": ends");
    check(na.of(e->forward) == nb.of(g->forward), at + ": forward");
    check(na.of(e->backward) == nb.of(g->backward), at + ": backward");
    check(e->boundary == g->boundary && e->patchBoundary == g->patchBoundary, at + ": flags");
  }
  EXPECT_EQ(mismatches, 0);
}

// Refines `parent` both ways and compares; the direct level stays as the
// parent's child (for the next level), the generic one is freed.
Ppd* refineBothWaysAndCompare(Ppd* parent) {
  Ppd* generic = refineLevelWith(parent, 1, LevelEdges::kGeneric);
  EXPECT_NE(generic, nullptr);
  if (!generic) return nullptr;
  parent->child = nullptr;
  generic->parent = nullptr;
  PpdPtr owned(generic);
  Ppd* direct = refineLevelWith(parent, 1, LevelEdges::kDirect);
  EXPECT_NE(direct, nullptr);
  if (!direct) return nullptr;
  expectSameLevel(direct, generic);
  EXPECT_MESH_SOUND(direct);
  return direct;
}

struct Case {
  const char* name;
  std::function<PpdPtr()> make;
  bool clean;  // whether the direct builder takes the control mesh
  int levels;
};

PpdPtr converted(PpdPtr p, int target) {
  ConvertParams params;
  resetConvertParams(params);
  (void)convertToVertexCount(p.get(), target, params);
  return p;
}

PpdPtr real(const char* name) { return readSmf(test::dataPath(std::string("meshes/") + name)); }

const Case kCases[] = {
    {"tetrahedron", [] { return test::makeTetrahedron(); }, true, 3},
    {"open grid", [] { return test::makeGrid(5, 0.3); }, true, 3},
    {"sphere", [] { return test::makeSphere(8, 12); }, true, 2},
    {"converted sphere", [] { return converted(test::makeSphere(12, 16), 40); }, true, 3},
    {"lone triangle", [] { return test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); },
     true, 3},
    {"fandisk", [] { return real("fandisk.smf"); }, true, 1},
    {"converted elephant", [] { return converted(real("elephant.smf"), 1000); }, true, 2},
    {"converted bunny with holes", [] { return converted(real("bunny.smf"), 800); }, true, 2},
    {"duplicate triangles",
     [] { return test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                {{0, 1, 2}, {0, 1, 2}, {1, 3, 2}}); },
     false, 2},
    {"opposite duplicate (closed pillow)",
     [] { return test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}); },
     false, 2},
    {"three faces on one edge",
     [] { return test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                                {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}); },
     false, 2},
    {"misoriented neighbours",
     [] { return test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                {{0, 1, 2}, {1, 2, 3}}); },
     false, 2},
};

TEST(LevelEdges, DirectBuilderGivesTheEdgesBuildEdgesGives) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PpdPtr control = c.make();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(directLevelEdgesApply(control.get()), c.clean);
    control->kind = kKindSubdivisionSurface;
    markControlMesh(control.get());
    Ppd* level = control.get();
    for (int k = 0; k < c.levels && level; ++k) level = refineBothWaysAndCompare(level);
    ASSERT_NE(level, nullptr);
  }
}

// Meshes whose refined edges have more users than one mate pair: every such
// edge is folded by the linking rule in face order, and must come out as
// buildEdges links it, down the levels (a level of a non-manifold mesh is
// non-manifold along the same edges).
struct FoldCase {
  const char* name;
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
};

const FoldCase kFoldCases[] = {
    {"five faces on one edge",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 1}},
     {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}, {0, 1, 6}}},
    {"two tetrahedra sharing an edge",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}},
     {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 4, 1}, {0, 1, 5}, {1, 4, 5}, {0, 5, 4}}},
    {"two cones sharing an apex",
     {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {-1, 0, 1}, {1, 0, -1}, {0, 1, -1}, {-1, 0, -1}},
     {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {0, 5, 4}, {0, 6, 5}, {0, 4, 6}}},
    {"a corner met twice",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 1}, {0, 1, 2}, {1, 3, 2}}},
    {"one edge twice in a face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 1, 2}}},
    {"three copies of a triangle",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {1, 3, 2}}},
    {"same-way neighbours beside a fan",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}},
     {{0, 1, 2}, {1, 2, 3}, {0, 1, 4}, {1, 0, 5}, {4, 1, 5}}},
};

TEST(LevelEdges, FoldedEdgesOfNonManifoldMeshesMatchBuildEdges) {
  for (const FoldCase& c : kFoldCases) {
    SCOPED_TRACE(c.name);
    PpdPtr control = test::makeMesh(c.points, c.faces);
    ASSERT_NE(control, nullptr);
    control->kind = kKindSubdivisionSurface;
    markControlMesh(control.get());
    Ppd* level = control.get();
    for (int k = 0; k < 3 && level; ++k) level = refineBothWaysAndCompare(level);
    ASSERT_NE(level, nullptr);
  }
}

// A converted mesh with non-manifold vertices and edges, as real scans give.
TEST(LevelEdges, ConvertedNonManifoldScanMatchesBuildEdges) {
  PpdPtr control = converted(real("dragon_res4.smf"), 1000);
  ASSERT_NE(control, nullptr);
  EXPECT_FALSE(directLevelEdgesApply(control.get()));
  control->kind = kKindSubdivisionSurface;
  markControlMesh(control.get());
  Ppd* level = control.get();
  for (int k = 0; k < 2 && level; ++k) level = refineBothWaysAndCompare(level);
  ASSERT_NE(level, nullptr);
}

// The passes that run on all cores write only their own items: the levels
// are the same, entity for entity and bit for bit, on one thread and on many.
TEST(LevelEdges, LevelsAreTheSameForAnyThreadCount) {
  const std::function<PpdPtr()> makes[] = {
      [] { return converted(real("elephant.smf"), 1000); },
      [] { return converted(real("dragon_res4.smf"), 1000); },
      [] { return test::makeMesh(kFoldCases[1].points, kFoldCases[1].faces); },
  };
  for (const auto& make : makes) {
    PpdPtr one = make(), many = make();
    ASSERT_NE(one, nullptr);
    for (Ppd* p : {one.get(), many.get()}) {
      p->kind = kKindSubdivisionSurface;
      markControlMesh(p);
    }
    Ppd* a = one.get();
    Ppd* b = many.get();
    for (int k = 0; k < 3; ++k) {
      setThreadCount(1);
      a = refineLevel(a, 1);
      setThreadCount(7);
      b = refineLevel(b, 1);
      setThreadCount(0);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      expectSameLevel(a, b);
    }
  }
}

// A mesh like makeMesh's whose vertex, face or edge list runs out of slot
// order although every slot is taken: a spare record made after the list's
// first ones is deleted before its last one is made, which takes the
// spare's slot but the end of the list. Lists, positions and links are those
// makeMesh gives.
enum class Shuffled { kVertices, kFaces, kEdges };

PpdPtr meshWithListOutOfSlotOrder(const std::vector<Vector3>& points,
                                  const std::vector<std::vector<int>>& faces, Shuffled which) {
  PpdPtr ppd(createPpd());
  Ppd* p = ppd.get();
  Solid* solid = createSolid(p);
  Part* part = createPart(p);
  Vertex* spareVertex = nullptr;
  Face* spareFace = nullptr;
  Edge* spareEdge = nullptr;
  std::vector<Vertex*> vs;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i == 1 && which == Shuffled::kVertices) spareVertex = createVertex(p);
    if (i + 1 == points.size() && spareVertex) deleteVertex(spareVertex, p);
    Vertex* v = createVertex(p);
    v->position = points[i];
    v->solid = solid;
    vs.push_back(v);
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (i == 1 && which == Shuffled::kFaces) spareFace = createFace(p);
    if (i == 1 && which == Shuffled::kEdges) spareEdge = createEdge(p);
    if (i + 1 == faces.size() && spareFace) deleteFace(spareFace, p);
    if (i + 1 == faces.size() && spareEdge) deleteEdge(spareEdge, p);
    Face* f = createFace(p);
    f->solid = solid;
    f->part = part;
    for (int c : faces[i]) appendHalfEdge(f, p)->vertex = vs.at(static_cast<std::size_t>(c));
    linkFaceEdges(f, p);
  }
  clearEdgeLinks(p);
  markBoundary(p);
  anchorBoundaryVertices(p);
  computeBboxDiagonal(p);
  return ppd;
}

// Such a parent is numbered by walking its lists, not by slot: its levels
// are those of the same mesh with its lists in slot order.
TEST(LevelEdges, ListsOutOfSlotOrderAreRefinedByListOrder) {
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
  {
    PpdPtr grid = test::makeGrid(6, 0.3);
    std::unordered_map<const Vertex*, int> number;
    for (const Vertex* v : vertexList(grid)) {
      number[v] = static_cast<int>(points.size());
      points.push_back(v->position);
    }
    for (const Face* f : faceList(grid)) {
      const HalfEdge* h = f->firstHalfEdge;
      faces.push_back(
          {number.at(h->vertex), number.at(h->next->vertex), number.at(h->next->next->vertex)});
    }
  }
  for (const Shuffled which : {Shuffled::kVertices, Shuffled::kFaces, Shuffled::kEdges}) {
    SCOPED_TRACE(static_cast<int>(which));
    PpdPtr plain = test::makeMesh(points, faces);
    PpdPtr shuffled = meshWithListOutOfSlotOrder(points, faces, which);
    ASSERT_EQ(shuffled->vertexCount, plain->vertexCount);
    ASSERT_EQ(shuffled->edgeCount, plain->edgeCount);
    for (Ppd* p : {plain.get(), shuffled.get()}) {
      p->kind = kKindSubdivisionSurface;
      markControlMesh(p);
    }
    Ppd* a = plain.get();
    Ppd* b = shuffled.get();
    a = refineLevel(a, 1);
    b = refineLevel(b, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    expectSameLevel(a, b);
    EXPECT_MESH_SOUND(b);
  }
}

TEST(LevelEdges, RefinedLevelsOfCleanMeshesStayCleanForTheDirectBuilder) {
  PpdPtr grid = test::makeGrid(3, 0.2);
  Ppd* level = grid.get();
  for (int k = 0; k < 3; ++k) {
    level = refineLevel(level, 1);
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(directLevelEdgesApply(level));
  }
}

}  // namespace
}  // namespace quorvel
