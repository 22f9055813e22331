// One frame of the displayed mesh with OpenGL 1.1: global state and lights
// set once, then background, camera and the display modes per frame. The
// modes draw either from vertex arrays cached per mesh or in immediate mode;
// the two give the same image, both in the mesh's drawing frame.
#include "viewer/scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstring>
#include <initializer_list>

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
  if (entry && entry->fingerprint != fingerprint) entry->builtParts = 0;
  if (!entry) {
    if (scene.cache.size() < static_cast<std::size_t>(kMaxCachedMeshes)) {
      entry = &scene.cache.emplace_back();
    } else {
      entry = &scene.cache.front();
      for (MeshArrays& a : scene.cache)
        if (a.lastUse < entry->lastUse) entry = &a;
    }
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
    switch (part) {
      case kTriangles: buildTriangles(m, *entry); break;
      case kPoints: buildPoints(m, *entry); break;
      case kEdges: buildEdges(m, entry->frame, entry->edgePositions, false); break;
      case kPatchEdges: buildEdges(m, entry->frame, entry->patchEdgePositions, true); break;
      default: break;
    }
    entry->builtParts |= part;
  }
  return *entry;
}

void drawLineArray(const std::vector<float>& positions) {
  if (positions.empty()) return;
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, positions.data());
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(positions.size() / 3));
  glDisableClientState(GL_VERTEX_ARRAY);
}

constexpr float kBlack[3] = {0.0f, 0.0f, 0.0f};

void drawEdgesImmediate(const Ppd& m, const DrawingFrame& frame, bool patchOnly,
                        const float* colour) {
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
  }
}

void loadWorldProjection(const ViewState& view) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(view.viewAngle, view.aspect, nearDistance(view), farDistance(view));
}

}  // namespace

bool createGLContext(SceneContext& scene) {
  scene.ready = false;
  // Without a current context every GL query yields null.
  if (glGetString(GL_VERSION) == nullptr) return false;
  // Errors the host left behind are not ours to report.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  initGLState();
  scene.ready = glGetError() == GL_NO_ERROR;
  return scene.ready;
}

void releaseGLContext(SceneContext& scene) {
  scene.ready = false;
  forgetAllMeshes(scene);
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
  if (!scene.ready) return false;
  glViewport(0, 0, view.screenWidth, view.screenHeight);
  glClearColor(view.backgroundColor[0], view.backgroundColor[1], view.backgroundColor[2], 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (switches.gradientBackground) drawGradient();

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  applyCamera(view, meshDrawingFrame(scene, mesh));
  for (int i = 0; i < 4; ++i) {
    if (switches.lightOn[i])
      glEnable(kLights[i]);
    else
      glDisable(kLights[i]);
  }
  if (mesh) {
    // Black over shaded faces; without faces black points and edges would
    // vanish into a black background.
    float lines[3];
    lineColourOn(switches, view.backgroundColor, lines);
    if (switches.showPoints) drawPoints(scene, mesh, lines);
    if (switches.shading) drawShaded(scene, mesh);
    // After the faces, so the black edges lie on them.
    if (switches.wireframe) drawWireframe(scene, mesh, lines);
    if (switches.subdivisionBoundary) drawPatchBoundary(scene, mesh);
  }
  // Between frames the projection is the world's and the modelview matrix
  // the identity again, whatever frame the mesh was drawn in (a view file
  // written now records them so).
  loadWorldProjection(view);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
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
    }
    return;
  }
  const MeshArrays& a = cachedArrays(scene, *mesh, kPoints);
  if (a.pointPositions.empty()) return;
  glColor3fv(colour);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, a.pointPositions.data());
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(a.pointPositions.size() / 3));
  glDisableClientState(GL_VERTEX_ARRAY);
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
        for (const Vertex* v : {v0, v1, v2}) {
          glNormal3d(normal.x, normal.y, normal.z);
          vertexIn(frame, v->position);
        }
      });
    }
    glEnd();
  } else {
    // One material for the whole mesh: setting it per face changes nothing.
    const MeshArrays& a = cachedArrays(scene, *mesh, kTriangles);
    if (!a.trianglePositions.empty()) {
      applyMaterial(mesh->material);
      glEnableClientState(GL_VERTEX_ARRAY);
      glEnableClientState(GL_NORMAL_ARRAY);
      glVertexPointer(3, GL_FLOAT, 0, a.trianglePositions.data());
      glNormalPointer(GL_FLOAT, 0, a.triangleNormals.data());
      glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(a.trianglePositions.size() / 3));
      glDisableClientState(GL_NORMAL_ARRAY);
      glDisableClientState(GL_VERTEX_ARRAY);
    }
  }
  glDisable(GL_LIGHTING);
}

void drawWireframe(SceneContext& scene, const Ppd* mesh, const float* colour) {
  if (!mesh) return;
  if (!colour) colour = kBlack;
  glLineWidth(kWireframeWidth);
  if (scene.drawPath == DrawPath::kImmediate) {
    drawEdgesImmediate(*mesh, meshDrawingFrame(scene, mesh), false, colour);
    return;
  }
  const MeshArrays& a = cachedArrays(scene, *mesh, kEdges);
  glColor3fv(colour);
  drawLineArray(a.edgePositions);
}

void drawPatchBoundary(SceneContext& scene, const Ppd* mesh) {
  if (!mesh) return;
  glLineWidth(kPatchBoundaryWidth);
  if (scene.drawPath == DrawPath::kImmediate) {
    constexpr float kRed[3] = {1.0f, 0.0f, 0.0f};
    drawEdgesImmediate(*mesh, meshDrawingFrame(scene, mesh), true, kRed);
    return;
  }
  const MeshArrays& a = cachedArrays(scene, *mesh, kPatchEdges);
  glColor3f(1.0f, 0.0f, 0.0f);
  drawLineArray(a.patchEdgePositions);
}

void meshChanged(SceneContext& scene, const Ppd* mesh) {
  if (!mesh) return;
  for (auto it = scene.cache.begin(); it != scene.cache.end();) {
    if (it->mesh == mesh)
      it = scene.cache.erase(it);
    else
      ++it;
  }
}

void forgetMesh(SceneContext& scene, const Ppd* mesh) {
  // Freeing a mesh frees its levels, whose addresses can come back too.
  for (const Ppd* m = mesh; m; m = m->child) meshChanged(scene, m);
}

void forgetAllMeshes(SceneContext& scene) {
  scene.cache.clear();
  scene.cache.shrink_to_fit();
}

}  // namespace quorvel
