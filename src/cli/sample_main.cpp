// quorvel-sample: writes the sample mesh of ./run, a dense bumpy torus of
// 40000 triangles, always the same, so the project needs no bundled data.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "formats/mesh_io.h"
#include "model/mesh.h"
#include "model/topology.h"

namespace {

using namespace quorvel;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitUnwritableOutput = 4;

// Steps around the torus's main circle and around its tube: 200 x 100
// vertices, two triangles per grid cell.
constexpr int kAround = 200;
constexpr int kTube = 100;
constexpr double kMainRadius = 1.0;
constexpr double kTubeRadius = 0.35;
// Bumps of a few percent of the tube radius, 9 along the ring and 6 around
// the tube: enough relief for a conversion to have something to keep.
constexpr double kBumpHeight = 0.04;
constexpr int kBumpsAround = 9;
constexpr int kBumpsTube = 6;

PpdPtr makeBumpyTorus() {
  PpdPtr ppd(createPpd());
  if (!ppd) return nullptr;
  Ppd* mesh = ppd.get();
  Solid* solid = createSolid(mesh);
  Part* part = createPart(mesh);
  if (!solid || !part) return nullptr;
  std::vector<Vertex*> grid;
  grid.reserve(std::size_t(kAround) * kTube);
  for (int i = 0; i < kAround; ++i) {
    const double theta = 2.0 * std::numbers::pi * i / kAround;
    for (int j = 0; j < kTube; ++j) {
      const double phi = 2.0 * std::numbers::pi * j / kTube;
      const double r = kTubeRadius + kBumpHeight * std::sin(kBumpsAround * theta) *
                                         std::sin(kBumpsTube * phi);
      Vertex* v = createVertex(mesh);
      if (!v) return nullptr;
      v->solid = solid;
      v->position = {(kMainRadius + r * std::cos(phi)) * std::cos(theta),
                     (kMainRadius + r * std::cos(phi)) * std::sin(theta), r * std::sin(phi)};
      grid.push_back(v);
    }
  }
  auto at = [&](int i, int j) { return grid[std::size_t((i % kAround) * kTube + (j % kTube))]; };
  for (int i = 0; i < kAround; ++i)
    for (int j = 0; j < kTube; ++j) {
      // Corners counter-clockwise seen from outside, so normals point out.
      Vertex* const triangles[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                       {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
      for (const auto& corners : triangles) {
        Face* f = createFace(mesh);
        if (!f) return nullptr;
        f->solid = solid;
        f->part = part;
        for (Vertex* c : corners) {
          HalfEdge* h = appendHalfEdge(f, mesh);
          if (!h) return nullptr;
          h->vertex = c;
        }
        linkFaceEdges(f, mesh);
      }
    }
  markBoundary(mesh);
  anchorBoundaryVertices(mesh);
  computeBboxDiagonal(mesh);
  return ppd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: quorvel-sample OUT\n"
                "Writes a bumpy torus of %d triangles to OUT (.smf or .ppd).\n",
                2 * kAround * kTube);
    return kExitOk;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: quorvel-sample OUT\n");
    return kExitUsage;
  }
  const std::string out = argv[1];
  PpdPtr torus = makeBumpyTorus();
  std::string error;
  if (!torus) error = "out of memory";
  if (!torus || !writeMeshFile(out, torus.get(), WriteOptions{}, &error)) {
    std::fprintf(stderr, "quorvel-sample: %s\n", error.c_str());
    return kExitUnwritableOutput;
  }
  return kExitOk;
}
