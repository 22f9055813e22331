// Drawing one frame of the displayed mesh with OpenGL 1.1 and GLU: the
// global GL state and lights, the material, the background and the display
// modes. No window toolkit here: the host makes its context current first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "model/mesh.h"
#include "viewer/camera.h"
#include "viewer/deviation.h"
#include "viewer/drawing_frame.h"
#include "viewer/stand_in.h"

namespace quorvel {

// Int flags toggled by the host (1 becomes 0, anything else 1); a mode is on
// when its flag is not 0. Initial values are the document's.
struct DisplaySwitches {
  int showPoints = 0;
  int wireframe = 0;
  int shading = 1;
  int subdivisionBoundary = 0;
  int gradientBackground = 0;
  int lightOn[4] = {1, 1, 0, 0};
  // These three need the mesh from before the conversion (drawFrame's
  // `before`); without it the first two draw nothing of their own.
  int deviationColours = 0;  // each vertex coloured by its distance to `before`, with a scale
  int compare = 0;           // `before` in the left half of the view, the mesh in the right
  int smoothShading = 0;     // vertex normals on refined levels, and a headlight
};

// How the mesh modes send their geometry. Both give the same image; vertex
// arrays are built once per mesh and are many times faster on big levels.
enum class DrawPath { kVertexArrays, kImmediate };

// One array of the drawn geometry in an OpenGL buffer object (id 0: not
// uploaded, drawn from the client-side array instead).
struct PartBuffer {
  unsigned id = 0;
  std::int32_t vertices = 0;
};

// A stand-in being made off the interface thread, then drawn. The worker
// writes `arrays` and then sets `done`; the interface thread reads them only
// after it sees `done`, and never waits for it in a frame.
struct StandInJob {
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  bool coversPatchEdges = false;  // made with the mesh's control edges
  StandInArrays arrays;
  bool uploaded = false;  // its parts below are in buffer objects (or none can be)
  PartBuffer triangles, points, edges, patchEdges;
  std::thread worker;
};

// The vertex arrays of one mesh, with what identified the mesh when they
// were built. The positions are in the mesh's drawing frame, made once with
// the entry. Where the context has buffer objects each part is uploaded
// once when built and its client-side array released; the triangle and
// control-edge positions stay (shared, read-only) as the stand-in's source.
struct MeshArrays {
  const Ppd* mesh = nullptr;
  std::uint64_t fingerprint = 0;
  std::uint64_t lastUse = 0;
  unsigned builtParts = 0;  // which of the arrays below are built (each on first use)
  DrawingFrame frame;
  std::vector<float> trianglePositions;  // 3 floats per corner, 3 corners per triangle
  std::vector<float> triangleNormals;    // the face normal at each corner
  std::vector<float> pointPositions;     // every vertex, list order
  std::vector<float> edgePositions;      // start, end of every edge, list order
  std::vector<float> patchEdgePositions; // the same for edges with patchBoundary set
  PartBuffer triangleBuffer, pointBuffer, edgeBuffer, patchEdgeBuffer;
  std::int64_t drawnTriangles = 0;
  std::shared_ptr<const std::vector<float>> triangleSource, patchEdgeSource;
  std::shared_ptr<StandInJob> standIn;  // for a mesh above the stand-in limit
};

// The distances of one mesh's vertices to the mesh before its conversion,
// measured once per pair (on a worker when the pair is big) and kept while
// both are unchanged. The worker writes `field` and then sets `done`.
struct DeviationJob {
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  const Ppd* mesh = nullptr;
  const Ppd* reference = nullptr;
  std::uint64_t meshFingerprint = 0;
  std::uint64_t referenceFingerprint = 0;
  DeviationField field;
  bool measured = false;  // false when `reference` has no area (nothing to colour by)
  std::thread worker;
};

// Triangles drawn with what the plain arrays lack: a normal per vertex
// (smooth shading) or a colour per vertex (deviation colours), or both.
// Client-side arrays, rebuilt when the mesh, the kind or the field changes.
struct ShadedVariant {
  const Ppd* mesh = nullptr;
  std::uint64_t fingerprint = 0;
  bool smooth = false;
  const DeviationJob* colours = nullptr;
  double scaleTop = 0.0;
  std::uint64_t lastUse = 0;
  std::vector<float> positions;  // 3 floats per corner, 3 corners per triangle
  std::vector<float> normals;
  std::vector<float> colourValues;  // 3 floats per corner when `colours` is set
};

// What the last frame sent to OpenGL (the stand-in's counts while it is drawn).
struct FrameCounts {
  std::int64_t triangles = 0;
  std::int64_t lines = 0;
  std::int64_t points = 0;
};

// A mesh of more triangles than this is drawn as a stand-in of at most this
// many while the camera moves: it keeps a drag smooth on a software
// renderer, whose vertex stage is the limit.
inline constexpr std::size_t kStandInTriangles = 150000;

// The drawing state that lives with the host's OpenGL context.
struct SceneContext {
  SceneContext() = default;
  SceneContext(const SceneContext&) = delete;
  SceneContext& operator=(const SceneContext&) = delete;
  ~SceneContext();  // stops and joins the stand-in workers

  bool ready = false;  // createGLContext succeeded and releaseGLContext has not run
  DrawPath drawPath = DrawPath::kVertexArrays;
  // Arrays of the last few meshes drawn (the displayed mesh steps between a
  // control mesh, its levels and the original copy), least recently used
  // evicted first.
  std::vector<MeshArrays> cache;
  std::uint64_t useCounter = 0;

