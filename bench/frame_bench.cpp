// Frames per second of the view on meshes of about 100k, 871k and 3.3M
// triangles (a sphere, the Stanford dragon, fandisk's fourth Loop level):
// shaded, wireframe, and shaded with the control edges, each still and while
// the camera moves (the stand-in), beside the client-side arrays drawn before
// buffer objects and the renderer's limit for the same geometry (one static
// vertex buffer and one index buffer, glDrawElements, same context).
// Run under xvfb-run -a -s "-screen 0 1280x1024x24" (Mesa's llvmpipe).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/smf_file.h"
#include "gl_harness.h"
#include "model/mesh.h"
#include "model/plane.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "viewer/camera.h"
#include "viewer/scene.h"

namespace {

using quorvel::Ppd;
using quorvel::PpdPtr;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A closed UV sphere of radius 0.8 with 2 * segments * (rings - 1) triangles.
PpdPtr makeSphere(int rings, int segments) {
  using namespace quorvel;
  // Vertices go in one list: the north pole at 0, then the rings from north to south, then the
  // south pole. With 226 rings and 224 segments that is 225 * 224 + 2 = 50402 vertices, the south
  // pole being number 50401.
  PpdPtr ppd(createPpd());
  Solid* solid = createSolid(ppd.get());
  Part* part = createPart(ppd.get());
  std::vector<Vertex*> vs;
  auto add = [&](double x, double y, double z) {
    Vertex* v = createVertex(ppd.get());
    v->position = {0.8 * x, 0.8 * y, 0.8 * z};
    v->solid = solid;
    vs.push_back(v);
  };
  const double pi = 3.14159265358979;
  add(0, 1, 0);
  for (int r = 1; r < rings; ++r) {
    const double t = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double p = 2 * pi * s / segments;
      add(std::sin(t) * std::cos(p), std::cos(t), -std::sin(t) * std::sin(p));
    }
  }
  add(0, -1, 0);
  const int south = static_cast<int>(vs.size()) - 1;
  // The modulo closes the seam: with 224 segments, at(1, 224) is vertex 1 again, the same as at(1,
  // 0), so no ring has a doubled vertex. Valid for r from 1 to rings - 1; the poles are addressed
  // directly.
  auto at = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  auto tri = [&](int a, int b, int c) {
    Face* f = createFace(ppd.get());
    f->solid = solid;
    f->part = part;
    // The corners are appended in the order given, which sets the winding, and have their vertices
    // before linkFaceEdges runs on the face.
    for (int i : {a, b, c}) appendHalfEdge(f, ppd.get())->vertex = vs[static_cast<size_t>(i)];
    linkFaceEdges(f, ppd.get());
  };
  for (int s = 0; s < segments; ++s) tri(0, at(1, s), at(1, s + 1));
  // Only the bands between two full rings are made here, two triangles per cell; the fans at the
  // poles add one triangle per segment each.
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      tri(at(r, s), at(r + 1, s), at(r + 1, s + 1));
      tri(at(r, s), at(r + 1, s + 1), at(r, s + 1));
    }
  // The ring is walked backwards compared with the north fan, so that these faces also run
  // counter-clockwise seen from outside.
  for (int s = 0; s < segments; ++s) tri(south, at(rings - 1, s + 1), at(rings - 1, s));
  markBoundary(ppd.get());
  anchorBoundaryVertices(ppd.get());
  clearEdgeLinks(ppd.get());
  computeBboxDiagonal(ppd.get());
  copyDefaultMaterial(ppd.get());
  quorvel::markControlMesh(ppd.get());
  return ppd;
}

// Returns null after printing the reason, and the caller then leaves that mesh out instead of
// ending the run.
PpdPtr readData(const char* path) {
  std::string error;
  PpdPtr mesh = quorvel::readSmf(path, &error);
  if (!mesh) {
    std::fprintf(stderr, "frame_bench: %s: %s\n", path, error.c_str());
    return nullptr;
  }
  copyDefaultMaterial(mesh.get());
  quorvel::markControlMesh(mesh.get());
  return mesh;
}

