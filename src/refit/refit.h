// Global refit of a control mesh: moves its vertices so that its level-3
// Loop surface lies closer to the mesh it was converted from, by
// least squares over all control positions at once.
#pragma once

#include <cstdint>
#include <string>

#include "model/mesh.h"

namespace quorvel {

// The refit works on the Loop surface this many levels below the control
// mesh, the finest a level chain holds.
inline constexpr int kRefitLevels = 3;

struct RefitSettings {
  // Rounds of: footpoints of the samples on the surface, then one solve.
  int iterations = 5;
  // Area-stratified samples on the input, drawn once with `seed`; an input
  // with fewer vertices is sampled at its vertices instead.
  std::int64_t samples = 200000;
  std::uint64_t seed = 1;
  // Weight of the term that keeps each control vertex's umbrella Laplacian
  // as the conversion left it, relative to the data term (both scaled by
  // their traces), so that the result cannot fold over.
  double smoothing = 1e-2;
  // Also pull every surface vertex towards its closest input point, which
  // keeps the surface from spanning across the input's concave spots.
  bool surfaceToInput = true;
};

struct RefitReport {
  int iterations = 0;
  // RMS distance from the input samples to the surface before the first
  // solve and after the last, in percent of the input's bbox diagonal.
  double rmsBefore = 0.0;
  double rmsAfter = 0.0;
  std::int64_t samples = 0;
  int fixedVertices = 0;  // non-manifold control vertices, left in place
  int surfaceVertices = 0;
  double seconds = 0.0;
};

// Moves the vertices of `control` (a mesh of triangles, with no levels
// hung below it yet) towards a better fit of `input`; topology and vertex
// order stay. Control vertices without one disc or half-disc of triangles
// around them keep their positions. The same positions for any number of
// threads. False with `error` set when memory runs out (a text beginning
// "out of memory"), a face is not a triangle, levels are hung below, the
// input has no area or a solve fails; `control` is then unchanged.
[[nodiscard]] bool refitControlMesh(Ppd* control, const Ppd* input, const RefitSettings& settings,
                                    RefitReport* report, std::string* error);

}  // namespace quorvel
