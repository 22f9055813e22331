// Undo and Redo of the document's mesh changes (conversions with their
// repair and refit, Reset): each step keeps the meshes as they were before
// it, the oldest steps going first once the kept meshes pass a memory budget.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "model/mesh.h"

namespace quorvel {

struct AppState;

// The meshes of the document at one moment: the current mesh (without its
// levels) and the copy taken before its last conversion, with the file
// names of the readout.
struct DocumentSnapshot {
  PpdPtr current;
  PpdPtr original;
  std::string currentSource;
  std::string originalSource;
  std::size_t bytes = 0;  // what the two meshes hold, roughly
};

// Roughly the bytes of a mesh's records and tables, its levels left out.
[[nodiscard]] std::size_t meshBytes(const Ppd* mesh);

// A copy of the document's meshes as they are now, each an exact duplicate
// (kind, material and control-mesh marks included). False when memory runs
// out; the snapshot is then empty.
[[nodiscard]] bool captureDocument(const AppState& state, DocumentSnapshot& snapshot);

// A quarter of the physical memory.
[[nodiscard]] std::size_t defaultUndoBudget();

class UndoHistory {
 public:
  // A change is about to be made (or was just made from `before`): the state
  // before it becomes the newest undo step, and the redo steps go.
  void push(DocumentSnapshot before);
  // Back one step / forward one step: the document's present meshes change
  // places with the step's. False (nothing changes) when there is no step.
  bool undo(AppState& state);
  bool redo(AppState& state);
  // A new document (an open, Close): the steps of the old one go.
  void clear();

  [[nodiscard]] std::size_t undoCount() const { return undo_.size(); }
  [[nodiscard]] std::size_t redoCount() const { return redo_.size(); }
  [[nodiscard]] std::size_t heldBytes() const { return heldBytes_; }
  [[nodiscard]] std::size_t budget() const { return budget_; }
  // The oldest steps go at once when the kept meshes pass the new budget.
  void setBudget(std::size_t bytes);

 private:
  void trim();
  bool swapWith(AppState& state, std::deque<DocumentSnapshot>& from,
                std::deque<DocumentSnapshot>& to);

  std::deque<DocumentSnapshot> undo_;  // oldest first
  std::deque<DocumentSnapshot> redo_;  // oldest first: the next redo is the last
  std::size_t heldBytes_ = 0;
  std::size_t budget_ = defaultUndoBudget();
};

}  // namespace quorvel
