// The figures that describe a mesh at a glance (counts, defects, the box
// and the Euler characteristic), counted from the face rings alone, and
// their rows as quorvel-convert --stats prints them and the application's
// Mesh Statistics window shows them. No CGAL.
#pragma once

#include <string>
#include <vector>

#include "model/mesh.h"
#include "model/vector.h"

namespace quorvel {

// An edge is a vertex pair that some face side joins; the sides of each
// pair decide what it is. One side: a boundary edge. Two running opposite
// ways: an interior edge. More than two, or two running the same way: a
// non-manifold edge (the half-edge structure holds two of them, the
// readers' linking replaces the rest, so only the rings tell).
struct MeshStatistics {
  int vertices = 0;  // the vertex list
  int faces = 0;     // the face list, polygons counted once
  int edges = 0;     // distinct vertex pairs joined by a face side
  int boundaryEdges = 0;
  // Boundary loops: the boundary edges joined at their ends (two loops
  // touching at one vertex count as one).
  int holes = 0;
  // Faces joined across every edge they share, whatever that edge is; two
  // sheets touching at a vertex alone are two components.
  int components = 0;
  int nonManifoldEdges = 0;
  // On a non-manifold edge, or with corners in more than one fan sheet
  // (a bowtie).
  int nonManifoldVertices = 0;
  // A vertex twice in the ring, or no area: fewer than three corners or a
  // vector area of exactly zero in double arithmetic (corners on a line).
  int degenerateFaces = 0;
  // Of every vertex in the list; all zero without vertices.
  Vector3 boxMin, boxMax;
  double bboxDiagonal = 0.0;  // of that box, whatever the mesh keeps as its own
  long long eulerCharacteristic = 0;  // vertices - edges + faces
};

// Time and memory grow with the number of face corners (times a log for
// sorting the sides). Null gives all zero.
[[nodiscard]] MeshStatistics meshStatistics(const Ppd* mesh);

// One figure as shown to a user: its name in JSON and in widget names
// ("boundary_edges"), its label ("boundary edges") and its value as text
// ("1,204"; the box as "(-1, -1, -1) to (1, 1, 1)", reals with %g).
struct StatisticsRow {
  std::string key;
  std::string label;
  std::string value;
};
[[nodiscard]] std::vector<StatisticsRow> statisticsRows(const MeshStatistics& statistics);

}  // namespace quorvel
