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
  // Area-stratified samples on the input, drawn once with `seed` (as many
  // for an input with fewer vertices).
  std::int64_t samples = 200000;
  std::uint64_t seed = 1;
  // Weight of the term that keeps each control vertex's umbrella Laplacian
  // as the conversion left it, relative to the data term (both scaled by
  // their traces), so that the result cannot fold over.
  double smoothing = 3e-3;
  // Also pull every surface vertex towards the input's tangent plane at its
  // nearest sample, which keeps the surface from spanning across the
  // input's concave spots.
  bool surfaceToInput = true;
  // How much of each squared distance counts across the surface's normal
  // (1: point to point); the rest counts along the normal only (point to
  // the tangent plane), so that the surface can slide along itself and a
  // round gets most of the way (measured on scans at 500 to 3000
  // vertices: 0.01 fits 15 to 40 % closer in five rounds than 1).
  double tangentialWeight = 0.01;
  // An input sample's weight is 1 + farWeight times its squared distance
  // over the round's mean squared distance (at most 100 times), so that the
  // samples farthest from the surface pull harder (a closer Hausdorff
  // distance, and a closer RMS too in five rounds).
  double farWeight = 0.3;
};

struct RefitReport {
  int iterations = 0;
  // RMS distance from the input samples to the surface before the first
  // solve and after the last, in percent of the input's bbox diagonal.
  double rmsBefore = 0.0;
  double rmsAfter = 0.0;
  std::int64_t samples = 0;
  int fixedVertices = 0;  // non-manifold control vertices, left in place
  int cornerVertices = 0;  // corners of the crease tags, left in place too
  int surfaceVertices = 0;
  double seconds = 0.0;
};

// Moves the vertices of `control` (a mesh of triangles, with no levels
// hung below it yet) towards a better fit of `input`; topology and vertex
// order stay. Control vertices without one disc or half-disc of triangles
// around them keep their positions. When `control` carries crease tags
// (model/features.h) the surface is the one the refinement makes with its
// piecewise-smooth rules, and the corners keep their positions. The same
// positions for any number of threads. False with `error` set when memory runs out (a text beginning
// "out of memory"), a face is not a triangle, levels are hung below, the
// input has no area or a solve fails; `control` is then unchanged.
[[nodiscard]] bool refitControlMesh(Ppd* control, const Ppd* input, const RefitSettings& settings,
                                    RefitReport* report, std::string* error);

}  // namespace quorvel
