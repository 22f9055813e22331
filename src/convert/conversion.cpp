// The conversion driver: the parameters' reset, the loop that decides each
// collapse (pop, re-test, collapse, refresh, notify) under the two stop
// rules, and the entry operations that make the conversion's state and run
// quadrics, queue and loop on it. convert_internal.h states the algorithm.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "convert/convert_internal.h"
#include "convert/pricing_team.h"
#include "model/alloc_fault.h"
#include "model/features.h"
#include "model/parallel.h"

namespace quorvel {

void resetConvertParams(ConvertParams& params) { params = ConvertParams{}; }

ConvertParams convertParamsFor(bool repaired) {
  ConvertParams params;
  resetConvertParams(params);
  params.relativeSliverRule = repaired;
  params.rebuildEmptyQueue = repaired;
  return params;
}

namespace {

// The scan rules' sliver limit: near-degenerate triangles only. On the
// dragon at 5,000 vertices the fit (3-level RMS) is 0.063 % with 0.001,
// 0.34 % with the classic 0.01 under the relative rule. With --best to
// 1000, 0.0001 takes it from 1,687 vertices (0.25 %) to 1,574 (0.27 %;
// 0.19 % at 1,700) and fits a little better all the way down; no limit at
// all fits as 0.0001 does.
constexpr double kScanMinTriangleQuality = 0.0001;
// The scan rules' tail stop: a run that reaches its target keeps its cost
// growth within about 1.6 per 1.25 times fewer vertices (bunny, lion-head,
// elephant), a CAD part flattening its edges within 3.5 (fandisk); the
// dragon's jammed end passes 3 at 2,329 vertices on its way to 49.
constexpr double kScanTailCostRatio = 3.0;

}  // namespace

ConvertParams withScanRules(ConvertParams params) {
  params.relativeSliverRule = true;
  params.minTriangleQuality = kScanMinTriangleQuality;
  params.rebuildEmptyQueue = true;
  params.tailCostRatio = kScanTailCostRatio;
  params.unitScale = true;
  params.rimSpokes = true;
  return params;
}

double errorValue(double collapseCost, double diagonal) {
  if (diagonal == 0.0) return 0.0;
  return 100.0 * std::sqrt(collapseCost) / diagonal;
}

namespace {

// The observer is asked every this many collapses: rare enough that an
// unused or cheap callback costs nothing measurable, often enough for a
// smooth progress bar.
constexpr std::int64_t kProgressInterval = 256;

// Threads besides the loop's own that price the edges around a collapse
// (six to ten of them). Side by side on the dragon (to 1000 vertices, 15
// cores, quiet): two take about as long as four (4.2 s and 5.1 s, medians)
// at two thirds of the CPU time, 1.5 times the one-thread CPU time; one
// takes 1.35 times as long. More only spin between collapses.
constexpr int kPricingHelpers = 2;

enum class StopRule { kVertexCount, kFaceCount, kL2Percent };

// What one run of the loop knows besides the conversion's state.
struct LoopRun {
  LoopRun(Ppd* mesh, ConversionState& conversion, const ConvertParams& rules,
          const ConvertObserver* watcher, StopRule stopRule, int count, double percent)
      : ppd(mesh),
        state(conversion),
        params(rules),
        observer(watcher),
        rule(stopRule),
        targetCount(count),
        targetPercent(percent) {}