// The renderer's limit for the frame drawFrame makes of `mesh`: the same
// triangles (shared vertices, each with the mean of its faces' normals) and
// edges, each kind in one static vertex buffer with one index buffer, drawn
// with glDrawElements under the same camera, lights and material.
class LimitProgram {
 public:
  // Needs a current OpenGL context. The drawing frame is kept because draw() hands it to
  // applyCamera, which must match the frame the positions were converted to here.
  LimitProgram(quorvel::SceneContext& scene, const Ppd* mesh) {
    using namespace quorvel;
    frame_ = meshDrawingFrame(scene, mesh);
    std::vector<float> positions, normals;
    std::vector<GLuint> triangles, edges, patchEdges;
    std::vector<Vector3> sums;
    std::unordered_map<const Vertex*, GLuint> number;
    for (const Vertex* v : vertexList(mesh)) {
      // A vertex's number is the map's size before it is added, so the first gets 0. positions and
      // sums grow in the same order, which makes the number the index into both.
      number.emplace(v, static_cast<GLuint>(number.size()));
      const Vector3 p = toDrawingFrame(frame_, v->position);
      positions.insert(positions.end(), {float(p.x), float(p.y), float(p.z)});
      sums.push_back({0, 0, 0});
    }
    for (const Face* f : faceList(mesh)) {
      const Vector3 n = faceNormal(f);
      // The face's normal is added once per drawn triangle, so a corner shared by two triangles of
      // one face receives it twice.
      forEachDrawnTriangle(f, [&](const Vertex* a, const Vertex* b, const Vertex* c) {
        for (const Vertex* v : {a, b, c}) {
          triangles.push_back(number.at(v));
          Vector3& s = sums[number.at(v)];
          s = {s.x + n.x, s.y + n.y, s.z + n.z};
        }
      });
    }
    for (const Vector3& s : sums) {
      // Dividing the sum by its length gives the unit mean direction. Where the sum is zero, as
      // for a vertex without faces, the normal becomes (0, 0, 1) instead of a division by zero.
      const double l = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
      normals.insert(normals.end(), {float(l > 0 ? s.x / l : 0), float(l > 0 ? s.y / l : 0),
                                     float(l > 0 ? s.z / l : 1)});
    }
    for (const Edge* e : edgeList(mesh)) {
      Vertex *start, *end;
      edgeEnds(e, start, end);
      // An edge lacking an end vertex has no number to look up; number.at would throw on it.
      if (!start || !end) continue;
      // A patch boundary edge goes into both lists, since the wireframe shows it as an edge and
      // the overlay draws it by itself. For other edges the second entry is null and skipped.
      for (std::vector<GLuint>* list : {&edges, e->patchBoundary ? &patchEdges : nullptr})
        if (list) list->insert(list->end(), {number.at(start), number.at(end)});
    }
    glGenBuffers(1, &vertices_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    const auto bytes = static_cast<GLsizeiptr>(positions.size() * sizeof(float));
    // Positions fill the first half and normals the second; both hold three floats per vertex, so
    // the halves are equal. For 50402 vertices each takes 604824 bytes, and the normals start at
    // that offset.
    glBufferData(GL_ARRAY_BUFFER, 2 * bytes, nullptr, GL_STATIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, positions.data());
    glBufferSubData(GL_ARRAY_BUFFER, bytes, bytes, normals.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    normalOffset_ = static_cast<std::size_t>(bytes);
    for (int k = 0; k < 3; ++k) {
      // The slot numbers are fixed by draw(): 0 for triangles, 1 for edges, 2 for patch boundary
      // edges.
      const std::vector<GLuint>& list = k == 0 ? triangles : k == 1 ? edges : patchEdges;
      glGenBuffers(1, &indices_[k]);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_[k]);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.size() * sizeof(GLuint)),
                   list.data(), GL_STATIC_DRAW);
      // Counts are of indices, as glDrawElements wants them: 100800 triangles give 302400.
      counts_[k] = static_cast<GLsizei>(list.size());
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Only the pointer is kept, so the mesh must outlive this object.
    material_ = mesh->material;
  }
  ~LimitProgram() {
    glDeleteBuffers(1, &vertices_);
    glDeleteBuffers(3, indices_);
  }

