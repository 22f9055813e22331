// The legality test: topology (manifold, boundary and size rules, and the
// configurations a collapse could not carry out soundly) and geometry
// (fold-over and sliver tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert_fixtures.h"
#include "reference_stencil.h"

namespace quorvel {
namespace {

using test::edgeOf;
using test::kDefaultParams;
using test::makeMesh;
using test::prepareStages;

TEST(EvaluateCollapse, FindsNoLegalEdgeOnAClosedTetrahedron) {
  PpdPtr tet = test::makeTetrahedron();
  auto state = prepareStages(tet.get());
  EXPECT_EQ(test::legalEdges(tet.get(), *state), 0);
  EXPECT_MESH_SOUND(tet.get());
}

TEST(CheckTopology, RefusesACommonNeighbourThatClosesNoTriangle) {
  // A tetrahedron whose face 1-2-3 is split by vertex 4: 1, 2 and 3 still
  // form a cycle of edges, so 3 is a common neighbour of 1 and 2 without a
  // triangle 1-2-3.
  PpdPtr m = makeMesh({{0, 0, 1}, {1, 0, 0}, {-0.5, 0.9, 0}, {-0.5, -0.9, 0}, {0, 0, -0.2}},
                      {{0, 2, 1}, {0, 3, 2}, {0, 1, 3}, {1, 2, 4}, {2, 3, 4}, {3, 1, 4}});
  auto state = prepareStages(m.get());
  EXPECT_FALSE(evaluateCollapse(edgeOf(m.get(), 1, 2), Pricing::kReprice, *state, kDefaultParams));
  // Edge 0-4 does not exist; 1-4 has common neighbours 2 and 3, both wings.
  Neighbourhood& nb = scratchNeighbourhood();
  buildNeighbourhood(edgeOf(m.get(), 1, 4), *state, nb);
  EXPECT_TRUE(nb.sound);
}

TEST(CheckTopology, RefusesInteriorEdgesThatTouchTheBoundary) {
  PpdPtr grid = test::makeGrid(4, 0.2);
  auto state = prepareStages(grid.get());
  int tested = 0;
  for (Edge* e : edgeList(grid)) {
    if (e->boundary != 0 || (edgeStart(e)->boundary == 0 && edgeEnd(e)->boundary == 0)) continue;
    EXPECT_FALSE(evaluateCollapse(e, Pricing::kReprice, *state, kDefaultParams)) << "edge " << idOf(e);
    ++tested;
  }
  EXPECT_GT(tested, 0);
}

// Once a run frees the rims' spokes (ConversionState::rimSpokes), an
// interior edge with one end on the boundary passes the topology test with
// the rim end's two boundary neighbours for its stencil, and its collapse leaves the survivor on
// the rim with the boundary as long as before; an interior edge with both
// ends on the boundary stays refused.
TEST(CheckTopology, LetsFreedRimSpokesCollapseOntoTheRim) {
  PpdPtr grid = test::makeGrid(4, 0.2);
  auto state = prepareStages(grid.get());
  state->rimSpokes = true;
  const auto onBoundaryEdge = [](const Vertex* a, const Vertex* b, const Ppd* ppd) {
    for (const Edge* g : edgeList(ppd))
      if (g->boundary != 0 && edgeJoins(g, a, b)) return true;
    return false;
  };
  Edge* spoke = nullptr;
  int spokes = 0, chords = 0;
  for (Edge* e : edgeList(grid)) {
    const Vertex* a = edgeStart(e);
    const Vertex* b = edgeEnd(e);
    if (e->boundary != 0 || (a->boundary == 0 && b->boundary == 0)) continue;
    Neighbourhood& nb = scratchNeighbourhood();
    buildNeighbourhood(e, *state, nb);
    const bool legal = checkTopology(nb);
    if (a->boundary != 0 && b->boundary != 0) {
      EXPECT_FALSE(legal) << "edge " << idOf(e);
      ++chords;
      continue;
    }
    ++spokes;
    EXPECT_TRUE(legal) << "edge " << idOf(e);
    if (!legal) continue;
    const Vertex* rim = a->boundary != 0 ? a : b;
    for (const Vertex* s : nb.boundaryNeighbour)
      EXPECT_TRUE(s && onBoundaryEdge(rim, s, grid.get())) << "edge " << idOf(e);
    if (!spoke && evaluateCollapse(e, Pricing::kReprice, *state, kDefaultParams)) spoke = e;
  }
  EXPECT_GT(spokes, 0);
  EXPECT_GT(chords, 0);
  ASSERT_TRUE(spoke);
  int boundaryBefore = 0;
  for (const Edge* g : edgeList(grid)) boundaryBefore += g->boundary;
  ASSERT_TRUE(evaluateCollapse(spoke, Pricing::kReprice, *state, kDefaultParams));
  Vertex* survivor = collapseEdge(spoke, grid.get(), *state);
  int boundaryAfter = 0;
  for (const Edge* g : edgeList(grid)) boundaryAfter += g->boundary;
  EXPECT_EQ(survivor->boundary, 1);
  EXPECT_EQ(boundaryAfter, boundaryBefore);
  EXPECT_MESH_SOUND(grid.get());
}

TEST(CheckTopology, AllowsBoundaryEdgesOfALargerPatch) {
  PpdPtr grid = test::makeGrid(4, 0.2);
  auto state = prepareStages(grid.get());
  EXPECT_TRUE(evaluateCollapse(edgeOf(grid.get(), 1, 2), Pricing::kReprice, *state, kDefaultParams));
}

TEST(CheckTopology, RefusesTheEdgesOfALoneTriangle) {
  PpdPtr tri = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto state = prepareStages(tri.get());
  EXPECT_EQ(test::legalEdges(tri.get(), *state), 0);
}

TEST(TriangleQuality, IsOneForEquilateralAndZeroForFlat) {
  EXPECT_NEAR(triangleQuality({0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}), 1.0, 1e-15);
  EXPECT_EQ(triangleQuality({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), 0.0);
  EXPECT_NEAR(triangleQuality({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 6.928203230275509 * 0.5 / 4, 1e-15);
}

// An interior edge of a flat grid tested at chosen positions, with one of
// the two geometric tests switched off so that each is seen on its own.
struct GeometryCase {
  const char* name;
  Vector3 offset;  // added to the midpoint of the edge
  bool foldTest;
  bool qualityTest;
  bool legal;
};

TEST(CheckGeometry, RefusesFoldOversAndSlivers) {
  const GeometryCase cases[] = {
      {"midpoint", {0, 0, 0}, true, true, true},
      {"far across the ring flips faces", {-0.6, 0, 0}, true, false, false},
      {"far across the ring, fold test off", {-0.6, 0, 0}, false, false, true},
      {"onto a ring edge makes a sliver", {0, -0.249, 0}, false, true, false},
      {"onto a ring edge, quality test off", {0, -0.249, 0}, false, false, true},
  };
  for (const GeometryCase& c : cases) {
    PpdPtr grid = test::makeGrid(4);
    auto state = prepareStages(grid.get());
    ConvertParams params;
    resetConvertParams(params);
    if (!c.foldTest) params.foldCosine = -2.0;
    if (!c.qualityTest) params.minTriangleQuality = -std::numeric_limits<double>::infinity();
    Edge* e = edgeOf(grid.get(), 6, 7);  // (0.25, 0.25) - (0.5, 0.25)
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(evaluateCollapse(e, Pricing::kReprice, *state, params)) << c.name;
    state->collapsePosition(e) = {0.375 + c.offset.x, 0.25 + c.offset.y, c.offset.z};
    EXPECT_EQ(evaluateCollapse(e, Pricing::kAtStoredPosition, *state, params), c.legal) << c.name;
    EXPECT_MESH_SOUND(grid.get());
  }
}

TEST(CheckGeometry, WithTheRelativeRuleACollapseMayImproveASliverButNeverWorsenOne) {
  // Grid vertex 18 pulled almost onto the line of 12 and 13 makes the face
  // (12, 13, 18) a sliver of quality 0.0082. The edge 12-6 is collapsed at
  // a position near 12: slightly away from that line the sliver improves
  // (still below 0.01), slightly towards it the sliver gets worse. A
  // position that makes a sliver out of a good face (the grid unpinched,
  // the edge 6-7 collapsed onto a ring edge) is refused under either rule.
  struct Case {
    const char* name;
    bool pinched;
    Vector3 position;
    bool relative;
    bool legal;
  };
  const Case cases[] = {
      {"improves the sliver, absolute rule", true, {0.5, 0.499, 0}, false, false},
      {"improves the sliver, relative rule", true, {0.5, 0.499, 0}, true, true},
      {"leaves the sliver as it was, relative rule", true, {0.5, 0.5, 0}, true, true},
      {"worsens the sliver, absolute rule", true, {0.5, 0.501, 0}, false, false},
      {"worsens the sliver, relative rule", true, {0.5, 0.501, 0}, true, false},
      {"makes a sliver, relative rule", false, {0.375, 0.001, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr grid = test::makeGrid(4);
    Vertex* pulled = firstVertex(grid);
    for (int i = 0; i < 18; ++i) pulled = nextVertex(grid, pulled);
    if (c.pinched) pulled->position = {0.70, 0.501, 0};
    auto state = prepareStages(grid.get());
    ConvertParams params;
    params.relativeSliverRule = c.relative;
    Edge* e = c.pinched ? edgeOf(grid.get(), 12, 6) : edgeOf(grid.get(), 6, 7);
    ASSERT_NE(e, nullptr);
    state->collapsePosition(e) = c.position;
    if (c.pinched) {
      // The premise: the sliver's quality before and after, as the test sees it.
      const Vector3 a{0.75, 0.5, 0}, b{0.70, 0.501, 0};
      const double before = triangleQuality({0.5, 0.5, 0}, a, b);
      const double after = triangleQuality(c.position, a, b);
      EXPECT_LT(before, 0.01);
      EXPECT_LT(after, 0.01);
    }
    EXPECT_EQ(evaluateCollapse(e, Pricing::kAtStoredPosition, *state, params), c.legal);
    EXPECT_MESH_SOUND(grid.get());
  }
}

TEST(CheckGeometry, LetsAZeroNormalPass) {
  // Strict less-than: the NaN of a zero-length normal is not below the limit.
  PpdPtr grid = test::makeGrid(4);
  auto state = prepareStages(grid.get());
  Neighbourhood& nb = scratchNeighbourhood();
  buildNeighbourhood(edgeOf(grid.get(), 6, 7), *state, nb);
  ASSERT_TRUE(checkTopology(nb));
  simulateCollapse(nb);
  computeLocalNormals(nb);
  for (int i = 0; i < nb.faces.size(); ++i) nb.faces[i].normal = Vector3{};
  EXPECT_TRUE(checkGeometry(nb, kDefaultParams.foldCosine, -1.0));
}

// A double cone over n equator vertices 1..n: apexes 0 (top) and n + 1
// (bottom) each carry a fan of n faces.
PpdPtr makeHubBipyramid(int n) {
  std::vector<Vector3> pts{{0, 0, 1}};
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * 3.14159265358979 * i / n;
    pts.push_back({std::cos(a), std::sin(a), 0});
  }
  pts.push_back({0, 0, -1});
  std::vector<std::vector<int>> tris;
  for (int i = 0; i < n; ++i) {
    const int a = 1 + i, b = 1 + (i + 1) % n;
    tris.push_back({0, a, b});
    tris.push_back({n + 1, b, a});
  }
  return makeMesh(pts, tris);
}

// The vertices a collapse of e touches, counted on the mesh itself: both
// ends and every vertex joined to either by an edge.
int verticesAroundEdge(Ppd* ppd, const Edge* e) {
  std::vector<const Vertex*> seen{edgeStart(e), edgeEnd(e)};
  for (Edge* g : edgeList(ppd)) {
    Vertex *a, *b;
    edgeEnds(g, a, b);
    for (const Vertex* end : {edgeStart(e), edgeEnd(e)}) {
      const Vertex* other = a == end ? b : b == end ? a : nullptr;
      if (other && std::find(seen.begin(), seen.end(), other) == seen.end()) seen.push_back(other);
    }
  }
  return static_cast<int>(seen.size());
}

// The smallest neighbourhoods a collapse may have: 4 vertices for a
// boundary edge, 5 for an interior one. Every mesh passes the link
// condition, and the geometry tests are run both switched off (so that the
// vertex count alone decides) and at their defaults (the shapes are benign,
// so the verdict is the same).
struct NodeLimitCase {
  const char* name;
  PpdPtr (*make)();
  int v0, v1;
  bool boundaryEdge;
  int nodes;
  bool legal;
};

TEST(CheckTopology, NeedsFourVerticesAroundABoundaryEdgeAndFiveAroundAnInteriorOne) {
  const NodeLimitCase cases[] = {
      {"triangular bipyramid, apex edge", [] { return makeHubBipyramid(3); }, 0, 1, false, 5, true},
      {"closed tetrahedron", [] { return test::makeTetrahedron(); }, 0, 1, false, 4, false},
      {"two-triangle square, boundary edge",
       [] { return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}); },
       0, 1, true, 4, true},
      {"lone triangle",
       [] { return makeMesh({{0, 0, 0}, {1, 0, 0}, {0.5, 0.8660254037844386, 0}}, {{0, 1, 2}}); },
       0, 1, true, 3, false},
  };
  ConvertParams geometryOff;
  geometryOff.foldCosine = -2.0;
  geometryOff.minTriangleQuality = -std::numeric_limits<double>::infinity();
  for (const NodeLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr m = c.make();
    auto state = prepareStages(m.get());
    Edge* e = edgeOf(m.get(), c.v0, c.v1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->boundary != 0, c.boundaryEdge);
    EXPECT_EQ(verticesAroundEdge(m.get(), e), c.nodes);
    EXPECT_EQ(evaluateCollapse(e, Pricing::kReprice, *state, geometryOff), c.legal);
    EXPECT_EQ(evaluateCollapse(e, Pricing::kReprice, *state, kDefaultParams), c.legal);
    EXPECT_MESH_SOUND(m.get());
  }
}

TEST(BuildNeighbourhood, CopiesAndPricesTheFanOfAHubOfMoreThanAThousandFaces) {
  // Fans of any size are copied: a hub of 1100 faces is tested and priced
  // like any vertex (its cheapest edge may be the one a conversion needs).
  constexpr int kRing = 1100;
  PpdPtr hub = makeHubBipyramid(kRing);
  auto state = prepareStages(hub.get());
  Edge* e = edgeOf(hub.get(), 0, 1);
  ASSERT_NE(e, nullptr);
  Neighbourhood& nb = scratchNeighbourhood();
  buildNeighbourhood(e, *state, nb);
  ASSERT_TRUE(checkTopology(nb));
  // Both ends, the other equator vertices and the far apex; the hub's fan
  // and the two faces of the equator vertex below the equator.
  EXPECT_EQ(nb.nodes.size(), kRing + 2);
  EXPECT_EQ(nb.faces.size(), kRing + 2);
  nb.cost = -7.0;
  (void)evaluateCollapse(e, Pricing::kReprice, *state, kDefaultParams, nb);
  ASSERT_NE(nb.cost, -7.0);
  const Vector3 position = state->collapsePosition(e);
  const double cost = nb.cost;
  EXPECT_EQ(test::computeCollapseCostByWalking(e, *state), cost);
  EXPECT_EQ(state->collapsePosition(e).x, position.x);
  EXPECT_EQ(state->collapsePosition(e).y, position.y);
  EXPECT_EQ(state->collapsePosition(e).z, position.z);
  EXPECT_MESH_SOUND(hub.get());
}

TEST(BuildNeighbourhood, CopiesTheFacesAroundBothEnds) {
  PpdPtr grid = test::makeGrid(4);
  auto state = prepareStages(grid.get());
  Edge* e = edgeOf(grid.get(), 6, 7);
  Neighbourhood& nb = scratchNeighbourhood();
  buildNeighbourhood(e, *state, nb);
  ASSERT_TRUE(nb.sound);
  EXPECT_EQ(nb.nodes[0].vertex, edgeStart(e));
  EXPECT_EQ(nb.nodes[1].vertex, edgeEnd(e));
  // Both ends have valence 6 with two common neighbours: 2 + 4 + 4 nodes,
  // 6 + 6 - 2 faces; the collapse removes two faces and one node.
  EXPECT_EQ(nb.nodes.size(), 10);
  EXPECT_EQ(nb.faces.size(), 10);
  simulateCollapse(nb);
  int faces = 0;
  for (int i = 0; i < nb.faces.size(); ++i) faces += nb.faces[i].deleted ? 0 : 1;
  EXPECT_EQ(faces, 8);
  EXPECT_EQ(nb.liveNodes, 9);
  EXPECT_MESH_SOUND(grid.get());
}

// Inputs a reader accepts that break what a collapse assumes. Each is a
// flat 5x5 grid (36 vertices, 50 triangles) with a defect near its middle
// vertex 14; the edges touching the defect are refused, the rest of the
// mesh still converts, and the mesh stays sound throughout.
struct DefectCase {
  const char* name;
  std::vector<Vector3> extraPoints;      // numbered from 36
  std::vector<std::vector<int>> extra;   // faces added
  std::vector<int> dropped;              // grid triangles left out
  std::vector<int> reversed;             // grid triangles turned over
  std::vector<int> frozen;               // vertices whose every edge is illegal
};

std::vector<DefectCase> defectCases() {
  // Grid triangle 2k is (a, b, d) and 2k+1 is (a, d, c) for cell k; vertex
  // 14 is (2, 2), cell 12 spans vertices 14, 15, 20, 21.
  return {
      {"three faces on one edge", {{2.5, 2.5, 1}}, {{14, 21, 36}}, {}, {}, {14, 21}},
      {"an inconsistently oriented face", {}, {}, {}, {24}, {14, 15, 21}},
      {"a face with a repeated corner", {}, {{14, 14, 21}}, {}, {}, {14, 21}},
      {"a quadrilateral", {}, {{14, 15, 21, 20}}, {24, 25}, {}, {14, 15, 21, 20}},
      {"a duplicate face", {}, {{14, 15, 21}}, {}, {}, {14, 15, 21}},
      {"a duplicate face turned over", {}, {{14, 21, 15}}, {}, {}, {14, 15, 21}},
      {"a second fan at one vertex", {{2, 2, 1}, {3, 2, 1}, {2, 3, 1}},
       {{14, 36, 37}, {14, 37, 38}}, {}, {}, {14}},
      {"a hole", {}, {}, {24}, {}, {}},
      {"an island and a degenerate face",
       {{9, 9, 0}, {10, 9, 0}, {11, 9, 0}, {9, 9, 0}},
       {{36, 37, 38}, {36, 38, 39}}, {}, {}, {}},
  };
}

PpdPtr makeDefect(const DefectCase& c) {
  std::vector<Vector3> pts;
  for (int j = 0; j <= 5; ++j)
    for (int i = 0; i <= 5; ++i) pts.push_back({double(i), double(j), 0.05 * ((i * 7 + j * 3) % 5)});
  for (const Vector3& p : c.extraPoints) pts.push_back(p);
  std::vector<std::vector<int>> tris;
  int n = 0;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      const int a = j * 6 + i, b = a + 1, cc = a + 6, d = cc + 1;
      for (std::vector<int> t : {std::vector<int>{a, b, d}, std::vector<int>{a, d, cc}}) {
        const bool drop = std::find(c.dropped.begin(), c.dropped.end(), n) != c.dropped.end();
        const bool flip = std::find(c.reversed.begin(), c.reversed.end(), n) != c.reversed.end();
        if (flip) std::swap(t[1], t[2]);
        if (!drop) tris.push_back(t);
        ++n;
      }
    }
  for (const auto& f : c.extra) tris.push_back(f);
  return makeMesh(pts, tris);
}

TEST(EvaluateCollapse, RefusesEdgesAtDefectsTheCollapseCannotCarry) {
  for (const DefectCase& c : defectCases()) {
    PpdPtr m = makeDefect(c);
    auto state = prepareStages(m.get());
    for (int v : c.frozen) {
      const Vertex* fv = test::vertexAt(m.get(), v);
      for (Edge* e : edgeList(m)) {
        if (edgeStart(e) == fv || edgeEnd(e) == fv) {
          EXPECT_FALSE(evaluateCollapse(e, Pricing::kReprice, *state, kDefaultParams))
              << c.name << ", vertex " << v;
        }
      }
    }
    EXPECT_GT(test::legalEdges(m.get(), *state), 0) << c.name;
    EXPECT_MESH_SOUND(m.get());
  }
}

struct HookCounter {
  int collapses = 0;
  std::string problems;
};

void checkAfterCollapse(void* context, Ppd* ppd, Vertex*) {
  auto* h = static_cast<HookCounter*>(context);
  ++h->collapses;
  if (!h->problems.empty()) return;
  for (const std::string& p : checkPpd(ppd)) h->problems += p + "\n";
}

TEST(ConvertToVertexCount, KeepsAMeshWithDefectsSoundDownToItsLastLegalCollapse) {
  for (const DefectCase& c : defectCases()) {
    for (bool byL2 : {false, true}) {
      PpdPtr m = makeDefect(c);
      const int before = m->vertexCount;
      HookCounter hook;
      ConvertObserver observer;
      observer.afterCollapse = checkAfterCollapse;
      observer.context = &hook;
      const ConvertOutcome outcome =
          byL2 ? convertToL2Percent(m.get(), 1e9, kDefaultParams, &observer)
               : convertToVertexCount(m.get(), 1, kDefaultParams, &observer);
      EXPECT_TRUE(test::finished(outcome));
      EXPECT_TRUE(hook.problems.empty()) << c.name << "\n" << hook.problems;
      EXPECT_GT(hook.collapses, 10) << c.name;
      EXPECT_EQ(m->vertexCount, before - hook.collapses);
      EXPECT_MESH_SOUND(m.get());
    }
  }
}

}  // namespace
}  // namespace quorvel
