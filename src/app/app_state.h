// The document state of the process: the meshes, the display switches, the
// camera and the Convert dialog's mode, in one record reachable from every
// window through appState(). It also holds the ownership rules of the meshes.
#pragma once

#include <string>

#include "app/undo_history.h"
#include "convert/convert.h"
#include "model/mesh.h"
#include "viewer/camera.h"
#include "viewer/scene.h"

namespace quorvel {

// Told before a mesh (with its levels) is released, and after a mesh was
// rewritten in place, so that the drawing window drops what it has built
// from it. Either pointer may be null.
struct MeshObserver {
  void (*aboutToFree)(void* context, const Ppd* mesh) = nullptr;
  void (*changedInPlace)(void* context, const Ppd* mesh) = nullptr;
  void* context = nullptr;
};

struct AppState {
  int frameWidth = 612;   // outer size of the main window when it is created
  int frameHeight = 669;
  ViewState view;
  PpdPtr currentPpd;                // the loaded mesh; a conversion rewrites it in place
  Ppd* displayedPpd = nullptr;      // never owns
  PpdPtr originalPpd;               // copy taken just before the last conversion
  // An earlier original that a later conversion replaced while it was on
  // screen ("Original Mesh" checked). It stays alive and drawable until
  // displayedPpd moves away from it, then it is released.
  PpdPtr retiredOriginal;
  // Subdivision levels that a conversion cut off the mesh it rewrote, kept
  // while one of them is still on screen (they show the mesh as it was);
  // released as soon as displayedPpd moves away from them.
  PpdPtr retiredLevels;
  // The file names the meshes came from, for the status-bar readout.
  std::string currentSource;
  std::string originalSource;
  std::string retiredSource;
  int showPoints = 0;
  int wireframe = 0;
  int shading = 1;
  int subdivisionBoundary = 0;
  int showOriginal = 0;
  int gradientBackground = 0;
  int lightOn[4] = {1, 1, 0, 0};  // lights 1 and 2 on, 3 and 4 off, for the whole run
  // Display > Deviation Colours and Compare draw against originalPpd and
  // show nothing of their own without it; Smooth Shading is off at first.
  int deviationColours = 0;
  int compare = 0;
  int smoothShading = 0;
  int convertMode = 0;            // 0 none chosen yet, 1 vertex count, 2 L2 distance
  int repairBeforeConverting = 0;  // Edit > Repair Before Converting, kept in the settings
  int bestFit = 0;                 // Edit > Best Fit, kept in the settings
  // Edit > Fill Holes Before Converting, kept in the settings: the repair
  // (whatever the two switches above say), then its hole filling.
  int fillHolesBeforeConverting = 0;
  double featureAngle = 0.0;       // Edit > Feature Angle..., degrees (0: off), kept in the settings
  // True while a conversion runs (the mesh is mid-rewrite), or while an open
  // or a refinement works off this thread: nothing may touch the meshes.
  bool converting = false;
  ConvertParams convertParams;  // reset at start-up and before every conversion
  MeshObserver observer;
  // Edit > Undo and Redo: the meshes before each conversion and Reset.
  // Emptied by every open and by Close.
  UndoHistory history;
};

inline constexpr int kConvertModeNone = 0;
inline constexpr int kConvertModeVertexCount = 1;
inline constexpr int kConvertModeL2 = 2;

// Creates the one record (initViewState for 600 x 600, ConvertParams reset).
AppState& createAppState();
// Releases the earlier original, then originalPpd, then currentPpd with its
// levels, then the record. Nothing happens when there is none.
void releaseAppState();
[[nodiscard]] bool hasAppState();
// The one record; it must exist.
[[nodiscard]] AppState& appState();

// The toggle rule of every int switch: 1 becomes 0, anything else 1.
inline void toggleSwitch(int& value) { value = value == 1 ? 0 : 1; }

[[nodiscard]] DisplaySwitches displaySwitches(const AppState& state);

// Every change of displayedPpd goes through here: an earlier original that
// is no longer displayed is released.
void setDisplayedPpd(AppState& state, Ppd* mesh);

// Tells the observer, then frees the mesh and its levels.
void releaseMesh(AppState& state, PpdPtr& mesh);

// A mesh that was just read becomes the current and displayed mesh, with a
// copy of defaultMaterial and the control-mesh marks; the mesh it replaces
// is released with its levels. originalPpd and showOriginal stay; the undo
// steps of the mesh before go.
void installLoadedMesh(AppState& state, PpdPtr mesh, std::string source = {});

// File > Close: every mesh is released and the document is Empty again;
// showOriginal goes back to 0 with the copy it showed, the undo steps go.
// Switches and camera stay.
void closeDocument(AppState& state);

// A conversion rewrote `mesh` in place: the levels below it show the old
// mesh and are cut off. A displayed one stays alive (retiredLevels) until
// the display moves away; otherwise they are released at once.
void discardLevels(AppState& state, Ppd* mesh);

// The level of the displayed mesh among retiredLevels, or -1 when the
// displayed mesh is not one of them.
[[nodiscard]] int retiredLevelOnScreen(const AppState& state);

// The control-mesh marks of `from` (patch-boundary edges and vertices,
// vertex points) onto `to`, a copy of it whose vertices stand in the same
// order: a copy as copyPpd makes it carries none.
void copyControlMarks(const Ppd* from, Ppd* to);

// The box of a mesh's vertices (empty for none).
[[nodiscard]] Box3 meshBox(const Ppd* mesh);

// The file name of the displayed mesh (empty when none is known).
[[nodiscard]] std::string displayedSource(const AppState& state);

// "Original Mesh": toggles showOriginal and shows the copy or the current mesh.
void toggleOriginalMesh(AppState& state);

// A conversion finished: its copy becomes originalPpd. The earlier copy is
// kept alive while it is on screen, otherwise released at once.
void replaceOriginal(AppState& state, PpdPtr copy);

// Reset of the Convert dialog: the copy becomes the current and displayed
// mesh, with the control-mesh marks an open gives. False (and nothing
// changes) when there is no copy.
bool resetToOriginal(AppState& state);

}  // namespace quorvel
