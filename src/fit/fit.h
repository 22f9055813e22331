// How far a surface lies from the mesh it was made from: two-sided RMS and
// sampled Hausdorff distances in percent of the first mesh's bounding-box
// diagonal, and the search for the fewest control vertices whose Loop
// surface stays within a given RMS distance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "model/mesh.h"

// Failures come back as false or null with an error text; a text that
// begins "out of memory" means just that, any other a mesh without area.
namespace quorvel {

// A control mesh's fit is measured on its Loop surface this many levels
// down, the finest a level chain holds, unless a caller asks for another
// (quorvel-convert's --levels).
inline constexpr int kFitLevels = 3;

struct FitSettings {
  // Area-stratified samples on each of the two surfaces.
  std::int64_t samplesPerSide = 1000000;
  // The same seed, meshes and sample count always give the same figures, for
  // any number of threads.
  std::uint64_t seed = 1;
  int threads = 0;  // 0: one per core
};

// One direction: from the samples of one surface to the other surface.
// Distances in percent of the diagonal.
struct FitDirection {
  double rms = 0.0;
  double max = 0.0;
  std::int64_t samples = 0;
};

struct FitResult {
  double rms = 0.0;        // both directions' samples pooled
  double hausdorff = 0.0;  // the larger of the two maxima
  FitDirection inputToSurface;
  FitDirection surfaceToInput;
  double bboxDiagonal = 0.0;        // of the input, in model units
  std::int64_t inputTriangles = 0;  // with area; zero-area ones are left out
  std::int64_t surfaceTriangles = 0;
  int threads = 0;
  bool inputPrepared = false;   // this call drew the input's samples and built its trees
  double prepareSeconds = 0.0;  // samples and trees of both, or of the surface alone
  double measureSeconds = 0.0;  // the whole call
};

// The input side of a measurement: its triangles, and once measured its tree
// and samples, kept for every later surface measured against it.
class FitReference;
struct FitReferenceDeleter {
  void operator()(FitReference* reference) const;
};
using FitReferencePtr = std::unique_ptr<FitReference, FitReferenceDeleter>;

// Copies the triangles of `input` (each face ring fanned from its first
// corner); the mesh may change or go afterwards. Null with `error` set when
// the mesh has no area or memory runs out.
[[nodiscard]] FitReferencePtr makeFitReference(const Ppd* input, const FitSettings& settings,
                                               std::string* error);

// Distances between `surface` and the reference's input. False with `error`
// set when the surface has no area or memory runs out.
[[nodiscard]] bool measureFit(FitReference& reference, const Ppd* surface, FitResult* result,
                              std::string* error);

// The Loop surface `levels` steps below `control`: the levels already hung
// below it are used, missing ones are refined (and stay owned by the chain).
// Null when a refinement runs out of memory.
[[nodiscard]] Ppd* loopSurface(Ppd* control, int levels);

// ---- The fewest vertices within an RMS distance -----------------------------

struct DistanceProbe {
  int vertices = 0;
  double rms = 0.0;
  double hausdorff = 0.0;
};

struct DistanceSearch {
  // The fewest vertices found whose surface met the bound; the input's own
  // count when no count measured met it (`met` is then false).
  int vertices = 0;
  bool met = false;
  FitResult fit;  // of that count's surface
  // The next count down that failed the bound (0 when none was measured),
  // with its distance: the bisection ends with `failedVertices` + 1 ==
  // `vertices` unless no fewer vertices could be reached.
  int failedVertices = 0;
  double failedRms = 0.0;
  int fewestReachable = 0;            // where the conversion runs out of legal collapses
  int passes = 0;                     // conversions run from the input
  std::vector<DistanceProbe> probes;  // in the order measured
  double seconds = 0.0;
};

// Converts copies of `input` with `params` along its one collapse sequence
// (every conversion to fewer vertices makes the same collapses first) and
// bisects over vertex counts for the fewest whose `levels`-level Loop surface
// is within `percent` RMS of `reference`; `input` itself is not changed.
// False with `error` set when memory runs out or a measurement fails.
[[nodiscard]] bool findFewestVerticesWithin(const Ppd* input, FitReference& reference,
                                            double percent, int levels,
                                            const ConvertParams& params, DistanceSearch* search,
                                            std::string* error);

}  // namespace quorvel
