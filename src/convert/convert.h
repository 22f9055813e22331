// Conversion of a triangle mesh, in place, into the control mesh of a Loop
// subdivision surface by cheapest-first edge collapses.
#pragma once

#include <cmath>
#include <cstdint>

#include "model/mesh.h"

namespace quorvel {

// The conversion parameters. Whoever runs conversions owns one record
// (the application its document state, quorvel-convert its run) and resets
// it before every conversion; the conversion only reads it.
struct ConvertParams {
  double boundaryWeight = 1000.0;
  double foldCosine = -0.9396926207859074;  // cos 160 degrees
  double minTriangleQuality = 0.01;
  // Both off by default; a conversion after a repair turns them on.
  // The sliver test compares with each face's own quality before the
  // collapse: a collapse is refused only when a remaining triangle ends
  // below minTriangleQuality and below what it had (a collapse may improve
  // a sliver, never make one).
  bool relativeSliverRule = false;
  // A queue that runs empty above the target is built again from the
  // current mesh (the merged quadrics kept) and the loop goes on, for as
  // long as a pass collapses anything: edges that failed their re-test with
  // a stale position get a fresh one.
  bool rebuildEmptyQueue = false;
  // Off (0) by default. Above 0: the loop stops early, once below half the
  // input's vertex count and with most edges refused, when the next
  // collapse's error value is more than this many times the largest one paid
  // down to 1.25 times the current count: the collapses of a mesh that
  // cannot reach its target grow ruinously dear at its end, and stopping
  // there keeps the fit it had.
  double tailCostRatio = 0.0;
  // Off by default; off, an interior edge at a boundary vertex is never
  // collapsed, so holes' rims hold their inner neighbours. On: once a run
  // would end short of its target (its queue empty, or the tail stop
  // reached), an interior edge from a boundary vertex to an interior one
  // (a spoke of a rim) may collapse too, and the run goes on with its queue
  // built again: the merged vertex lies on the rim, priced with the boundary
  // stencil of the rim vertex's two boundary neighbours. An interior edge
  // joining two boundary vertices is still never collapsed, so every hole
  // stays open. Until then the run is the one without the rule.
  bool rimSpokes = false;
  // Off by default. On: the conversion measures in the unit of the model's
  // bounding-box diagonal, so that a model converts alike in millimetres and
  // in metres: the boundary planes' weight per unit length grows with the
  // model (their error grows as length cubed, the faces' as length to the
  // fourth) and the placement's singular test with its sixth power; the
  // error value (l2Percent, an L2 target) is the one at unit size.
  bool unitScale = false;
  // Off (0 or below) by default. Above 0, in degrees: the conversion keeps
  // sharp features. It starts by tagging them (tagFeatureEdges,
  // model/features.h): interior edges whose faces' normals are more than
  // this far apart (short of faces folded back past 160 degrees), and the
  // boundary. Then a collapse keeps every feature line: an edge that is not
  // a feature has a smooth end, which merges into the other end (a feature
  // vertex keeps its kind and lines), a feature edge is collapsed only
  // along its own line (never two corners, never two darts); a corner never
  // moves (the collapse is priced at it),
  // a crease is priced at its image under the crease rules (its two line
  // neighbours only, as a boundary vertex), a dart at its image with the
  // midpoint on its feature edge; crease edges add constraint planes on
  // both sides as a boundary edge does on its one, and a collapse that folds
  // a removed edge into a kept one leaves the kept one a feature when
  // either was.
  double featureAngle = 0.0;
};
void resetConvertParams(ConvertParams& params);
// The parameters of a conversion, reset, with the relative sliver rule and
// the queue rebuild turned on when the mesh was repaired first.
[[nodiscard]] ConvertParams convertParamsFor(bool repaired);
// The scan rules on top of `params`: the sliver test refuses only a
// triangle that the collapse makes a near-degenerate one or makes worse
// (quality below 0.0001 and below what it had), so that slivers already in a
// scan never freeze the edges around them; the queue is rebuilt when it runs
// empty; the loop stops before a ruinous tail (tailCostRatio 3), but first,
// once, lets the spokes of holes' rims collapse onto the rims and goes on
// (rimSpokes); and the conversion measures in the model's unit (unitScale).
[[nodiscard]] ConvertParams withScanRules(ConvertParams params);

// Why a conversion loop ended, for callers that say so.
enum class StopReason {
  kTarget,            // the stop rule held: the target was reached
  kNoLegalCollapse,   // the queue ran empty first
  kTailCost,          // the next collapses would cost ruinously more (tailCostRatio)
  kCancelled,
  kOutOfMemory,
};

// Optional observer of a running conversion. `progress` is called every few
// hundred collapses with the collapses done and the number expected (the
// vertex count minus the target; 0 for an L2 target, which has no count
// known in advance); it returns false to cancel (the mesh is then left part-converted: callers that
// allow cancelling keep a copy). `afterCollapse` is a debug hook called after
// every collapse with the surviving vertex; `afterCollapseState`, called
// next, also hands over the conversion's own state (convert_internal.h), for
// the conversion's checker.
struct ConversionState;
struct ConvertObserver {
  bool (*progress)(void* context, std::int64_t done, std::int64_t expected) = nullptr;
  void (*afterCollapse)(void* context, Ppd* ppd, Vertex* survivor) = nullptr;
  void (*afterCollapseState)(void* context, const ConversionState& state,
                             const Vertex* survivor) = nullptr;
  void* context = nullptr;
  // Where the loop writes why it ended, when not null.
  StopReason* stopReason = nullptr;
};

// How a conversion ended. Either way the result is a sound mesh; after a
// cancel or an out-of-memory end it is part-converted, so callers that
// allow either keep a copy to go back to.
enum class ConvertOutcome {
  kFinished,     // ran to its stop rule
  kCancelled,    // the observer's progress callback said stop
  kOutOfMemory,  // an allocation failed (the queue's, a collapse's, ...)
};

// Each runs the conversion to its stop rule and say how it ended; neither
// throws. The caller resets `params` first. The mesh's vertex edge links
// are dropped (a collapse deletes edges they would name); what the
// conversion keeps while it runs (quadrics, prices, queue, corner counts)
// lives in its own arrays and goes when it ends. Edges touching a face that
// is not a triangle, or a non-manifold or inconsistently oriented spot, are
// never collapsed.
[[nodiscard]] ConvertOutcome convertToVertexCount(Ppd* ppd, int target,
                                                  const ConvertParams& params,
                                                  const ConvertObserver* observer = nullptr);
// The vertex count a ratio target converts to: ceil(ratio * vertices), the
// vertices counted as read (before any repair).
[[nodiscard]] inline int vertexCountForRatio(double ratio, int vertices) {
  return static_cast<int>(std::ceil(ratio * static_cast<double>(vertices)));
}

// Stops at `target` faces or fewer (a collapse takes two faces, one on a
// boundary), or where no legal collapse is left.
[[nodiscard]] ConvertOutcome convertToFaceCount(Ppd* ppd, int target, const ConvertParams& params,
                                                const ConvertObserver* observer = nullptr);
[[nodiscard]] ConvertOutcome convertToL2Percent(Ppd* ppd, double percent,
                                                const ConvertParams& params,
                                                const ConvertObserver* observer = nullptr);

}  // namespace quorvel
