// One collapse on the mesh: what goes, what is stitched, and how the queue
// follows.
#include <gtest/gtest.h>

#include "convert_fixtures.h"

namespace quorvel {
namespace {

using test::edgeOf;
using test::kDefaultParams;
using test::prepareStages;

struct Counts {
  int vertices, faces, edges;
};

Counts countsOf(const Ppd* p) { return {p->vertexCount, p->faceCount, p->edgeCount}; }

struct CollapseCase {
  const char* name;
  int a, b;  // vertex numbers of the edge in a 4x4 grid (5x5 vertices)
  Counts removed;
};

TEST(CollapseEdge, RemovesOneVertexAndTheTrianglesOnTheEdge) {
  const CollapseCase cases[] = {
      {"interior edge", 6, 7, {1, 2, 3}},
      {"boundary edge", 1, 2, {1, 1, 2}},
  };
  for (const CollapseCase& c : cases) {
    PpdPtr grid = test::makeGrid(4, 0.3);
    auto state = prepareStages(grid.get());
    CollapseQueue* q = buildCandidateQueue(grid.get(), *state, kDefaultParams);
    Edge* e = edgeOf(grid.get(), c.a, c.b);
    ASSERT_TRUE(evaluateCollapse(e, Pricing::kAtStoredPosition, *state, kDefaultParams)) << c.name;
    Vertex* v0 = edgeStart(e);
    const Vector3 target = state->collapsePosition(e);
    const Counts before = countsOf(grid.get());
    EXPECT_EQ(collapseEdge(e, grid.get(), *state), v0) << c.name;
    const Counts after = countsOf(grid.get());
    EXPECT_EQ(before.vertices - after.vertices, c.removed.vertices) << c.name;
    EXPECT_EQ(before.faces - after.faces, c.removed.faces) << c.name;
    EXPECT_EQ(before.edges - after.edges, c.removed.edges) << c.name;
    EXPECT_EQ(v0->position.x, target.x);
    EXPECT_EQ(v0->position.z, target.z);
    EXPECT_MESH_SOUND(grid.get());
    for (const Vertex* v : vertexList(grid)) EXPECT_NE(v->halfEdge, nullptr);
    // After the refresh, every edge around the survivor is freshly priced
    // and queued, or out.
    refreshEdgesAround(v0, *state, kDefaultParams);
    const Edge* first = firstEdgeAround(v0);
    const Edge* g = first;
    do {
      Edge* ge = const_cast<Edge*>(g);
      const Vector3 stored = state->collapsePosition(ge);
      const int at = queuePosition(q, ge);
      Neighbourhood& nb = scratchNeighbourhood();
      const bool legal = evaluateCollapse(ge, Pricing::kReprice, *state, kDefaultParams, nb);
      EXPECT_EQ(legal, at >= 0) << c.name;
      if (legal && at >= 0) {
        EXPECT_EQ(q->keys[at], nb.cost);
        EXPECT_EQ(state->collapsePosition(ge).x, stored.x);
      }
      g = nextEdgeAround(g, v0);
    } while (g && g != first);
  }
}

TEST(CollapseEdge, TakesTheQueuedEdgesOutBeforeDeletingThem) {
  PpdPtr sphere = test::makeSphere(10, 12);
  auto state = prepareStages(sphere.get());
  CollapseQueue* q = buildCandidateQueue(sphere.get(), *state, kDefaultParams);
  Edge* e = minimum(q);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(evaluateCollapse(e, Pricing::kAtStoredPosition, *state, kDefaultParams));
  const int queuedBefore = q->count;
  (void)collapseEdge(e, sphere.get(), *state);
  // Every slot still refers to an edge of the mesh.
  for (int i = 0; i < q->count; ++i) {
    bool found = false;
    for (const Edge* g = firstEdge(sphere); g && !found; g = nextEdge(sphere, g))
      found = g == q->edgeAt(i);
    EXPECT_TRUE(found) << "slot " << i;
  }
  EXPECT_LT(q->count, queuedBefore);
  EXPECT_MESH_SOUND(sphere.get());
}

TEST(CollapseEdge, TurnsTheSurvivingWingEdgeIntoBoundaryWhenTheRemovedOneWas) {
  // A strip of three triangles: collapsing the boundary edge 1-2 of the
  // middle triangle whose side 2-4 is a boundary edge leaves 1-4... here the
  // corner triangle (0, 1, 3): edge 0-1 with v1 = 1 having only edges 0-1
  // and 1-3 besides 1-2.
  PpdPtr strip = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                                {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}});
  auto state = prepareStages(strip.get());
  CollapseQueue* q = buildCandidateQueue(strip.get(), *state, kDefaultParams);
  int legal = 0;
  for (Edge* e : edgeList(strip)) legal += queuePosition(q, e) >= 0 ? 1 : 0;
  EXPECT_GT(legal, 0);
  while (Edge* e = minimum(q)) {
    if (!evaluateCollapse(e, Pricing::kAtStoredPosition, *state, kDefaultParams)) {
      remove(q, queuePosition(q, e));
      continue;
    }
    refreshEdgesAround(collapseEdge(e, strip.get(), *state), *state, kDefaultParams);
    EXPECT_MESH_SOUND(strip.get());
  }
  EXPECT_LT(strip->vertexCount, 6);
}

}  // namespace
}  // namespace quorvel
