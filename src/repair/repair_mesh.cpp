// repairMesh, the one file that includes CGAL: the mesh goes out as a polygon
// soup, loses its zero-area and duplicate faces, is oriented and split (as
// CGAL's soup orienter would split it, breadth first and in linear time),
// has its holes closed by CGAL's hole filling on a Surface_mesh when asked,
// and comes back as a new mesh in the old order.
// CGAL's checks stay off here even in a build that keeps assertions (as they
// are in any build without them): hole filling checks that the whole mesh is
// made of triangles before and after every hole and in every cotangent
// weight it fairs with, which costs the mesh's size each time, so a scan's
// hundreds of holes, or a large patch, would cost its size hundreds or
// thousands of times. The mesh handed to CGAL is built of triangles here
// (buildSurfaceMesh).
#define CGAL_NDEBUG
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <numeric>
#include <vector>

#include "model/topology.h"
#include "repair/repair.h"
#include "repair/union_find.h"

namespace quorvel {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;
using Triangle = std::array<std::size_t, 3>;

// The faces still in play, and for each whether its ring runs the other way
// now.
struct Soup {
  std::vector<Point> points;  // the mesh's vertices in list order, then copies
  std::vector<Triangle> polygons;
  std::vector<bool> reversed;
  std::size_t inputPoints = 0;
};

// The mesh as a soup: points in vertex-list order (numbered by vertex pool
// slot), triangles in face-list order, each ring from its first half-edge.
// False when a face is not a triangle.
bool soupOf(const Ppd* mesh, Soup& soup) {
  soup.points.reserve(static_cast<std::size_t>(mesh->vertexCount));
  std::vector<std::size_t> numbers(mesh->vertexPool.slotCount(), 0);
  for (const Vertex* v : vertexList(mesh)) {
    numbers[mesh->vertexPool.slot(v)] = soup.points.size();
    soup.points.emplace_back(v->position.x, v->position.y, v->position.z);
  }
  soup.inputPoints = soup.points.size();
  soup.polygons.reserve(static_cast<std::size_t>(mesh->faceCount));
  auto number = [&](const HalfEdge* h) { return numbers[mesh->vertexPool.slot(h->vertex)]; };
  for (const Face* f : faceList(mesh)) {
    if (f->halfEdgeCount != 3) return false;
    const HalfEdge* h = f->firstHalfEdge;
    soup.polygons.push_back({number(h), number(h->next), number(h->next->next)});
  }
  return true;
}

// A triangle that repeats a vertex or whose corners lie on one line (CGAL's
// exact predicate, so a needle that is thin but not flat stays). Rings with a
// repeated vertex cannot be oriented either.
bool zeroArea(const Soup& soup, const Triangle& t) {
  if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) return true;
  return CGAL::collinear(soup.points[t[0]], soup.points[t[1]], soup.points[t[2]]);
}

// Drops zero-area faces, then every face over the same three vertices as an
// earlier one (in either orientation); the first in list order stays.
void dropDegenerateFaces(Soup& soup, RepairReport& report) {
  const std::size_t n = soup.polygons.size();
  std::vector<bool> drop(n, false);
  struct Key {
    Triangle sorted;
    std::size_t polygon;
  };
  std::vector<Key> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (zeroArea(soup, soup.polygons[i])) {
      drop[i] = true;
      ++report.zeroAreaFacesRemoved;
      continue;
    }
    Triangle t = soup.polygons[i];
    std::sort(t.begin(), t.end());
    keys.push_back({t, i});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.sorted != b.sorted ? a.sorted < b.sorted : a.polygon < b.polygon;
  });
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].sorted != keys[i - 1].sorted) continue;
    drop[keys[i].polygon] = true;
    ++report.duplicateFacesRemoved;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!drop[i]) soup.polygons[kept++] = soup.polygons[i];
  soup.polygons.resize(kept);
  soup.reversed.assign(kept, false);
}

// Every side of every triangle, sorted so that the sides on one edge are
// next to each other.
struct Side {
  std::size_t low, high;  // the edge's vertices
  std::size_t polygon;
  int corner;  // the side runs from this corner to the next
};

std::vector<Side> sortedSides(const Soup& soup) {
  std::vector<Side> sides;
  sides.reserve(3 * soup.polygons.size());
  for (std::size_t i = 0; i < soup.polygons.size(); ++i) {
    const Triangle& t = soup.polygons[i];
    for (int k = 0; k < 3; ++k) {
      const std::size_t a = t[static_cast<std::size_t>(k)],
                        b = t[static_cast<std::size_t>((k + 1) % 3)];
      sides.push_back({std::min(a, b), std::max(a, b), i, k});
    }
  }
  std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
    return a.low != b.low ? a.low < b.low : a.high < b.high;
  });
  return sides;
}

