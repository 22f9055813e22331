// Every vertex of a mesh moved to its point on the Loop limit surface, so that
// a control mesh or a refined level used as it is lies on that surface.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "model/features.h"
#include "model/loop_masks.h"
#include "model/parallel.h"
#include "subdiv/subdivision.h"

namespace quorvel {

namespace {

// The half-edge before h in its ring, when that ring is a triangle of three
// distinct corners (the only faces Loop's masks know); else null.
const HalfEdge* triangleBefore(const HalfEdge* h) {
  const Face* f = h->face;
  if (!f || f->halfEdgeCount != 3 || !h->next) return nullptr;
  const HalfEdge* before = h->next->next;
  if (!before || before->next != h) return nullptr;
  const Vertex* a = h->vertex;
  const Vertex* b = h->next->vertex;
  const Vertex* c = before->vertex;
  if (a == b || b == c || c == a) return nullptr;
  return before;
}

// h's mate when the two pair up along one edge, running against each other;
// null when h has none or the pairing is broken.
const HalfEdge* pairedMate(const HalfEdge* h) {
  const HalfEdge* m = h->mate;
  if (!m || m->mate != h || m->edge != h->edge || !m->next) return nullptr;
  if (m->vertex != h->next->vertex || m->next->vertex != h->vertex) return nullptr;
  return m;
}

/* A vertex's fan of triangles as the limit masks need it: a closed disc
   (interior) with its valence and ring sum, or a half-disc between two open
   edges (boundary) with the far ends a and b of those edges:

       b ------ v ------ a     The walk turns from the vertex's half-edge to
        \      / \      /      the mate of the half-edge before it, face by
         \    /   \    /       face, until it is back (a disc) or meets an
          ... ------ ...       open edge (b-v); a half-disc is then walked
                               back from the start to its other one (v-a).

   The fan decides, not the vertex's boundary flag. Anything else is
   irregular and the vertex keeps its position: no half-edge starting at it,
   a face of the fan that is not a triangle of three corners, a mate that
   does not pair, a closed fan of fewer than three faces, or more corners at
   the vertex than the fan holds (two fans meeting at one vertex, an edge of
   more than two faces). */
enum class FanShape { kIrregular, kDisc, kHalfDisc };

struct Fan {
  FanShape shape = FanShape::kIrregular;
  int valence = 0;            // disc: faces (= neighbours)
  Vector3 ringSum{};          // disc: the neighbours' positions, summed in walk order
  const Vertex* a = nullptr;  // half-disc: far end of the first open edge
  const Vertex* b = nullptr;  // half-disc: far end of the last open edge
};

// `corners` is the number of face corners at v in the whole mesh; a fan that
// holds fewer, or a walk longer than that, is irregular.
Fan walkFan(const Vertex* v, std::int32_t corners) {
  Fan fan;
  const HalfEdge* start = v->halfEdge;
  if (!start || start->vertex != v || corners <= 0) return fan;
  std::int32_t faces = 0;
  Vector3 sum{};
  const HalfEdge* h = start;
  const HalfEdge* lastOpen = nullptr;  // the open half-edge ending at v, for a half-disc
  for (;;) {
    const HalfEdge* before = triangleBefore(h);
    if (!before || ++faces > corners) return fan;
    vecAdd(sum, h->next->vertex->position, sum);
    if (!before->mate) {
      lastOpen = before;
      break;
    }
    const HalfEdge* m = pairedMate(before);
    if (!m) return fan;
    if (m == start) {
      if (faces != corners || faces < 3) return fan;
      fan.shape = FanShape::kDisc;
      fan.valence = faces;
      fan.ringSum = sum;
      return fan;
    }
    h = m;
  }
  // Open on the way forward: walk back from the start to the first open edge.
  const HalfEdge* first = start;
  while (first->mate) {
    const HalfEdge* m = pairedMate(first);
    if (!m) return fan;
    first = m->next;
    if (!triangleBefore(first) || ++faces > corners) return fan;
  }
  if (faces != corners) return fan;
  fan.shape = FanShape::kHalfDisc;
  fan.a = first->next->vertex;
  fan.b = lastOpen->vertex;
  return fan;
}

// With crease and corner tags (`creased`), the piecewise-smooth limits: a
// corner stays where it is, a crease vertex inside the mesh lies on the
// limit curve of its line (the boundary mask with its two line neighbours),
// a boundary vertex that a crease meets is a corner; smooth vertices and
// darts keep the smooth masks.
Vector3 limitPoint(const Vertex* v, std::int32_t corners, bool creased, bool& moved) {
  const Fan fan = walkFan(v, corners);
  moved = fan.shape != FanShape::kIrregular;
  const Vertex* ends[2] = {nullptr, nullptr};
  const FeatureKind kind =
      creased && moved ? featureKindOf(featureNeighbours(v, ends), v->corner != 0) : FeatureKind::kSmooth;
  if (kind == FeatureKind::kCorner) return v->position;
  switch (fan.shape) {
    case FanShape::kDisc:
      if (kind == FeatureKind::kCrease && ends[0] && ends[1])
        return loopBoundaryLimit(v->position, ends[0]->position, ends[1]->position);
      return loopInteriorLimit(v->position, fan.valence, fan.ringSum);
    case FanShape::kHalfDisc:
      return loopBoundaryLimit(v->position, fan.a->position, fan.b->position);
    case FanShape::kIrregular:
      break;
  }
  return v->position;
}

// The face corners at every vertex, by pool slot: a fan walk that finds
// fewer has met a vertex where fans meet.
std::vector<std::int32_t> cornersPerVertex(const Ppd* mesh) {
  std::vector<std::int32_t> corners(mesh->vertexPool.slotCount(), 0);
  for (const Face* f : faceList(mesh)) {
    const HalfEdge* he = f->firstHalfEdge;
    for (std::int32_t i = 0; he && i < f->halfEdgeCount; ++i, he = he->next)
      if (he->vertex) ++corners[static_cast<std::size_t>(idOf(he->vertex))];
  }
  return corners;
}

// Vertices per range of the parallel pass: a fan walk is a few dozen loads.
constexpr std::size_t kVertexGrain = 2048;

}  // namespace

bool limitPositions(const Ppd* mesh, std::vector<Vector3>& out, int* keptInPlace) {
  try {
    const std::vector<std::int32_t> corners = cornersPerVertex(mesh);
    const bool creased = hasFeatureTags(mesh);
    std::vector<const Vertex*> vertices;
    vertices.reserve(static_cast<std::size_t>(mesh->vertexCount));
    for (const Vertex* v : vertexList(mesh)) vertices.push_back(v);
    std::vector<Vector3> positions(vertices.size());
    std::vector<std::uint8_t> moved(vertices.size(), 0);
    // Each vertex reads the positions as they were and writes only its own
    // entries: the same numbers for any number of threads.
    parallelFor(vertices.size(), kVertexGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        bool m = false;
        positions[i] =
            limitPoint(vertices[i], corners[static_cast<std::size_t>(idOf(vertices[i]))], creased, m);
        moved[i] = m ? 1 : 0;
      }
    });
    if (keptInPlace) {
      int kept = 0;
      for (const std::uint8_t m : moved) kept += m ? 0 : 1;
      *keptInPlace = kept;
    }
    out.swap(positions);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool moveToLimit(Ppd* mesh, int* keptInPlace) {
  std::vector<Vector3> positions;
  if (!limitPositions(mesh, positions, keptInPlace)) return false;
  std::size_t i = 0;
  for (Vertex* v : vertexList(mesh)) v->position = positions[i++];
  return true;
}

}  // namespace quorvel