  // Set by the host while a drag or the wheel moves the camera: the vertex
  // array path then draws a mesh's stand-in once it is ready (the full mesh
  // until then). A frame drawn with it false is always the full mesh.
  bool cameraMoving = false;
  std::size_t standInTriangles = kStandInTriangles;
  // Buffer objects are used when the context has them (OpenGL 1.5) and this
  // is on; off, the parts are drawn from client-side arrays as before.
  bool useBuffers = true;
  bool haveBuffers = false;  // found by createGLContext
  // Buffers of dropped entries, deleted by the next frame (the host's
  // meshChanged and forgetMesh calls may come without a current context).
  std::vector<unsigned> buffersToDelete;
  // Every stand-in worker started and not yet joined.
  std::vector<std::shared_ptr<StandInJob>> workers;
  // Runs on a worker before it starts (tests use it to hold one mid-way).
  std::function<void()> beforeStandIn;
  FrameCounts lastFrame;

  // The deviation field of the displayed mesh, and older jobs still running.
  std::shared_ptr<DeviationJob> deviation;
  std::vector<std::shared_ptr<DeviationJob>> deviationWorkers;
  // A pair whose reference triangles and vertices add up to more than this
  // is measured on a worker, and the frame draws plain shading until then.
  std::size_t deviationInlineLimit = 200000;
  // Called on the worker once a field is measured: the host asks for a
  // repaint on its own thread.
  std::function<void()> deviationReady;
  std::vector<ShadedVariant> variants;
  // The scale the last frame showed (0 top and false when none was drawn);
  // clipped when some vertices lie beyond its top (its label says "≥").
  bool lastScaleShown = false;
  double lastScaleTop = 0.0;
  bool lastScaleClipped = false;
};
inline constexpr int kMaxCachedMeshes = 4;

// Called by the host once its OpenGL context exists and is current (a
// QOpenGLWidget's initializeGL). Runs initGLState, which runs setupLights.
// False when no context is current; drawFrame then draws nothing.
[[nodiscard]] bool createGLContext(SceneContext& scene);
// Drops the cached arrays; the host deletes its own context afterwards.
void releaseGLContext(SceneContext& scene);

void initGLState();
void setupLights();
// Front-face material from a 17-float record (ambient, diffuse, emission,
// specular, shininess).
void applyMaterial(const float* material);

// Projection and modelview for one frame: prepareCamera, then the GL loads.
void applyCamera(ViewState& view);
// The same for positions given in a drawing frame: the frame's matrices
// (frameProjectionMatrix, frameModelviewMatrix), computed in double.
void applyCamera(ViewState& view, const DrawingFrame& frame);

// One complete frame into the current context's draw buffer: viewport,
// clear, background, camera, the modes that are on. The host swaps buffers.
// False when the scene has no usable context (nothing is drawn). The mesh is
// drawn in its drawing frame, so that any finite mesh looks as the unit cube
// does under a camera fitted to it; the projection left loaded afterwards
// is the world's one of applyCamera (a view file written now records it).
bool drawFrame(SceneContext& scene, const Ppd* mesh, const DisplaySwitches& switches,
               ViewState& view);
// The same with the mesh from before the conversion, which the switches
// deviationColours and compare draw against (null: the frame above). In
// compare the view is split at half its width, `before` on the left and
// `mesh` on the right, each half under the same camera with its own aspect;
// the scale of the deviation colours sits in the bottom-left corner of the
// half that shows `mesh`.
bool drawFrame(SceneContext& scene, const Ppd* mesh, const DisplaySwitches& switches,
               ViewState& view, const Ppd* before);

// The drawing frame the modes draw a mesh in (kept with its arrays).
[[nodiscard]] DrawingFrame meshDrawingFrame(SceneContext& scene, const Ppd* mesh);

// Mode routines drawFrame calls; callable on their own inside a frame whose
// camera was applied for meshDrawingFrame(scene, mesh).
void drawGradient();
// Points and wireframe edges are black, the colour they have over shaded
// faces; a frame with shading off draws them in lineColourOn's colour so
// they show on the background.
void drawPoints(SceneContext& scene, const Ppd* mesh, const float* colour = nullptr);
void drawShaded(SceneContext& scene, const Ppd* mesh);
void drawWireframe(SceneContext& scene, const Ppd* mesh, const float* colour = nullptr);
// White on a dark background (the gradient counts as dark), black on a light one.
void lineColourOn(const DisplaySwitches& switches, const float background[3], float out[3]);
void drawPatchBoundary(SceneContext& scene, const Ppd* mesh);

// The host must say when a mesh that may have been drawn changes in place
// (a conversion rewrites the current mesh; marks or positions change) or is
// about to be freed (its address can come back for a new mesh). A cheap
// fingerprint (address, counts, id counters, list ends, first and last
// positions) also catches most changes, but these calls are the contract.
void meshChanged(SceneContext& scene, const Ppd* mesh);  // that mesh only
void forgetMesh(SceneContext& scene, const Ppd* mesh);   // it and its child levels
void forgetAllMeshes(SceneContext& scene);

// The deviation field of mesh against reference, once measured (null while
// it is being measured or when there is none).
[[nodiscard]] const DeviationField* deviationField(const SceneContext& scene, const Ppd* mesh,
                                                   const Ppd* reference);
// Blocks until every deviation field being measured is done.
void waitForDeviation(SceneContext& scene);

// Blocks until every stand-in being made is done (tests and benchmarks; a
// frame never waits).
void waitForStandIns(SceneContext& scene);
// The mesh's stand-in is made and will be drawn while the camera moves.
[[nodiscard]] bool standInReady(const SceneContext& scene, const Ppd* mesh);

}  // namespace quorvel