std::size_t sideFrom(const Soup& soup, const Side& s) {
  return soup.polygons[s.polygon][static_cast<std::size_t>(s.corner)];
}

// Calls `pair` for every edge with exactly two faces that run opposite
// ways, `lone` for every side alone on its edge, `other` for the first side
// of every other edge (more than two faces, or two running the same way).
template <typename Pair, typename Lone, typename Other>
void visitEdges(const Soup& soup, const std::vector<Side>& sides, Pair pair, Lone lone,
                Other other) {
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j].low == sides[i].low && sides[j].high == sides[i].high) ++j;
    if (j - i == 1)
      lone(sides[i]);
    else if (j - i == 2 && sideFrom(soup, sides[i]) != sideFrom(soup, sides[i + 1]))
      pair(sides[i], sides[i + 1]);
    else
      other(sides[i]);
    i = j;
  }
}

// The sides of one edge: sides[begin, end) of the sorted sides.
struct EdgeGroup {
  std::size_t begin, end;
};

std::vector<EdgeGroup> edgeGroups(const std::vector<Side>& sides) {
  std::vector<EdgeGroup> groups;
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j].low == sides[i].low && sides[j].high == sides[i].high) ++j;
    groups.push_back({i, j});
    i = j;
  }
  return groups;
}

// The slot of a side: three per triangle, side k from corner k to k + 1.
std::size_t slotOf(const Side& s) { return 3 * s.polygon + static_cast<std::size_t>(s.corner); }

// The corner of a side at its start (step 0) or its end (step 1).
std::size_t cornerOf(const Side& s, int step) {
  return 3 * s.polygon + static_cast<std::size_t>((s.corner + step) % 3);
}

// What the soup needs: orienting (an edge with more than two faces or two
// running the same way, or a vertex whose corners form more than one fan
// sheet) and hole filling (a side alone on its edge), and, when it needs no
// orienting, its boundary loops (sides alone on their edge, joined at their
// vertices).
struct Census {
  bool needsOrienting = false;
  bool hasBoundary = false;
  int loops = 0;
};

Census takeCensus(const Soup& soup) {
  Census census;
  const std::vector<Side> sides = sortedSides(soup);
  UnionFind sheets(3 * soup.polygons.size());  // corners of one vertex joined across edges
  UnionFind loops(soup.points.size());
  std::vector<bool> onBoundary(soup.points.size(), false);
  visitEdges(
      soup, sides,
      [&](const Side& a, const Side& b) {
        sheets.join(cornerOf(a, 0), cornerOf(b, 1));
        sheets.join(cornerOf(a, 1), cornerOf(b, 0));
      },
      [&](const Side& s) {
        census.hasBoundary = true;
        loops.join(s.low, s.high);
        onBoundary[s.low] = onBoundary[s.high] = true;
      },
      [&](const Side&) { census.needsOrienting = true; });
  if (census.needsOrienting) return census;
  std::vector<std::size_t> sheetOf(soup.points.size(), SIZE_MAX);
  for (std::size_t c = 0; c < 3 * soup.polygons.size(); ++c) {
    const std::size_t v = soup.polygons[c / 3][c % 3];
    const std::size_t root = sheets.find(c);
    if (sheetOf[v] == SIZE_MAX) {
      sheetOf[v] = root;
    } else if (sheetOf[v] != root) {
      census.needsOrienting = true;
      return census;
    }
  }
  for (std::size_t v = 0; v < soup.points.size(); ++v)
    if (onBoundary[v] && loops.find(v) == v) ++census.loops;
  return census;
}

