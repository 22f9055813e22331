// One frame of the displayed mesh with OpenGL 1.1: global state and lights
// set once, then background, camera and the display modes per frame. The
// modes draw either from vertex arrays cached per mesh (in buffer objects
// where the context has them) or in immediate mode; the two give the same
// image, both in the mesh's drawing frame. While the camera moves, a big
// mesh is drawn as a stand-in made in the background.
#include "viewer/scene.h"

// Buffer objects are OpenGL 1.5; the system's library exports them.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <system_error>

#include "model/topology.h"

namespace quorvel {

namespace {

constexpr GLfloat kLightAmbient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
constexpr GLfloat kLightDiffuse[4] = {0.65f, 0.65f, 0.65f, 1.0f};
constexpr GLfloat kLightSpecular[4] = {0.8f, 0.8f, 0.8f, 1.0f};
// Homogeneous eye-space positions (w = 1): the lights move with the camera.
constexpr GLfloat kLightPosition[4][4] = {
    {100.0f, 100.0f, 100.0f, 1.0f},
    {-100.0f, 100.0f, 100.0f, 1.0f},
    {-100.0f, 100.0f, -100.0f, 1.0f},
    {100.0f, 100.0f, -100.0f, 1.0f},
};
constexpr GLenum kLights[4] = {GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHT3};

constexpr GLfloat kPolygonOffsetFactor = 1.0f;
constexpr GLfloat kPolygonOffsetUnits = 1.0f;

constexpr GLfloat kPointSize = 2.5f;
constexpr GLfloat kWireframeWidth = 1.0f;
constexpr GLfloat kPatchBoundaryWidth = 2.0f;

// Which arrays of a cache entry exist; each is built the first time its mode
// is drawn, so a big level that is only shaded never pays for its edges.
enum ArrayPart : unsigned {
  kTriangles = 1u << 0,
  kPoints = 1u << 1,
  kEdges = 1u << 2,
  kPatchEdges = 1u << 3,
  kFrame = 1u << 4,  // the drawing frame alone, made with every fresh entry
};

void mix(std::uint64_t& h, std::uint64_t value) {
  // FNV-1a over the eight bytes of value.
  for (int i = 0; i < 8; ++i) {
    h ^= (value >> (8 * i)) & 0xffu;
    h *= 0x100000001b3ull;
  }
}

void mixDouble(std::uint64_t& h, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  mix(h, bits);
}

void mixPointer(std::uint64_t& h, const void* p) {
  mix(h, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)));
}

// What identifies a mesh's contents cheaply: the explicit meshChanged and
// forgetMesh calls are the contract, this catches the common in-place
// rewrites (counts change) and most reuse of a freed address.
std::uint64_t meshFingerprint(const Ppd& m) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  mixPointer(h, &m);
  for (std::int32_t n : {m.faceCount, m.nextFaceId, m.vertexCount, m.nextVertexId, m.edgeCount,
                         m.nextEdgeId, m.level})
    mix(h, static_cast<std::uint32_t>(n));
  for (const void* p : {static_cast<const void*>(firstFace(&m)),
                        static_cast<const void*>(lastFace(&m)),
                        static_cast<const void*>(firstVertex(&m)),
                        static_cast<const void*>(lastVertex(&m)),
                        static_cast<const void*>(firstEdge(&m)),
                        static_cast<const void*>(lastEdge(&m))})
    mixPointer(h, p);
  for (const Vertex* v : {firstVertex(&m), lastVertex(&m)}) {
    if (!v) continue;
    mixDouble(h, v->position.x);
    mixDouble(h, v->position.y);
    mixDouble(h, v->position.z);
  }
  return h;
}

void pushVector(std::vector<float>& out, const Vector3& p) {
  out.push_back(static_cast<float>(p.x));
  out.push_back(static_cast<float>(p.y));
  out.push_back(static_cast<float>(p.z));
}

// A position becomes floats only once it is in the drawing frame.
void pushPoint(std::vector<float>& out, const DrawingFrame& frame, const Vector3& p) {
  pushVector(out, toDrawingFrame(frame, p));
}

void vertexIn(const DrawingFrame& frame, const Vector3& p) {
  const Vector3 q = toDrawingFrame(frame, p);
  glVertex3d(q.x, q.y, q.z);
}

bool contextHasBufferObjects() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

// Positions, then (when given) as many normals, in one static buffer. A
// buffer the driver cannot hold leaves the part on its client-side arrays.
PartBuffer upload(const std::vector<float>& positions, const std::vector<float>* normals) {
  PartBuffer b;
  if (positions.empty()) return b;
  const std::size_t bytes = positions.size() * sizeof(float);
  // Only this upload's own errors count.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glGenBuffers(1, &b.id);
  glBindBuffer(GL_ARRAY_BUFFER, b.id);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(normals ? 2 * bytes : bytes), nullptr,
               GL_STATIC_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), positions.data());
  if (normals)
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(bytes), static_cast<GLsizeiptr>(bytes),
                    normals->data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteBuffers(1, &b.id);
    return {};
  }
  b.vertices = static_cast<std::int32_t>(positions.size() / 3);
  return b;
}

void release(SceneContext& scene, PartBuffer& b) {
  if (b.id) scene.buffersToDelete.push_back(b.id);
  b = {};
}

void deleteDroppedBuffers(SceneContext& scene) {
  if (scene.buffersToDelete.empty()) return;
  glDeleteBuffers(static_cast<GLsizei>(scene.buffersToDelete.size()), scene.buffersToDelete.data());
  scene.buffersToDelete.clear();
}

