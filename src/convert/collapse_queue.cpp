// The candidate queue: a binary min-heap in one array allocated at full
// capacity, with the tie rules that fix the order of equal-cost collapses.
#include "convert/collapse_queue.h"

#include <algorithm>
#include <new>
#include <vector>

#include "convert/convert_internal.h"
#include "model/parallel.h"

namespace quorvel {

namespace {

void place(CollapseQueue* q, int at) { q->position[q->slots[at].edgeSlot] = at; }

// The sifts move a hole instead of swapping: each entry passed moves once
// and the moving entry is written where it stops (if it moved at all),
// which ends in the same arrangement as a swap per level.
void putAt(CollapseQueue* q, int at, const QueueSlot& entry) {
  q->slots[at] = entry;
  place(q, at);
}

}  // namespace

CollapseQueue* createCollapseQueue(int capacity, const Pool<Edge>& edges) {
  if (capacity < 0) capacity = 0;
  const std::uint32_t positions = edges.slotCount();
  auto* q = new (std::nothrow) CollapseQueue{nullptr, capacity, 0, nullptr, positions, &edges};
  if (!q) return nullptr;
  // One slot at least, so that an empty mesh still gets a valid array.
  q->slots = new (std::nothrow) QueueSlot[capacity > 0 ? capacity : 1];
  q->position = new (std::nothrow) std::int32_t[positions > 0 ? positions : 1];
  if (!q->slots || !q->position) {
    releaseCollapseQueue(q);
    return nullptr;
  }
  for (int i = 0; i < capacity; ++i) q->slots[i] = QueueSlot{0.0, nullptr, 0};
  std::fill(q->position, q->position + positions, -1);
  return q;
}

void releaseCollapseQueue(CollapseQueue* q) {
  if (!q) return;
  delete[] q->slots;
  delete[] q->position;
  delete q;
}

int queuePosition(const CollapseQueue* q, const Edge* edge) {
  if (!q) return -1;
  const std::uint32_t slot = q->edges->slot(edge);
  return slot < q->positionCount ? q->position[slot] : -1;
}

int siftUp(CollapseQueue* q, int i) {
  // An entry never passes a parent with an equal key.
  const int start = i;
  const QueueSlot moving = q->slots[i];
  while (i > 0) {
    const int p = (i - 1) / 2;
    if (!(q->slots[p].key > moving.key)) break;
    putAt(q, i, q->slots[p]);
    i = p;
  }
  if (i != start) putAt(q, i, moving);
  return i;
}

int siftDown(CollapseQueue* q, int i) {
  const int start = i;
  const QueueSlot moving = q->slots[i];
  while (2 * i + 1 < q->count) {
    const int l = 2 * i + 1;
    const int r = 2 * i + 2;
    // Equal children yield the right one.
    const int chosen = (r == q->count || q->slots[l].key < q->slots[r].key) ? l : r;
    if (!(moving.key > q->slots[chosen].key)) break;
    putAt(q, i, q->slots[chosen]);
    i = chosen;
  }
  if (i != start) putAt(q, i, moving);
  return i;
}

QueueSlot* push(CollapseQueue* q, double key, Edge* edge) {
  const std::uint32_t edgeSlot = q->edges->slot(edge);
  if (q->count == q->capacity || edgeSlot >= q->positionCount) return nullptr;
  q->slots[q->count] = QueueSlot{key, edge, edgeSlot};
  place(q, q->count);
  const int at = siftUp(q, q->count);
  ++q->count;
  return &q->slots[at];
}

void rekey(CollapseQueue* q, int i, double key) {
  q->slots[i].key = key;
  const int j = siftUp(q, i);
  siftDown(q, j);
}

void popMin(CollapseQueue* q) {
  if (q->count == 0) return;
  q->position[q->slots[0].edgeSlot] = -1;
  if (q->count > 1) {
    q->slots[0] = q->slots[q->count - 1];
    place(q, 0);
  }
  q->slots[q->count - 1].edge = nullptr;
  --q->count;
  siftDown(q, 0);
}

void raiseToRoot(CollapseQueue* q, int i) {
  // Unconditional moves: each ancestor on the path moves one level down,
  // which keeps every other parent-child pair in order.
  if (i <= 0) return;
  const QueueSlot moving = q->slots[i];
  while (i > 0) {
    const int p = (i - 1) / 2;
    putAt(q, i, q->slots[p]);
    i = p;
  }
  putAt(q, 0, moving);
}

void remove(CollapseQueue* q, int i) {
  if (i < 0 || i >= q->count) return;
  raiseToRoot(q, i);
  popMin(q);
}

Edge* minimum(const CollapseQueue* q) {
  if (!q || q->count == 0) return nullptr;
  return q->slots[0].edge;
}

namespace {

// The edges are evaluated in blocks of this many, each block on all cores,
// so that the list of a block's edges stays small beside the mesh.
constexpr std::size_t kEvaluationBlock = std::size_t(1) << 16;

}  // namespace

CollapseQueue* buildCandidateQueue(Ppd* ppd, ConversionState& state, const ConvertParams& params) {
  releaseCollapseQueue(state.queue);
  state.queue = nullptr;
  state.fitToMesh();
  CollapseQueue* q = createCollapseQueue(ppd->edgeCount, ppd->edgePool);
  state.queue = q;
  if (!q) return nullptr;
  // Every edge is evaluated on its own (a test reads the mesh and the state
  // and writes only the edge's own price), so the evaluations of a block run
  // on all cores; its legal edges are then pushed in list order, as one pass
  // would.
  std::vector<Edge*> edges;
  std::vector<unsigned char> legal;
  try {
    const std::size_t count = static_cast<std::size_t>(ppd->edgeCount > 0 ? ppd->edgeCount : 0);
    edges.reserve(std::min(count, kEvaluationBlock));
    legal.reserve(std::min(count, kEvaluationBlock));
  } catch (...) {
    // Without room for the lists, one pass in list order.
    Neighbourhood& nb = scratchNeighbourhood();
    for (Edge* e : edgeList(ppd))
      if (evaluateCollapse(e, true, state, params, nb)) push(q, state.collapseCost(e), e);
    return q;
  }
  Edge* next = firstEdge(ppd);
  while (next) {
    edges.clear();
    for (; next && edges.size() < kEvaluationBlock; next = nextEdge(ppd, next)) edges.push_back(next);
    legal.assign(edges.size(), 0);
    parallelFor(edges.size(), 256, [&](std::size_t begin, std::size_t end) {
      Neighbourhood& nb = scratchNeighbourhood();
      for (std::size_t i = begin; i < end; ++i) {
        if (i + 1 < end) prefetchEvaluation(state, edges[i + 1]);
        legal[i] = evaluateCollapse(edges[i], true, state, params, nb) ? 1 : 0;
      }
    });
    for (std::size_t i = 0; i < edges.size(); ++i)
      if (legal[i]) push(q, state.collapseCost(edges[i]), edges[i]);
  }
  return q;
}

}  // namespace quorvel
