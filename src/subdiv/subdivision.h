// Loop refinement of a control mesh into cached levels below it, the
// stepping between those levels, and the move of a mesh onto its limit
// surface.
#pragma once

#include <vector>

#include "model/mesh.h"

namespace quorvel {

inline constexpr int kMaxSubdivisionLevel = 3;

void markControlMesh(Ppd* mesh);
// Owned by parent->child. Null when the parent has a face that is not a
// triangle, already has a child, or memory runs out; subdivideDown then
// leaves the display unchanged (and tells running out of memory apart).
Ppd* refineLevel(Ppd* parent, int withPositions);
[[nodiscard]] Ppd* rootOf(Ppd* mesh);

enum class LevelStep {
  kUnchanged,                // nothing to display, or already at the end
  kChanged,                  // `mesh` is another level: display it and redraw
  kNotSubdivisionSurface,    // the root's kind is not 3: show the message
  kOutOfMemory,              // the next level could not be made: show the message
};
struct LevelResult {
  Ppd* mesh;  // the mesh to display next (the input when nothing changes)
  LevelStep step;
};

// They never show anything themselves: the caller shows the refusal message.
[[nodiscard]] LevelResult subdivideDown(Ppd* displayed);
[[nodiscard]] LevelResult subdivideUp(Ppd* displayed);

// Roughly the bytes one Loop level below `parent` takes: its entities
// (every edge splits in two and every face in four, with three new inner
// edges) and the builder's scratch tables. For the "about N GB needed" of an
// out-of-memory message.
[[nodiscard]] double refinedLevelBytes(const Ppd* parent);

// Every vertex's point on the Loop limit surface, in vertex list order, all
// from the positions as they are (limit_positions.cpp): an interior vertex
// whose triangles close into one disc by loopInteriorLimit, a boundary
// vertex whose triangles make one fan between two open edges by
// loopBoundaryLimit. A vertex whose fan is neither keeps its position: one
// without faces, next to a face that is not a triangle of three corners, or
// at a non-manifold spot (two fans meeting at it, an edge of more than two
// faces, mates that do not pair); `keptInPlace`, when given, receives how
// many did. The same numbers for any number of threads. False when memory
// runs out.
[[nodiscard]] bool limitPositions(const Ppd* mesh, std::vector<Vector3>& out,
                                  int* keptInPlace = nullptr);
// Moves every vertex to limitPositions' point, topology and order untouched;
// false (the mesh unchanged) when memory runs out.
[[nodiscard]] bool moveToLimit(Ppd* mesh, int* keptInPlace = nullptr);

}  // namespace quorvel
