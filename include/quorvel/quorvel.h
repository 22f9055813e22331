// Quorvel's public interface: reading and writing meshes, converting a dense
// triangle mesh into the control mesh of a Loop subdivision surface, refining
// a control mesh, and measuring how well a surface fits a mesh.
//
// Nothing here throws: every call returns a Status, and running out of memory
// is StatusCode::kOutOfMemory. Meshes are plain values; no internal type of
// the library shows through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorvel/version.h"

#if defined(QUORVEL_BUILDING_LIBRARY)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

namespace quorvel {

// The library's version, "MAJOR.MINOR.PATCH", as it was built (the header's
// QUORVEL_VERSION_STRING is the version it was compiled against).
QUORVEL_API const char* version();

// A polygon mesh: positions, three numbers per vertex, and the faces' corners
// as vertex numbers (from 0), one face after another. `faceSizes` gives the
// corners of each face; empty means every face is a triangle.
//
// Its sharp features, both lists empty when it has none: `creases` holds
// the crease edges as pairs of vertex numbers (two numbers an edge, each
// pair an interior edge of the mesh; the boundary is a feature without
// being listed), `corners` the numbers of the corner vertices. convert()
// fills them when its featureAngle is set; refine() and measureFit() follow
// the crease rules of a control mesh that has them (a corner stays, a
// crease line refines as a curve of its own) and refine() gives the refined
// creases back; write() keeps them in .obj files, and read() gives them back
// from one. They come last, after the members of earlier versions.
struct Mesh {
  std::vector<double> positions;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint32_t> faceSizes;
  std::vector<std::uint32_t> creases;
  std::vector<std::uint32_t> corners;

  [[nodiscard]] std::size_t vertexCount() const { return positions.size() / 3; }
  [[nodiscard]] std::size_t faceCount() const {
    return faceSizes.empty() ? indices.size() / 3 : faceSizes.size();
  }
};

enum class StatusCode {
  kOk = 0,
  kInvalidArgument,  // an option or a mesh the call cannot take
  kReadFailed,       // a file that cannot be read, or that is not a mesh
  kWriteFailed,      // a file that cannot be written
  kOutOfMemory,
  kCancelled,        // the progress callback said stop
};

struct Status {
  StatusCode code = StatusCode::kOk;
  std::string message;  // empty when ok

  [[nodiscard]] bool ok() const { return code == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
};

// Reads any mesh file the tool reads, chosen by its extension (.ppd, .smf,
// .wrl, .obj, .ply, .off, .stl). `warnings`, when given, receives what the
// reader left out, one note a line.
QUORVEL_API Status read(const std::string& path, Mesh& mesh, std::string* warnings = nullptr);
// Writes the mesh as its extension says, through a temporary file, so that a
// failed write never leaves a damaged file behind.
QUORVEL_API Status write(const std::string& path, const Mesh& mesh);

// What a conversion aims for; set exactly one target. The conversion stops at
// its target or where no legal collapse is left, whichever comes first.
struct ConvertOptions {
  int vertices = -1;         // at most this many vertices
  int faces = -1;            // at most this many faces
  double ratio = -1.0;       // keep this fraction of the vertices, 0 < ratio <= 1
  double l2Percent = -1.0;   // until the next collapse's error reaches this % of the diagonal
  double maxDistance = -1.0; // fewest vertices whose 3-level surface stays within this %
  bool repair = false;       // split non-manifold vertices, drop stray faces first
  int fillHoles = -1;        // with repair: fill holes of up to this many edges (-1: none;
                             // at most 1,000,000)
  bool scanRules = false;    // rules for real scans (slivers, ruinous tails)
  // Sharp features kept (degrees; 0: off): edges whose faces turn by more
  // than this are creases, which collapses keep. The result lists its
  // creases and corners (Mesh::creases, Mesh::corners), so that refine() of
  // it keeps them sharp. The input's own lists are not read.
  double featureAngle = 0.0;
  int refit = 0;             // refit iterations after the conversion (0: none)
  bool best = false;         // repair, scan rules and a refit of 5 iterations
  // 0: all cores. The count holds for the whole process while the call runs,
  // so calls made from several threads at once share one count.
  int threads = 0;
  // Called now and then with the fraction done (0 to 1, or -1 when it cannot
  // be known); returning false cancels the conversion.
  std::function<bool(double fraction)> progress;
};

struct ConvertReport {
  std::size_t verticesBefore = 0, facesBefore = 0;
  std::size_t verticesAfter = 0, facesAfter = 0;
  double l2Percent = 0.0;    // the error of the cheapest collapse left, in % of the diagonal
  bool reachedTarget = true;
  std::string notes;         // the repair's summary, why it stopped short, the refit's figures
};

// Converts a triangle mesh (polygons are split first) into a control mesh.
QUORVEL_API Status convert(const Mesh& input, const ConvertOptions& options, Mesh& output,
                           ConvertReport* report = nullptr);

// Refines a control mesh by `levels` Loop levels (0 to 3; polygons are split
// first); `threads` 0 means all cores. With `limit`, every vertex of the
// result is moved to its point on the Loop limit surface (a vertex without a
// disc or half-disc of triangles around it stays).
QUORVEL_API Status refine(const Mesh& control, int levels, Mesh& output, int threads = 0,
                          bool limit = false);

struct FitReport {
  double rmsPercent = 0.0;        // two-sided RMS distance, % of the input's diagonal
  double hausdorffPercent = 0.0;  // two-sided Hausdorff distance, % of the diagonal
  std::size_t surfaceFaces = 0;   // faces of the refined surface measured
};

// How well the `levels`-level Loop surface of `control` fits `input`,
// measured with `samples` points on each side (the tool's default is 1e6).
QUORVEL_API Status measureFit(const Mesh& input, const Mesh& control, int levels,
                              FitReport& report, std::int64_t samples = 1000000,
                              int threads = 0);

}  // namespace quorvel
