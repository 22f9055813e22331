// Shapes with sharp features for the piecewise-smooth refinement, refit and
// application tests: a
// cube and a closed cylinder, finely triangulated, and a bumpy cube whose
// tags give every vertex kind (smooth, dart, crease, corner) inside and
// along a boundary.
#pragma once

#include <vector>

#include "model/mesh.h"

namespace quorvel::test {

// The cube [-1, 1]^3, each face an n x n grid of squares split in two.
PpdPtr makeGridCube(int n);
// The closed cylinder of radius 1 around the z axis from z = 0 to z = 2:
// `segments` around, `rings` bands along the side, each cap a fan around
// its centre.
PpdPtr makeClosedCylinder(int segments, int rings);

// The 2 x 2 grid cube with its corners moved by a fixed pseudo-random
// amount (so that no weight hides behind a symmetry), tagged at 40 degrees
// (its twelve edges creases, its eight corners corners), then a crease
// edge from the centre of the +z face to the middle of one of its sides (a
// dart at the centre, a third feature edge at the side), and the corner flag
// on the middle of the cube edge x = 1, y = -1 (a corner on a crease line). With
// `open` the -z face is left out: a boundary with crease lines ending on
// it.
PpdPtr makeTaggedCube(bool open);

// The number of crease edges and of corner-flagged vertices.
int creaseEdgeCount(const Ppd* ppd);
int cornerVertexCount(const Ppd* ppd);

}  // namespace quorvel::test