// The worker may still run; it ends soon and its result is never drawn.
void dropStandIn(SceneContext& scene, MeshArrays& a) {
  if (!a.standIn) return;
  a.standIn->cancel = true;
  release(scene, a.standIn->triangles);
  release(scene, a.standIn->points);
  release(scene, a.standIn->edges);
  release(scene, a.standIn->patchEdges);
  a.standIn.reset();
}

void dropEntry(SceneContext& scene, MeshArrays& a) {
  release(scene, a.triangleBuffer);
  release(scene, a.pointBuffer);
  release(scene, a.edgeBuffer);
  release(scene, a.patchEdgeBuffer);
  dropStandIn(scene, a);
  a.triangleSource.reset();
  a.patchEdgeSource.reset();
  a.drawnTriangles = 0;
}

// The background jobs of one kind that are done, joined and let go.
template <typename Job>
void joinFinished(std::vector<std::shared_ptr<Job>>& workers) {
  for (auto it = workers.begin(); it != workers.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      if ((*it)->worker.joinable()) (*it)->worker.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

// Every job of one kind told to stop, then joined.
template <typename Job>
void stopAll(std::vector<std::shared_ptr<Job>>& workers) {
  for (auto& job : workers) job->cancel = true;
  for (auto& job : workers)
    if (job->worker.joinable()) job->worker.join();
  workers.clear();
}

void stopWorkers(SceneContext& scene) {
  stopAll(scene.workers);
  stopAll(scene.deviationWorkers);
  scene.deviation.reset();
}

// Uploads a finished part and releases its client-side array; without
// buffer objects the array stays and is drawn as it is.
template <typename Release>
void uploadPart(const SceneContext& scene, PartBuffer& b, const std::vector<float>& positions,
                const std::vector<float>* normals, Release releaseClientArrays) {
  if (!scene.haveBuffers || !scene.useBuffers) return;
  b = upload(positions, normals);
  if (b.id) releaseClientArrays();
}

void buildTriangles(const Ppd& m, MeshArrays& a) {
  a.trianglePositions.clear();
  a.triangleNormals.clear();
  a.trianglePositions.reserve(static_cast<std::size_t>(m.faceCount) * 9);
  a.triangleNormals.reserve(static_cast<std::size_t>(m.faceCount) * 9);
  for (const Face* f : faceList(&m)) {
    // Made from the current corners, so it is right after a conversion too.
    const Vector3 normal = faceNormal(f);
    forEachDrawnTriangle(f, [&](const Vertex* v0, const Vertex* v1, const Vertex* v2) {
      for (const Vertex* v : {v0, v1, v2}) {
        pushPoint(a.trianglePositions, a.frame, v->position);
        pushVector(a.triangleNormals, normal);
      }
    });
  }
}

void buildPoints(const Ppd& m, MeshArrays& a) {
  a.pointPositions.clear();
  a.pointPositions.reserve(static_cast<std::size_t>(m.vertexCount) * 3);
  for (const Vertex* v : vertexList(&m)) pushPoint(a.pointPositions, a.frame, v->position);
}

void buildEdges(const Ppd& m, const DrawingFrame& frame, std::vector<float>& out,
                bool patchOnly) {
  out.clear();
  if (!patchOnly) out.reserve(static_cast<std::size_t>(m.edgeCount) * 6);
  for (const Edge* e : edgeList(&m)) {
    if (patchOnly && !e->patchBoundary) continue;
    Vertex *start, *end;
    edgeEnds(e, start, end);
    if (!start || !end) continue;
    pushPoint(out, frame, start->position);
    pushPoint(out, frame, end->position);
  }
}

MeshArrays& cachedArrays(SceneContext& scene, const Ppd& m, unsigned part) {
  const std::uint64_t fingerprint = meshFingerprint(m);
  MeshArrays* entry = nullptr;
  for (MeshArrays& a : scene.cache)
    if (a.mesh == &m) entry = &a;
  if (entry && entry->fingerprint != fingerprint) {
    dropEntry(scene, *entry);
    entry->builtParts = 0;
  }
  if (!entry) {
    if (scene.cache.size() < static_cast<std::size_t>(kMaxCachedMeshes)) {
      entry = &scene.cache.emplace_back();
    } else {
      entry = &scene.cache.front();
      for (MeshArrays& a : scene.cache)
        if (a.lastUse < entry->lastUse) entry = &a;
    }
    dropEntry(scene, *entry);
    entry->mesh = &m;
    entry->builtParts = 0;
  }
  if (entry->builtParts == 0) {
    // Release what an older mesh or an older state of this one left.
    entry->trianglePositions = {};
    entry->triangleNormals = {};
    entry->pointPositions = {};
    entry->edgePositions = {};
    entry->patchEdgePositions = {};
    // Every array of the entry is made in this one frame.
    entry->frame = drawingFrameOf(&m);
    entry->builtParts = kFrame;
  }
  entry->fingerprint = fingerprint;
  entry->lastUse = ++scene.useCounter;
  if (!(entry->builtParts & part)) {
    MeshArrays& a = *entry;
    switch (part) {
      case kTriangles:
        buildTriangles(m, a);
        a.drawnTriangles = static_cast<std::int64_t>(a.trianglePositions.size() / 9);
        uploadPart(scene, a.triangleBuffer, a.trianglePositions, &a.triangleNormals, [&a] {
          // The positions stay, read-only, for the stand-in.
          a.triangleSource = std::make_shared<const std::vector<float>>(
              std::move(a.trianglePositions));
          a.trianglePositions = {};
          a.triangleNormals = {};
        });
        break;
      case kPoints:
        buildPoints(m, a);
        uploadPart(scene, a.pointBuffer, a.pointPositions, nullptr,
                   [&a] { a.pointPositions = {}; });
        break;
      case kEdges:
        buildEdges(m, a.frame, a.edgePositions, false);
        uploadPart(scene, a.edgeBuffer, a.edgePositions, nullptr, [&a] { a.edgePositions = {}; });
        break;
      case kPatchEdges:
        buildEdges(m, a.frame, a.patchEdgePositions, true);
        uploadPart(scene, a.patchEdgeBuffer, a.patchEdgePositions, nullptr, [&a] {
          a.patchEdgeSource = std::make_shared<const std::vector<float>>(
              std::move(a.patchEdgePositions));
          a.patchEdgePositions = {};
        });
        break;
      default: break;
    }
    entry->builtParts |= part;
  }
  return *entry;
}

// Draws one part from its buffer object, or from the client-side arrays
// when it has none. Returns the vertices drawn.
GLsizei drawPart(GLenum mode, const PartBuffer& buffer, const std::vector<float>& positions,
                 const std::vector<float>* normals) {
  const GLsizei vertices =
      buffer.id ? buffer.vertices : static_cast<GLsizei>(positions.size() / 3);
  if (vertices == 0) return 0;
  glEnableClientState(GL_VERTEX_ARRAY);
  if (normals) glEnableClientState(GL_NORMAL_ARRAY);
  if (buffer.id) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    if (normals)
      glNormalPointer(GL_FLOAT, 0,
                      reinterpret_cast<const void*>(sizeof(float) * 3 * static_cast<std::size_t>(vertices)));
  } else {
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    if (normals) glNormalPointer(GL_FLOAT, 0, normals->data());
  }
  glDrawArrays(mode, 0, vertices);
  if (buffer.id) glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (normals) glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  return vertices;
}

// The stand-in a mode draws instead of the mesh: only while the camera
// moves, on the vertex-array path, and once its worker is done (uploaded
// the first time it is drawn). Null: draw the mesh itself.
StandInJob* movingStandIn(SceneContext& scene, const Ppd& m) {
  if (!scene.cameraMoving || scene.drawPath != DrawPath::kVertexArrays) return nullptr;
  StandInJob* job = cachedArrays(scene, m, kFrame).standIn.get();
  if (!job || !job->done.load(std::memory_order_acquire) || job->cancel) return nullptr;
  // One that could not be made (memory ran out) stands for nothing.
  if (job->arrays.trianglePositions.empty()) return nullptr;
  if (!job->uploaded) {
    StandInArrays& a = job->arrays;
    // The stand-in is small: its client-side arrays stay as they are.
    const auto keep = [] {};
    uploadPart(scene, job->triangles, a.trianglePositions, &a.triangleNormals, keep);
    uploadPart(scene, job->points, a.pointPositions, nullptr, keep);
    uploadPart(scene, job->edges, a.edgePositions, nullptr, keep);
    uploadPart(scene, job->patchEdges, a.patchEdgePositions, nullptr, keep);
    job->uploaded = true;
  }
  return job;
}

// The read-only copy a worker reads: the one kept after the upload, else
// made from the client-side array (a context without buffer objects).
std::shared_ptr<const std::vector<float>> sourceOf(std::shared_ptr<const std::vector<float>>& kept,
                                                   const std::vector<float>& client) {
  if (!kept) kept = std::make_shared<const std::vector<float>>(client);
  return kept;
}

// Starts the stand-in of a mesh above the limit once its triangles are
// built (or as soon as the camera moves), and again with the control edges
// once those are drawn too. The frame goes on at once.
void startStandInIfNeeded(SceneContext& scene, const Ppd& m) {
  if (scene.drawPath != DrawPath::kVertexArrays) return;
  MeshArrays* a = &cachedArrays(scene, m, kFrame);
  const bool patchBuilt = a->builtParts & kPatchEdges;
  if (a->standIn && (a->standIn->coversPatchEdges || !patchBuilt)) return;
  if (!(a->builtParts & kTriangles)) {
    // Made with the first shaded frame, or the first moving one of a mesh
    // that has more faces than the limit (each face is one triangle or more).
    if (!scene.cameraMoving || static_cast<std::size_t>(m.faceCount) <= scene.standInTriangles)
      return;
    a = &cachedArrays(scene, m, kTriangles);
  }
  if (a->drawnTriangles <= static_cast<std::int64_t>(scene.standInTriangles)) return;
  dropStandIn(scene, *a);
  auto job = std::make_shared<StandInJob>();
  job->coversPatchEdges = patchBuilt;
  std::shared_ptr<const std::vector<float>> triangles =
      sourceOf(a->triangleSource, a->trianglePositions);
  std::shared_ptr<const std::vector<float>> patch;
  if (patchBuilt) patch = sourceOf(a->patchEdgeSource, a->patchEdgePositions);
  StandInJob* raw = job.get();  // scene.workers holds it until joined
  try {
    job->worker = std::thread([raw, triangles, patch, limit = scene.standInTriangles,
                               hold = scene.beforeStandIn] {
      if (hold) hold();
      try {
        if (!raw->cancel) raw->arrays = makeStandIn(*triangles, patch.get(), limit, &raw->cancel);
      } catch (const std::bad_alloc&) {
        raw->arrays = {};  // no room for it: the full mesh is drawn while moving too
      }
      raw->done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return;  // no thread: the full mesh is drawn while moving too
  }
  scene.workers.push_back(job);
  a->standIn = std::move(job);
}

constexpr float kBlack[3] = {0.0f, 0.0f, 0.0f};

std::int64_t drawEdgesImmediate(const Ppd& m, const DrawingFrame& frame, bool patchOnly,
                                const float* colour) {
  std::int64_t drawn = 0;
  // Each edge is its own two-vertex strip, as wide as the caller set.
  for (const Edge* e : edgeList(&m)) {
    if (patchOnly && !e->patchBoundary) continue;
    Vertex *start, *end;
    edgeEnds(e, start, end);
    if (!start || !end) continue;
    glColor3fv(colour);
    glBegin(GL_LINE_STRIP);
    vertexIn(frame, start->position);
    vertexIn(frame, end->position);
    glEnd();
    ++drawn;
  }
  return drawn;
}

void loadWorldProjection(const ViewState& view) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(view.viewAngle, view.aspect, nearDistance(view), farDistance(view));
}

// ---- Deviation colours, smooth shading and the split view -------------------

// A field still being measured when its pair changes is cancelled; its
// worker is joined by a later frame, never waited for.
void retireDeviation(SceneContext& scene) {
  if (!scene.deviation) return;
  scene.deviation->cancel = true;
  scene.deviation.reset();
}

// Vertex positions in slot order (idOf), the order the field is indexed in;
// a freed slot is not a point (NaN), so it is measured as no vertex. A
// converted mesh has many: as the origin, they once set the scale's top.
std::vector<Vector3> slotPositions(const Ppd& m) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  std::vector<Vector3> positions(m.vertexPool.slotCount(), Vector3{none, none, none});
  for (const Vertex* v : vertexList(&m)) positions[static_cast<std::size_t>(idOf(v))] = v->position;
  return positions;
}

void measureJob(DeviationJob& job, DeviationReference* reference,
                const std::vector<Vector3>& positions) {
  try {
    if (reference && !job.cancel) {
      job.field = measureDeviation(*reference, positions, &job.cancel);
      job.measured = !job.cancel;
    }
  } catch (const std::bad_alloc&) {
    job.field = {};
    job.measured = false;  // no room for it: the mesh is shaded as usual
  }
}

// The finished field of the pair, started (on a worker when the pair is
// big) the first time it is asked for; null until it is measured.
const DeviationJob* deviationFor(SceneContext& scene, const Ppd& mesh, const Ppd& reference) {
  const std::uint64_t meshPrint = meshFingerprint(mesh);
  const std::uint64_t referencePrint = meshFingerprint(reference);
  std::shared_ptr<DeviationJob>& current = scene.deviation;
  if (!current || current->mesh != &mesh || current->reference != &reference ||
      current->meshFingerprint != meshPrint || current->referenceFingerprint != referencePrint) {
    retireDeviation(scene);
    auto job = std::make_shared<DeviationJob>();
    job->mesh = &mesh;
    job->reference = &reference;
    job->meshFingerprint = meshPrint;
    job->referenceFingerprint = referencePrint;
    // The copies are taken here, so the worker touches neither mesh.
    std::shared_ptr<DeviationReference> copy;
    std::shared_ptr<const std::vector<Vector3>> positions;
    try {
      copy = std::shared_ptr<DeviationReference>(makeDeviationReference(&reference).release(),
                                                 DeviationReferenceDeleter{});
      positions = std::make_shared<const std::vector<Vector3>>(slotPositions(mesh));
    } catch (const std::bad_alloc&) {
      copy.reset();
    }
    const std::size_t work =
        (copy ? referenceTriangles(*copy) : 0) + static_cast<std::size_t>(mesh.vertexCount);
    bool started = false;
    if (copy && work > scene.deviationInlineLimit) {
      DeviationJob* raw = job.get();  // deviationWorkers holds it until joined
      try {
        job->worker = std::thread([raw, copy, positions, ready = scene.deviationReady] {
          measureJob(*raw, copy.get(), *positions);
          raw->done.store(true, std::memory_order_release);
          if (ready && !raw->cancel) ready();
        });
        scene.deviationWorkers.push_back(job);
        started = true;
      } catch (const std::system_error&) {
        started = false;  // no thread: measured here
      }
    }
    if (!started) {
      if (copy) measureJob(*job, copy.get(), *positions);
      job->done.store(true, std::memory_order_release);
    }
    current = std::move(job);
  }
  if (!current->done.load(std::memory_order_acquire) || !current->measured) return nullptr;
  return current.get();
}

// Unit normals per vertex slot: the sum of the drawn triangles' normals
// weighted by their area (the cross product's length), so that small
// slivers do not tilt a vertex; a vertex of no area keeps a zero normal.
std::vector<Vector3> vertexNormals(const Ppd& m) {
  std::vector<Vector3> sum(m.vertexPool.slotCount());
  for (const Face* f : faceList(&m)) {
    forEachDrawnTriangle(f, [&](const Vertex* v0, const Vertex* v1, const Vertex* v2) {
      const Vector3 n = cross(v1->position - v0->position, v2->position - v0->position);
      for (const Vertex* v : {v0, v1, v2}) {
        Vector3& s = sum[static_cast<std::size_t>(idOf(v))];
        s = s + n;
      }
    });
  }
  for (Vector3& n : sum) {
    const double length = std::sqrt(dot(n, n));
    if (length > 0.0 && std::isfinite(length)) n = (1.0 / length) * n;
  }
  return sum;
}

void buildVariant(const Ppd& m, const DrawingFrame& frame, ShadedVariant& out) {
  out.positions.clear();
  out.normals.clear();
  out.colourValues.clear();
  const std::vector<Vector3> smooth = out.smooth ? vertexNormals(m) : std::vector<Vector3>{};
  const DeviationField* field = out.colours ? &out.colours->field : nullptr;
  out.positions.reserve(static_cast<std::size_t>(m.faceCount) * 9);
  out.normals.reserve(static_cast<std::size_t>(m.faceCount) * 9);
  if (field) out.colourValues.reserve(static_cast<std::size_t>(m.faceCount) * 9);
  for (const Face* f : faceList(&m)) {
    const Vector3 flat = faceNormal(f);
    forEachDrawnTriangle(f, [&](const Vertex* v0, const Vertex* v1, const Vertex* v2) {
      for (const Vertex* v : {v0, v1, v2}) {
        const auto slot = static_cast<std::size_t>(idOf(v));
        pushPoint(out.positions, frame, v->position);
        const Vector3 n = out.smooth && dot(smooth[slot], smooth[slot]) > 0.0 ? smooth[slot] : flat;
        pushVector(out.normals, n);
        if (!field) continue;
        const double value = slot < field->percent.size() ? field->percent[slot] : 0.0;
        float rgb[3];
        deviationColour(out.scaleTop > 0.0 ? value / out.scaleTop : 0.0, rgb);
        out.colourValues.insert(out.colourValues.end(), rgb, rgb + 3);
      }
    });
  }
}

// Enough for the two halves of the split view and a level step between.
constexpr std::size_t kMaxVariants = 3;

const ShadedVariant& shadedVariant(SceneContext& scene, const Ppd& m, bool smooth,
                                   const DeviationJob* colours, double scaleTop) {
  const std::uint64_t fingerprint = meshFingerprint(m);
  ShadedVariant* entry = nullptr;
  for (ShadedVariant& v : scene.variants)
    if (v.mesh == &m) entry = &v;
  if (!entry) {
    if (scene.variants.size() < kMaxVariants) {
      entry = &scene.variants.emplace_back();
    } else {
      entry = &scene.variants.front();
      for (ShadedVariant& v : scene.variants)
        if (v.lastUse < entry->lastUse) entry = &v;
    }
    entry->mesh = nullptr;
  }
  entry->lastUse = ++scene.useCounter;
  if (entry->mesh != &m || entry->fingerprint != fingerprint || entry->smooth != smooth ||
      entry->colours != colours || entry->scaleTop != scaleTop) {
    entry->mesh = &m;
    entry->fingerprint = fingerprint;
    entry->smooth = smooth;
    entry->colours = colours;
    entry->scaleTop = scaleTop;
    buildVariant(m, cachedArrays(scene, m, kFrame).frame, *entry);
  }
  return *entry;
}

void drawVariant(SceneContext& scene, const Ppd& m, const ShadedVariant& v) {
  glEnable(GL_LIGHTING);
  applyMaterial(m.material);
  const auto corners = static_cast<GLsizei>(v.positions.size() / 3);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, v.positions.data());
  glNormalPointer(GL_FLOAT, 0, v.normals.data());
  if (!v.colourValues.empty()) {
    // The colour takes the material's ambient and diffuse parts; the
    // specular highlight and the lights still show the shape.
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_FLOAT, 0, v.colourValues.data());
  }
  if (corners > 0) glDrawArrays(GL_TRIANGLES, 0, corners);
  if (!v.colourValues.empty()) {
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_COLOR_MATERIAL);
  }
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_LIGHTING);
  scene.lastFrame.triangles += corners / 3;
}

