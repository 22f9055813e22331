// The one document record and the ownership rules of its meshes: who is
// released when, and the earlier original that stays alive while displayed.
#include "app/app_state.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "convert/convert.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"

namespace quorvel {

namespace {
std::unique_ptr<AppState> theAppState;
}  // namespace

AppState& createAppState() {
  theAppState = std::make_unique<AppState>();
  initViewState(theAppState->view, 600, 600);
  resetConvertParams(theAppState->convertParams);
  return *theAppState;
}

void releaseAppState() {
  if (!theAppState) return;
  AppState& state = *theAppState;
  state.displayedPpd = nullptr;
  releaseMesh(state, state.retiredLevels);
  releaseMesh(state, state.retiredOriginal);
  releaseMesh(state, state.originalPpd);
  releaseMesh(state, state.currentPpd);
  theAppState.reset();
}

bool hasAppState() { return theAppState != nullptr; }

AppState& appState() { return *theAppState; }

DisplaySwitches displaySwitches(const AppState& state) {
  DisplaySwitches switches;
  switches.showPoints = state.showPoints;
  switches.wireframe = state.wireframe;
  switches.shading = state.shading;
  switches.subdivisionBoundary = state.subdivisionBoundary;
  switches.gradientBackground = state.gradientBackground;
  for (int i = 0; i < 4; ++i) switches.lightOn[i] = state.lightOn[i];
  switches.deviationColours = state.deviationColours;
  switches.compare = state.compare;
  switches.smoothShading = state.smoothShading;
  return switches;
}

void setDisplayedPpd(AppState& state, Ppd* mesh) {
  state.displayedPpd = mesh;
  if (state.retiredOriginal && state.retiredOriginal.get() != mesh)
    releaseMesh(state, state.retiredOriginal);
  if (state.retiredLevels && retiredLevelOnScreen(state) < 0)
    releaseMesh(state, state.retiredLevels);
}

int retiredLevelOnScreen(const AppState& state) {
  for (const Ppd* m = state.retiredLevels.get(); m; m = m->child)
    if (m == state.displayedPpd) return m->level;
  return -1;
}

void closeDocument(AppState& state) {
  state.history.clear();
  state.displayedPpd = nullptr;
  releaseMesh(state, state.retiredLevels);
  releaseMesh(state, state.retiredOriginal);
  releaseMesh(state, state.originalPpd);
  releaseMesh(state, state.currentPpd);
  state.showOriginal = 0;
  state.currentSource.clear();
  state.originalSource.clear();
  state.retiredSource.clear();
}

void discardLevels(AppState& state, Ppd* mesh) {
  if (!mesh || !mesh->child) return;
  Ppd* first = mesh->child;
  mesh->child = nullptr;
  first->parent = nullptr;
  // An older cut-off chain is no longer displayed (this one's owner is).
  releaseMesh(state, state.retiredLevels);
  state.retiredLevels.reset(first);
  if (retiredLevelOnScreen(state) < 0) releaseMesh(state, state.retiredLevels);
}

void copyControlMarks(const Ppd* from, Ppd* to) {
  std::vector<Vertex*> copies;
  copies.reserve(static_cast<std::size_t>(to->vertexCount));
  for (Vertex* v : vertexList(to)) copies.push_back(v);
  // Each vertex of `from` finds its copy, at the same place in the list,
  // through its pool slot; a vertex without one has kNone.
  constexpr std::size_t kNone = SIZE_MAX;
  std::vector<std::size_t> place(from->vertexPool.slotCount(), kNone);
  std::size_t k = 0;
  for (const Vertex* v : vertexList(from)) {
    if (k >= copies.size()) break;
    place[from->vertexPool.slot(v)] = k;
    copies[k]->patchBoundary = v->patchBoundary;
    copies[k]->isVertexPoint = v->isVertexPoint;
    ++k;
  }
  for (const Edge* e : edgeList(from)) {
    if (!e->patchBoundary) continue;
    Vertex *start, *end;
    edgeEnds(e, start, end);
    if (!start || !end) continue;
    const std::size_t a = place[from->vertexPool.slot(start)];
    const std::size_t b = place[from->vertexPool.slot(end)];
    if (a == kNone || b == kNone) continue;
    if (Edge* twin = edgeBetween(copies[a], copies[b])) twin->patchBoundary = e->patchBoundary;
  }
}

Box3 meshBox(const Ppd* mesh) {
  Box3 box;
  if (!mesh) return box;
  for (const Vertex* v : vertexList(mesh)) addToBox(box, v->position);
  return box;
}

std::string displayedSource(const AppState& state) {
  const Ppd* shown = state.displayedPpd;
  if (!shown) return {};
  if (shown == state.originalPpd.get()) return state.originalSource;
  if (shown == state.retiredOriginal.get()) return state.retiredSource;
  return state.currentSource;
}

void releaseMesh(AppState& state, PpdPtr& mesh) {
  if (!mesh) return;
  if (state.observer.aboutToFree) state.observer.aboutToFree(state.observer.context, mesh.get());
  mesh.reset();
}

void installLoadedMesh(AppState& state, PpdPtr mesh, std::string source) {
  state.history.clear();
  copyDefaultMaterial(mesh.get());
  if (state.currentPpd) {
    // The displayed mesh may be the one released (or one of its levels):
    // clear it before anything can draw it.
    state.displayedPpd = nullptr;
    releaseMesh(state, state.currentPpd);
  }
  state.currentPpd = std::move(mesh);
  state.currentSource = std::move(source);
  setDisplayedPpd(state, state.currentPpd.get());
  markControlMesh(state.currentPpd.get());
}

void toggleOriginalMesh(AppState& state) {
  toggleSwitch(state.showOriginal);
  setDisplayedPpd(state, state.showOriginal == 1 ? state.originalPpd.get() : state.currentPpd.get());
}

void replaceOriginal(AppState& state, PpdPtr copy) {
  if (state.originalPpd && state.displayedPpd == state.originalPpd.get()) {
    // On screen: hand it over to retiredOriginal, which the next change of
    // displayedPpd releases. An older retired copy is not displayed (this
    // one is), so it goes now.
    releaseMesh(state, state.retiredOriginal);
    state.retiredOriginal = std::move(state.originalPpd);
    state.retiredSource = state.originalSource;
  } else {
    releaseMesh(state, state.originalPpd);
  }
  state.originalPpd = std::move(copy);
  state.originalSource = state.currentSource;
}

bool resetToOriginal(AppState& state) {
  if (!state.originalPpd) return false;
  state.displayedPpd = nullptr;
  releaseMesh(state, state.currentPpd);
  state.currentPpd = std::move(state.originalPpd);
  state.currentSource = std::move(state.originalSource);
  state.originalSource.clear();
  // The copy was taken without the control-mesh marks; as the current mesh
  // it is a control mesh again, as after an open, so that it and every
  // conversion of it trace their control edges. The drawing window may hold
  // the copy's unmarked edges from an "Original Mesh" frame.
  markControlMesh(state.currentPpd.get());
  if (state.observer.changedInPlace)
    state.observer.changedInPlace(state.observer.context, state.currentPpd.get());
  setDisplayedPpd(state, state.currentPpd.get());
  return true;
}

}  // namespace quorvel
