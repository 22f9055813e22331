// The two ways a refined level's edges can be built, exposed so that tests
// can check that the direct builder gives exactly what buildEdges gives, and
// the exact sum that replays the cycles of ring walks.
#pragma once

#include <cstdint>

#include "model/mesh.h"

namespace quorvel {

enum class LevelEdges {
  kDirect,   // from the parent's numbering; buildEdges only where a half-edge's edge
             // does not join its two vertices
  kGeneric,  // always buildEdges (with its edge-link lookups)
};

// refineLevel with a chosen edge builder; refineLevel uses kDirect. Either
// way the level keeps no vertex edge links (nothing reads them after the
// build).
Ppd* refineLevelWith(Ppd* parent, int withPositions, LevelEdges edges);

// Whether this parent is clean: every face a triangle of three distinct
// corners whose half-edges sit in their edges' slots, and no two faces
// sharing two edges. Then every pair of neighbouring vertices of the refined
// level comes from one parent edge end or one parent face, and each refined
// edge is one mate pair at most; the direct builder folds the edges of any
// other parent with the linking rule.
[[nodiscard]] bool directLevelEdgesApply(const Ppd* parent);

// `sum` plus `steps` terms of the sequence terms[at], terms[at + 1], ...
// (wrapping after `period`), rounded after every addition: bit for bit the
// plain loop's result, in time that grows with the period and the number of
// binades the sum crosses rather than with `steps`.
[[nodiscard]] double addPeriodic(double sum, const double* terms, int period, int at,
                                 std::int64_t steps);

}  // namespace quorvel
