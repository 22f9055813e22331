// Global refit of a control mesh: moves its vertices so that its Loop
// surface (level 3, or the flat mesh of the limit points of the level that
// is written) lies closer to the mesh it was converted from, by least
// squares over all control positions at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// The refit works on the Loop surface this many levels below the control
// mesh, the finest a level chain holds, unless told otherwise.
inline constexpr int kRefitLevels = 3;

struct RefitSettings {
  // The surface fitted: the mesh `levels` (0 to kRefitLevels) Loop steps
  // below the control mesh, with every vertex at its limit point when
  // `limit` is set (what a write of that level at the limit gives: at 0
  // the control mesh's own limit points joined by its triangles), else as
  // the steps leave it.
  int levels = kRefitLevels;
  bool limit = false;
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
  // 0: that pull acts on the surface's vertices, all alike; k > 0: on the
  // points of each surface triangle's barycentric grid of order k, by
  // area, so that the triangles of a coarse flat surface are held to the
  // input between their corners too.
  int surfaceGridOrder = 0;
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
  // With `limit`: a sample whose footpoint lies on an open side of the
  // surface counts its whole distance (point to point), not only along the
  // surface's normal, so that the rim reaches out to the input's.
  bool rimPointToPoint = false;
};

struct RefitReport {
  int iterations = 0;
  // RMS distance from the input samples to the fitted surface before the first
  // solve and after the last, in percent of the input's bbox diagonal.
  double rmsBefore = 0.0;
  double rmsAfter = 0.0;
  std::int64_t samples = 0;
  int fixedVertices = 0;  // non-manifold control vertices, left in place
  int cornerVertices = 0;  // corners of the crease tags, left in place too
  int surfaceVertices = 0;  // vertices of the fitted surface
  double seconds = 0.0;
};

// What the refit keeps of the input it fits to: the input's bbox diagonal
// and its area samples (settings.samples of them, drawn with settings.seed),
// each with the unit normal of the triangle it lies on. A few megabytes
// where the input itself may take hundreds.
struct RefitSamples {
  double diagonal = 0.0;
  std::vector<Vector3> points;
  std::vector<Vector3> normals;
};

// Draws the samples of `input` that a refit with `settings` fits to (its
// samples and seed count; the other settings do not). An input without a
// triangle with an area gives no samples, and the refit fails on them.
// False with `error` set when memory runs out (a text beginning "out of
// memory"); `samples` is then empty.
[[nodiscard]] bool drawRefitSamples(const Ppd* input, const RefitSettings& settings,
                                    RefitSamples* samples, std::string* error);

// Moves the vertices of `control` (a mesh of triangles, with no levels
// hung below it yet) so that the surface `settings` names fits `input`
// better; topology and vertex order stay. Control vertices without one disc
// or half-disc of triangles around them keep their positions. When
// `control` carries crease tags (model/features.h) the surface is the one
// the refinement and the limit masks make with their piecewise-smooth
// rules, and the corners keep their positions. The same positions for any
// number of threads. False with `error` set when memory runs out (a text
// beginning "out of memory"), a face is not a triangle, levels are hung
// below, settings.levels is out of range, the input has no area or a solve
// fails; `control` is then unchanged.
[[nodiscard]] bool refitControlMesh(Ppd* control, const Ppd* input, const RefitSettings& settings,
                                    RefitReport* report, std::string* error);

// The same refit to samples drawn beforehand by drawRefitSamples with the
// same settings: the same positions as the refit to the input they were
// drawn from, so that a caller that changes the input in between (the
// conversion) need keep only the samples.
[[nodiscard]] bool refitControlMesh(Ppd* control, const RefitSamples& samples,
                                    const RefitSettings& settings, RefitReport* report,
                                    std::string* error);

}  // namespace quorvel
