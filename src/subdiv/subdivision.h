// Loop refinement of a control mesh into cached levels below it, and the
// stepping between those levels.
#pragma once

#include "model/mesh.h"

namespace quorvel {

inline constexpr int kMaxSubdivisionLevel = 3;

void markControlMesh(Ppd* mesh);
// Owned by parent->child. Null when the parent has a face that is not a
// triangle, already has a child, or memory runs out; subdivideDown then
// leaves the display unchanged.
Ppd* refineLevel(Ppd* parent, int withPositions);
[[nodiscard]] Ppd* rootOf(Ppd* mesh);

enum class LevelStep {
  kUnchanged,                // nothing to display, or already at the end
  kChanged,                  // `mesh` is another level: display it and redraw
  kNotSubdivisionSurface,    // the root's kind is not 3: show the message
};
struct LevelResult {
  Ppd* mesh;  // the mesh to display next (the input when nothing changes)
  LevelStep step;
};

// They never show anything themselves: the caller shows the refusal message.
[[nodiscard]] LevelResult subdivideDown(Ppd* displayed);
[[nodiscard]] LevelResult subdivideUp(Ppd* displayed);

}  // namespace quorvel
