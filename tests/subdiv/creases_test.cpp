// Loop refinement of tagged meshes: the piecewise-smooth rules at crease
// edges, crease vertices and corners, the tags carried to the finer levels,
// and shapes whose sharp edges stay sharp through a conversion and three
// levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "convert/convert.h"
#include "crease_shapes.h"
#include "model/features.h"
#include "model/loop_masks.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

std::vector<Vertex*> verticesOf(const Ppd* p) {
  std::vector<Vertex*> out;
  for (Vertex* v : vertexList(p)) out.push_back(v);
  return out;
}

std::vector<Edge*> edgesOf(const Ppd* p) {
  std::vector<Edge*> out;
  for (Edge* e : edgeList(p)) out.push_back(e);
  return out;
}

bool same(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

void expectNear(const Vector3& a, const Vector3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-14) << what;
  EXPECT_NEAR(a.y, b.y, 1e-14) << what;
  EXPECT_NEAR(a.z, b.z, 1e-14) << what;
}

// The far ends of v's feature edges.
std::vector<const Vertex*> featureNeighbours(const Vertex* v) {
  std::vector<const Vertex*> out;
  const Edge* first = firstEdgeAround(v);
  for (const Edge* e = first; e;) {
    if (isFeatureEdge(e)) out.push_back(otherVertex(e, v));
    e = nextEdgeAround(e, v);
    if (e == first) break;
  }
  return out;
}

// The point the piecewise-smooth rules give for parent vertex v, worked out
// here from its kind: a corner stays, an inner crease vertex takes 3/4 of
// itself and 1/8 of each line neighbour, everything else (smooth, dart,
// boundary) the masks without creases.
Vector3 expectedVertexPoint(const Vertex* v) {
  const std::vector<const Vertex*> line = featureNeighbours(v);
  const FeatureKind kind = featureKindOf(static_cast<int>(line.size()), v->corner != 0);
  if (kind == FeatureKind::kCorner) return v->position;
  if (kind == FeatureKind::kCrease)
    return loopBoundaryVertex(v->position, line[0]->position, line[1]->position);
  Vector3 sum{};
  int n = 0;
  const Edge* first = firstEdgeAround(v);
  for (const Edge* e = first; e;) {
    vecAdd(sum, otherVertex(e, v)->position, sum);
    ++n;
    e = nextEdgeAround(e, v);
    if (e == first) break;
  }
  return loopInteriorVertex(v->position, n, sum);
}

TEST(CreaseRefinement, AppliesTheRuleOfEachVertexKindAndHalvesCreaseEdges) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open cube" : "closed cube");
    PpdPtr cube = test::makeTaggedCube(open);
    const std::vector<Vertex*> parents = verticesOf(cube.get());
    const std::vector<Edge*> parentEdges = edgesOf(cube.get());
    // Every kind is there.
    std::set<FeatureKind> kinds;
    for (const Vertex* v : parents) kinds.insert(vertexFeatureKind(v));
    ASSERT_EQ(kinds.size(), 4u);
    Ppd* child = refineLevel(cube.get(), 1);
    ASSERT_NE(child, nullptr);
    EXPECT_MESH_SOUND(child);
    const std::vector<Vertex*> children = verticesOf(child);
    ASSERT_EQ(children.size(), parents.size() + parentEdges.size());
    for (std::size_t i = 0; i < parents.size(); ++i) {
      if (parents[i]->boundary != 0 && vertexFeatureKind(parents[i]) != FeatureKind::kCorner) {
        // A boundary vertex keeps the boundary rule.
        const std::vector<const Vertex*> line = featureNeighbours(parents[i]);
        ASSERT_EQ(line.size(), 2u);
        expectNear(children[i]->position,
                   loopBoundaryVertex(parents[i]->position, line[0]->position, line[1]->position),
                   "boundary vertex");
        continue;
      }
      expectNear(children[i]->position, expectedVertexPoint(parents[i]), "vertex point");
      EXPECT_EQ(children[i]->corner, parents[i]->corner);
    }
    for (std::size_t k = 0; k < parentEdges.size(); ++k) {
      const Edge* e = parentEdges[k];
      if (!isFeatureEdge(e)) continue;
      Vertex *a, *b;
      edgeEnds(e, a, b);
      expectNear(children[parents.size() + k]->position,
                 loopBoundaryEdge(a->position, b->position), "crease edge point");
    }
    // The crease edges are the split halves of the parent's, and only those.
    EXPECT_EQ(test::creaseEdgeCount(child), 2 * test::creaseEdgeCount(cube.get()));
    for (const Edge* e : edgeList(child)) {
      if (e->crease == 0) continue;
      Vertex *a, *b;
      edgeEnds(e, a, b);
      const bool oneVertexPoint = (a->isVertexPoint != 0) != (b->isVertexPoint != 0);
      EXPECT_TRUE(oneVertexPoint);
    }
  }
}

