// Frame time of shaded + wireframe drawing of a 640k-triangle mesh, immediate
// mode against the cached vertex arrays, in one run on the same context.
// Run under xvfb-run -a -s "-screen 0 1280x1024x24" (Mesa's llvmpipe).
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "model/mesh.h"
#include "model/topology.h"
#include "viewer/scene.h"

namespace {

using quorvel::Ppd;
using quorvel::PpdPtr;
using Clock = std::chrono::steady_clock;

// A closed UV sphere of radius 0.8 with 2 * segments * (rings - 1) triangles.
PpdPtr makeSphere(int rings, int segments) {
  using namespace quorvel;
  // Vertices are stored as the north pole at index 0, then rings - 1 rings of `segments` vertices
  // from north to south, then the south pole. With 401 rings and 800 segments that is 400 * 800 +
  // 2 = 320,002 vertices and 640,000 triangles.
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
    // r runs from 1 to rings - 1, so t never reaches 0 or pi and each pole stays one shared vertex
    // instead of a ring of coincident ones.
    const double t = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double p = 2 * pi * s / segments;
      // The minus sign on z makes the corner orders used below run counter-clockwise when seen
      // from outside.
      add(std::sin(t) * std::cos(p), std::cos(t), -std::sin(t) * std::sin(p));
    }
  }
  add(0, -1, 0);
  const int south = static_cast<int>(vs.size()) - 1;
  // The modulo closes each ring by sharing vertices: with 800 segments, at(1, 800) is at(1, 0),
  // which is 1, and the second ring starts at 801.
  auto at = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  auto tri = [&](int a, int b, int c) {
    Face* f = createFace(ppd.get());
    f->solid = solid;
    f->part = part;
    for (int i : {a, b, c}) appendHalfEdge(f, ppd.get())->vertex = vs[static_cast<size_t>(i)];
    linkFaceEdges(f, ppd.get());
  };
  for (int s = 0; s < segments; ++s) tri(0, at(1, s), at(1, s + 1));
  // Each cell between two neighbouring rings becomes two triangles that share the diagonal from
  // (r, s) to (r + 1, s + 1).
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      tri(at(r, s), at(r + 1, s), at(r + 1, s + 1));
      tri(at(r, s), at(r + 1, s + 1), at(r, s + 1));
    }
  // The two ring corners are swapped compared with the north cap, which keeps these faces pointing
  // outward too.
  for (int s = 0; s < segments; ++s) tri(south, at(rings - 1, s + 1), at(rings - 1, s));
  // This has to wait for the last face: an edge gets its second face from a later tri call, and
  // until then it would look like a boundary.
  markBoundary(ppd.get());
  anchorBoundaryVertices(ppd.get());
  clearEdgeLinks(ppd.get());
  computeBboxDiagonal(ppd.get());
  copyDefaultMaterial(ppd.get());
  return ppd;
}

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Median milliseconds per frame for each drawing path.
struct Pair {
  double immediate;
  double arrays;
};

// Median frame times (drawFrame ends with glFinish) of the two paths, their
// frames interleaved so that both see the same load on a shared machine.
Pair medianFrames(quorvel::SceneContext& scene, const Ppd* mesh, const quorvel::DisplaySwitches& s,
                  quorvel::ViewState& view, int frames) {
  std::vector<double> immediate, arrays;
  for (int i = 0; i < frames; ++i) {
    for (auto path : {quorvel::DrawPath::kImmediate, quorvel::DrawPath::kVertexArrays}) {
      scene.drawPath = path;
      // The turn happens before the clock starts and is not timed. The view is the caller's, so
      // the rotation carries on from one mode to the next.
      quorvel::rotateView(view, 3, 1);  // a drag in progress: every frame differs
      const auto t0 = Clock::now();
      quorvel::drawFrame(scene, mesh, s, view);
      (path == quorvel::DrawPath::kImmediate ? immediate : arrays)
          .push_back(milliseconds(Clock::now() - t0));
    }
  }
  std::sort(immediate.begin(), immediate.end());
  std::sort(arrays.begin(), arrays.end());
  // Takes the middle element, index 7 of 15; an even count gives the upper of the two middle
  // values. At least one frame is needed, and main asks for no fewer than 3.
  return {immediate[immediate.size() / 2], arrays[arrays.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  quorvel::test::OffscreenGl gl;
  const std::string error = gl.open(600, 600);
  if (!error.empty()) {
    std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
    return 1;
  }
  quorvel::SceneContext scene;
  // Needs the context that gl.open made current, and the matching releaseGLContext at the end of
  // main runs while `gl` is still alive.
  if (!quorvel::createGLContext(scene)) {
    std::fprintf(stderr, "frame_bench: no usable OpenGL context\n");
    return 1;
  }
  std::printf("OpenGL: %s\n", gl.glVersion().c_str());

  const auto b0 = Clock::now();
  const PpdPtr mesh = makeSphere(401, 800);
  std::printf("mesh: %d triangles, %d vertices, %d edges (built in %.0f ms)\n", mesh->faceCount,
              mesh->vertexCount, mesh->edgeCount, milliseconds(Clock::now() - b0));

  quorvel::ViewState view;
  quorvel::initViewState(view, 600, 600);
  quorvel::DisplaySwitches s;
  s.shading = 1;
  s.wireframe = 1;

  // The first vertex-array frame also pays for building the arrays, so it is timed separately and
  // stays out of the medians.
  scene.drawPath = quorvel::DrawPath::kVertexArrays;
  const auto c0 = Clock::now();
  quorvel::drawFrame(scene, mesh.get(), s, view);  // builds the arrays
  const double firstArrayFrame = milliseconds(Clock::now() - c0);
  scene.drawPath = quorvel::DrawPath::kImmediate;
  quorvel::drawFrame(scene, mesh.get(), s, view);  // warm-up

  for (int mode = 0; mode < 3; ++mode) {
    quorvel::DisplaySwitches one;
    // Mode 0 draws shading only, mode 1 wireframe only and mode 2 both, in the order of the names
    // below.
    one.shading = mode != 1;
    one.wireframe = mode != 0;
    const char* name[] = {"shaded", "wireframe", "shaded + wireframe"};
    const Pair t = medianFrames(scene, mesh.get(), one, view, frames);
    // A ratio above 1 means the vertex arrays are faster: 120 ms against 8 ms prints 15.00.
    std::printf("%-20s immediate %7.1f ms/frame, vertex arrays %7.1f ms/frame, ratio %.2f\n",
                name[mode], t.immediate, t.arrays, t.immediate / t.arrays);
  }
  std::printf("(600x600, median of %d frames each; first vertex-array frame, building the "
              "arrays: %.1f ms)\n",
              frames, firstArrayFrame);
  quorvel::releaseGLContext(scene);
  return 0;
}
