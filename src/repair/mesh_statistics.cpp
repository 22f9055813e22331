// Mesh statistics from the face rings: the sides of all faces sorted by
// their vertex pair give the edges, the boundary and its loops, the
// non-manifold edges and vertices and the components in one pass; the
// defect count of a conversion takes its figures from here.
#include "repair/mesh_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "repair/repair.h"
#include "repair/union_find.h"

namespace quorvel {

namespace {

constexpr std::size_t kNone = SIZE_MAX;

// One directed side of a face: from vertex `from` to the other end of the
// pair (low, high), with the face's corners at both ends.
struct Side {
  std::size_t low, high, from, cornerFrom, cornerTo, face;
};

// The rings as vertex numbers: every listed vertex by its place in the
// list, a ring vertex missing from the list after them.
struct Rings {
  std::size_t vertexCount = 0;
  std::vector<std::size_t> cornerVertex;  // all corners, face after face
  std::vector<Side> sides;
  int degenerateFaces = 0;
};

// Twice the vector area of a ring (the fan from its first corner), exact
// for a flat polygon and the plain cross product for a triangle.
Vector3 doubledVectorArea(const std::vector<const Vertex*>& ring) {
  Vector3 sum{0, 0, 0};
  for (std::size_t k = 1; k + 1 < ring.size(); ++k)
    sum = sum + cross(ring[k]->position - ring[0]->position,
                      ring[k + 1]->position - ring[0]->position);
  return sum;
}

bool degenerate(const std::vector<const Vertex*>& ring, const std::vector<std::size_t>& numbers) {
  std::vector<std::size_t> sorted(numbers);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return true;
  const Vector3 area = doubledVectorArea(ring);
  return ring.size() < 3 || (area.x == 0.0 && area.y == 0.0 && area.z == 0.0);
}

Rings readRings(const Ppd* mesh) {
  Rings rings;
  std::vector<std::size_t> number(mesh->vertexPool.slotCount(), kNone);
  for (const Vertex* v : vertexList(mesh)) number[idOf(v)] = rings.vertexCount++;
  const auto numberOf = [&](const Vertex* v) {
    const std::size_t slot = static_cast<std::size_t>(idOf(v));
    if (slot >= number.size()) number.resize(slot + 1, kNone);
    if (number[slot] == kNone) number[slot] = rings.vertexCount++;
    return number[slot];
  };
  std::vector<const Vertex*> ring;
  std::vector<std::size_t> numbers;
  std::size_t face = 0;
  for (const Face* f : faceList(mesh)) {
    const std::size_t first = rings.cornerVertex.size();
    ring.clear();
    numbers.clear();
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) {
      ring.push_back(h->vertex);
      numbers.push_back(numberOf(h->vertex));
    }
    const std::size_t n = ring.size();
    rings.cornerVertex.insert(rings.cornerVertex.end(), numbers.begin(), numbers.end());
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t a = numbers[k];
      const std::size_t b = numbers[(k + 1) % n];
      rings.sides.push_back(
          {std::min(a, b), std::max(a, b), a, first + k, first + (k + 1) % n, face});
    }
    if (degenerate(ring, numbers)) ++rings.degenerateFaces;
    ++face;
  }
  return rings;
}

// How many distinct roots the marked members of `sets` fall into.
int countSets(UnionFind& sets, const std::vector<bool>& member) {
  std::vector<bool> seen(member.size(), false);
  int count = 0;
  for (std::size_t x = 0; x < member.size(); ++x) {
    if (!member[x]) continue;
    const std::size_t root = sets.find(x);
    if (!seen[root]) {
      seen[root] = true;
      ++count;
    }
  }
  return count;
}

