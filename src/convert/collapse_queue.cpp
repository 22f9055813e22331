// The candidate queue: a binary min-heap in one array allocated at full
// capacity, with the tie rules that fix the order of equal-cost collapses.
#include "convert/collapse_queue.h"

#include <algorithm>
#include <new>

namespace quorvel {

namespace {

void place(CollapseQueue* q, int at) { q->position[q->edgeSlots[at]] = at; }

// One entry of the two heap arrays, as the sifts carry it.
struct Entry {
  double key;
  std::uint32_t edgeSlot;
};

Entry entryAt(const CollapseQueue* q, int at) { return Entry{q->keys[at], q->edgeSlots[at]}; }

// The sifts move a hole instead of swapping: each entry passed moves once
// and the moving entry is written where it stops (if it moved at all),
// which ends in the same arrangement as a swap per level.
void putAt(CollapseQueue* q, int at, const Entry& entry) {
  q->keys[at] = entry.key;
  q->edgeSlots[at] = entry.edgeSlot;
  place(q, at);
}

}  // namespace

CollapseQueue* createCollapseQueue(int capacity, const Pool<Edge>& edges) {
  if (capacity < 0) capacity = 0;
  const std::uint32_t positions = edges.slotCount();
  auto* q =
      new (std::nothrow) CollapseQueue{nullptr, nullptr, capacity, 0, nullptr, positions, &edges};
  if (!q) return nullptr;
  // One entry at least, so that an empty mesh still gets valid arrays. The
  // heap arrays are left unwritten: an entry is written when it is taken,
  // so the pages past the largest count the queue reaches are never touched.
  const std::size_t room = capacity > 0 ? std::size_t(capacity) : 1;
  q->keys = new (std::nothrow) double[room];
  q->edgeSlots = new (std::nothrow) std::uint32_t[room];
  q->position = new (std::nothrow) std::int32_t[positions > 0 ? positions : 1];
  if (!q->keys || !q->edgeSlots || !q->position) {
    releaseCollapseQueue(q);
    return nullptr;
  }
  std::fill(q->position, q->position + positions, -1);
  return q;
}

void releaseCollapseQueue(CollapseQueue* q) {
  if (!q) return;
  delete[] q->keys;
  delete[] q->edgeSlots;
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
  const Entry moving = entryAt(q, i);
  while (i > 0) {
    const int p = (i - 1) / 2;
    if (!(q->keys[p] > moving.key)) break;
    putAt(q, i, entryAt(q, p));
    i = p;
  }
  if (i != start) putAt(q, i, moving);
  return i;
}

int siftDown(CollapseQueue* q, int i) {
  const int start = i;
  const Entry moving = entryAt(q, i);
  while (2 * i + 1 < q->count) {
    const int l = 2 * i + 1;
    const int r = 2 * i + 2;
    // Equal children yield the right one.
    const int chosen = (r == q->count || q->keys[l] < q->keys[r]) ? l : r;
    if (!(moving.key > q->keys[chosen])) break;
    putAt(q, i, entryAt(q, chosen));
    i = chosen;
  }
  if (i != start) putAt(q, i, moving);
  return i;
}

int push(CollapseQueue* q, double key, Edge* edge) {
  const std::uint32_t edgeSlot = q->edges->slot(edge);
  if (q->count == q->capacity || edgeSlot >= q->positionCount) return -1;
  putAt(q, q->count, Entry{key, edgeSlot});
  const int at = siftUp(q, q->count);
  ++q->count;
  return at;
}

void rekey(CollapseQueue* q, int i, double key) {
  q->keys[i] = key;
  const int j = siftUp(q, i);
  siftDown(q, j);
}

void popMin(CollapseQueue* q) {
  if (q->count == 0) return;
  q->position[q->edgeSlots[0]] = -1;
  if (q->count > 1) putAt(q, 0, entryAt(q, q->count - 1));
  --q->count;
  siftDown(q, 0);
}

void raiseToRoot(CollapseQueue* q, int i) {
  // Unconditional moves: each ancestor on the path moves one level down,
  // which keeps every other parent-child pair in order.
  if (i <= 0) return;
  const Entry moving = entryAt(q, i);
  while (i > 0) {
    const int p = (i - 1) / 2;
    putAt(q, i, entryAt(q, p));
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
  return q->edgeAt(0);
}

double minimumKey(const CollapseQueue* q) { return q->keys[0]; }

}  // namespace quorvel