// A light at the eye, so that the side of a smooth surface facing the
// viewer is never left in the dark between the fixed lights.
constexpr GLenum kHeadlight = GL_LIGHT4;
// Dim beside the fixed lights, whose highlights it would otherwise wash out.
constexpr GLfloat kHeadlightDiffuse[4] = {0.2f, 0.2f, 0.2f, 1.0f};
constexpr GLfloat kHeadlightSpecular[4] = {0.1f, 0.1f, 0.1f, 1.0f};
constexpr GLfloat kNoLight[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr GLfloat kAtTheEye[4] = {0.0f, 0.0f, 0.0f, 1.0f};

void enableHeadlight() {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();  // the position is in eye coordinates
  glLightfv(kHeadlight, GL_POSITION, kAtTheEye);
  glLightfv(kHeadlight, GL_AMBIENT, kNoLight);
  glLightfv(kHeadlight, GL_DIFFUSE, kHeadlightDiffuse);
  glLightfv(kHeadlight, GL_SPECULAR, kHeadlightSpecular);
  glPopMatrix();
  glEnable(kHeadlight);
}

// Digits, the point, the per-cent sign and a space, 5 x 7 cells, top row
// first, the leftmost column in the highest of five bits.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
// The cell of "≥", keyed by a byte no label otherwise holds.
constexpr char kAtLeastGlyph = '\x01';
constexpr Glyph kGlyphs[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {kAtLeastGlyph, {0x10, 0x08, 0x04, 0x08, 0x10, 0x00, 0x1f}},
};

// Text in pixel coordinates of the current viewport, each cell `unit`
// pixels square, its bottom-left corner at (x, y). The one character beyond
// ASCII, "≥" (kAtLeastSign), takes one cell.
void drawText(const std::string& text, float x, float y, float unit) {
  const std::string atLeast = kAtLeastSign;
  glBegin(GL_QUADS);
  for (std::size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (text.compare(at, atLeast.size(), atLeast) == 0) {
      c = kAtLeastGlyph;
      at += atLeast.size() - 1;
    }
    for (const Glyph& g : kGlyphs) {
      if (g.c != c) continue;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col) {
          if (!(g.rows[row] & (0x10 >> col))) continue;
          const float x0 = x + col * unit, y0 = y + (6 - row) * unit;
          glVertex2f(x0, y0);
          glVertex2f(x0 + unit, y0);
          glVertex2f(x0 + unit, y0 + unit);
          glVertex2f(x0, y0 + unit);
        }
    }
    x += 6 * unit;
  }
  glEnd();
}