// Gives every triangle the orientation of the first triangle of its
// component (triangles joined across edges with exactly two faces), the
// component reached breadth first so that, where no orientation fits, the
// two fronts meet in one short seam across the surface instead of a tear
// along it: after the turns, the two faces of a seam edge run the same way.
// Counts the components it cuts and their seam edges.
void orientBreadthFirst(Soup& soup, RepairReport& report) {
  const std::size_t n = soup.polygons.size();
  const std::vector<Side> sides = sortedSides(soup);
  constexpr std::size_t kNone = SIZE_MAX;
  std::vector<std::size_t> mate(3 * n, kNone);  // the other side of a two-face edge
  std::vector<bool> sameWay(3 * n, false);      // ... when both run the same way
  for (const EdgeGroup& g : edgeGroups(sides)) {
    if (g.end - g.begin != 2) continue;
    const Side& a = sides[g.begin];
    const Side& b = sides[g.begin + 1];
    mate[slotOf(a)] = slotOf(b);
    mate[slotOf(b)] = slotOf(a);
    sameWay[slotOf(a)] = sameWay[slotOf(b)] = sideFrom(soup, a) == sideFrom(soup, b);
  }
  std::vector<signed char> turn(n, -1);  // 1: the ring runs the other way now
  std::vector<bool> seam(3 * n, false);
  std::vector<std::size_t> queue;
  queue.reserve(n);
  for (std::size_t root = 0; root < n; ++root) {
    if (turn[root] >= 0) continue;
    turn[root] = 0;
    bool cut = false;
    queue.clear();
    queue.push_back(root);
    for (std::size_t next = 0; next < queue.size(); ++next) {
      const std::size_t f = queue[next];
      for (std::size_t s = 3 * f; s < 3 * f + 3; ++s) {
        if (mate[s] == kNone) continue;
        const std::size_t g = mate[s] / 3;
        const signed char wanted = static_cast<signed char>(turn[f] ^ (sameWay[s] ? 1 : 0));
        if (turn[g] < 0) {
          turn[g] = wanted;
          queue.push_back(g);
        } else if (turn[g] != wanted && !seam[s]) {
          seam[s] = seam[mate[s]] = true;
          ++report.seamEdgesCut;
          cut = true;
        }
      }
    }
    if (cut) ++report.nonOrientableComponentsCut;
  }
  for (std::size_t f = 0; f < n; ++f) {
    if (turn[f] != 1) continue;
    std::reverse(soup.polygons[f].begin(), soup.polygons[f].end());
    soup.reversed[f] = !soup.reversed[f];
  }
}

