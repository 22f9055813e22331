// repairMesh, the one file that includes CGAL: the mesh goes out as a polygon
// soup, loses its zero-area and duplicate faces, is oriented and split by
// CGAL's soup orienter, has its small holes closed by CGAL's hole filling on
// a Surface_mesh when asked, and comes back as a new mesh in the old order.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/manifoldness.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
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

// What the soup needs: orienting (an edge with more than two faces or two
// running the same way, or a vertex whose corners form more than one fan
// sheet) and hole filling (a side alone on its edge).
struct Census {
  bool needsOrienting = false;
  bool hasBoundary = false;
};

Census takeCensus(const Soup& soup) {
  Census census;
  const std::vector<Side> sides = sortedSides(soup);
  UnionFind sheets(3 * soup.polygons.size());  // corners of one vertex joined across edges
  auto corner = [](const Side& s, int step) {
    return 3 * s.polygon + static_cast<std::size_t>((s.corner + step) % 3);
  };
  visitEdges(
      soup, sides,
      [&](const Side& a, const Side& b) {
        sheets.join(corner(a, 0), corner(b, 1));
        sheets.join(corner(a, 1), corner(b, 0));
      },
      [&](const Side&) { census.hasBoundary = true; },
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
      break;
    }
  }
  return census;
}

// Hears from CGAL's orienter which rings it turned and which vertices it
// copied; CGAL copies the visitor, so it writes through pointers.
struct OrientationVisitor : PMP::Default_orientation_visitor {
  std::vector<bool>* reversed = nullptr;
  std::vector<std::size_t>* copiedFrom = nullptr;  // by copy, in creation order
  void polygon_orientation_reversed(std::size_t polygon) {
    (*reversed)[polygon] = !(*reversed)[polygon];
  }
  void duplicated_vertex(std::size_t original, std::size_t) { copiedFrom->push_back(original); }
};

// After the orienter: components are joined across edges with two opposite
// rings (it has split every other edge). The orienter keeps the orientation
// of the first face it meets in each component; a component is turned back
// where that flips fewer faces, so one with a few stray faces keeps the
// orientation most of it had. A face left with no neighbour at all, made of
// copies (every edge it had was split off), is no part of any sheet and is
// dropped.
void settleComponents(Soup& soup, RepairReport& report) {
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
  std::vector<std::int64_t> balance(n, 0);  // turned minus kept, per root
  for (std::size_t i = 0; i < n; ++i) balance[components.find(i)] += soup.reversed[i] ? 1 : -1;
  std::vector<bool> counted(n, false);
  std::vector<bool> drop(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const Triangle& t = soup.polygons[i];
    if (!joined[i] &&
        (t[0] >= soup.inputPoints || t[1] >= soup.inputPoints || t[2] >= soup.inputPoints)) {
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
// no manifold is possible: CGAL's soup orienter gives each extra fan sheet
// of a vertex, and each extra face of an edge with more than two, a copy of
// the vertex (appended to the points).
void orient(Soup& soup, RepairReport& report) {
  std::vector<std::size_t> originalOf;  // of each copy, in creation order
  OrientationVisitor visitor;
  visitor.reversed = &soup.reversed;
  visitor.copiedFrom = &originalOf;
  PMP::orient_polygon_soup(soup.points, soup.polygons, CGAL::parameters::visitor(visitor));
  report.vertexCopies = static_cast<int>(originalOf.size());
  std::vector<std::size_t> split = originalOf;
  std::sort(split.begin(), split.end());
  report.nonManifoldVerticesSplit =
      static_cast<int>(std::unique(split.begin(), split.end()) - split.begin());
  settleComponents(soup, report);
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

// Closes every hole of at most maxHoleEdges edges that is no outer rim with
// CGAL's triangulation, refinement and fairing. Runs on a Surface_mesh built
// from the oriented soup, vertex i for point i and face j for polygon j, so
// what it adds can be read back after them. Needs a soup that forms a manifold mesh, which
// orientation has made; otherwise holes stay open.
Patches closeHoles(const Soup& soup, const RepairParams& params, RepairReport& report) {
  Patches patches;
  SurfaceMesh sm;
  sm.reserve(static_cast<SurfaceMesh::size_type>(soup.points.size()),
             static_cast<SurfaceMesh::size_type>(3 * soup.polygons.size() / 2 + 64),
             static_cast<SurfaceMesh::size_type>(soup.polygons.size()));
  for (const Point& p : soup.points) sm.add_vertex(p);
  for (const Triangle& t : soup.polygons) {
    const SurfaceMesh::Face_index f =
        sm.add_face(SurfaceMesh::Vertex_index(static_cast<SurfaceMesh::size_type>(t[0])),
                    SurfaceMesh::Vertex_index(static_cast<SurfaceMesh::size_type>(t[1])),
                    SurfaceMesh::Vertex_index(static_cast<SurfaceMesh::size_type>(t[2])));
    if (f == SurfaceMesh::null_face()) return patches;
  }
  // The orienter has split every pinched vertex already; one that is left
  // would make the mesh differ from the soup, so nothing is filled then.
  if (PMP::duplicate_non_manifold_vertices(sm) != 0) return patches;

  std::vector<SurfaceMesh::Halfedge_index> loops;
  PMP::extract_boundary_cycles(sm, std::back_inserter(loops));
  // Which loops are holes is settled before any is filled, on the mesh as
  // the other repairs left it.
  std::vector<SurfaceMesh::Halfedge_index> holes;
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
        holes.push_back(start);
    }
  }
  const std::size_t oldVertices = sm.num_vertices();
  const std::size_t oldFaces = sm.num_faces();
  for (SurfaceMesh::Halfedge_index start : holes) {
    std::vector<SurfaceMesh::Face_index> added;
    (void)PMP::triangulate_refine_and_fair_hole(sm, start, std::back_inserter(added),
                                                CGAL::Emptyset_iterator());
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

bool repairMesh(const Ppd* mesh, const RepairParams& params, RepairReport& report,
                PpdPtr& repaired, std::string* error) {
  report = RepairReport{};
  repaired.reset();
  if (!mesh) return failWith(error, report, "no mesh to repair");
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
                         report.strayFacesRemoved + report.vertexCopies + report.facesFlipped +
                         report.facesAdded >
                     0;
    if (!params.fillHoles && mayHaveBoundary && report.changed)
      report.loopsLeftOpen = countBoundaryLoops(soup);
    if (report.changed) {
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