// The colour bar of the deviation colours in the bottom-left corner of the
// current viewport: blue at 0 % at the bottom, red at the scale's top,
// labelled in the colour lines have on the background.
void drawDeviationScale(const DisplaySwitches& switches, const float background[3],
                        const DeviationScale& scale) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  const float width = static_cast<float>(viewport[2]);
  const float height = static_cast<float>(viewport[3]);
  // Sized to the view, so that a picture at twice the size reads the same.
  const float unit = std::max(1.0f, std::floor(height / 300.0f));
  const float margin = 10.0f * unit;
  const float barWidth = 8.0f * unit;
  const float barHeight = std::max(20.0f * unit, 0.35f * height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // The colour map is linear between its five stops, as the quads are.
  glBegin(GL_QUAD_STRIP);
  for (int i = 0; i <= 4; ++i) {
    float rgb[3];
    deviationColour(i / 4.0, rgb);
    glColor3fv(rgb);
    const float y = margin + barHeight * static_cast<float>(i) / 4.0f;
    glVertex2f(margin, y);
    glVertex2f(margin + barWidth, y);
  }
  glEnd();
  DisplaySwitches shaded = switches;
  shaded.shading = 0;  // the colour text has on the background itself
  float ink[3];
  lineColourOn(shaded, background, ink);
  glColor3fv(ink);
  glLineWidth(1.0f);
  glBegin(GL_LINE_LOOP);
  glVertex2f(margin, margin);
  glVertex2f(margin + barWidth, margin);
  glVertex2f(margin + barWidth, margin + barHeight);
  glVertex2f(margin, margin + barHeight);
  glEnd();
  const float textX = margin + barWidth + 4.0f * unit;
  drawText(deviationLabel(0.0), textX, margin, unit);
  drawText(deviationTopLabel(scale), textX, margin + barHeight - 7.0f * unit, unit);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
}