// After the split: components are joined across edges with two opposite
// rings. A component is turned back where that flips fewer faces, so one
// with a few stray faces keeps the orientation most of it had; a tie keeps
// the orientation of its first face. A stray face hangs off a surface: it
// has no neighbour across any of its edges once split, and one of its
// vertices (or a copy of it) belongs to a face that has one. It is no part
// of any sheet and is dropped. A face with no neighbour whose vertices touch
// no such face (a soup of separate triangles, fins on one edge with nothing
// else there) stays. `originalOf` gives the vertex each copy was made of.
void settleComponents(Soup& soup, const std::vector<std::size_t>& originalOf,
                      RepairReport& report) {
  const std::vector<Side> sides = sortedSides(soup);
  const std::size_t n = soup.polygons.size();
  UnionFind components(n);
  std::vector<bool> joined(n, false);
  visitEdges(
      soup, sides,
      [&](const Side& a, const Side& b) {
        components.join(a.polygon, b.polygon);
        joined[a.polygon] = joined[b.polygon] = true;
      },
      [](const Side&) {}, [](const Side&) {});
  auto original = [&](std::size_t v) {
    return v < soup.inputPoints ? v : originalOf[v - soup.inputPoints];
  };
  std::vector<bool> onASheet(soup.inputPoints, false);  // by original vertex
  for (std::size_t i = 0; i < n; ++i)
    if (joined[i])
      for (std::size_t v : soup.polygons[i]) onASheet[original(v)] = true;
  std::vector<std::int64_t> balance(n, 0);  // turned minus kept, per root
  for (std::size_t i = 0; i < n; ++i) balance[components.find(i)] += soup.reversed[i] ? 1 : -1;
  std::vector<bool> counted(n, false);
  std::vector<bool> drop(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const Triangle& t = soup.polygons[i];
    if (!joined[i] &&
        (onASheet[original(t[0])] || onASheet[original(t[1])] || onASheet[original(t[2])])) {
      drop[i] = true;
      ++report.strayFacesRemoved;
      continue;
    }
    const std::size_t root = components.find(i);
    if (balance[root] > 0) {
      soup.reversed[i] = !soup.reversed[i];
      std::reverse(soup.polygons[i].begin(), soup.polygons[i].end());
    }
    if (!soup.reversed[i]) continue;
    ++report.facesFlipped;
    if (!counted[root]) {
      counted[root] = true;
      ++report.componentsReoriented;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    soup.polygons[kept] = soup.polygons[i];
    soup.reversed[kept] = soup.reversed[i];
    ++kept;
  }
  soup.polygons.resize(kept);
  soup.reversed.resize(kept);
}

// A vertex whose faces all went with dropped stray faces while a copy of it
// lives on takes the copy's place, so the surface keeps the vertex where
// it was in the list.
void giveBackOriginals(Soup& soup, const std::vector<std::size_t>& originalOf) {
  std::vector<bool> used(soup.points.size(), false);
  for (const Triangle& t : soup.polygons)
    for (std::size_t v : t) used[v] = true;
  std::vector<std::size_t> renamed(soup.points.size());
  std::iota(renamed.begin(), renamed.end(), 0);
  bool any = false;
  for (std::size_t c = soup.inputPoints; c < soup.points.size(); ++c) {
    const std::size_t original = originalOf[c - soup.inputPoints];
    if (!used[c] || used[original]) continue;
    renamed[c] = original;
    used[original] = true;
    any = true;
  }
  if (!any) return;
  for (Triangle& t : soup.polygons)
    for (std::size_t& v : t) v = renamed[v];
}

// Orients every component and splits the vertices where no orientation or
// no manifold is possible. Edges with more than two faces join no faces;
// the others orient their faces breadth first (orientBreadthFirst). Then
// the corners of each vertex fall into fan sheets, joined across edges with
// two faces that run opposite ways: the sheet of the vertex's first face
// keeps the vertex, every other sheet gets a copy, appended to the points
// vertex by vertex and, for one vertex, sheet by sheet in the order of their
// first faces. Sorting aside, linear in the soup whatever the valence of its
// vertices.
void orient(Soup& soup, RepairReport& report) {
  const std::size_t n = soup.polygons.size();
  orientBreadthFirst(soup, report);

  // Sheets: `sheets` joins across edges with two opposite faces, `loose`
  // across seam edges too, so that a vertex split only by a seam is told
  // from a non-manifold one.
  UnionFind sheets(3 * n);
  UnionFind loose(3 * n);
  {
    const std::vector<Side> sides = sortedSides(soup);
    for (const EdgeGroup& g : edgeGroups(sides)) {
      if (g.end - g.begin != 2) continue;
      const Side& a = sides[g.begin];
      const Side& b = sides[g.begin + 1];
      if (sideFrom(soup, a) != sideFrom(soup, b)) {
        sheets.join(cornerOf(a, 0), cornerOf(b, 1));
        sheets.join(cornerOf(a, 1), cornerOf(b, 0));
        loose.join(cornerOf(a, 0), cornerOf(b, 1));
        loose.join(cornerOf(a, 1), cornerOf(b, 0));
      } else {  // a seam edge: the faces on it run the same way
        loose.join(cornerOf(a, 0), cornerOf(b, 0));
        loose.join(cornerOf(a, 1), cornerOf(b, 1));
      }
    }
  }
  constexpr std::size_t kNone = SIZE_MAX;
  const std::size_t points = soup.points.size();
  std::vector<std::size_t> firstSheet(points, kNone);
  std::vector<std::size_t> firstLoose(points, kNone);
  std::vector<bool> pinched(points, false);  // more than one sheet even across seams
  struct Extra {
    std::size_t vertex, root;
  };
  std::vector<Extra> extras;  // sheets that get a copy, in the order of their first faces
  std::vector<bool> getsACopy(3 * n, false);      // by sheet root
  std::vector<std::size_t> copyOf(3 * n, kNone);  // by sheet root: the index of its copy
  for (std::size_t c = 0; c < 3 * n; ++c) {
    const std::size_t v = soup.polygons[c / 3][c % 3];
    const std::size_t root = sheets.find(c);
    const std::size_t looseRoot = loose.find(c);
    if (firstLoose[v] == kNone)
      firstLoose[v] = looseRoot;
    else if (firstLoose[v] != looseRoot)
      pinched[v] = true;
    if (firstSheet[v] == kNone) {
      firstSheet[v] = root;
    } else if (firstSheet[v] != root && !getsACopy[root]) {
      getsACopy[root] = true;
      extras.push_back({v, root});
    }
  }
  std::stable_sort(extras.begin(), extras.end(),
                   [](const Extra& a, const Extra& b) { return a.vertex < b.vertex; });
  std::vector<std::size_t> originalOf;  // of each copy, in creation order
  originalOf.reserve(extras.size());
  std::vector<std::size_t> split;
  for (const Extra& e : extras) {
    copyOf[e.root] = soup.points.size();
    soup.points.push_back(soup.points[e.vertex]);
    originalOf.push_back(e.vertex);
    if (pinched[e.vertex]) {
      ++report.vertexCopies;
      if (split.empty() || split.back() != e.vertex) split.push_back(e.vertex);
    } else {
      ++report.seamVertexCopies;
    }
  }
  report.nonManifoldVerticesSplit = static_cast<int>(split.size());
  for (std::size_t c = 0; c < 3 * n; ++c) {
    const std::size_t copy = copyOf[sheets.find(c)];
    if (copy != kNone) soup.polygons[c / 3][c % 3] = copy;
  }
  settleComponents(soup, originalOf, report);
  if (report.strayFacesRemoved > 0) giveBackOriginals(soup, originalOf);
}

// The boundary loops of an oriented soup: sides alone on their edge, joined
// at their vertices (the orienter has left no vertex pinched).
int countBoundaryLoops(const Soup& soup) {
  const std::vector<Side> sides = sortedSides(soup);
  UnionFind loops(soup.points.size());
  std::vector<bool> onBoundary(soup.points.size(), false);
  visitEdges(
      soup, sides, [](const Side&, const Side&) {},
      [&](const Side& s) {
        loops.join(s.low, s.high);
        onBoundary[s.low] = onBoundary[s.high] = true;
      },
      [](const Side&) {});
  int count = 0;
  for (std::size_t v = 0; v < soup.points.size(); ++v)
    if (onBoundary[v] && loops.find(v) == v) ++count;
  return count;
}

// What hole filling added to the soup's surface.
struct Patches {
  std::vector<Point> points;       // new vertices, in creation order
  std::vector<Triangle> polygons;  // new faces; corners index soup points, then new points
};

// An axis-aligned box, grown point by point.
struct Box {
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  void add(const Point& p) {
    for (int k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], p[k]);
      high[k] = std::max(high[k], p[k]);
    }
  }
  [[nodiscard]] double diagonal() const {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k)
      if (high[k] >= low[k]) sum += (high[k] - low[k]) * (high[k] - low[k]);
    return std::sqrt(sum);
  }
};

