// The candidate queue: a binary min-heap in one array allocated at full
// capacity, with the tie rules that fix the order of equal-cost collapses.
#include "convert/collapse_queue.h"

#include <new>
#include <vector>

#include "convert/convert_internal.h"
#include "model/parallel.h"

namespace quorvel {

namespace {

// Swaps the entries (key and edge) of two slots; the index fields stay.
void swapEntries(CollapseQueue* q, int a, int b) {
  QueueSlot& x = q->slots[a];
  QueueSlot& y = q->slots[b];
  const double key = x.key;
  Edge* edge = x.edge;
  x.key = y.key;
  x.edge = y.edge;
  y.key = key;
  y.edge = edge;
  x.edge->queueSlot = &x;
  y.edge->queueSlot = &y;
}

}  // namespace

CollapseQueue* createCollapseQueue(int capacity) {
  if (capacity < 0) capacity = 0;
  auto* q = new (std::nothrow) CollapseQueue{nullptr, capacity, 0};
  if (!q) return nullptr;
  // One slot at least, so that an empty mesh still gets a valid array.
  q->slots = new (std::nothrow) QueueSlot[capacity > 0 ? capacity : 1];
  if (!q->slots) {
    delete q;
    return nullptr;
  }
  for (int i = 0; i < capacity; ++i) q->slots[i] = QueueSlot{0.0, i, nullptr};
  return q;
}

void releaseCollapseQueue(CollapseQueue* q) {
  if (!q) return;
  for (int i = 0; i < q->count; ++i)
    if (q->slots[i].edge) q->slots[i].edge->queueSlot = nullptr;
  delete[] q->slots;
  delete q;
}

int siftUp(CollapseQueue* q, int i) {
  // An entry never passes a parent with an equal key.
  while (i > 0) {
    const int p = (i - 1) / 2;
    if (!(q->slots[p].key > q->slots[i].key)) break;
    swapEntries(q, p, i);
    i = p;
  }
  return i;
}

int siftDown(CollapseQueue* q, int i) {
  while (2 * i + 1 < q->count) {
    const int l = 2 * i + 1;
    const int r = 2 * i + 2;
    // Equal children yield the right one.
    const int chosen = (r == q->count || q->slots[l].key < q->slots[r].key) ? l : r;
    if (!(q->slots[i].key > q->slots[chosen].key)) break;
    swapEntries(q, i, chosen);
    i = chosen;
  }
  return i;
}

QueueSlot* push(CollapseQueue* q, double key, Edge* edge) {
  if (q->count == q->capacity) return nullptr;
  QueueSlot& slot = q->slots[q->count];
  slot.key = key;
  slot.edge = edge;
  edge->queueSlot = &slot;
  const int at = siftUp(q, q->count);
  ++q->count;
  return &q->slots[at];
}

void rekey(CollapseQueue* q, int i) {
  q->slots[i].key = q->slots[i].edge->collapseCost;
  const int j = siftUp(q, i);
  siftDown(q, j);
}

void popMin(CollapseQueue* q) {
  if (q->count == 0) return;
  q->slots[0].edge->queueSlot = nullptr;
  if (q->count > 1) {
    QueueSlot& last = q->slots[q->count - 1];
    q->slots[0].key = last.key;
    q->slots[0].edge = last.edge;
    q->slots[0].edge->queueSlot = &q->slots[0];
  }
  q->slots[q->count - 1].edge = nullptr;
  --q->count;
  siftDown(q, 0);
}

void raiseToRoot(CollapseQueue* q, int i) {
  // Unconditional swaps: each ancestor on the path moves one level down,
  // which keeps every other parent-child pair in order.
  while (i > 0) {
    const int p = (i - 1) / 2;
    swapEntries(q, i, p);
    i = p;
  }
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

CollapseQueue* buildCandidateQueue(Ppd* ppd, const ConvertParams& params) {
  CollapseQueue* q = createCollapseQueue(ppd->edgeCount);
  ppd->candidateQueue = q;
  if (!q) return nullptr;
  // Every edge is evaluated on its own (a test reads the mesh and writes
  // only the edge's own position and cost), so the evaluations run on all
  // cores; the legal edges are then pushed in list order, as one pass would.
  std::vector<Edge*> edges;
  std::vector<unsigned char> legal;
  try {
    edges.reserve(static_cast<std::size_t>(ppd->edgeCount));
    for (Edge* e = ppd->firstEdge; e; e = e->next) edges.push_back(e);
    legal.assign(edges.size(), 0);
  } catch (...) {
    // Without room for the lists, one pass in list order.
    Neighbourhood& nb = scratchNeighbourhood();
    for (Edge* e = ppd->firstEdge; e; e = e->next)
      if (evaluateCollapse(e, true, params, nb)) push(q, e->collapseCost, e);
    return q;
  }
  parallelFor(edges.size(), 256, [&](std::size_t begin, std::size_t end) {
    Neighbourhood& nb = scratchNeighbourhood();
    for (std::size_t i = begin; i < end; ++i)
      legal[i] = evaluateCollapse(edges[i], true, params, nb) ? 1 : 0;
  });
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (legal[i]) push(q, edges[i]->collapseCost, edges[i]);
  return q;
}

}  // namespace quorvel