// The edges, the boundary, the non-manifold spots and the components.
void scanSides(Rings& rings, std::size_t faceCount, MeshStatistics& statistics) {
  std::vector<Side>& sides = rings.sides;
  std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
    return a.low != b.low ? a.low < b.low : a.high < b.high;
  });
  const std::size_t vertexCount = rings.vertexCount;
  std::vector<bool> bad(vertexCount, false);
  UnionFind sheets(rings.cornerVertex.size());  // corners of one vertex joined across manifold edges
  UnionFind loops(vertexCount);                 // vertices joined along boundary edges
  UnionFind components(faceCount);              // faces joined across any shared edge
  std::vector<bool> onBoundary(vertexCount, false);
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i;
    while (j < sides.size() && sides[j].low == sides[i].low && sides[j].high == sides[i].high) ++j;
    const Side& a = sides[i];
    ++statistics.edges;
    for (std::size_t k = i + 1; k < j; ++k) components.join(a.face, sides[k].face);
    if (j - i == 1) {
      ++statistics.boundaryEdges;
      loops.join(a.low, a.high);
      onBoundary[a.low] = onBoundary[a.high] = true;
    } else if (j - i == 2 && sides[i + 1].from != a.from) {
      const Side& b = sides[i + 1];
      sheets.join(a.cornerFrom, b.cornerTo);
      sheets.join(a.cornerTo, b.cornerFrom);
    } else {
      ++statistics.nonManifoldEdges;  // more than two faces, or two running the same way
      bad[a.low] = bad[a.high] = true;
    }
    i = j;
  }
  // A vertex whose corners fall into more than one sheet is pinched.
  std::vector<std::size_t> sheetOf(vertexCount, kNone);
  for (std::size_t c = 0; c < rings.cornerVertex.size(); ++c) {
    const std::size_t v = rings.cornerVertex[c];
    const std::size_t root = sheets.find(c);
    if (sheetOf[v] == kNone)
      sheetOf[v] = root;
    else if (sheetOf[v] != root)
      bad[v] = true;
  }
  statistics.nonManifoldVertices = static_cast<int>(std::count(bad.begin(), bad.end(), true));
  statistics.holes = countSets(loops, onBoundary);
  statistics.components = countSets(components, std::vector<bool>(faceCount, true));
}

void measureBox(const Ppd* mesh, MeshStatistics& statistics) {
  const Vertex* first = firstVertex(mesh);
  if (!first) return;
  // fmin and fmax: a NaN coordinate gives way to a number, as in the
  // diagonal every mesh keeps.
  Vector3 lo = first->position, hi = first->position;
  for (const Vertex* v : vertexList(mesh)) {
    const Vector3& p = v->position;
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  statistics.boxMin = lo;
  statistics.boxMax = hi;
  statistics.bboxDiagonal = length(hi - lo);
}

std::string real(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "(" + ...
std::string point(const Vector3& p) {
  std::string text = "(";
  text += real(p.x);
  text += ", ";
  text += real(p.y);
  text += ", ";
  text += real(p.z);
  text += ")";
  return text;
}

}  // namespace

MeshStatistics meshStatistics(const Ppd* mesh) {
  MeshStatistics statistics;
  if (!mesh) return statistics;
  Rings rings = readRings(mesh);
  statistics.vertices = mesh->vertexCount;
  statistics.faces = mesh->faceCount;
  statistics.degenerateFaces = rings.degenerateFaces;
  scanSides(rings, static_cast<std::size_t>(mesh->faceCount), statistics);
  measureBox(mesh, statistics);
  statistics.eulerCharacteristic = static_cast<long long>(statistics.vertices) -
                                   statistics.edges + statistics.faces;
  return statistics;
}

std::vector<StatisticsRow> statisticsRows(const MeshStatistics& s) {
  return {
      {"vertices", "vertices", groupedNumber(s.vertices)},
      {"faces", "faces", groupedNumber(s.faces)},
      {"edges", "edges", groupedNumber(s.edges)},
      {"boundary_edges", "boundary edges", groupedNumber(s.boundaryEdges)},
      {"holes", "holes", groupedNumber(s.holes)},
      {"components", "components", groupedNumber(s.components)},
      {"non_manifold_edges", "non-manifold edges", groupedNumber(s.nonManifoldEdges)},
      {"non_manifold_vertices", "non-manifold vertices", groupedNumber(s.nonManifoldVertices)},
      {"degenerate_faces", "degenerate faces", groupedNumber(s.degenerateFaces)},
      {"bbox", "bounding box", point(s.boxMin) + " to " + point(s.boxMax)},
      {"bbox_diagonal", "bbox diagonal", real(s.bboxDiagonal)},
      {"euler_characteristic", "Euler characteristic", groupedNumber(s.eulerCharacteristic)},
  };
}

}  // namespace quorvel
