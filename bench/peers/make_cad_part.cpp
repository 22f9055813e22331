// A machined-looking test part for the fit benchmark (bench/fit): a base
// plate with two blocks on it, a boss standing on one block, a pin through
// the other along its length and a half-sunk rod across the plate, unioned
// with CGAL's corefinement and then remeshed isotropically with the sharp
// edges (more than 60 degrees) kept in place. Flat faces, sharp edges
// and corners, cylinders at right angles to one another: what a CAD export
// looks like, unlike the scans. The same file on every run (no randomness;
// CGAL's remeshing is deterministic).
// Usage: make_cad_part OUT.smf [TRIANGLES]
// TRIANGLES (default 75000) sets the edge length; the default gives 80,672
// triangles, a closed genus-0 part.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/generators.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_mesh.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFeatureAngle = 60.0;  // degrees; the cylinders' facets meet at under 3
constexpr int kCylinderSegments = 160;

// An axis-aligned box from corner lo to corner hi, triangulated, outward.
Mesh box(double x0, double y0, double z0, double x1, double y1, double z1) {
  Mesh m;
  CGAL::make_hexahedron(Point(x0, y0, z0), Point(x1, y0, z0), Point(x1, y1, z0), Point(x0, y1, z0),
                        Point(x0, y1, z1), Point(x0, y0, z1), Point(x1, y0, z1), Point(x1, y1, z1),
                        m);
  PMP::triangulate_faces(m);
  if (PMP::volume(m) < 0) PMP::reverse_face_orientations(m);
  return m;
}

// A closed cylinder of radius r along coordinate axis `axis` (0 x, 1 y,
// 2 z) from t0 to t1; its centre line lies at u, v in the other two
// coordinates, in x, y, z order. Outward.
Mesh cylinder(int axis, double u, double v, double r, double t0, double t1) {
  Mesh m;
  const int first = axis == 0 ? 1 : 0;
  const int second = axis == 2 ? 1 : 2;
  auto at = [&](double t, double pu, double pv) {
    double c[3];
    c[axis] = t;
    c[first] = pu;
    c[second] = pv;
    return m.add_vertex(Point(c[0], c[1], c[2]));
  };
  std::vector<Mesh::Vertex_index> low, high;
  for (int i = 0; i < kCylinderSegments; ++i) {
    const double phi = 2.0 * kPi * i / kCylinderSegments;
    const double pu = u + r * std::cos(phi), pv = v + r * std::sin(phi);
    low.push_back(at(t0, pu, pv));
    high.push_back(at(t1, pu, pv));
  }
  const Mesh::Vertex_index lowCentre = at(t0, u, v), highCentre = at(t1, u, v);
  for (int i = 0; i < kCylinderSegments; ++i) {
    const int j = (i + 1) % kCylinderSegments;
    m.add_face(low[i], low[j], high[j]);
    m.add_face(low[i], high[j], high[i]);
    m.add_face(lowCentre, low[j], low[i]);
    m.add_face(highCentre, high[i], high[j]);
  }
  if (PMP::volume(m) < 0) PMP::reverse_face_orientations(m);
  return m;
}

bool unite(Mesh& part, Mesh other, const char* what) {
  Mesh result;
  if (!PMP::corefine_and_compute_union(part, other, result)) {
    std::fprintf(stderr, "the union with the %s failed\n", what);
    return false;
  }
  part = std::move(result);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_cad_part OUT.smf [TRIANGLES]\n");
    return 2;
  }
  const double triangles = argc == 3 ? std::atof(argv[2]) : 75000.0;
  if (!(triangles >= 1000.0)) {
    std::fprintf(stderr, "TRIANGLES must be at least 1000\n");
    return 2;
  }
  const double start = bench::nowSeconds();

  // Millimetres: a 100 x 60 x 10 plate, its top at z = 10. The parts that
  // stand on it start inside it (z = 6) so that no two faces coincide.
  Mesh part = box(0, 0, 0, 100, 60, 10);
  if (!unite(part, box(8, 12, 6, 42, 48, 34), "first block") ||
      !unite(part, box(58, 18, 6, 92, 42, 24), "second block") ||
      !unite(part, cylinder(2, 75, 30, 9, 20, 46), "boss") ||
      !unite(part, cylinder(0, 30, 22, 6, -6, 52), "pin") ||
      !unite(part, cylinder(1, 50, 9, 4.5, -5, 65), "rod"))
    return 5;

  // Isotropic remeshing to about the asked number of triangles (an
  // equilateral triangle of edge L covers sqrt(3)/4 L^2).
  const double area = PMP::area(part);
  const double length = std::sqrt(area / (triangles * std::sqrt(3.0) / 4.0));
  auto isFeature = part.add_property_map<Mesh::Edge_index, bool>("e:is_feature", false).first;
  PMP::detect_sharp_edges(part, kFeatureAngle, isFeature);
  // The sharp edges are split and collapsed along themselves only (their
  // vertices stay on them), which also clears the tiny edges that the
  // corefinement leaves where two cuts meet.
  PMP::isotropic_remeshing(faces(part), length, part,
                           CGAL::parameters::number_of_iterations(5)
                               .edge_is_constrained_map(isFeature)
                               .protect_constraints(false));
  part.collect_garbage();

  bench::TriangleArrays out;
  for (Mesh::Vertex_index v : part.vertices()) {
    const Point& p = part.point(v);
    out.points.insert(out.points.end(), {p.x(), p.y(), p.z()});
  }
  for (Mesh::Face_index f : part.faces())
    for (Mesh::Vertex_index v : part.vertices_around_face(part.halfedge(f)))
      out.triangles.push_back(static_cast<std::uint32_t>(v.idx()));
  std::size_t sharp = 0;
  for (Mesh::Edge_index e : part.edges()) sharp += isFeature[e] ? 1 : 0;
  if (!bench::writeSmfTriangles(argv[1], out)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 4;
  }
  bench::ResultLine result;
  result.add("tool", std::string("make_cad_part"));
  result.add("vertices", static_cast<std::int64_t>(part.number_of_vertices()));
  result.add("faces", static_cast<std::int64_t>(part.number_of_faces()));
  result.add("sharp_edges", static_cast<std::int64_t>(sharp));
  result.add("closed", static_cast<std::int64_t>(CGAL::is_closed(part)));
  result.add("edge_length", length);
  result.add("seconds", bench::nowSeconds() - start);
  result.print();
  return 0;
}
