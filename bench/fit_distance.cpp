// How well a control mesh's Loop surface fits the mesh it was made from,
// measured exactly as quorvel-convert --report does (the fit library): the
// control mesh is refined by Quorvel's refineLevel (the same levels for
// Quorvel's result and every peer's), and point-to-surface distances are
// sampled in both directions with CGAL's AABB tree. Distances are
// percentages of the input's bounding-box diagonal.
// Usage: fit_distance INPUT.smf CONTROL.smf [--levels K] [--samples N]
//                     [--threads T] [--refined-out LEVEL.smf]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fit/fit.h"
#include "formats/mesh_io.h"
#include "model/topology.h"
#include "peers/bench_mesh.h"
#include "ppd_arrays.h"
#include "subdiv/subdivision.h"

namespace {

// Returns 2 so that main can end with "return usage();". The other failures use 3 for an
// unreadable mesh, 4 for a refined mesh that could not be written and 5 for a failed reference,
// refinement or measurement.
int usage() {
  std::fprintf(stderr,
               "usage: fit_distance INPUT.smf CONTROL.smf [--levels K] [--samples N] "
               "[--threads T] [--refined-out LEVEL.smf]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  int levels = 3;
  quorvel::FitSettings settings;
  settings.threads = 4;
  std::string refinedPath;
  for (int i = 3; i < argc; ++i) {
    // An option given as the last argument has no value, matches none of the branches below and
    // ends in the usage message.
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--levels") && hasValue) {
      levels = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--samples") && hasValue) {
      settings.samplesPerSide = std::strtol(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--threads") && hasValue) {
      settings.threads = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--refined-out") && hasValue) {
      refinedPath = argv[++i];
    } else {
      return usage();
    }
  }
  if (levels < 0 || levels > quorvel::kMaxSubdivisionLevel || settings.samplesPerSide < 1)
    return usage();
  // The clock starts before the first file is read, so "seconds" covers loading, refining, the
  // optional output file and measuring.
  const double start = bench::nowSeconds();

  std::string error;
  quorvel::PpdPtr input = quorvel::readMeshFile(argv[1], &error);
  if (!input) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error.c_str());
    return 3;
  }
  quorvel::PpdPtr control = quorvel::readMeshFile(argv[2], &error);
  if (!control) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[2], error.c_str());
    return 3;
  }
  // Polygons are split before the counts are taken, so "control_faces" counts triangles: one quad
  // is reported as 2.
  quorvel::triangulatePolygons(control.get());
  const std::int64_t controlVertices = control->vertexCount;
  const std::int64_t controlFaces = control->faceCount;
  quorvel::FitReferencePtr reference = quorvel::makeFitReference(input.get(), settings, &error);
  if (!reference) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 5;
  }
  // The count has to be read before the next line, which drops the mesh and leaves the pointer
  // null. From here on the input is represented by the reference alone.
  const std::int64_t inputFaces = input->faceCount;
  input.reset();
  control->kind = quorvel::kKindSubdivisionSurface;
  quorvel::markControlMesh(control.get());
  // Each Loop level splits a triangle into four, so the default 3 levels turn 1,000 control
  // triangles into 64,000. Memory and time grow at the same rate.
  quorvel::Ppd* refined = quorvel::loopSurface(control.get(), levels);
  if (!refined) {
    std::fprintf(stderr, "refinement of %s failed\n", argv[2]);
    return 5;
  }
  // The refined mesh is written before it is measured, so the file exists even if measureFit then
  // fails.
  if (!refinedPath.empty() && !bench::writeSmfTriangles(refinedPath, bench::ppdArrays(refined))) {
    std::fprintf(stderr, "cannot write %s\n", refinedPath.c_str());
    return 4;
  }
  quorvel::FitResult fit;
  if (!quorvel::measureFit(*reference, refined, &fit, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 5;
  }

  bench::ResultLine result;
  result.add("tool", std::string("fit"));
  // The cast picks the integer overload. A plain int converts equally well to double and to
  // std::int64_t, which makes the call ambiguous.
  result.add("levels", static_cast<std::int64_t>(levels));
  result.add("control_vertices", controlVertices);
  result.add("control_faces", controlFaces);
  result.add("refined_faces", static_cast<std::int64_t>(refined->faceCount));
  result.add("input_faces", inputFaces);
  result.add("bbox_diagonal", fit.bboxDiagonal);
  result.add("samples_input", fit.inputToSurface.samples);
  result.add("samples_surface", fit.surfaceToInput.samples);
  result.add("rms_input_to_surface", fit.inputToSurface.rms);
  result.add("max_input_to_surface", fit.inputToSurface.max);
  result.add("rms_surface_to_input", fit.surfaceToInput.rms);
  result.add("max_surface_to_input", fit.surfaceToInput.max);
  result.add("rms", fit.rms);
  // The Hausdorff distance is the larger of the two one-sided maxima, so 0.4 one way and 0.7 the
  // other gives 0.7.
  result.add("max", fit.hausdorff);
  result.add("seconds", bench::nowSeconds() - start);
  result.print();
  return 0;
}
