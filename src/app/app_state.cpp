// The one document record and the ownership rules of its meshes: who is
// released when, and the earlier original that stays alive while displayed.
#include "app/app_state.h"

#include <memory>

#include "convert/convert.h"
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
  return switches;
}

void setDisplayedPpd(AppState& state, Ppd* mesh) {
  state.displayedPpd = mesh;
  if (state.retiredOriginal && state.retiredOriginal.get() != mesh)
    releaseMesh(state, state.retiredOriginal);
}

void releaseMesh(AppState& state, PpdPtr& mesh) {
  if (!mesh) return;
  if (state.observer.aboutToFree) state.observer.aboutToFree(state.observer.context, mesh.get());
  mesh.reset();
}

void installLoadedMesh(AppState& state, PpdPtr mesh) {
  copyDefaultMaterial(mesh.get());
  if (state.currentPpd) {
    // The displayed mesh may be the one released (or one of its levels):
    // clear it before anything can draw it.
    state.displayedPpd = nullptr;
    releaseMesh(state, state.currentPpd);
  }
  state.currentPpd = std::move(mesh);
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
  } else {
    releaseMesh(state, state.originalPpd);
  }
  state.originalPpd = std::move(copy);
}

bool resetToOriginal(AppState& state) {
  if (!state.originalPpd) return false;
  state.displayedPpd = nullptr;
  releaseMesh(state, state.currentPpd);
  state.currentPpd = std::move(state.originalPpd);
  setDisplayedPpd(state, state.currentPpd.get());
  return true;
}

}  // namespace quorvel
