// Import speed of the VRML97 import: a generated closed torus with one face
// set of about 500k points, written as an extended VRML world and as SMF,
// then imported and read back. Prints points/s of each and their ratio.
//
//   vrml_import_bench [--points N] [--repeat N] [--keep DIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "formats/smf_file.h"
#include "formats/vrml_file.h"
#include "model/mesh.h"
#include "model/topology.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

// A closed torus of about `points` vertices whose coordinates carry a
// ripple, so that they print with all six digits as scanned data does.
PpdPtr makeTorus(long points) {
  // Makes about twice as many steps around the ring as around the tube: 500000 points give tube =
  // 500 and around = 1000. Both are at least 3, the fewest that close a ring, so a tiny request
  // still yields 9 vertices.
  const int tube = std::max(3, static_cast<int>(std::sqrt(points / 2.0)));
  const int around = std::max(3, static_cast<int>(points / tube));
  PpdPtr ppd(createPpd());
  Ppd* mesh = ppd.get();
  Solid* solid = createSolid(mesh);
  Part* part = createPart(mesh);
  std::vector<Vertex*> grid;
  grid.reserve(std::size_t(around) * std::size_t(tube));
  for (int i = 0; i < around; ++i) {
    const double theta = 2.0 * std::numbers::pi * i / around;
    for (int j = 0; j < tube; ++j) {
      const double phi = 2.0 * std::numbers::pi * j / tube;
      // The factors 37 and 11 are whole numbers, so the ripple repeats after a full turn and the
      // surface meets itself without a step at the seams. r stays between 0.29 and 0.31, well
      // below the ring radius of 1, so the tube never reaches the axis.
      const double r = 0.3 + 0.01 * std::sin(37.0 * theta + 11.0 * phi);
      Vertex* v = createVertex(mesh);
      v->solid = solid;
      v->position = {(1.0 + r * std::cos(phi)) * std::cos(theta),
                     (1.0 + r * std::cos(phi)) * std::sin(theta), r * std::sin(phi)};
      // Vertex (i, j) lands at index i * tube + j, the order that at() relies on.
      grid.push_back(v);
    }
  }
  // The remainders join the last row and column to the first: with 1000 by 500 points, at(1000,
  // 500) is grid[0]. This is what closes the torus without duplicate vertices.
  auto at = [&](int i, int j) { return grid[std::size_t((i % around) * tube + (j % tube))]; };
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      // The two triangles run along their shared diagonal in opposite directions, which gives the
      // whole surface one orientation.
      Vertex* const tris[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                  {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
      for (const auto& corners : tris) {
        Face* f = createFace(mesh);
        f->solid = solid;
        f->part = part;
        // All three corners must have their vertices before linkFaceEdges joins the face to its
        // neighbours.
        for (Vertex* c : corners) appendHalfEdge(f, mesh)->vertex = c;
        linkFaceEdges(f, mesh);
      }
    }
  // Runs after the last face, because an edge may look open until the face on its other side
  // exists.
  markBoundary(mesh);
  anchorBoundaryVertices(mesh);
  computeBboxDiagonal(mesh);
  return ppd;
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double megabytes(const std::string& path) {
  // Decimal megabytes, 1e6 bytes each, for the sizes and the MB/s figures alike.
  return static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

struct Timing {
  // Larger than any real run, so the first one replaces it.
  double best = 1e300;
  int vertices = 0;
  int faces = 0;
};

// Calls `read` repeatedly and keeps the shortest time; the counts are those of the last run. Each
// mesh is destroyed at the end of its pass, after `stop` is taken, so freeing it is not timed. One
// null result ends the program.
template <typename Read>
Timing timeReads(int repeat, Read read) {
  Timing t;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    PpdPtr ppd = read();
    const auto stop = Clock::now();
    if (!ppd) {
      std::fprintf(stderr, "vrml_import_bench: a read failed\n");
      std::exit(1);
    }
    t.best = std::min(t.best, seconds(start, stop));
    t.vertices = ppd->vertexCount;
    t.faces = ppd->faceCount;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  long points = 500000;
  int repeat = 3;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--points") && i + 1 < argc)
      points = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
      keep = argv[++i];
    else {
      std::fprintf(stderr, "usage: vrml_import_bench [--points N] [--repeat N] [--keep DIR]\n");
      return 2;
    }
  }
  // The process id keeps the temporary folders of simultaneous runs apart.
  const std::filesystem::path folder = keep.empty()
                                           ? std::filesystem::temp_directory_path() /
                                                 ("quorvel_vrml_bench_" + std::to_string(getpid()))
                                           : std::filesystem::path(keep);
  std::filesystem::create_directories(folder);
  const std::string wrl = (folder / "torus.wrl").string();
  const std::string smf = (folder / "torus.smf").string();

  PpdPtr torus = makeTorus(points);
  if (!writeEvrml(wrl, torus.get(), true) || !writeSmf(smf, torus.get())) {
    std::fprintf(stderr, "vrml_import_bench: cannot write into %s\n", folder.c_str());
    return 1;
  }
  std::printf("mesh: %d points, %d triangles; world %.1f MB, SMF %.1f MB; best of %d\n",
              torus->vertexCount, torus->faceCount, megabytes(wrl), megabytes(smf), repeat);
  // Both files are written, so the source mesh is freed before the timing and its memory is not
  // held during the reads.
  torus.reset();

  // The first import also starts Coin; it is timed with the others, and
  // the best run is what counts.
  const Timing vrml = timeReads(repeat, [&] {
    std::string error;
    PpdPtr ppd = importVrml(wrl, &error);
    // Prints the reason here, since timeReads sees only the null mesh and reports a general
    // failure.
    if (!ppd) std::fprintf(stderr, "%s\n", error.c_str());
    return ppd;
  });
  const Timing smfRead = timeReads(repeat, [&] {
    std::string error;
    return readSmf(smf, &error);
  });

  std::printf("importVrml: %.3f s, %.0f points/s, %.1f MB/s (%d vertices, %d faces)\n", vrml.best,
              vrml.vertices / vrml.best, megabytes(wrl) / vrml.best, vrml.vertices, vrml.faces);
  std::printf("readSmf:    %.3f s, %.0f points/s, %.1f MB/s (%d vertices, %d faces)\n",
              smfRead.best, smfRead.vertices / smfRead.best, megabytes(smf) / smfRead.best,
              smfRead.vertices, smfRead.faces);
  // Above 1 the import is the slower one: 1.2 s against 0.4 s prints 3.00.
  std::printf("ratio: the VRML import takes %.2f times as long as the SMF read\n",
              vrml.best / smfRead.best);

  // Only the temporary folder is removed; one named with --keep stays, with both files in it.
  if (keep.empty()) std::filesystem::remove_all(folder);
  return 0;
}
