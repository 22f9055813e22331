// The repair target's steps on a mesh the OBJ reader made, the way
// quorvel-convert runs them with --repair and with --fill-holes: repair,
// check what the repair promises, convert to half the vertices under the
// collapse checkers, check again.
#pragma once

#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel::fuzz {

// Repairs `mesh` (only read) without and with hole filling (64 edges at
// most, the default) and holds each result to repairMesh's promises: a
// sound mesh without a spot the repair mends, the surviving faces and
// vertices in their old order, the report's counts borne out by the mesh,
// nothing to repair the second time, and filling that only adds. Each
// result of at most kMaxFacesToConvert faces is then converted with the
// rules of a repaired mesh (with hole filling, the scan rules on top) and
// must stay a sound manifold. The faults found are added to `faults`.
void repairAndConvert(const Ppd* mesh, std::vector<std::string>& faults);

}  // namespace quorvel::fuzz