// The bounding box of each component (faces joined across edges with two
// faces), by the component's root face.
struct Components {
  UnionFind faces;
  std::vector<Box> boxes;  // by root
  explicit Components(const SurfaceMesh& sm) : faces(sm.num_faces()), boxes(sm.num_faces()) {
    for (SurfaceMesh::Edge_index e : sm.edges()) {
      const SurfaceMesh::Halfedge_index h = sm.halfedge(e);
      if (sm.is_border(h) || sm.is_border(sm.opposite(h))) continue;
      faces.join(static_cast<std::size_t>(sm.face(h)),
                 static_cast<std::size_t>(sm.face(sm.opposite(h))));
    }
    for (SurfaceMesh::Face_index f : sm.faces()) {
      Box& box = boxes[faces.find(static_cast<std::size_t>(f))];
      for (SurfaceMesh::Vertex_index v : CGAL::vertices_around_face(sm.halfedge(f), sm))
        box.add(sm.point(v));
    }
  }
  // The box of the component across the border half-edge `h`.
  const Box& across(const SurfaceMesh& sm, SurfaceMesh::Halfedge_index h) {
    return boxes[faces.find(static_cast<std::size_t>(sm.face(sm.opposite(h))))];
  }
};

// The Surface_mesh of an oriented manifold soup, vertex i for point i and
// face j for polygon j, laid out as adding the triangles one by one with
// CGAL's add_face lays it out (the same edge numbers, the same half-edge of
// every face and vertex, the same links), so that hole filling meets the
// same mesh; but in linear time where add_face searches the fan of every
// corner, which is quadratic in the valence of a vertex. An edge is made by
// the first side that names it in face order, its first half-edge running
// that side's way. False, with `sm` not to be used, when the soup is not a
// manifold (an edge with more than two faces or two running the same way,
// a vertex with more than one fan sheet), which orientation has ruled out.
bool buildSurfaceMesh(const Soup& soup, SurfaceMesh& sm) {
  using Index = SurfaceMesh::size_type;
  using Halfedge = SurfaceMesh::Halfedge_index;
  constexpr std::size_t kNone = SIZE_MAX;
  const std::size_t n = soup.polygons.size();
  const std::size_t points = soup.points.size();
  std::vector<Index> halfedgeOf(3 * n);  // by slot
  std::vector<std::size_t> makers;       // by edge number: the slot that makes the edge
  std::vector<std::size_t> lone;         // the slots alone on their edge
  {
    const std::vector<Side> sides = sortedSides(soup);
    const std::vector<EdgeGroup> groups = edgeGroups(sides);
    std::vector<std::size_t> firstSlot(groups.size());
    UnionFind sheets(3 * n);
    for (std::size_t e = 0; e < groups.size(); ++e) {
      const EdgeGroup& g = groups[e];
      if (g.end - g.begin > 2) return false;
      firstSlot[e] = slotOf(sides[g.begin]);
      if (g.end - g.begin == 1) {
        lone.push_back(firstSlot[e]);
        continue;
      }
      const Side& a = sides[g.begin];
      const Side& b = sides[g.begin + 1];
      if (sideFrom(soup, a) == sideFrom(soup, b)) return false;
      firstSlot[e] = std::min(firstSlot[e], slotOf(b));
      sheets.join(cornerOf(a, 0), cornerOf(b, 1));
      sheets.join(cornerOf(a, 1), cornerOf(b, 0));
    }
    std::vector<std::size_t> sheetOf(points, kNone);
    for (std::size_t c = 0; c < 3 * n; ++c) {
      const std::size_t v = soup.polygons[c / 3][c % 3];
      const std::size_t root = sheets.find(c);
      if (sheetOf[v] == kNone)
        sheetOf[v] = root;
      else if (sheetOf[v] != root)
        return false;
    }
    std::vector<std::size_t> order(groups.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return firstSlot[a] < firstSlot[b]; });
    makers.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      const EdgeGroup& g = groups[order[k]];
      makers.push_back(firstSlot[order[k]]);
      for (std::size_t i = g.begin; i < g.end; ++i) {
        const std::size_t slot = slotOf(sides[i]);
        halfedgeOf[slot] = static_cast<Index>(2 * k + (slot == makers.back() ? 0 : 1));
      }
    }
  }
  auto vertex = [](std::size_t v) { return SurfaceMesh::Vertex_index(static_cast<Index>(v)); };
  auto from = [&](std::size_t slot) { return soup.polygons[slot / 3][slot % 3]; };
  auto to = [&](std::size_t slot) { return soup.polygons[slot / 3][(slot % 3 + 1) % 3]; };
  sm.reserve(static_cast<Index>(points), static_cast<Index>(makers.size()), static_cast<Index>(n));
  for (const Point& p : soup.points) sm.add_vertex(p);
  for (std::size_t slot : makers) (void)sm.add_edge(vertex(from(slot)), vertex(to(slot)));
  for (std::size_t f = 0; f < n; ++f) {
    const SurfaceMesh::Face_index face = sm.add_face();
    for (std::size_t k = 0; k < 3; ++k) {
      const Halfedge h(halfedgeOf[3 * f + k]);
      sm.set_face(h, face);
      sm.set_next(h, Halfedge(halfedgeOf[3 * f + (k + 1) % 3]));
    }
    sm.set_halfedge(face, Halfedge(halfedgeOf[3 * f + 2]));
  }
  // The other half of an edge with one face is a border half-edge; each
  // vertex has at most one going out and one coming in.
  std::vector<Halfedge> borderFrom(points), borderInto(points);
  for (std::size_t slot : lone) {
    const Halfedge b = sm.opposite(Halfedge(halfedgeOf[slot]));
    sm.set_face(b, SurfaceMesh::null_face());
    borderFrom[to(slot)] = b;
    borderInto[from(slot)] = b;
  }
  for (std::size_t slot : lone) {
    const Halfedge b = sm.opposite(Halfedge(halfedgeOf[slot]));
    sm.set_next(b, borderFrom[from(slot)]);
  }
  // A vertex's half-edge comes in: on the border the border one, inside the
  // one of the last face around it.
  std::vector<Halfedge> lastInto(points);
  for (std::size_t c = 0; c < 3 * n; ++c)
    lastInto[soup.polygons[c / 3][c % 3]] = Halfedge(halfedgeOf[3 * (c / 3) + (c % 3 + 2) % 3]);
  for (std::size_t v = 0; v < points; ++v) {
    if (borderInto[v] != SurfaceMesh::null_halfedge())
      sm.set_halfedge(vertex(v), borderInto[v]);
    else if (lastInto[v] != SurfaceMesh::null_halfedge())
      sm.set_halfedge(vertex(v), lastInto[v]);
  }
  return true;
}

