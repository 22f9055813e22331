// The conversion driver: the parameters' reset, the two loops with their
// stop rules, and the entry operations that run quadrics, queue, loop and
// release in that order.
#include <cmath>

#include "convert/convert_internal.h"
#include "model/alloc_fault.h"

namespace quorvel {

void resetConvertParams(ConvertParams& params) { params = ConvertParams{}; }

double errorValue(const Edge* edge, double diagonal) {
  if (diagonal == 0.0) return 0.0;
  return 100.0 * std::sqrt(edge->collapseCost) / diagonal;
}

namespace {

// The observer is asked every this many collapses: rare enough that an
// unused or cheap callback costs nothing measurable, often enough for a
// smooth progress bar.
constexpr std::int64_t kProgressInterval = 256;

enum class Stop { kVertexCount, kL2Percent };

// The loop shared by both stop rules. Returns false
// when the observer cancelled; l2Percent then holds the value reached.
bool runLoop(Ppd* ppd, Stop rule, int targetCount, double targetPercent,
             const ConvertParams& params, const ConvertObserver* observer) {
  CollapseQueue* queue = ppd->candidateQueue;
  const double diagonal = ppd->bboxDiagonal;
  double value = 0.0;
  Edge* e = minimum(queue);
  if (!e) {
    ppd->l2Percent = value;
    return true;
  }
  const bool watching = observer && (observer->progress || observer->afterCollapse);
  const std::int64_t expected =
      rule == Stop::kVertexCount ? std::int64_t(ppd->vertexCount) - targetCount : 0;
  std::int64_t done = 0;
  std::int64_t doneBeforePass = 0;
  Neighbourhood& nb = scratchNeighbourhood();
  for (;;) {
    Edge* n;
    if (evaluateCollapse(e, false, params, nb)) {
      Vertex* survivor = e->start;
      n = collapseEdge(e, ppd, params);
      ++done;
      allocationFaultPoint();
      if (watching) {
        if (observer->afterCollapse) observer->afterCollapse(observer->context, ppd, survivor);
        if (observer->progress && done % kProgressInterval == 0 &&
            !observer->progress(observer->context, done, expected)) {
          if (n) value = errorValue(n, diagonal);
          ppd->l2Percent = value;
          return false;
        }
      }
    } else {
      if (e->queueSlot) remove(queue, e->queueSlot->index);
      n = minimum(queue);
    }
    if (n) value = errorValue(n, diagonal);
    if (!n || queue->count == 0) {
      if (!params.rebuildEmptyQueue || done == doneBeforePass) break;
      // Ran empty above the target, with collapses made in this pass:
      // every edge is tested and priced afresh for another pass.
      if (rule == Stop::kVertexCount && ppd->vertexCount <= targetCount) break;
      releaseCollapseQueue(queue);
      queue = buildCandidateQueue(ppd, params);
      doneBeforePass = done;
      n = minimum(queue);
      if (!n) break;
      value = errorValue(n, diagonal);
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
  // The queue goes on every way out, a std::bad_alloc on its way to the
  // caller included.
  struct QueueRelease {
    Ppd* ppd;
    ~QueueRelease() {
      releaseCollapseQueue(ppd->candidateQueue);
      ppd->candidateQueue = nullptr;
    }
  } release{ppd};
  prepareConversion(ppd);
  buildVertexQuadrics(ppd, params);
  buildCandidateQueue(ppd, params);
  bool finished = true;
  if (ppd->candidateQueue) {
    finished = rule == Stop::kVertexCount
                   ? simplifyToVertexCount(ppd, targetCount, params, observer)
                   : simplifyToL2Percent(ppd, targetPercent, params, observer);
  }
  return finished;
}

}  // namespace

bool simplifyToVertexCount(Ppd* ppd, int target, const ConvertParams& params,
                           const ConvertObserver* observer) {
  if (target >= ppd->vertexCount) return true;
  return runLoop(ppd, Stop::kVertexCount, target, 0.0, params, observer);
}

bool simplifyToL2Percent(Ppd* ppd, double percent, const ConvertParams& params,
                         const ConvertObserver* observer) {
  return runLoop(ppd, Stop::kL2Percent, 0, percent, params, observer);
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