// One mesh under one camera into the current viewport: the lights, the
// modes that are on, and the deviation scale when its colours were drawn.
void drawMeshView(SceneContext& scene, const Ppd* mesh, const DisplaySwitches& switches,
                  ViewState& view, const Ppd* before) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  applyCamera(view, meshDrawingFrame(scene, mesh));
  for (int i = 0; i < 4; ++i) {
    if (switches.lightOn[i])
      glEnable(kLights[i]);
    else
      glDisable(kLights[i]);
  }
  if (switches.smoothShading) enableHeadlight();
  const DeviationJob* colours = nullptr;
  if (mesh) {
    if (switches.deviationColours && before) colours = deviationFor(scene, *mesh, *before);
    const bool smooth = switches.smoothShading && mesh->level > 0;
    // Black over shaded faces; without faces black points and edges would
    // vanish into a black background.
    float lines[3];
    lineColourOn(switches, view.backgroundColor, lines);
    if (switches.showPoints) drawPoints(scene, mesh, lines);
    if (switches.shading) {
      if (colours || smooth) {
        // Vertices beyond the top take the top colour (deviationColour clamps).
        const double top = colours ? deviationScale(colours->field).top : 0.0;
        drawVariant(scene, *mesh, shadedVariant(scene, *mesh, smooth, colours, top));
      } else {
        drawShaded(scene, mesh);
      }
    }
    // After the faces, so the black edges lie on them.
    if (switches.wireframe) drawWireframe(scene, mesh, lines);
    if (switches.subdivisionBoundary) drawPatchBoundary(scene, mesh);
    startStandInIfNeeded(scene, *mesh);
  }
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  if (switches.smoothShading) glDisable(kHeadlight);
  if (colours && switches.shading) {
    scene.lastScaleShown = true;
    const DeviationScale scale = deviationScale(colours->field);
    scene.lastScaleTop = scale.top;
    scene.lastScaleClipped = scale.clipped;
    drawDeviationScale(switches, view.backgroundColor, scale);
  }
}

