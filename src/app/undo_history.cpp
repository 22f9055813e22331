// The undo steps of the document: snapshots taken before each change, and
// the exchange of the document's meshes with a step's on Undo and Redo.
#include "app/undo_history.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

#include "app/app_state.h"
#include "model/topology.h"

namespace quorvel {

namespace {

template <typename T>
std::size_t poolBytes(const Pool<T>& pool) {
  return static_cast<std::size_t>(pool.slotCount()) * sizeof(T);
}

// An exact duplicate: a copy as copyPpd makes it, with the kind, the
// material and the control-mesh marks that a copy leaves out.
bool duplicateMesh(const Ppd* mesh, PpdPtr& out) {
  out.reset();
  if (!mesh) return true;
  out.reset(copyPpd(mesh));
  if (!out) return false;
  out->kind = mesh->kind;
  std::memcpy(out->material, mesh->material, sizeof out->material);
  copyControlMarks(mesh, out.get());
  return true;
}

// A mesh leaves the document without being freed: the drawing window drops
// what it built from it, and its levels (which can be refined again) go.
PpdPtr detachMesh(AppState& state, PpdPtr& mesh) {
  if (!mesh) return {};
  if (state.observer.aboutToFree) state.observer.aboutToFree(state.observer.context, mesh.get());
  if (mesh->child) {
    PpdPtr levels(mesh->child);
    mesh->child = nullptr;
    levels->parent = nullptr;
  }
  return std::move(mesh);
}

DocumentSnapshot takeDocument(AppState& state) {
  // Nothing may show a mesh that is about to move or go.
  state.displayedPpd = nullptr;
  releaseMesh(state, state.retiredLevels);
  releaseMesh(state, state.retiredOriginal);
  state.retiredSource.clear();
  DocumentSnapshot present;
  present.current = detachMesh(state, state.currentPpd);
  present.original = detachMesh(state, state.originalPpd);
  present.currentSource = std::move(state.currentSource);
  present.originalSource = std::move(state.originalSource);
  state.currentSource.clear();
  state.originalSource.clear();
  present.bytes = meshBytes(present.current.get()) + meshBytes(present.original.get());
  return present;
}

void installDocument(AppState& state, DocumentSnapshot step) {
  state.currentPpd = std::move(step.current);
  state.originalPpd = std::move(step.original);
  state.currentSource = std::move(step.currentSource);
  state.originalSource = std::move(step.originalSource);
  // "Original Mesh" keeps its check mark and shows the restored copy.
  setDisplayedPpd(state, state.showOriginal == 1 ? state.originalPpd.get()
                                                 : state.currentPpd.get());
}

}  // namespace

std::size_t meshBytes(const Ppd* mesh) {
  if (!mesh) return 0;
  return sizeof(Ppd) + poolBytes(mesh->solidPool) + poolBytes(mesh->partPool) +
         poolBytes(mesh->facePool) + poolBytes(mesh->halfEdgePool) + poolBytes(mesh->normalPool) +
         poolBytes(mesh->vertexPool) + poolBytes(mesh->edgePool) + poolBytes(mesh->linkPool) +
         mesh->vertexEdgeLinks.capacity() * sizeof(VertexEdgeLinks) +
         mesh->halfEdgeNormals.capacity() * sizeof(Ref<Normal>);
}

bool captureDocument(const AppState& state, DocumentSnapshot& snapshot) {
  snapshot = DocumentSnapshot{};
  bool copied = false;
  try {
    copied = duplicateMesh(state.currentPpd.get(), snapshot.current) &&
             duplicateMesh(state.originalPpd.get(), snapshot.original);
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  if (!copied) {
    snapshot = DocumentSnapshot{};
    return false;
  }
  snapshot.currentSource = state.currentSource;
  snapshot.originalSource = state.originalSource;
  snapshot.bytes = meshBytes(snapshot.current.get()) + meshBytes(snapshot.original.get());
  return true;
}

std::size_t defaultUndoBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Unknown: a budget that still holds ten steps of a mesh of a million faces.
  if (pages <= 0 || pageSize <= 0) return std::size_t{2} << 30;
  return static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(pageSize);
}

void UndoHistory::push(DocumentSnapshot before) {
  for (const DocumentSnapshot& step : redo_) heldBytes_ -= step.bytes;
  redo_.clear();
  heldBytes_ += before.bytes;
  undo_.push_back(std::move(before));
  trim();
}

bool UndoHistory::undo(AppState& state) { return swapWith(state, undo_, redo_); }

bool UndoHistory::redo(AppState& state) { return swapWith(state, redo_, undo_); }

bool UndoHistory::swapWith(AppState& state, std::deque<DocumentSnapshot>& from,
                           std::deque<DocumentSnapshot>& to) {
  if (from.empty()) return false;
  DocumentSnapshot step = std::move(from.back());
  from.pop_back();
  heldBytes_ -= step.bytes;
  // The present meshes are moved, not copied: the exchange needs no memory.
  DocumentSnapshot present = takeDocument(state);
  installDocument(state, std::move(step));
  heldBytes_ += present.bytes;
  to.push_back(std::move(present));
  trim();
  return true;
}

void UndoHistory::clear() {
  undo_.clear();
  redo_.clear();
  heldBytes_ = 0;
}

void UndoHistory::setBudget(std::size_t bytes) {
  budget_ = bytes;
  trim();
}

// The steps farthest from the present go first: the oldest undo steps, then
// the farthest redo steps.
void UndoHistory::trim() {
  while (heldBytes_ > budget_ && !undo_.empty()) {
    heldBytes_ -= undo_.front().bytes;
    undo_.pop_front();
  }
  while (heldBytes_ > budget_ && !redo_.empty()) {
    heldBytes_ -= redo_.front().bytes;
    redo_.pop_front();
  }
}

}  // namespace quorvel
