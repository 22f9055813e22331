// Our Loop refinement of tagged meshes against OpenSubdiv's (Far's
// TopologyRefiner with the Loop scheme, boundary edges sharp, tagged edges
// and corners infinitely sharp), vertex by vertex over three levels. The
// levels are matched by construction: a vertex point to the child of its
// parent vertex, an edge point to the child of the edge with the same two
// parent vertices.
#include <gtest/gtest.h>

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "crease_shapes.h"
#include "model/features.h"
#include "model/loop_masks.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using namespace OpenSubdiv;

// A point as Far's primvar refiner takes it.
struct Point {
  double x = 0, y = 0, z = 0;
  void Clear(void* = nullptr) { x = y = z = 0; }
  void AddWithWeight(const Point& p, double w) {
    x += w * p.x;
    y += w * p.y;
    z += w * p.z;
  }
};

// The control mesh with its tags as Far's topology, refined `levels` levels.
struct Reference {
  std::unique_ptr<Far::TopologyRefiner> refiner;
  std::vector<std::vector<Point>> levels;  // the points of level 0, 1, ...
};

Reference refineWithOpenSubdiv(const Ppd* control, int levels) {
  std::vector<int> sizes, corners, creasePairs, cornerVertices;
  std::vector<float> creaseSharpness, cornerSharpness;
  std::vector<int> number(control->vertexPool.slotCount(), -1);
  std::vector<Point> points;
  for (const Vertex* v : vertexList(control)) {
    number[control->vertexPool.slot(v)] = static_cast<int>(points.size());
    if (v->corner) {
      cornerVertices.push_back(static_cast<int>(points.size()));
      cornerSharpness.push_back(Sdc::Crease::SHARPNESS_INFINITE);
    }
    points.push_back({v->position.x, v->position.y, v->position.z});
  }
  for (const Face* f : faceList(control)) {
    const HalfEdge* h = f->firstHalfEdge;
    for (int k = 0; k < f->halfEdgeCount; ++k, h = h->next)
      corners.push_back(number[control->vertexPool.slot(h->vertex)]);
    sizes.push_back(f->halfEdgeCount);
  }
  for (const Edge* e : edgeList(control)) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    creasePairs.push_back(number[control->vertexPool.slot(a)]);
    creasePairs.push_back(number[control->vertexPool.slot(b)]);
    creaseSharpness.push_back(Sdc::Crease::SHARPNESS_INFINITE);
  }
  Far::TopologyDescriptor d;
  d.numVertices = static_cast<int>(points.size());
  d.numFaces = static_cast<int>(sizes.size());
  d.numVertsPerFace = sizes.data();
  d.vertIndicesPerFace = corners.data();
  d.numCreases = static_cast<int>(creaseSharpness.size());
  d.creaseVertexIndexPairs = creasePairs.data();
  d.creaseWeights = creaseSharpness.data();
  d.numCorners = static_cast<int>(cornerSharpness.size());
  d.cornerVertexIndices = cornerVertices.data();
  d.cornerWeights = cornerSharpness.data();
  Sdc::Options options;
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  Reference r;
  r.refiner.reset(
      Factory::Create(d, Factory::Options(Sdc::SCHEME_LOOP, options)));
  if (!r.refiner) return r;
  Far::TopologyRefiner::UniformOptions uniform(levels);
  uniform.fullTopologyInLastLevel = true;
  r.refiner->RefineUniform(uniform);
  r.levels.push_back(points);
  Far::PrimvarRefinerReal<double> primvar(*r.refiner);
  for (int level = 1; level <= levels; ++level) {
    std::vector<Point> finer(static_cast<std::size_t>(r.refiner->GetLevel(level).GetNumVertices()));
    primvar.Interpolate(level, r.levels.back(), finer);
    r.levels.push_back(std::move(finer));
  }
  return r;
}

// Loop's smooth vertex weights in OpenSubdiv for valence n, read off the
// refinement of a double pyramid around an n-gon with a value of 1 at one
// vertex and 0 elsewhere: the apex's child takes (1 - n beta) of the apex
// and beta of each ring vertex.
void openSubdivWeights(int n, double& self, double& neighbour) {
  std::vector<int> sizes, corners;
  for (int i = 0; i < n; ++i) {
    const int a = 2 + i, b = 2 + (i + 1) % n;
    corners.insert(corners.end(), {0, a, b, 1, b, a});
    sizes.insert(sizes.end(), {3, 3});
  }
  Far::TopologyDescriptor d;
  d.numVertices = n + 2;
  d.numFaces = static_cast<int>(sizes.size());
  d.numVertsPerFace = sizes.data();
  d.vertIndicesPerFace = corners.data();
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  std::unique_ptr<Far::TopologyRefiner> refiner(
      Factory::Create(d, Factory::Options(Sdc::SCHEME_LOOP, Sdc::Options())));
  ASSERT_NE(refiner, nullptr);
  refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(1));
  Far::PrimvarRefinerReal<double> primvar(*refiner);
  const int apexChild = refiner->GetLevel(0).GetVertexChildVertex(0);
  for (const int at : {0, 2}) {
    std::vector<Point> coarse(static_cast<std::size_t>(n + 2));
    coarse[static_cast<std::size_t>(at)].x = 1;
    std::vector<Point> fine(static_cast<std::size_t>(refiner->GetLevel(1).GetNumVertices()));
    primvar.Interpolate(1, coarse, fine);
    (at == 0 ? self : neighbour) = fine[static_cast<std::size_t>(apexChild)].x;
  }
}

