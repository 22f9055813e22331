// Peer: CGAL's Surface_mesh_simplification::edge_collapse with the
// Garland-Heckbert plane policies (quadric cost, optimal placement), run to a
// vertex count. Usage: cgal_simplify IN.smf TARGET OUT.smf
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_mesh.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;

// CGAL's own count predicates stop on edges; Quorvel and the other peers stop
// on vertices, so this one asks the mesh (removed vertices are not counted).
struct VertexCountStop {
  std::size_t target;
  template <typename F, typename Profile>
  bool operator()(const F&, const Profile& profile, std::size_t, std::size_t) const {
    return profile.surface_mesh().number_of_vertices() <= target;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cgal_simplify IN.smf TARGET OUT.smf\n");
    return 2;
  }
  const std::size_t target = std::strtoul(argv[2], nullptr, 10);
  bench::TriangleArrays input;
  std::string error;
  if (!bench::readSmfTriangles(argv[1], &input, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }

  // Surface_mesh refuses (returns a null face for) faces that would make an
  // edge or vertex non-manifold or that run against a neighbour's
  // orientation; they are counted here. Vertices left without a face are
  // removed so that a vertex target means the same for every program.
  Mesh mesh;
  std::vector<Mesh::Vertex_index> handles(input.vertexCount());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    handles[i] = mesh.add_vertex(
        Kernel::Point_3(input.points[3 * i], input.points[3 * i + 1], input.points[3 * i + 2]));
  }
  std::size_t facesDropped = 0;
  for (std::size_t t = 0; t < input.triangleCount(); ++t) {
    const std::uint32_t* c = &input.triangles[3 * t];
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2] ||
        mesh.add_face(handles[c[0]], handles[c[1]], handles[c[2]]) == Mesh::null_face()) {
      ++facesDropped;
    }
  }
  std::size_t isolatedRemoved = 0;
  for (Mesh::Vertex_index v : mesh.vertices()) {
    if (mesh.is_isolated(v)) {
      mesh.remove_vertex(v);
      ++isolatedRemoved;
    }
  }
  mesh.collect_garbage();
  const std::size_t inputTriangles = input.triangleCount();
  input = bench::TriangleArrays{};
  handles = {};
  const std::size_t verticesBefore = mesh.number_of_vertices();
  const std::size_t facesBefore = mesh.number_of_faces();
  const std::int64_t rssLoaded = bench::currentRssBytes();
  const std::int64_t peakLoaded = bench::peakRssBytes();
  bench::resetPeakRss();

  // Timed: policy set-up (vertex quadrics), the collapses, and the garbage
  // collection that compacts the result.
  const double start = bench::nowSeconds();
  {
    SMS::GarlandHeckbert_plane_policies<Mesh, Kernel> policies(mesh);
    SMS::edge_collapse(mesh, VertexCountStop{target},
                       CGAL::parameters::get_cost(policies.get_cost())
                           .get_placement(policies.get_placement()));
    mesh.collect_garbage();
  }
  const double seconds = bench::nowSeconds() - start;
  const std::int64_t peakWork = bench::peakRssSinceResetBytes();
  const std::int64_t peak = std::max(peakLoaded, peakWork);

  bench::TriangleArrays output;
  for (Mesh::Vertex_index v : mesh.vertices()) {
    const Kernel::Point_3& p = mesh.point(v);
    output.points.insert(output.points.end(), {p.x(), p.y(), p.z()});
  }
  for (Mesh::Face_index f : mesh.faces()) {
    for (Mesh::Vertex_index v : mesh.vertices_around_face(mesh.halfedge(f))) {
      output.triangles.push_back(static_cast<std::uint32_t>(v.idx()));
    }
  }
  const bool written = bench::writeSmfTriangles(argv[3], output);

  bench::ResultLine result;
  result.add("tool", std::string("cgal"));
  result.add("input_triangles", static_cast<std::int64_t>(inputTriangles));
  result.add("faces_dropped", static_cast<std::int64_t>(facesDropped));
  result.add("isolated_removed", static_cast<std::int64_t>(isolatedRemoved));
  result.add("vertices_before", static_cast<std::int64_t>(verticesBefore));
  result.add("faces_before", static_cast<std::int64_t>(facesBefore));
  result.add("target", static_cast<std::int64_t>(target));
  result.add("vertices_after", static_cast<std::int64_t>(mesh.number_of_vertices()));
  result.add("faces_after", static_cast<std::int64_t>(mesh.number_of_faces()));
  result.add("collapses", static_cast<std::int64_t>(verticesBefore - mesh.number_of_vertices()));
  result.add("seconds", seconds);
  result.add("rss_loaded", rssLoaded);
  result.add("peak_loaded", peakLoaded);
  result.add("peak", peak);
  result.add("peak_work", peakWork);
  result.add("written", static_cast<std::int64_t>(written));
  result.print();
  return written ? 0 : 4;
}