// The line between the halves of the split view, in the lines' colour.
void drawDivider(const DisplaySwitches& switches, const ViewState& view) {
  DisplaySwitches bare = switches;
  bare.shading = 0;
  float ink[3];
  lineColourOn(bare, view.backgroundColor, ink);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, view.screenWidth, 0.0, view.screenHeight, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glColor3f(0.5f * ink[0] + 0.25f, 0.5f * ink[1] + 0.25f, 0.5f * ink[2] + 0.25f);
  const float x = static_cast<float>(view.screenWidth / 2) + 0.5f;
  glLineWidth(1.0f);
  glBegin(GL_LINES);
  glVertex2f(x, 0.0f);
  glVertex2f(x, static_cast<float>(view.screenHeight));
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
}

}  // namespace

SceneContext::~SceneContext() { stopWorkers(*this); }

bool createGLContext(SceneContext& scene) {
  scene.ready = false;
  // Without a current context every GL query yields null.
  if (glGetString(GL_VERSION) == nullptr) return false;
  // Errors the host left behind are not ours to report.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  initGLState();
  scene.haveBuffers = contextHasBufferObjects();
  scene.ready = glGetError() == GL_NO_ERROR;
  return scene.ready;
}

void releaseGLContext(SceneContext& scene) {
  stopWorkers(scene);
  forgetAllMeshes(scene);
  // The host's context is still current: the buffers go with it otherwise.
  if (scene.ready && glGetString(GL_VERSION)) deleteDroppedBuffers(scene);
  scene.buffersToDelete.clear();
  scene.ready = false;
}

void initGLState() {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);
  setupLights();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // Faces are pushed back a little so that edges and points drawn at the
  // same depth stay in front of them. The slope factor alone does nothing
  // for a face that squarely faces the camera (its depth slope is 0), and a
  // units value of 1e-6 is far below one depth step, so such faces hid most
  // of their edges; one depth step (units 1) keeps them in front.
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(kPolygonOffsetFactor, kPolygonOffsetUnits);
}