// The largest hole whose triangulation may be searched among all triangles
// over its rim, in time cubic in the rim (a tenth of a second at this size).
constexpr int kFullSearchHoleEdges = 200;

// Triangulates the hole at `start`, of `length` edges, from its rim alone:
// the best triangulation among the faces of the rim's Delaunay
// triangulation; where that holds none, the best among all triangles for a
// hole of up to kFullSearchHoleEdges edges, and for a larger one the
// constrained Delaunay triangulation of the rim projected on its plane when
// the rim is near flat and its projection simple.
void triangulateLargeHole(SurfaceMesh& sm, SurfaceMesh::Halfedge_index start, int length,
                          std::vector<SurfaceMesh::Face_index>& added) {
  (void)PMP::triangulate_hole(sm, start, std::back_inserter(added),
                              CGAL::parameters::do_not_use_cubic_algorithm(true));
  if (!added.empty()) return;
  if (length <= kFullSearchHoleEdges)
    (void)PMP::triangulate_hole(sm, start, std::back_inserter(added),
                                CGAL::parameters::use_delaunay_triangulation(false));
  else
    (void)PMP::triangulate_hole(sm, start, std::back_inserter(added),
                                CGAL::parameters::use_delaunay_triangulation(false)
                                    .use_2d_constrained_delaunay_triangulation(true)
                                    .do_not_use_cubic_algorithm(true));
}

