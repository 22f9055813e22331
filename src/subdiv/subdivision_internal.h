// The two ways a refined level's edges can be built, exposed so that tests
// can check that the direct builder gives exactly what buildEdges gives.
#pragma once

#include "model/mesh.h"

namespace quorvel {

enum class LevelEdges {
  kDirect,   // one pass from the parent's numbering; buildEdges where the parent is not clean
  kGeneric,  // always buildEdges (with its edge-link lookups)
};

// refineLevel with a chosen edge builder; refineLevel uses kDirect. Either
// way the level keeps no vertex edge links (nothing reads them after the
// build).
Ppd* refineLevelWith(Ppd* parent, int withPositions, LevelEdges edges);

// Whether the direct builder applies to this parent: every face a triangle
// of three distinct corners whose half-edges sit in their edges' slots, and
// no two faces sharing two edges. Then every pair of neighbouring vertices
// of the refined level comes from one parent edge end or one parent face.
[[nodiscard]] bool directLevelEdgesApply(const Ppd* parent);

}  // namespace quorvel