void setupLights() {
  // The positions are taken through the modelview matrix, which must be the
  // identity so that they are fixed in eye coordinates.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  for (int i = 0; i < 4; ++i) {
    glLightfv(kLights[i], GL_POSITION, kLightPosition[i]);
    glLightfv(kLights[i], GL_AMBIENT, kLightAmbient);
    glLightfv(kLights[i], GL_DIFFUSE, kLightDiffuse);
    glLightfv(kLights[i], GL_SPECULAR, kLightSpecular);
    glEnable(kLights[i]);
  }
  glPopMatrix();
}

void applyMaterial(const float* material) {
  glMaterialfv(GL_FRONT, GL_AMBIENT, material + 0);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, material + 4);
  glMaterialfv(GL_FRONT, GL_SPECULAR, material + 12);
  glMaterialfv(GL_FRONT, GL_EMISSION, material + 8);
  glMaterialf(GL_FRONT, GL_SHININESS, material[16]);
}

void applyCamera(ViewState& view) {
  prepareCamera(view);
  loadWorldProjection(view);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMultMatrixd(view.rmat);
  const Vector3 c = cameraPosition(view);
  glTranslated(-c.x, -c.y, -c.z);
}

void applyCamera(ViewState& view, const DrawingFrame& frame) {
  prepareCamera(view);
  double m[16];
  frameProjectionMatrix(view, frame, m);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(m);
  frameModelviewMatrix(view, frame, m);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(m);
}

DrawingFrame meshDrawingFrame(SceneContext& scene, const Ppd* mesh) {
  if (!mesh) return {};
  return cachedArrays(scene, *mesh, kFrame).frame;
}

bool drawFrame(SceneContext& scene, const Ppd* mesh, const DisplaySwitches& switches,
               ViewState& view) {
  return drawFrame(scene, mesh, switches, view, nullptr);
}

