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

// One value per vertex slot of a mesh (indexed by idOf), with the largest
// and the 99th percentile.
struct DeviationField {
  std::vector<float> percent;  // distance in percent of the reference's diagonal
  double maxPercent = 0.0;
  // The value that 99 % of the measured vertices do not exceed (nearest
  // rank): the colour scale is read from it, so that a few far vertices
  // do not turn all the others into the bottom colour.
  double percentile99 = 0.0;
  std::size_t measured = 0;  // vertices measured (the finite positions)
};

// The distances of every vertex of the mesh whose positions are given (slot
// order). A position that is not finite is a freed slot: its entry is 0 and
// it counts towards neither the largest value nor the percentile. Spread
// over the cores. Stops early, with a partial field, once `cancel` is set.
[[nodiscard]] DeviationField measureDeviation(DeviationReference& reference,
                                              const std::vector<Vector3>& positions,
                                              const std::atomic<bool>* cancel = nullptr);

// The colour scale: 0 is blue, then cyan, green and yellow, and 1 (the top
// of the scale) red. Values outside [0, 1] take the nearer end.
void deviationColour(double t, float rgb[3]);

// A value rounded up to two significant digits, so that a label of it reads
// as a plain number; zero (or less, or not finite) gives zero.
[[nodiscard]] double deviationScaleTop(double percent);

// The colour scale of a field: its top is the 99th percentile rounded up as
// above, and `clipped` says that some vertices lie beyond it (they take the
// top colour). When the percentile is zero (at most one vertex in a hundred
// moved at all) nothing can be washed out: the top is the largest value
// rounded up. A field that is all zero gets a top of zero (every vertex blue).
struct DeviationScale {
  double top = 0.0;
  bool clipped = false;
};
[[nodiscard]] DeviationScale deviationScale(const DeviationField& field);

// The label of a value of the scale, e.g. "0.52 %" or "12 %".
[[nodiscard]] std::string deviationLabel(double percent);
// The label of the scale's top: "≥ 1.2 %" (UTF-8) when values beyond it are
// drawn in its colour, otherwise as deviationLabel.
[[nodiscard]] std::string deviationTopLabel(const DeviationScale& scale);
// "≥" in UTF-8, the mark of a clipped top.
inline constexpr const char* kAtLeastSign = "\xE2\x89\xA5";

}  // namespace quorvel