// The valences of the vertices inside a mesh (those the smooth mask reaches).
std::set<int> innerValences(const Ppd* p) {
  std::set<int> out;
  for (const Vertex* v : vertexList(p)) {
    if (v->boundary != 0) continue;
    int n = 0;
    const Edge* first = firstEdgeAround(v);
    for (const Edge* e = first; e;) {
      ++n;
      e = nextEdgeAround(e, v);
      if (e == first) break;
    }
    out.insert(n);
  }
  return out;
}

TEST(OpenSubdivReference, HasLoopsVertexWeightForEveryValenceOfTheFixtures) {
  std::set<int> valences = {6};  // every vertex made inside a level
  for (const bool open : {false, true}) {
    const std::set<int> more = innerValences(test::makeTaggedCube(open).get());
    valences.insert(more.begin(), more.end());
  }
  for (int n = 3; n <= 12; ++n) valences.insert(n);
  for (const int n : valences) {
    double self = 0, neighbour = 0;
    openSubdivWeights(n, self, neighbour);
    const double beta = loopBeta(n);
    // The two cut 2 pi to different precisions: a few units in the last place.
    EXPECT_NEAR(neighbour, beta, 4e-16) << "valence " << n;
    EXPECT_NEAR(self, 1 - n * beta, 4e-15) << "valence " << n;
  }
}

TEST(OpenSubdivReference, RefinesTaggedCubesToTheSamePointsOverThreeLevels) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open cube" : "closed cube");
    PpdPtr control = test::makeTaggedCube(open);
    std::set<FeatureKind> kinds;
    for (const Vertex* v : vertexList(control.get())) kinds.insert(vertexFeatureKind(v));
    ASSERT_EQ(kinds.size(), 4u) << "the fixture has every vertex kind";
    const Reference reference = refineWithOpenSubdiv(control.get(), kMaxSubdivisionLevel);
    ASSERT_NE(reference.refiner, nullptr);
    // ours[i]: OpenSubdiv's number of our vertex i at the current level.
    std::vector<int> ours;
    for (int i = 0; i < control->vertexCount; ++i) ours.push_back(i);
    Ppd* level = control.get();
    double worst = 0;
    for (int k = 1; k <= kMaxSubdivisionLevel; ++k) {
      const Far::TopologyLevel& parent = reference.refiner->GetLevel(k - 1);
      std::vector<int> next;
      for (int i = 0; i < level->vertexCount; ++i)
        next.push_back(parent.GetVertexChildVertex(ours[static_cast<std::size_t>(i)]));
      std::vector<int> number(level->vertexPool.slotCount(), -1);
      int n = 0;
      for (const Vertex* v : vertexList(level)) number[level->vertexPool.slot(v)] = n++;
      for (const Edge* e : edgeList(level)) {
        Vertex *a, *b;
        edgeEnds(e, a, b);
        const int edge = parent.FindEdge(ours[static_cast<std::size_t>(number[level->vertexPool.slot(a)])],
                                         ours[static_cast<std::size_t>(number[level->vertexPool.slot(b)])]);
        ASSERT_GE(edge, 0);
        next.push_back(parent.GetEdgeChildVertex(edge));
      }
      level = refineLevel(level, 1);
      ASSERT_NE(level, nullptr);
      ASSERT_EQ(static_cast<std::size_t>(level->vertexCount), next.size());
      ASSERT_EQ(reference.levels[static_cast<std::size_t>(k)].size(), next.size());
      int i = 0;
      for (const Vertex* v : vertexList(level)) {
        const Point& p = reference.levels[static_cast<std::size_t>(k)][static_cast<std::size_t>(next[static_cast<std::size_t>(i)])];
        const double d = std::max({std::fabs(p.x - v->position.x), std::fabs(p.y - v->position.y),
                                   std::fabs(p.z - v->position.z)});
        worst = std::max(worst, d);
        EXPECT_LE(d, 1e-13) << "level " << k << " vertex " << i;
        ++i;
      }
      ours = std::move(next);
    }
    RecordProperty(open ? "worstOpen" : "worstClosed", std::to_string(worst));
    std::printf("largest difference from OpenSubdiv (%s): %.3g\n", open ? "open" : "closed", worst);
  }
}

}  // namespace
}  // namespace quorvel
