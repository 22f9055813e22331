// Peer: OpenMesh's decimater with its quadric module only (Garland-Heckbert
// error, half-edge collapse onto an end vertex, no fold-over test), run to a
// vertex count. Usage: openmesh_decimate IN.smf TARGET OUT.smf
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_mesh.h"
#include "openmesh_mesh.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: openmesh_decimate IN.smf TARGET OUT.smf\n");
    return 2;
  }
  const std::size_t target = std::strtoul(argv[2], nullptr, 10);
  bench::TriangleArrays input;
  std::string error;
  if (!bench::readSmfTriangles(argv[1], &input, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  bench::OmMesh mesh;
  const bench::OmLoadCounts counts = bench::fillOpenMesh(input, &mesh);
  const std::size_t inputTriangles = input.triangleCount();
  input = bench::TriangleArrays{};
  const std::size_t verticesBefore = mesh.n_vertices();
  const std::size_t facesBefore = mesh.n_faces();
  const std::int64_t rssLoaded = bench::currentRssBytes();
  const std::int64_t peakLoaded = bench::peakRssBytes();
  bench::resetPeakRss();

  // Timed: everything the decimation needs from a loaded mesh to a compact
  // result, including the status and quadric set-up and the garbage
  // collection that removes the collapsed elements.
  const double start = bench::nowSeconds();
  std::size_t collapses = 0;
  {
    using Decimater = OpenMesh::Decimater::DecimaterT<bench::OmMesh>;
    using Quadric = OpenMesh::Decimater::ModQuadricT<bench::OmMesh>::Handle;
    Decimater decimater(mesh);
    Quadric quadric;
    decimater.add(quadric);
    decimater.module(quadric).unset_max_err();
    decimater.initialize();
    collapses = decimater.decimate_to(target);
    mesh.garbage_collection();
  }
  const double seconds = bench::nowSeconds() - start;
  const std::int64_t peakWork = bench::peakRssSinceResetBytes();
  const std::int64_t peak = std::max(peakLoaded, peakWork);

  const bool written = bench::writeSmfTriangles(argv[3], bench::openMeshArrays(mesh));
  bench::ResultLine result;
  result.add("tool", std::string("openmesh"));
  result.add("input_triangles", static_cast<std::int64_t>(inputTriangles));
  result.add("faces_dropped", static_cast<std::int64_t>(counts.facesDropped));
  result.add("isolated_removed", static_cast<std::int64_t>(counts.isolatedRemoved));
  result.add("vertices_before", static_cast<std::int64_t>(verticesBefore));
  result.add("faces_before", static_cast<std::int64_t>(facesBefore));
  result.add("target", static_cast<std::int64_t>(target));
  result.add("vertices_after", static_cast<std::int64_t>(mesh.n_vertices()));
  result.add("faces_after", static_cast<std::int64_t>(mesh.n_faces()));
  result.add("collapses", static_cast<std::int64_t>(collapses));
  result.add("seconds", seconds);
  result.add("rss_loaded", rssLoaded);
  result.add("peak_loaded", peakLoaded);
  result.add("peak", peak);
  result.add("peak_work", peakWork);
  result.add("written", static_cast<std::int64_t>(written));
  result.print();
  return written ? 0 : 4;
}