// Closes every hole of at most maxHoleEdges edges that is no outer rim:
// holes of up to kRefinedHoleEdges edges with CGAL's triangulation,
// refinement and fairing, larger ones with its triangulation alone
// (triangulateLargeHole). Runs on a Surface_mesh built from the oriented
// soup, vertex i for point i and face j for polygon j, so what it adds can
// be read back after them. Needs a soup that forms a manifold mesh, which
// orientation has made; otherwise holes stay open.
Patches closeHoles(const Soup& soup, const RepairParams& params, RepairReport& report) {
  Patches patches;
  SurfaceMesh sm;
  if (!buildSurfaceMesh(soup, sm)) return patches;

  std::vector<SurfaceMesh::Halfedge_index> loops;
  PMP::extract_boundary_cycles(sm, std::back_inserter(loops));
  // Which loops are holes is settled before any is filled, on the mesh as
  // the other repairs left it.
  struct Hole {
    SurfaceMesh::Halfedge_index start;
    int length;
  };
  std::vector<Hole> holes;
  {
    Components components(sm);
    for (SurfaceMesh::Halfedge_index start : loops) {
      int length = 0;
      Box box;
      SurfaceMesh::Halfedge_index h = start;
      do {
        ++length;
        box.add(sm.point(sm.target(h)));
        h = sm.next(h);
      } while (h != start);
      // A piece whose every vertex lies on the loop (a stray triangle, a
      // strip) has the loop's box: it is all rim.
      if (box.diagonal() >= kOuterRimShare * components.across(sm, start).diagonal())
        ++report.outerRimsSkipped;
      else if (length > params.maxHoleEdges)
        ++report.holesLeft;
      else
        holes.push_back({start, length});
    }
  }
  const std::size_t oldVertices = sm.num_vertices();
  const std::size_t oldFaces = sm.num_faces();
  for (const Hole& hole : holes) {
    std::vector<SurfaceMesh::Face_index> added;
    if (hole.length <= kRefinedHoleEdges)
      (void)PMP::triangulate_refine_and_fair_hole(sm, hole.start, std::back_inserter(added),
                                                  CGAL::Emptyset_iterator());
    else
      triangulateLargeHole(sm, hole.start, hole.length, added);
    if (added.empty())
      ++report.holesNotFilled;
    else
      ++report.holesClosed;
  }
  // Hole filling only adds; new vertices and faces come after the old ones.
  for (std::size_t i = oldVertices; i < sm.num_vertices(); ++i) {
    const SurfaceMesh::Vertex_index v(static_cast<SurfaceMesh::size_type>(i));
    if (sm.is_removed(v)) return Patches{};
    patches.points.push_back(sm.point(v));
  }
  for (std::size_t i = oldFaces; i < sm.num_faces(); ++i) {
    const SurfaceMesh::Face_index f(static_cast<SurfaceMesh::size_type>(i));
    if (sm.is_removed(f)) continue;
    Triangle t{};
    std::size_t k = 0;
    for (SurfaceMesh::Halfedge_index fh : CGAL::halfedges_around_face(sm.halfedge(f), sm))
      if (k < 3) t[k++] = static_cast<std::size_t>(sm.source(fh));
    if (k == 3) patches.polygons.push_back(t);
  }
  return patches;
}