  Ppd* ppd;
  ConversionState& state;
  const ConvertParams& params;
  const ConvertObserver* observer;
  StopRule rule;
  int targetCount;
  double targetPercent;
  double value = 0.0;  // the error value of the cheapest candidate left
  std::int64_t done = 0;
  std::int64_t doneBeforePass = 0;  // collapses made before the queue's last build
  StopReason reason = StopReason::kTarget;
  // What the error value divides by: the diagonal D, or with unitScale D^2,
  // so that the value is the one the model would have at unit size (a cost
  // grows as D^4, its root as D^2).
  double errorUnit = 0.0;
  // With a tail stop: by vertex count, the largest error value paid by the
  // collapses that reached that count or one above it.
  int inputVertices = 0;
  std::vector<float> paidDownTo;
};

// The candidate the loop looks at next: the queue's minimum, left in the
// queue (a collapse takes it out with the edges it deletes).
Edge* cheapestCandidate(const CollapseQueue* queue) { return minimum(queue); }

// Whether the candidate is still legal at the position it was priced at; the
// pricing team may have tested it already while it priced the last refresh.
bool retestCandidate(Edge* e, ConversionState& state, const ConvertParams& params) {
  bool legal = false;
  if (state.team && takeGuess(*state.team, e, legal)) return legal;
  return evaluateCollapse(e, Pricing::kAtStoredPosition, state, params, scratchNeighbourhood());
}

// An edge that failed its re-test leaves the queue; it comes back only when
// a collapse at one of its ends re-prices it.
void dropCandidate(CollapseQueue* queue, const Edge* e) {
  const int at = queuePosition(queue, e);
  if (at >= 0) remove(queue, at);
}

// The collapses a count target needs in all, for the progress bar: one a
// vertex, and for a face target one per two faces (an interior collapse
// takes two); 0 for an L2 target.
std::int64_t expectedCollapses(const LoopRun& run) {
  const std::int64_t done = run.done;
  switch (run.rule) {
    case StopRule::kVertexCount:
      return std::int64_t(run.ppd->vertexCount) + done - run.targetCount;
    case StopRule::kFaceCount:
      return done + std::max<std::int64_t>(0, (std::int64_t(run.ppd->faceCount) - run.targetCount + 1) / 2);
    case StopRule::kL2Percent:
      break;
  }
  return 0;
}

// Tells the observer of a collapse made; false when it cancels.
bool notify(LoopRun& run, Vertex* survivor) {
  const ConvertObserver* observer = run.observer;
  if (!observer) return true;
  if (observer->afterCollapse) observer->afterCollapse(observer->context, run.ppd, survivor);
  if (observer->afterCollapseState)
    observer->afterCollapseState(observer->context, run.state, survivor);
  if (!observer->progress || run.done % kProgressInterval != 0) return true;
  return observer->progress(observer->context, run.done, expectedCollapses(run));
}

// The error value of the cheapest candidate, when there is one.
void measureCheapest(LoopRun& run) {
  if (minimum(run.state.queue)) run.value = errorValue(minimumKey(run.state.queue), run.errorUnit);
}

// Keeps what the collapse about to be made pays, for the tail stop.
void recordPaid(LoopRun& run) {
  if (run.paidDownTo.empty()) return;
  const int after = run.ppd->vertexCount - 1;
  if (after < 0 || after >= static_cast<int>(run.paidDownTo.size())) return;
  const float paid = static_cast<float>(errorValue(minimumKey(run.state.queue), run.errorUnit));
  const float before = after + 1 < static_cast<int>(run.paidDownTo.size()) ? run.paidDownTo[after + 1] : 0.0f;
  run.paidDownTo[after] = std::max(before, paid);
}

// The tail stop: below half the input's count, with most edges refused (the
// queue holds under a quarter of them: a jammed mesh, where a CAD part whose
// costs rise as fast keeps three quarters), the next collapse costs more
// than tailCostRatio times the most paid down to 1.25 times the count.
bool tailReached(const LoopRun& run) {
  if (run.paidDownTo.empty()) return false;
  const int count = run.ppd->vertexCount;
  if (2 * count >= run.inputVertices) return false;
  if (4 * std::int64_t(run.state.queue->count) >= std::int64_t(run.ppd->edgeCount)) return false;
  const int back = count + (count + 3) / 4;  // ceil(1.25 count)
  if (back >= static_cast<int>(run.paidDownTo.size())) return false;
  const double paid = run.paidDownTo[back];
  return paid > 0.0 && run.value > run.params.tailCostRatio * paid;
}

// A value that is not a number counts as below the target.
bool stopRuleHolds(const LoopRun& run) {
  switch (run.rule) {
    case StopRule::kVertexCount:
      return run.ppd->vertexCount <= run.targetCount;
    case StopRule::kFaceCount:
      return run.ppd->faceCount <= run.targetCount;
    case StopRule::kL2Percent:
      break;
  }
  return run.value >= run.targetPercent;
}

// Whether a count target is met already, so that an empty queue is not built
// again.
bool countTargetMet(const LoopRun& run) {
  return run.rule != StopRule::kL2Percent && stopRuleHolds(run);
}

enum class Rebuilt { kNo, kYes, kOutOfMemory };

// The queue built again from the current mesh, a new pass begun; kNo when
// nothing is left to collapse.
Rebuilt gatherCandidatesAgain(LoopRun& run) {
  if (run.state.team) forgetGuess(*run.state.team);
  if (!buildCandidateQueue(run.ppd, run.state, run.params)) return Rebuilt::kOutOfMemory;
  run.doneBeforePass = run.done;
  if (!minimum(run.state.queue)) return Rebuilt::kNo;
  measureCheapest(run);
  return Rebuilt::kYes;
}

// With rebuildEmptyQueue, a queue that ran empty above the target, with
// collapses made in the pass, is built again: every edge tested and priced
// afresh (edges that failed their re-test at a stale position get a fresh
// one).
Rebuilt rebuildQueue(LoopRun& run) {
  if (!run.params.rebuildEmptyQueue || run.done == run.doneBeforePass) return Rebuilt::kNo;
  if (countTargetMet(run)) return Rebuilt::kNo;
  return gatherCandidatesAgain(run);
}

// With rimSpokes, a run that would end short of its target (its queue
// empty, or the tail stop reached) lets the spokes of holes' rims collapse
// from there on and goes on with the queue built again; before that the
// rims keep their rings, as without the rule.
Rebuilt freeRimSpokes(LoopRun& run) {
  if (!run.params.rimSpokes || run.state.rimSpokes || countTargetMet(run)) return Rebuilt::kNo;
  run.state.rimSpokes = true;
  return gatherCandidatesAgain(run);
}

// The loop shared by both stop rules; l2Percent holds the value reached
// however it ends.
ConvertOutcome finish(LoopRun& run, ConvertOutcome outcome, StopReason reason) {
  run.ppd->l2Percent = run.value;
  if (run.observer && run.observer->stopReason) *run.observer->stopReason = reason;
  return outcome;
}

ConvertOutcome runLoop(LoopRun& run) {
  ConversionState& state = run.state;
  run.inputVertices = run.ppd->vertexCount;
  const double diagonal = run.ppd->bboxDiagonal;
  run.errorUnit = run.params.unitScale && diagonal > 0.0 && std::isfinite(diagonal)
                      ? diagonal * diagonal
                      : diagonal;
  if (run.params.tailCostRatio > 0.0) run.paidDownTo.assign(std::size_t(run.inputVertices) + 1, 0.0f);
  Edge* e = cheapestCandidate(state.queue);
  if (!e) return finish(run, ConvertOutcome::kFinished, StopReason::kNoLegalCollapse);
  while (e) {
    if (retestCandidate(e, state, run.params)) {
      recordPaid(run);
      Vertex* survivor = collapseEdge(e, run.ppd, state);
      refreshEdgesAround(survivor, state, run.params);
      ++run.done;
      allocationFaultPoint(FaultSite::kCollapse);
      if (!notify(run, survivor)) {
        measureCheapest(run);
        return finish(run, ConvertOutcome::kCancelled, StopReason::kCancelled);
      }
    } else {
      dropCandidate(state.queue, e);
    }
    measureCheapest(run);
    if (!cheapestCandidate(state.queue)) {
      Rebuilt rebuilt = rebuildQueue(run);
      if (rebuilt == Rebuilt::kNo) rebuilt = freeRimSpokes(run);
      if (rebuilt == Rebuilt::kOutOfMemory)
        return finish(run, ConvertOutcome::kOutOfMemory, StopReason::kOutOfMemory);
      if (rebuilt == Rebuilt::kNo) {
        const bool met = stopRuleHolds(run);
        return finish(run, ConvertOutcome::kFinished,
                      met ? StopReason::kTarget : StopReason::kNoLegalCollapse);
      }
    }
    if (stopRuleHolds(run)) break;
    if (tailReached(run)) {
      const Rebuilt freed = freeRimSpokes(run);
      if (freed == Rebuilt::kOutOfMemory)
        return finish(run, ConvertOutcome::kOutOfMemory, StopReason::kOutOfMemory);
      if (freed == Rebuilt::kNo)
        return finish(run, ConvertOutcome::kFinished, StopReason::kTailCost);
    }
    e = cheapestCandidate(state.queue);
  }
  return finish(run, ConvertOutcome::kFinished, StopReason::kTarget);
}

// With unitScale, the parameters and the singular test in the model's
// unit, the diagonal D: the boundary weight per length times D and the
// determinant threshold times D^6 (a quadric's 3x3 part grows as D^2).
ConvertParams inModelUnit(const ConvertParams& params, const Ppd* ppd,
                          ConversionState& state) {
  ConvertParams scaled = params;
  const double d = ppd->bboxDiagonal;
  if (!params.unitScale || !(d > 0.0) || !std::isfinite(d)) return scaled;
  scaled.boundaryWeight *= d;
  state.singularDeterminant = kSingularDeterminant * std::pow(d, 6);
  return scaled;
}

ConvertOutcome convert(Ppd* ppd, StopRule rule, int targetCount, double targetPercent,
                       const ConvertParams& rules, const ConvertObserver* observer) {
  if (!ppd) return ConvertOutcome::kFinished;
  try {
    // The state and its queue go on every way out.
    ConversionState state(ppd);
    const ConvertParams params = inModelUnit(rules, ppd, state);
    PricingTeam team(std::min(threadCount() - 1, kPricingHelpers));
    state.team = &team;
    prepareConversion(ppd, state);
    if (params.featureAngle > 0.0) {
      tagFeatureEdges(ppd, params.featureAngle, params.foldCosine,
                      rule == StopRule::kL2Percent  ? 0
                      : rule == StopRule::kFaceCount ? targetCount / 2
                                                     : targetCount);
      state.features = true;
    }
    buildVertexQuadrics(ppd, state, params);
    if (buildCandidateQueue(ppd, state, params)) {
      switch (rule) {
        case StopRule::kVertexCount:
          return simplifyToVertexCount(ppd, state, targetCount, params, observer);
        case StopRule::kFaceCount:
          return simplifyToFaceCount(ppd, state, targetCount, params, observer);
        case StopRule::kL2Percent:
          break;
      }
      return simplifyToL2Percent(ppd, state, targetPercent, params, observer);
    }
  } catch (const std::bad_alloc&) {
  }
  if (observer && observer->stopReason) *observer->stopReason = StopReason::kOutOfMemory;
  return ConvertOutcome::kOutOfMemory;
}

}  // namespace

ConvertOutcome simplifyToVertexCount(Ppd* ppd, ConversionState& state, int target,
                                     const ConvertParams& params, const ConvertObserver* observer) {
  if (target >= ppd->vertexCount) return ConvertOutcome::kFinished;
  LoopRun run{ppd, state, params, observer, StopRule::kVertexCount, target, 0.0};
  return runLoop(run);
}

ConvertOutcome simplifyToFaceCount(Ppd* ppd, ConversionState& state, int target,
                                   const ConvertParams& params, const ConvertObserver* observer) {
  if (target >= ppd->faceCount) return ConvertOutcome::kFinished;
  LoopRun run{ppd, state, params, observer, StopRule::kFaceCount, target, 0.0};
  return runLoop(run);
}

ConvertOutcome simplifyToL2Percent(Ppd* ppd, ConversionState& state, double percent,
                                   const ConvertParams& params, const ConvertObserver* observer) {
  LoopRun run{ppd, state, params, observer, StopRule::kL2Percent, 0, percent};
  return runLoop(run);
}

ConvertOutcome convertToVertexCount(Ppd* ppd, int target, const ConvertParams& params,
                                    const ConvertObserver* observer) {
  return convert(ppd, StopRule::kVertexCount, target, 0.0, params, observer);
}

ConvertOutcome convertToFaceCount(Ppd* ppd, int target, const ConvertParams& params,
                                  const ConvertObserver* observer) {
  return convert(ppd, StopRule::kFaceCount, target, 0.0, params, observer);
}

ConvertOutcome convertToL2Percent(Ppd* ppd, double percent, const ConvertParams& params,
                                  const ConvertObserver* observer) {
  return convert(ppd, StopRule::kL2Percent, 0, percent, params, observer);
}

}  // namespace quorvel