bool drawFrame(SceneContext& scene, const Ppd* mesh, const DisplaySwitches& switches,
               ViewState& view, const Ppd* before) {
  if (!scene.ready) return false;
  deleteDroppedBuffers(scene);
  joinFinished(scene.workers);
  joinFinished(scene.deviationWorkers);
  scene.lastFrame = {};
  scene.lastScaleShown = false;
  scene.lastScaleTop = 0.0;
  scene.lastScaleClipped = false;
  glViewport(0, 0, view.screenWidth, view.screenHeight);
  glClearColor(view.backgroundColor[0], view.backgroundColor[1], view.backgroundColor[2], 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (switches.gradientBackground) drawGradient();

  if (switches.compare && before && mesh && view.screenWidth >= 2) {
    // One camera for both halves: the pending rotation is folded in once,
    // then each half sees it with its own aspect.
    prepareCamera(view);
    const int leftWidth = view.screenWidth / 2;
    ViewState left = view, right = view;
    left.screenWidth = leftWidth;
    right.screenWidth = view.screenWidth - leftWidth;
    DisplaySwitches plain = switches;
    plain.deviationColours = 0;  // the mesh before is the reference itself
    glViewport(0, 0, left.screenWidth, left.screenHeight);
    drawMeshView(scene, before, plain, left, nullptr);
    glViewport(leftWidth, 0, right.screenWidth, right.screenHeight);
    drawMeshView(scene, mesh, switches, right, before);
    glViewport(0, 0, view.screenWidth, view.screenHeight);
    prepareCamera(view);  // the whole view's aspect again
    drawDivider(switches, view);
  } else {
    drawMeshView(scene, mesh, switches, view, before);
  }
  // Between frames the projection is the world's and the modelview matrix
  // the identity again, whatever frame the mesh was drawn in (a view file
  // written now records them so).
  loadWorldProjection(view);
  glMatrixMode(GL_MODELVIEW);
  glFinish();
  return true;
}

void drawGradient() {
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glBegin(GL_QUADS);
  glColor3f(0.2f, 0.0f, 1.0f);  // violet blue at the bottom
  glVertex2f(-1.0f, -1.0f);
  glVertex2f(1.0f, -1.0f);
  glColor3f(0.0f, 0.0f, 0.1f);  // near-black blue at the top
  glVertex2f(1.0f, 1.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
  glEnable(GL_DEPTH_TEST);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

void lineColourOn(const DisplaySwitches& switches, const float background[3], float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  if (switches.shading) return;
  // Rec. 601 luma: a background darker than mid-grey gets white lines.
  const float luma = 0.299f * background[0] + 0.587f * background[1] + 0.114f * background[2];
  if (switches.gradientBackground || luma < 0.5f) out[0] = out[1] = out[2] = 1.0f;
}

void drawPoints(SceneContext& scene, const Ppd* mesh, const float* colour) {
  if (!mesh) return;
  if (!colour) colour = kBlack;
  glPointSize(kPointSize);
  if (scene.drawPath == DrawPath::kImmediate) {
    const DrawingFrame frame = meshDrawingFrame(scene, mesh);
    for (const Vertex* v : vertexList(mesh)) {
      glColor3fv(colour);
      glBegin(GL_POINTS);
      vertexIn(frame, v->position);
      glEnd();
      ++scene.lastFrame.points;
    }
    return;
  }
  glColor3fv(colour);
  if (const StandInJob* s = movingStandIn(scene, *mesh)) {
    scene.lastFrame.points += drawPart(GL_POINTS, s->points, s->arrays.pointPositions, nullptr);
    return;
  }
  const MeshArrays& a = cachedArrays(scene, *mesh, kPoints);
  scene.lastFrame.points += drawPart(GL_POINTS, a.pointBuffer, a.pointPositions, nullptr);
}

void drawShaded(SceneContext& scene, const Ppd* mesh) {
  if (!mesh) return;
  glEnable(GL_LIGHTING);
  if (scene.drawPath == DrawPath::kImmediate) {
    const DrawingFrame frame = meshDrawingFrame(scene, mesh);
    glBegin(GL_TRIANGLES);
    for (const Face* f : faceList(mesh)) {
      applyMaterial(mesh->material);
      const Vector3 normal = faceNormal(f);
      forEachDrawnTriangle(f, [&](const Vertex* v0, const Vertex* v1, const Vertex* v2) {
        ++scene.lastFrame.triangles;
        for (const Vertex* v : {v0, v1, v2}) {
          glNormal3d(normal.x, normal.y, normal.z);
          vertexIn(frame, v->position);
        }
      });
    }
    glEnd();
  } else {
    // One material for the whole mesh: setting it per face changes nothing.
    applyMaterial(mesh->material);
    GLsizei corners;
    if (const StandInJob* s = movingStandIn(scene, *mesh)) {
      corners = drawPart(GL_TRIANGLES, s->triangles, s->arrays.trianglePositions,
                         &s->arrays.triangleNormals);
    } else {
      const MeshArrays& a = cachedArrays(scene, *mesh, kTriangles);
      corners = drawPart(GL_TRIANGLES, a.triangleBuffer, a.trianglePositions, &a.triangleNormals);
    }
    scene.lastFrame.triangles += corners / 3;
  }
  glDisable(GL_LIGHTING);
}

void drawWireframe(SceneContext& scene, const Ppd* mesh, const float* colour) {
  if (!mesh) return;
  if (!colour) colour = kBlack;
  glLineWidth(kWireframeWidth);
  if (scene.drawPath == DrawPath::kImmediate) {
    scene.lastFrame.lines += drawEdgesImmediate(*mesh, meshDrawingFrame(scene, mesh), false, colour);
    return;
  }
  glColor3fv(colour);
  if (const StandInJob* s = movingStandIn(scene, *mesh)) {
    scene.lastFrame.lines += drawPart(GL_LINES, s->edges, s->arrays.edgePositions, nullptr) / 2;
    return;
  }
  const MeshArrays& a = cachedArrays(scene, *mesh, kEdges);
  scene.lastFrame.lines += drawPart(GL_LINES, a.edgeBuffer, a.edgePositions, nullptr) / 2;
}

void drawPatchBoundary(SceneContext& scene, const Ppd* mesh) {
  if (!mesh) return;
  glLineWidth(kPatchBoundaryWidth);
  if (scene.drawPath == DrawPath::kImmediate) {
    constexpr float kRed[3] = {1.0f, 0.0f, 0.0f};
    scene.lastFrame.lines += drawEdgesImmediate(*mesh, meshDrawingFrame(scene, mesh), true, kRed);
    return;
  }
  glColor3f(1.0f, 0.0f, 0.0f);
  const StandInJob* s = movingStandIn(scene, *mesh);
  if (s && s->coversPatchEdges) {
    scene.lastFrame.lines +=
        drawPart(GL_LINES, s->patchEdges, s->arrays.patchEdgePositions, nullptr) / 2;
    return;
  }
  const MeshArrays& a = cachedArrays(scene, *mesh, kPatchEdges);
  scene.lastFrame.lines += drawPart(GL_LINES, a.patchEdgeBuffer, a.patchEdgePositions, nullptr) / 2;
}

void meshChanged(SceneContext& scene, const Ppd* mesh) {
  if (!mesh) return;
  if (scene.deviation && (scene.deviation->mesh == mesh || scene.deviation->reference == mesh))
    retireDeviation(scene);
  for (ShadedVariant& v : scene.variants)
    if (v.mesh == mesh) v.mesh = nullptr;
  for (auto it = scene.cache.begin(); it != scene.cache.end();) {
    if (it->mesh == mesh) {
      dropEntry(scene, *it);
      it = scene.cache.erase(it);
    } else {
      ++it;
    }
  }
}

void forgetMesh(SceneContext& scene, const Ppd* mesh) {
  // Freeing a mesh frees its levels, whose addresses can come back too.
  for (const Ppd* m = mesh; m; m = m->child) meshChanged(scene, m);
}

void forgetAllMeshes(SceneContext& scene) {
  retireDeviation(scene);
  scene.variants.clear();
  for (MeshArrays& a : scene.cache) dropEntry(scene, a);
  scene.cache.clear();
  scene.cache.shrink_to_fit();
}

const DeviationField* deviationField(const SceneContext& scene, const Ppd* mesh,
                                     const Ppd* reference) {
  const DeviationJob* job = scene.deviation.get();
  if (!job || job->mesh != mesh || job->reference != reference ||
      !job->done.load(std::memory_order_acquire) || !job->measured)
    return nullptr;
  return &job->field;
}

void waitForDeviation(SceneContext& scene) {
  for (auto& job : scene.deviationWorkers)
    if (job->worker.joinable()) job->worker.join();
  scene.deviationWorkers.clear();
}

void waitForStandIns(SceneContext& scene) {
  for (auto& job : scene.workers)
    if (job->worker.joinable()) job->worker.join();
  scene.workers.clear();
}

bool standInReady(const SceneContext& scene, const Ppd* mesh) {
  for (const MeshArrays& a : scene.cache)
    if (a.mesh == mesh && a.standIn && a.standIn->done.load(std::memory_order_acquire) &&
        !a.standIn->cancel && !a.standIn->arrays.trianglePositions.empty())
      return true;
  return false;
}

}  // namespace quorvel
