// A coarse stand-in of a big mesh for the frames drawn while the camera
// moves: vertex clustering of the triangles the view draws. No OpenGL here;
// it runs off the interface thread on arrays the view has already built.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace quorvel {

// The drawn geometry of a stand-in, in the same drawing frame as the arrays
// it was made from (3 floats per point).
struct StandInArrays {
  std::vector<float> trianglePositions;  // 3 corners per triangle
  std::vector<float> triangleNormals;    // the stand-in face's normal at each corner
  std::vector<float> pointPositions;     // one representative per occupied cell
  std::vector<float> edgePositions;      // start, end of every edge of its triangles
  std::vector<float> patchEdgePositions; // the control edges, thinned the same way
};

// Clusters a triangle list (trianglePositions: 9 floats per triangle) on a
// grid of cubic cells over its box: every corner moves to the mean of the
// corners in its cell, triangles whose three corners fall in one or two
// cells vanish, and of the triangles left with the same three cells (in the
// same turning order) one is kept. The grid is made finer or coarser until
// at most maxTriangles remain. patchEdges (6 floats per segment, or null)
// are moved to the same representatives, and segments that shrink to one
// cell or repeat another are dropped. `cancel` (may be null) is polled; a
// cancelled run returns what it has, which the caller throws away.
[[nodiscard]] StandInArrays makeStandIn(const std::vector<float>& trianglePositions,
                                        const std::vector<float>* patchEdges,
                                        std::size_t maxTriangles,
                                        const std::atomic<bool>* cancel = nullptr);

}  // namespace quorvel
