// Loop refinement of a control mesh into cached levels below it, and the
// stepping between those levels.
#pragma once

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

}  // namespace quorvel