// The refined levels of a tagged mesh and of its copy are the same points
// (the copy numbers its edges, and so the edge points, in an order of its
// own): copies keep the crease and corner flags.
TEST(CreaseRefinement, RefinesACopyExactlyAsTheOriginal) {
  PpdPtr cube = test::makeTaggedCube(true);
  PpdPtr copy(copyPpd(cube.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(test::creaseEdgeCount(copy.get()), test::creaseEdgeCount(cube.get()));
  EXPECT_EQ(test::cornerVertexCount(copy.get()), test::cornerVertexCount(cube.get()));
  Ppd* a = cube.get();
  Ppd* b = copy.get();
  for (int level = 1; level <= kMaxSubdivisionLevel; ++level) {
    a = refineLevel(a, 1);
    b = refineLevel(b, 1);
    ASSERT_TRUE(a && b);
    std::vector<std::array<double, 3>> pa, pb;
    for (const Vertex* v : vertexList(a)) pa.push_back({v->position.x, v->position.y, v->position.z});
    for (const Vertex* v : vertexList(b)) pb.push_back({v->position.x, v->position.y, v->position.z});
    ASSERT_EQ(pa.size(), pb.size());
    std::sort(pa.begin(), pa.end());
    std::sort(pb.begin(), pb.end());
    for (std::size_t i = 0; i < pa.size(); ++i)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(pa[i][c], pb[i][c], 1e-12) << "level " << level;
    EXPECT_EQ(test::creaseEdgeCount(a), test::creaseEdgeCount(b));
  }
}

// The level of a mesh whose tags were all cleared is the level of the
// untagged mesh, bit for bit (the rules only act where there are tags).
TEST(CreaseRefinement, LeavesAMeshWithoutTagsAsBefore) {
  PpdPtr tagged = test::makeTaggedCube(false);
  PpdPtr plain = test::makeMesh(test::vertexPositions(tagged.get()), test::faceCorners(tagged.get()));
  for (Edge* e : edgeList(tagged.get())) e->crease = 0;
  for (Vertex* v : vertexList(tagged.get())) v->corner = 0;
  const Ppd* a = refineLevel(tagged.get(), 1);
  const Ppd* b = refineLevel(plain.get(), 1);
  ASSERT_TRUE(a && b);
  const std::vector<Vertex*> va = verticesOf(a), vb = verticesOf(b);
  ASSERT_EQ(va.size(), vb.size());
  for (std::size_t i = 0; i < va.size(); ++i) EXPECT_TRUE(same(va[i]->position, vb[i]->position));
  EXPECT_EQ(test::creaseEdgeCount(a), 0);
}

// Whether p lies on the surface of the cube [-1, 1]^3, and on which faces.
int cubeFacesAt(const Vector3& p, double tolerance) {
  int faces = 0;
  const double c[3] = {p.x, p.y, p.z};
  for (int axis = 0; axis < 3; ++axis) {
    if (std::fabs(c[axis]) > 1 + tolerance) return -1;
    if (std::fabs(c[axis] - 1) <= tolerance) faces |= 1 << (2 * axis);
    if (std::fabs(c[axis] + 1) <= tolerance) faces |= 2 << (2 * axis);
  }
  return faces;
}

// Every triangle lies within one face of the cube: its three corners share
// a face of it.
bool staysACube(const Ppd* p, double tolerance) {
  for (const Face* f : faceList(p)) {
    int shared = ~0;
    const HalfEdge* h = f->firstHalfEdge;
    for (int k = 0; k < 3; ++k, h = h->next) {
      const int faces = cubeFacesAt(h->vertex->position, tolerance);
      if (faces <= 0) return false;
      shared &= faces;
    }
    if (shared == 0) return false;
  }
  return true;
}

TEST(CreaseRefinement, KeepsAConvertedCubeACubeAtEveryLevel) {
  PpdPtr cube = test::makeGridCube(6);
  ConvertParams params = convertParamsFor(false);
  params.featureAngle = 40.0;
  ASSERT_EQ(convertToVertexCount(cube.get(), 40, params), ConvertOutcome::kFinished);
  ASSERT_LE(cube->vertexCount, 40);
  ASSERT_TRUE(staysACube(cube.get(), 1e-12));
  // The twelve edges are crease lines, the eight corners corners.
  int corners = 0;
  for (const Vertex* v : vertexList(cube.get()))
    corners += vertexFeatureKind(v) == FeatureKind::kCorner ? 1 : 0;
  EXPECT_EQ(corners, 8);
  PpdPtr untagged(copyPpd(cube.get()));
  for (Edge* e : edgeList(untagged.get())) e->crease = 0;
  for (Vertex* v : vertexList(untagged.get())) v->corner = 0;
  Ppd* level = cube.get();
  Ppd* smooth = untagged.get();
  for (int k = 1; k <= kMaxSubdivisionLevel; ++k) {
    SCOPED_TRACE(k);
    level = refineLevel(level, 1);
    smooth = refineLevel(smooth, 1);
    ASSERT_TRUE(level && smooth);
    EXPECT_TRUE(staysACube(level, 1e-12));
    // Without the tags the same control mesh rounds off.
    EXPECT_FALSE(staysACube(smooth, 1e-3));
    int atCorners = 0;
    for (const Vertex* v : vertexList(level)) {
      const int faces = cubeFacesAt(v->position, 0.0);
      atCorners += faces > 0 && (faces & 3) && (faces & 12) && (faces & 48) ? 1 : 0;
    }
    EXPECT_EQ(atCorners, 8);
  }
}

// The limit points follow the same rules: a converted cube's tagged control
// mesh moved to its limit stays on the cube (corners fixed, crease vertices
// on their edge lines), while the untagged one moves inside.
TEST(CreaseLimit, KeepsAConvertedCubeOnTheCube) {
  PpdPtr cube = test::makeGridCube(6);
  ConvertParams params = convertParamsFor(false);
  params.featureAngle = 40.0;
  ASSERT_EQ(convertToVertexCount(cube.get(), 40, params), ConvertOutcome::kFinished);
  PpdPtr untagged(copyPpd(cube.get()));
  for (Edge* e : edgeList(untagged.get())) e->crease = 0;
  for (Vertex* v : vertexList(untagged.get())) v->corner = 0;
  int kept = -1;
  ASSERT_TRUE(moveToLimit(cube.get(), &kept));
  EXPECT_EQ(kept, 0);
  EXPECT_TRUE(staysACube(cube.get(), 1e-9));
  int atCorners = 0;
  for (const Vertex* v : vertexList(cube.get())) {
    const int faces = cubeFacesAt(v->position, 0.0);
    atCorners += faces > 0 && (faces & 3) && (faces & 12) && (faces & 48) ? 1 : 0;
  }
  EXPECT_EQ(atCorners, 8);
  ASSERT_TRUE(moveToLimit(untagged.get()));
  EXPECT_FALSE(staysACube(untagged.get(), 1e-3));
}

// The crease edges of a mesh as loops: false unless every vertex on them has
// two, and then the number of loops and the heights they lie at (each loop
// at one height within `tolerance`).
bool creaseLoops(const Ppd* p, double tolerance, std::vector<double>& heights) {
  std::map<const Vertex*, std::vector<const Vertex*>> next;
  for (const Edge* e : edgeList(p)) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    next[a].push_back(b);
    next[b].push_back(a);
  }
  heights.clear();
  std::set<const Vertex*> seen;
  for (const auto& [start, around] : next) {
    if (around.size() != 2) return false;
    if (seen.count(start)) continue;
    const double z = start->position.z;
    const Vertex* previous = nullptr;
    const Vertex* v = start;
    do {
      if (std::fabs(v->position.z - z) > tolerance) return false;
      seen.insert(v);
      const std::vector<const Vertex*>& ends = next[v];
      const Vertex* step = ends[0] != previous ? ends[0] : ends[1];
      previous = v;
      v = step;
    } while (v != start);
    heights.push_back(z);
  }
  return true;
}

TEST(CreaseRefinement, KeepsBothRimsOfAConvertedCylinder) {
  PpdPtr cylinder = test::makeClosedCylinder(32, 8);
  ConvertParams params = convertParamsFor(false);
  params.featureAngle = 40.0;
  ASSERT_EQ(convertToVertexCount(cylinder.get(), 60, params), ConvertOutcome::kFinished);
  ASSERT_LE(cylinder->vertexCount, 60);
  Ppd* level = cylinder.get();
  for (int k = 0; k <= kMaxSubdivisionLevel; ++k) {
    SCOPED_TRACE(k);
    if (k > 0) level = refineLevel(level, 1);
    ASSERT_NE(level, nullptr);
    std::vector<double> heights;
    ASSERT_TRUE(creaseLoops(level, 1e-12, heights));
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_NEAR(std::min(heights[0], heights[1]), 0.0, 1e-12);
    EXPECT_NEAR(std::max(heights[0], heights[1]), 2.0, 1e-12);
    // The caps stay flat: nothing passes their planes.
    for (const Vertex* v : vertexList(level)) {
      EXPECT_GE(v->position.z, -1e-12);
      EXPECT_LE(v->position.z, 2.0 + 1e-12);
    }
  }
}

}  // namespace
}  // namespace quorvel
