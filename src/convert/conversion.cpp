// The conversion driver: the parameters' reset, the two loops with their
// stop rules, and the entry operations that make the conversion's state and
// run quadrics, queue and loop on it.
#include <algorithm>
#include <cmath>

#include "convert/convert_internal.h"
#include "model/alloc_fault.h"

namespace quorvel {

void resetConvertParams(ConvertParams& params) { params = ConvertParams{}; }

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
// (an edge has about six to ten neighbours to price again).
constexpr int kPricingHelpers = 4;

enum class Stop { kVertexCount, kL2Percent };

// The loop shared by both stop rules. Returns false
// when the observer cancelled; l2Percent then holds the value reached.
bool runLoop(Ppd* ppd, ConversionState& state, Stop rule, int targetCount, double targetPercent,
             const ConvertParams& params, const ConvertObserver* observer) {
  CollapseQueue* queue = state.queue;
  const double diagonal = ppd->bboxDiagonal;
  double value = 0.0;
  Edge* e = minimum(queue);
  if (!e) {
    ppd->l2Percent = value;
    return true;
  }
  const bool watching =
      observer && (observer->progress || observer->afterCollapse || observer->afterCollapseState);
  const std::int64_t expected =
      rule == Stop::kVertexCount ? std::int64_t(ppd->vertexCount) - targetCount : 0;
  std::int64_t done = 0;
  std::int64_t doneBeforePass = 0;
  Neighbourhood& nb = scratchNeighbourhood();
  state.nextGuess = nullptr;
  for (;;) {
    Edge* n;
    // The team tested e already when it guessed it in the collapse just made.
    const bool legal = e == state.nextGuess ? state.nextGuessLegal
                                            : evaluateCollapse(e, false, state, params, nb);
    state.nextGuess = nullptr;
    if (legal) {
      Vertex* survivor = edgeStart(e);
      n = collapseEdge(e, ppd, state, params);
      ++done;
      allocationFaultPoint();
      if (watching) {
        if (observer->afterCollapse) observer->afterCollapse(observer->context, ppd, survivor);
        if (observer->afterCollapseState)
          observer->afterCollapseState(observer->context, state, survivor);
        if (observer->progress && done % kProgressInterval == 0 &&
            !observer->progress(observer->context, done, expected)) {
          if (n) value = errorValue(minimumKey(queue), diagonal);
          ppd->l2Percent = value;
          return false;
        }
      }
    } else {
      const int at = queuePosition(queue, e);
      if (at >= 0) remove(queue, at);
      n = minimum(queue);
    }
    if (n) value = errorValue(minimumKey(queue), diagonal);
    if (!n || queue->count == 0) {
      if (!params.rebuildEmptyQueue || done == doneBeforePass) break;
      // Ran empty above the target, with collapses made in this pass:
      // every edge is tested and priced afresh for another pass.
      if (rule == Stop::kVertexCount && ppd->vertexCount <= targetCount) break;
      state.nextGuess = nullptr;
      queue = buildCandidateQueue(ppd, state, params);
      doneBeforePass = done;
      n = minimum(queue);
      if (!n) break;
      value = errorValue(minimumKey(queue), diagonal);
    }
    // A value that is not a number counts as below the target.
    if (rule == Stop::kVertexCount ? ppd->vertexCount <= targetCount : value >= targetPercent)
      break;
    e = n;
  }
  ppd->l2Percent = value;
  return true;
}

bool convert(Ppd* ppd, Stop rule, int targetCount, double targetPercent,
             const ConvertParams& params, const ConvertObserver* observer) {
  if (!ppd) return true;
  // The state and its queue go on every way out, a std::bad_alloc on its
  // way to the caller included.
  ConversionState state(ppd);
  // The prices around each collapse are a handful of edges: a few helpers
  // are all that pays.
  WorkerTeam team(std::min(threadCount() - 1, kPricingHelpers));
  state.team = &team;
  prepareConversion(ppd, state);
  buildVertexQuadrics(ppd, state, params);
  buildCandidateQueue(ppd, state, params);
  bool finished = true;
  if (state.queue) {
    finished = rule == Stop::kVertexCount
                   ? simplifyToVertexCount(ppd, state, targetCount, params, observer)
                   : simplifyToL2Percent(ppd, state, targetPercent, params, observer);
  }
  return finished;
}

}  // namespace

bool simplifyToVertexCount(Ppd* ppd, ConversionState& state, int target,
                           const ConvertParams& params, const ConvertObserver* observer) {
  if (target >= ppd->vertexCount) return true;
  return runLoop(ppd, state, Stop::kVertexCount, target, 0.0, params, observer);
}

bool simplifyToL2Percent(Ppd* ppd, ConversionState& state, double percent,
                         const ConvertParams& params, const ConvertObserver* observer) {
  return runLoop(ppd, state, Stop::kL2Percent, 0, percent, params, observer);
}

bool convertToVertexCount(Ppd* ppd, int target, const ConvertParams& params,
                          const ConvertObserver* observer) {
  return convert(ppd, Stop::kVertexCount, target, 0.0, params, observer);
}

bool convertToL2Percent(Ppd* ppd, double percent, const ConvertParams& params,
                        const ConvertObserver* observer) {
  return convert(ppd, Stop::kL2Percent, 0, percent, params, observer);
}

}  // namespace quorvel