  // Takes the same view and switches as drawFrame, so that measure() can swap one for the other.
  // Lighting is on only around the triangles, because the lines take their colour from glColor3f.
  void draw(quorvel::ViewState& view, const quorvel::DisplaySwitches& s) {
    glViewport(0, 0, view.screenWidth, view.screenHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    quorvel::applyCamera(view, frame_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    if (s.shading) {
      glEnable(GL_LIGHTING);
      quorvel::applyMaterial(material_);
      glEnableClientState(GL_NORMAL_ARRAY);
      // While a vertex buffer is bound, the pointer argument is read as a byte offset into it,
      // here the start of the normals.
      glNormalPointer(GL_FLOAT, 0, reinterpret_cast<const void*>(normalOffset_));
      drawIndexed(GL_TRIANGLES, 0);
      glDisableClientState(GL_NORMAL_ARRAY);
      glDisable(GL_LIGHTING);
    }
    glColor3f(0, 0, 0);
    if (s.wireframe) drawIndexed(GL_LINES, 1);
    if (s.subdivisionBoundary) {
      glLineWidth(2.0f);
      glColor3f(1, 0, 0);
      drawIndexed(GL_LINES, 2);
      glLineWidth(1.0f);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    // Left bound, the buffer would turn the addresses of client-side arrays given to a later
    // glVertexPointer into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopMatrix();
    // Waits until the frame is really drawn; otherwise the clock in measure() could stop with
    // commands still queued.
    glFinish();
  }

 private:
  // The null pointer means offset 0 in the bound index buffer. draw() must have set up the vertex
  // arrays before.
  void drawIndexed(GLenum mode, int k) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_[k]);
    glDrawElements(mode, counts_[k], GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  quorvel::DrawingFrame frame_;
  GLuint vertices_ = 0;
  GLuint indices_[3] = {};
  GLsizei counts_[3] = {};
  std::size_t normalOffset_ = 0;
  const float* material_ = nullptr;
};

// Sorts its own copy. The list must not be empty; with an even count the upper of the two middle
// values is taken, the third of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ways a frame is drawn, interleaved frame by frame so that all see the
// same load on a shared machine.
enum Way { kClientArrays, kStill, kMoving, kLimit, kWays };

// fps is indexed by Way; movingTriangles is the count from the last moving frame.
struct Row {
  double fps[kWays];
  std::int64_t movingTriangles;
};

// Each round draws one frame in every way, and the speed comes from the median time, so a few slow
// frames hardly change it.
Row measure(quorvel::SceneContext& clientScene, quorvel::SceneContext& scene, LimitProgram& limit,
            const Ppd* mesh, const quorvel::DisplaySwitches& s, quorvel::ViewState& view,
            int frames) {
  std::vector<double> times[kWays];
  Row row{};
  // Warm-up: every array of every way built, the stand-in made.
  clientScene.cameraMoving = false;
  (void)quorvel::drawFrame(clientScene, mesh, s, view);
  for (bool moving : {false, true}) {
    scene.cameraMoving = moving;
    (void)quorvel::drawFrame(scene, mesh, s, view);
    quorvel::waitForStandIns(scene);
  }
  for (int i = 0; i < frames; ++i) {
    for (int way = 0; way < kWays; ++way) {
      // The turn comes before the clock starts and so is not timed. The view is turned for each
      // way, so the ways of one round see neighbouring views, not the same one.
      quorvel::rotateView(view, 3, 1);  // a drag in progress: every frame differs
      scene.cameraMoving = way == kMoving;
      const auto t0 = Clock::now();
      if (way == kLimit)
        limit.draw(view, s);
      else
        (void)quorvel::drawFrame(way == kClientArrays ? clientScene : scene, mesh, s, view);
      times[way].push_back(milliseconds(Clock::now() - t0));
      // Still and moving frames share this scene, so the count is read right after the moving
      // frame.
      if (way == kMoving) row.movingTriangles = scene.lastFrame.triangles;
    }
  }
  scene.cameraMoving = false;
  // Times are in milliseconds: a median of 20 gives 50 frames per second.
  for (int way = 0; way < kWays; ++way) row.fps[way] = 1000.0 / median(times[way]);
  return row;
}

void benchMesh(const char* name, const Ppd* mesh, int frames) {
  quorvel::SceneContext clientScene;
  quorvel::SceneContext scene;
  (void)quorvel::createGLContext(clientScene);
  (void)quorvel::createGLContext(scene);
  // Buffers are switched off in this scene only, which is why the two kinds of drawing need
  // separate scenes.
  clientScene.useBuffers = false;  // the arrays as they were drawn before buffer objects

  quorvel::ViewState view;
  quorvel::initViewState(view, 600, 600);
  quorvel::Box3 box;
  for (const quorvel::Vertex* v : quorvel::vertexList(mesh)) quorvel::addToBox(box, v->position);
  quorvel::fitView(view, box);

  // The stand-in's making time, from the frame that starts it.
  quorvel::DisplaySwitches shaded;
  // This timing must come before measure() and its warm-up, while the scene has not yet drawn this
  // mesh.
  const auto m0 = Clock::now();
  (void)quorvel::drawFrame(scene, mesh, shaded, view);
  const double firstFrame = milliseconds(Clock::now() - m0);
  quorvel::waitForStandIns(scene);
  // Counted from the same start as the first frame, so it includes that frame: 40 ms for it and 60
  // ms of waiting give 100.
  const double madeAfter = milliseconds(Clock::now() - m0);

  LimitProgram limit(scene, mesh);
  std::printf("\n%s: %d triangles, %d vertices, %d edges (first frame %.0f ms, stand-in ready "
              "%.0f ms after it started)\n",
              name, mesh->faceCount, mesh->vertexCount, mesh->edgeCount, firstFrame, madeAfter);
  std::printf("  %-20s %9s %9s %9s %9s %11s %10s\n", "frames per second", "before", "still",
              "moving", "limit", "still/limit", "moving tri");
  const char* modeName[] = {"shaded", "wireframe", "shaded + overlay"};
  for (int mode = 0; mode < 3; ++mode) {
    quorvel::DisplaySwitches s;
    // Mode 0 is shading alone, 1 the wireframe alone, 2 shading with the patch boundaries.
    s.shading = mode != 1;
    s.wireframe = mode == 1;
    s.subdivisionBoundary = mode == 2;
    const Row r = measure(clientScene, scene, limit, mesh, s, view, frames);
    std::printf("  %-20s %9.1f %9.1f %9.1f %9.1f %11.2f %10lld\n", modeName[mode],
                r.fps[kClientArrays], r.fps[kStill], r.fps[kMoving], r.fps[kLimit],
                r.fps[kStill] / r.fps[kLimit], static_cast<long long>(r.movingTriangles));
  }
  quorvel::releaseGLContext(scene);
  quorvel::releaseGLContext(clientScene);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 3, so median() has values to choose from.
  const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
  const std::string data = argc > 2 ? argv[2] : "../shared/data";
  // Declared before the mesh blocks so that the context outlives everything drawn in them. Each
  // block frees its mesh before the next is loaded.
  quorvel::test::OffscreenGl gl;
  const std::string error = gl.open(600, 600);
  if (!error.empty()) {
    std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("OpenGL: %s\n", gl.glVersion().c_str());
  std::printf("600x600; median of %d frames per way, the ways interleaved; before: the "
              "client-side arrays; still: buffer objects; moving: the stand-in; limit: one "
              "static buffer with glDrawElements\n",
              frames);
  {
    // 2 * 224 * 225 = 100800 triangles.
    const PpdPtr sphere = makeSphere(226, 224);
    benchMesh("sphere", sphere.get(), frames);
  }
  {
    const PpdPtr dragon = readData((data + "/meshes/dragon.smf").c_str());
    if (dragon) benchMesh("dragon.smf", dragon.get(), frames);
  }
  {
    PpdPtr fandisk = readData((data + "/meshes/fandisk.smf").c_str());
    Ppd* level = fandisk.get();
    // A null level, from a failed read or refinement, ends the loop and skips the benchmark. Each
    // Loop step splits a triangle into four, so four steps multiply the count by 256.
    for (int i = 0; level && i < 4; ++i) level = quorvel::refineLevel(level, 1);
    if (level) benchMesh("fandisk.smf level 4", level, frames);
  }
  return 0;
}
