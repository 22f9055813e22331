// How far each vertex of a displayed mesh lies from the mesh its conversion
// started from, for the deviation colours: the distance from the vertex to
// the nearest point of that mesh's triangles, in percent of its bounding-box
// diagonal (the unit the fit readout uses), and the colour scale that shows
// it. Free of OpenGL so it is tested without a display.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// The triangles of the reference mesh (each face ring fanned from its first
// corner), copied so that the mesh may change or go afterwards, and once
// built the bounding-volume tree the distances are searched in.
class DeviationReference;
struct DeviationReferenceDeleter {
  void operator()(DeviationReference* reference) const;
};
using DeviationReferencePtr = std::unique_ptr<DeviationReference, DeviationReferenceDeleter>;

// Copies the triangles (quick, on the caller's thread); the tree is built
// by buildDeviationTree or the first measureDeviation. Null when the mesh
// has no triangle with area.
[[nodiscard]] DeviationReferencePtr makeDeviationReference(const Ppd* mesh);
void buildDeviationTree(DeviationReference& reference);  // once; later calls do nothing
[[nodiscard]] double referenceDiagonal(const DeviationReference& reference);
[[nodiscard]] std::size_t referenceTriangles(const DeviationReference& reference);

// The distance of p from the nearest point of the reference's triangles, in
// model units; the tree must be built.
[[nodiscard]] double distanceToReference(const DeviationReference& reference, const Vector3& p);

// One value per vertex slot of a mesh (indexed by idOf), with the largest.
struct DeviationField {
  std::vector<float> percent;  // distance in percent of the reference's diagonal
  double maxPercent = 0.0;
};

// The distances of every vertex of the mesh whose positions are given (slot
// order; a freed slot's entry is ignored by the drawing). Spread over the
// cores. Stops early, with a partial field, once `cancel` is set.
[[nodiscard]] DeviationField measureDeviation(DeviationReference& reference,
                                              const std::vector<Vector3>& positions,
                                              const std::atomic<bool>* cancel = nullptr);

// The colour scale: 0 is blue, then cyan, green and yellow, and 1 (the top
// of the scale) red. Values outside [0, 1] take the nearer end.
void deviationColour(double t, float rgb[3]);

// The top of the scale for a field: its largest value rounded up to two
// significant digits, so that the label reads as a plain number; a field
// that is all zero gets a top of zero (every vertex blue).
[[nodiscard]] double deviationScaleTop(double maxPercent);
// The label of a value of the scale, e.g. "0.52 %" or "12 %".
[[nodiscard]] std::string deviationLabel(double percent);

}  // namespace quorvel
