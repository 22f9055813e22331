// Peer: OpenMesh's uniform Loop subdivider, K levels of a control mesh.
// Usage: openmesh_loop IN.smf LEVELS [OUT.smf]
#include <cstddef>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_mesh.h"
// OpenMesh's subdivider headers use size_t without including a header that
// declares it, so the mesh header (which does) comes first.
#include "openmesh_mesh.h"
#include <OpenMesh/Tools/Subdivider/Uniform/LoopT.hh>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: openmesh_loop IN.smf LEVELS [OUT.smf]\n");
    return 2;
  }
  const int levels = std::atoi(argv[2]);
  bench::TriangleArrays input;
  std::string error;
  if (!bench::readSmfTriangles(argv[1], &input, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  bench::OmMesh mesh;
  const bench::OmLoadCounts counts = bench::fillOpenMesh(input, &mesh);
  input = bench::TriangleArrays{};
  const std::size_t verticesBefore = mesh.n_vertices();
  const std::size_t facesBefore = mesh.n_faces();
  const std::int64_t rssLoaded = bench::currentRssBytes();
  const std::int64_t peakLoaded = bench::peakRssBytes();
  bench::resetPeakRss();

  // Timed: attaching (weight tables, properties), the refinement and
  // detaching, i.e. from a loaded mesh to the refined one.
  const double start = bench::nowSeconds();
  {
    OpenMesh::Subdivider::Uniform::LoopT<bench::OmMesh, double> loop;
    loop.attach(mesh);
    loop(static_cast<size_t>(levels));
    loop.detach();
  }
  const double seconds = bench::nowSeconds() - start;
  const std::int64_t peakWork = bench::peakRssSinceResetBytes();
  const std::int64_t peak = std::max(peakLoaded, peakWork);

  bool written = true;
  if (argc == 4) written = bench::writeSmfTriangles(argv[3], bench::openMeshArrays(mesh));
  bench::ResultLine result;
  result.add("tool", std::string("openmesh_loop"));
  result.add("faces_dropped", static_cast<std::int64_t>(counts.facesDropped));
  result.add("levels", static_cast<std::int64_t>(levels));
  result.add("vertices_before", static_cast<std::int64_t>(verticesBefore));
  result.add("faces_before", static_cast<std::int64_t>(facesBefore));
  result.add("vertices_after", static_cast<std::int64_t>(mesh.n_vertices()));
  result.add("faces_after", static_cast<std::int64_t>(mesh.n_faces()));
  result.add("seconds", seconds);
  result.add("rss_loaded", rssLoaded);
  result.add("peak_loaded", peakLoaded);
  result.add("peak", peak);
  result.add("peak_work", peakWork);
  result.add("written", static_cast<std::int64_t>(written));
  result.print();
  return written ? 0 : 4;
}