// The new mesh: points, then patch points; triangles in soup order (a turned
// ring starts again at its old first corner), then patch triangles; the
// topology passes of a copy; vertices no face uses any more are dropped.
Ppd* buildRepaired(const Ppd* old, const Soup& soup, const Patches& patches) {
  PpdPtr mesh(createPpd());
  if (!mesh) return nullptr;
  Solid* solid = createSolid(mesh.get());
  Part* part = createPart(mesh.get());
  if (!solid || !part) return nullptr;
  std::vector<Vertex*> vertices;
  vertices.reserve(soup.points.size() + patches.points.size());
  auto addVertex = [&](const Point& p) {
    Vertex* v = createVertex(mesh.get());
    if (!v) return false;
    v->position = Vector3{p.x(), p.y(), p.z()};
    v->solid = solid;
    vertices.push_back(v);
    return true;
  };
  for (const Point& p : soup.points)
    if (!addVertex(p)) return nullptr;
  for (const Point& p : patches.points)
    if (!addVertex(p)) return nullptr;
  auto addFace = [&](const Triangle& t, bool turned) {
    Face* f = createFace(mesh.get());
    if (!f) return false;
    f->solid = solid;
    f->part = part;
    for (std::size_t k = 0; k < 3; ++k) {
      // A turned ring (c, b, a) of (a, b, c) is written (a, c, b).
      const std::size_t corner = turned ? t[(k + 2) % 3] : t[k];
      HalfEdge* h = appendHalfEdge(f, mesh.get());
      if (!h) return false;
      h->vertex = vertices[corner];
    }
    return true;
  };
  for (std::size_t i = 0; i < soup.polygons.size(); ++i)
    if (!addFace(soup.polygons[i], soup.reversed[i])) return nullptr;
  for (const Triangle& t : patches.polygons)
    if (!addFace(t, false)) return nullptr;
  buildEdges(mesh.get());
  removeIsolatedVertices(mesh.get());
  markBoundary(mesh.get());
  anchorBoundaryVertices(mesh.get());
  mesh->bboxDiagonal = old->bboxDiagonal;
  mesh->l2Percent = old->l2Percent;
  mesh->kind = old->kind;
  std::copy(std::begin(old->material), std::end(old->material), std::begin(mesh->material));
  return mesh.release();
}

bool failWith(std::string* error, RepairReport& report, const std::string& text) {
  if (error) *error = text;
  report = RepairReport{};
  return false;
}

}  // namespace

bool repairMesh(const Ppd* mesh, const RepairParams& params, RepairReport& report, PpdPtr& repaired,
                std::string* error) {
  report = RepairReport{};
  repaired.reset();
  if (!mesh) return failWith(error, report, "no mesh to repair");
  if (params.maxHoleEdges < 0 || params.maxHoleEdges > kMaxHoleEdgesLimit)
    return failWith(error, report,
                    "the hole limit must be from 0 to " + groupedNumber(kMaxHoleEdgesLimit) +
                        " edges, not " + groupedNumber(params.maxHoleEdges));
  const auto start = std::chrono::steady_clock::now();
  try {
    Soup soup;
    if (!soupOf(mesh, soup))
      return failWith(error, report,
                      "the mesh has faces with more than three corners; split them first");
    dropDegenerateFaces(soup, report);
    // The census is cheaper than the orienter: a mesh that is oriented and
    // manifold already (most clean meshes) does not go through it.
    const Census census = takeCensus(soup);
    if (census.needsOrienting) orient(soup, report);
    const bool mayHaveBoundary = census.hasBoundary || census.needsOrienting;
    Patches patches;
    if (params.fillHoles && mayHaveBoundary) patches = closeHoles(soup, params, report);
    report.verticesAdded = static_cast<int>(patches.points.size());
    report.facesAdded = static_cast<int>(patches.polygons.size());
    report.changed = report.zeroAreaFacesRemoved + report.duplicateFacesRemoved +
                         report.strayFacesRemoved + report.vertexCopies + report.seamVertexCopies +
                         report.facesFlipped + report.facesAdded >
                     0;
    if (!params.fillHoles && mayHaveBoundary)
      report.loopsLeftOpen = census.needsOrienting ? countBoundaryLoops(soup) : census.loops;
    if (report.changed) {
      std::vector<bool> used(soup.inputPoints, false);
      for (const Triangle& t : soup.polygons)
        for (std::size_t v : t)
          if (v < soup.inputPoints) used[v] = true;
      report.verticesDropped = static_cast<int>(std::count(used.begin(), used.end(), false));
      repaired.reset(buildRepaired(mesh, soup, patches));
      if (!repaired) return failWith(error, report, "out of memory while repairing the mesh");
    }
  } catch (const std::bad_alloc&) {
    return failWith(error, report, "out of memory while repairing the mesh");
  } catch (const std::exception& e) {
    return failWith(error, report, std::string("the mesh could not be repaired: ") + e.what());
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace quorvel
