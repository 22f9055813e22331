// Loop refinement counts and masks, the control-edge marks carried down the
// levels, and stepping between cached levels.
#include "subdiv/subdivision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "convert/convert.h"
#include "model/alloc_fault.h"
#include "model/loop_masks.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::makeMesh;

// Refines small meshes with refineLevel, or moves between levels with subdivideDown and
// subdivideUp, and checks the result against counts and positions worked out from the parent. The
// position checks rely on list order: a child's vertex list starts with one vertex for each parent
// vertex, followed by one for each parent edge, so an array of the list can be indexed from the
// parent. Tests hold level zero in a PpdPtr and reach the finer levels by raw pointers linked
// through child and parent.
std::vector<Vertex*> vertices(Ppd* p) {
  std::vector<Vertex*> out;
  for (Vertex* v : vertexList(p)) out.push_back(v);
  return out;
}

// The tolerance is absolute and allows for rounding, since the expected value may be summed in
// another order than the refined one.
void expectNear(const Vector3& a, const Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
}

Vector3 sumOf(std::initializer_list<Vector3> ps) {
  Vector3 s{};
  for (const Vector3& p : ps) vecAdd(s, p, s);
  return s;
}

// The weights need not add up to one, because q is often a sum of several points: 7/16 for p and
// 3/16 for a sum of three neighbours make 16/16.
Vector3 mix(double a, const Vector3& p, double b, const Vector3& q) {
  return {a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

int markedEdges(const Ppd* p) {
  int n = 0;
  for (const Edge* e : edgeList(p)) n += e->patchBoundary ? 1 : 0;
  return n;
}

TEST(RefineLevel, SplitsTheTetrahedronWithValenceThreeWeights) {
  PpdPtr tet = test::makeTetrahedron();
  std::vector<Vertex*> parent = vertices(tet.get());
  Ppd* child = refineLevel(tet.get(), 1);
  ASSERT_NE(child, nullptr);
  // Four parent vertices and six edges give 10 vertices; each of the four faces splits into four,
  // giving 16.
  EXPECT_EQ(child->vertexCount, 10);
  EXPECT_EQ(child->faceCount, 16);
  EXPECT_EQ(child->level, 1);
  EXPECT_EQ(child->parent, tet.get());
  EXPECT_EQ(tet->child, child);
  EXPECT_MESH_SOUND(child);
  std::vector<Vertex*> vp = vertices(child);
  for (std::size_t i = 0; i < parent.size(); ++i) {
    Vector3 others{};
    for (std::size_t j = 0; j < parent.size(); ++j)
      if (j != i) vecAdd(others, parent[j]->position, others);
    // The first vertex sits at the origin and its neighbours sum to (1, 1, 1), so its new position
    // is (3/16, 3/16, 3/16).
    expectNear(vp[i]->position, mix(7.0 / 16.0, parent[i]->position, 3.0 / 16.0, others));
    EXPECT_EQ(vp[i]->isVertexPoint, 1);
  }
  // Edge points in parent edge order: 3/8 of the ends and 1/8 of the two
  // opposite corners.
  std::size_t k = parent.size();
  // k runs on from the vertex points, so both lists must keep the parent's order. The tetrahedron
  // is closed, so each edge has a forward and a backward half-edge to follow.
  for (const Edge* e = firstEdge(tet); e; e = nextEdge(tet, e), ++k) {
    const Vertex* r = thirdVertex(e->forward->face, edgeStart(e), edgeEnd(e));
    const Vertex* s = thirdVertex(e->backward->face, edgeStart(e), edgeEnd(e));
    expectNear(vp[k]->position, mix(0.375, sumOf({edgeStart(e)->position, edgeEnd(e)->position}),
                                    0.125, sumOf({r->position, s->position})));
    EXPECT_EQ(vp[k]->isVertexPoint, 0);
  }
}

TEST(RefineLevel, UsesBoundaryMasksOnALoneTriangle) {
  PpdPtr tri = makeMesh({{0, 0, 0}, {4, 0, 0}, {0, 8, 0}}, {{0, 1, 2}});
  std::vector<Vertex*> parent = vertices(tri.get());
  Ppd* child = refineLevel(tri.get(), 1);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->vertexCount, 6);
  EXPECT_EQ(child->faceCount, 4);
  EXPECT_MESH_SOUND(child);
  std::vector<Vertex*> vp = vertices(child);
  for (std::size_t i = 0; i < 3; ++i) {
    const Vector3 others = sumOf({parent[(i + 1) % 3]->position, parent[(i + 2) % 3]->position});
    // Each vertex here has two boundary neighbours. The corner at the origin gets an eighth of (4,
    // 8, 0), which is (0.5, 1, 0).
    expectNear(vp[i]->position, mix(0.75, parent[i]->position, 0.125, others));
  }
  // A boundary edge has no second opposite corner, so its point is the plain midpoint: the ends
  // (4, 0, 0) and (0, 8, 0) give (2, 4, 0).
  std::size_t k = 3;
  for (const Edge* e = firstEdge(tri); e; e = nextEdge(tri, e), ++k)
    expectNear(vp[k]->position, mix(0.5, edgeStart(e)->position, 0.5, edgeEnd(e)->position));
}

// Loop's vertex mask as it is defined on the records: the far ends of the
// edges around v added in the order of the walk from firstEdgeAround with
// nextEdgeAround (which stops at its first edge, at an open edge's end or
// after kMaxEdgeWalk edges); a boundary vertex's mask takes its two
// boundary neighbours; a vertex whose neighbours cannot be found keeps its
// place.
Vector3 walkedVertexPoint(const Vertex* v) {
  if (v->boundary == 0) {
    Vector3 sum{};
    int n = 0;
    const Edge* first = firstEdgeAround(v);
    for (const Edge* e = first; e && n < kMaxEdgeWalk;) {
      vecAdd(sum, otherVertex(e, v)->position, sum);
      ++n;
      e = nextEdgeAround(e, v);
      if (e == first) break;
    }
    return n == 0 ? v->position : loopInteriorVertex(v->position, n, sum);
  }
  const Vertex* a = otherVertex(firstEdgeAround(v), v);
  const Vertex* b = a ? otherBoundaryNeighbour(v, a) : nullptr;
  if (!a || !b) return v->position;
  return loopBoundaryVertex(v->position, a->position, b->position);
}

// A double pyramid over a ring of n points: its two apexes have n edges.
PpdPtr doublePyramid(int n) {
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
  for (int i = 0; i < n; ++i) {
    const double angle = 6.283185307179586 * i / n;
    points.push_back({std::cos(angle), std::sin(angle), 0.05 * (i % 3)});
  }
  points.push_back({0, 0, 1});
  points.push_back({0, 0, -1});
  for (int i = 0; i < n; ++i) {
    faces.push_back({n, i, (i + 1) % n});
    faces.push_back({n + 1, (i + 1) % n, i});
  }
  return makeMesh(points, faces);
}

// Every vertex point of a level, made by whichever walk suits its parent
// (through the mates on a parent of regular faces, edge by edge on any
// other, started again past a number of steps), is the mask of the walk
// bit for bit, on the control mesh and on a level made from it.
TEST(RefineLevel, VertexPointsAddTheirRingInWalkOrderBitForBit) {
  struct Case {
    const char* name;
    PpdPtr (*make)();
  };
  const Case cases[] = {
      {"closed sphere", [] { return test::makeSphere(9, 14); }},
      {"open grid", [] { return test::makeGrid(6, 0.3); }},
      {"apexes of 40 edges", [] { return doublePyramid(40); }},
      {"converted sphere",
       [] {
         PpdPtr p = test::makeSphere(12, 16);
         ConvertParams params;
         resetConvertParams(params);
         (void)convertToVertexCount(p.get(), 40, params);
         return p;
       }},
      {"two tetrahedra sharing an edge",
       [] {
         return makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}},
                         {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 4, 1}, {0, 1, 5},
                          {1, 4, 5}, {0, 5, 4}});
       }},
      {"two cones sharing an apex",
       [] {
         return makeMesh({{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {-1, 0, 1}, {1, 0, -1}, {0, 1, -1},
                          {-1, 0, -1}},
                         {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {0, 5, 4}, {0, 6, 5}, {0, 4, 6}});
       }},
      {"misoriented neighbours",
       [] {
         return makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr control = c.make();
    ASSERT_NE(control, nullptr);
    Ppd* parent = control.get();
    for (int level = 1; level <= 2; ++level) {
      SCOPED_TRACE(level);
      std::vector<Vector3> expected;
      for (const Vertex* v : vertexList(parent)) expected.push_back(walkedVertexPoint(v));
      Ppd* child = refineLevel(parent, 1);
      ASSERT_NE(child, nullptr);
      std::size_t i = 0;
      int wrong = 0;
      for (const Vertex* v : vertexList(child)) {
        if (i == expected.size()) break;
        if (std::memcmp(&v->position, &expected[i], sizeof(Vector3)) != 0 && ++wrong <= 5)
          ADD_FAILURE() << "vertex point " << i;
        ++i;
      }
      EXPECT_EQ(i, expected.size());
      parent = child;
    }
  }
}

// The child is still built in full. Computed positions would show up here, as the first vertex
// alone would move to x = 3/16.
TEST(RefineLevel, LeavesPositionsUnsetWithoutThePositionsFlag) {
  PpdPtr tet = test::makeTetrahedron();
  Ppd* child = refineLevel(tet.get(), 0);
  ASSERT_NE(child, nullptr);
  for (const Vertex* v : vertexList(child)) {
    EXPECT_EQ(v->position.x, 0.0);
    EXPECT_EQ(v->position.y, 0.0);
  }
}

TEST(RefineLevel, RefusesFacesWithMoreThanThreeCorners) {
  PpdPtr quad = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  // A refusal returns null and leaves the parent without a child, so a later call does not find a
  // half-made level.
  EXPECT_EQ(refineLevel(quad.get(), 1), nullptr);
  EXPECT_EQ(quad->child, nullptr);
}

TEST(RefineLevel, CarriesControlEdgesDownAsTwoThenFourMarkedEdges) {
  PpdPtr grid = test::makeGrid(3, 0.2);
  markControlMesh(grid.get());
  // This grid has 16 vertices, 18 faces and 33 edges, so 66 marked edges are expected at level one
  // and 132 at level two.
  const int control = grid->edgeCount;
  EXPECT_EQ(markedEdges(grid.get()), control);
  Ppd* level1 = refineLevel(grid.get(), 1);
  ASSERT_NE(level1, nullptr);
  EXPECT_EQ(markedEdges(level1), 2 * control);
  // The three inner edges of every split triangle join two edge points.
  for (const Edge* e : edgeList(level1)) {
    if (edgeStart(e)->isVertexPoint == 0 && edgeEnd(e)->isVertexPoint == 0) {
      EXPECT_EQ(e->patchBoundary, 0);
    }
  }
  Ppd* level2 = refineLevel(level1, 1);
  ASSERT_NE(level2, nullptr);
  EXPECT_EQ(markedEdges(level2), 4 * control);
  EXPECT_EQ(level2->level, 2);
  EXPECT_MESH_SOUND(level2);
}

TEST(MarkControlMesh, DoesNothingBelowLevelZero) {
  PpdPtr tet = test::makeTetrahedron();
  Ppd* child = refineLevel(tet.get(), 1);
  ASSERT_NE(child, nullptr);
  markControlMesh(child);
  // The tetrahedron was never marked, so its child inherits no marks and one found here could come
  // only from the call above.
  EXPECT_EQ(markedEdges(child), 0);
}

TEST(RootOf, FollowsParentsToLevelZero) {
  PpdPtr tet = test::makeTetrahedron();
  Ppd* l1 = refineLevel(tet.get(), 1);
  Ppd* l2 = refineLevel(l1, 1);
  EXPECT_EQ(rootOf(l2), tet.get());
  EXPECT_EQ(rootOf(tet.get()), tet.get());
  EXPECT_EQ(rootOf(nullptr), nullptr);
}

TEST(SubdivideDown, StepsToLevelThreeAndStops) {
  PpdPtr tet = test::makeTetrahedron();
  tet->kind = kKindSubdivisionSurface;
  Ppd* d = tet.get();
  for (int level = 1; level <= 3; ++level) {
    const LevelResult r = subdivideDown(d);
    EXPECT_EQ(r.step, LevelStep::kChanged);
    ASSERT_NE(r.mesh, d);
    EXPECT_EQ(r.mesh->level, level);
    // A refined level has a polygon kind and can still be stepped further, whereas a level-zero
    // mesh of that kind is refused. The kind of the mesh passed in therefore cannot decide by
    // itself whether stepping is allowed.
    EXPECT_EQ(r.mesh->kind, kKindEvrmlPolygon);
    EXPECT_EQ(r.mesh->material[16], defaultMaterial[16]);
    d = r.mesh;
  }
  EXPECT_EQ(d->faceCount, 4 * 64);
  // At the last level the same mesh comes back, so a caller can take r.mesh as its current mesh
  // whatever the step says.
  const LevelResult atEnd = subdivideDown(d);
  EXPECT_EQ(atEnd.step, LevelStep::kUnchanged);
  EXPECT_EQ(atEnd.mesh, d);
}

TEST(SubdivideDown, ReusesTheCachedLevelAfterGoingUp) {
  PpdPtr tet = test::makeTetrahedron();
  tet->kind = kKindSubdivisionSurface;
  const LevelResult down = subdivideDown(tet.get());
  const LevelResult up = subdivideUp(down.mesh);
  EXPECT_EQ(up.step, LevelStep::kChanged);
  EXPECT_EQ(up.mesh, tet.get());
  const LevelResult again = subdivideDown(up.mesh);
  // The same pointer shows that going up left the finer level attached to its parent, and that
  // going down returned it without building a new one.
  EXPECT_EQ(again.mesh, down.mesh);
}

// Running out of memory while a level is made is its own outcome: the
// display stays, no half level is kept, and a later step makes the level.
// A mesh with a face of four corners is no triangle mesh: it is not refined
// and not reported as out of memory.
TEST(SubdivideDown, TellsRunningOutOfMemoryFromAMeshItWillNotRefine) {
  PpdPtr tet = test::makeTetrahedron();
  tet->kind = kKindSubdivisionSurface;
  armAllocationFault(1);
  const LevelResult failed = subdivideDown(tet.get());
  // The fault is switched off before the checks, so that the later step can allocate and succeed.
  armAllocationFault(0);
  EXPECT_EQ(failed.step, LevelStep::kOutOfMemory);
  EXPECT_EQ(failed.mesh, tet.get());
  EXPECT_EQ(tet->child, nullptr);
  const LevelResult later = subdivideDown(tet.get());
  EXPECT_EQ(later.step, LevelStep::kChanged);
  EXPECT_EQ(later.mesh, tet->child);

  PpdPtr quad = makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  quad->kind = kKindSubdivisionSurface;
  const LevelResult refused = subdivideDown(quad.get());
  EXPECT_EQ(refused.step, LevelStep::kUnchanged);
  EXPECT_EQ(refused.mesh, quad.get());
}

// The estimate grows with the parent: a level has four times its faces.
TEST(RefinedLevelBytes, GrowsFourfoldFromLevelToLevel) {
  PpdPtr grid = test::makeGrid(16);
  Ppd* level1 = refineLevel(grid.get(), 1);
  ASSERT_NE(level1, nullptr);
  const double parent = refinedLevelBytes(grid.get()), child = refinedLevelBytes(level1);
  // The grid has 512 faces, so the estimate must exceed the size of the 2048 Face records of its
  // next level.
  EXPECT_GT(parent, 4.0 * grid->faceCount * sizeof(Face));
  // Faces grow exactly fourfold, but vertices of an open grid do not: the two levels estimated
  // have 1089 and 4225 vertices, a ratio of about 3.88. Hence a band around four.
  EXPECT_GT(child / parent, 3.5);
  EXPECT_LT(child / parent, 4.5);
}

TEST(SubdivideUp, LeavesLevelZeroAsItIs) {
  PpdPtr tet = test::makeTetrahedron();
  tet->kind = kKindSubdivisionSurface;
  const LevelResult r = subdivideUp(tet.get());
  EXPECT_EQ(r.step, LevelStep::kUnchanged);
  EXPECT_EQ(r.mesh, tet.get());
}

TEST(LevelStepping, RefusesMeshesThatAreNoSubdivisionSurface) {
  for (std::uint32_t kind : {kKindNotSet, kKindVrml, kKindEvrmlPolygon}) {
    PpdPtr tet = test::makeTetrahedron();
    tet->kind = kind;
    // Both functions have the same signature, which lets the braced list deduce one function
    // pointer type.
    for (auto step : {subdivideDown, subdivideUp}) {
      const LevelResult r = step(tet.get());
      EXPECT_EQ(r.step, LevelStep::kNotSubdivisionSurface) << kind;
      EXPECT_EQ(r.mesh, tet.get());
    }
    EXPECT_EQ(tet->child, nullptr);
  }
}

TEST(LevelStepping, DoesNothingWithoutAMesh) {
  for (auto step : {subdivideDown, subdivideUp}) {
    const LevelResult r = step(nullptr);
    EXPECT_EQ(r.mesh, nullptr);
    // A null mesh counts as nothing to do, not as a mesh of the wrong kind.
    EXPECT_EQ(r.step, LevelStep::kUnchanged);
  }
}

TEST(RefineLevel, RefinesAConvertedMeshIntoSoundLevels) {
  PpdPtr sphere = test::makeSphere(12, 16);
  ConvertParams params;
  resetConvertParams(params);
  ASSERT_EQ(convertToVertexCount(sphere.get(), 40, params), ConvertOutcome::kFinished);
  sphere->kind = kKindSubdivisionSurface;
  markControlMesh(sphere.get());
  Ppd* d = sphere.get();
  for (int level = 1; level <= 3; ++level) {
    d = subdivideDown(d).mesh;
    EXPECT_MESH_SOUND(d);
  }
  EXPECT_EQ(d->faceCount, sphere->faceCount * 64);
}

}  // namespace
}  // namespace quorvel
