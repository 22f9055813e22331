// The candidate queue of a running conversion: an array-based binary
// min-heap of edges keyed by their collapse cost, which knows the heap
// position of every queued edge by the edge's pool slot. A data structure
// only: what is queued, and when, is the conversion's business. Internal to
// the conversion library (and its tests).
#pragma once

#include <cstdint>

#include "model/mesh.h"

namespace quorvel {

// The heap is two parallel arrays, 12 bytes an entry, indexed by heap
// position ("at"): the keys, and the edges' pool slots, which name the edge
// records (Pool::atSlot) and index the position array, so that a move
// between positions updates the position array without reading the edge
// record.
struct CollapseQueue {
  double* keys;              // by heap position; allocated once, at full capacity
  std::uint32_t* edgeSlots;  // by heap position, the same
  int capacity;
  int count;  // positions 0 ... count-1 are occupied
  // The heap position of each queued edge by its slot in `edges`, -1 for
  // an edge not queued; covers the slots the pool had when the queue was
  // made (a conversion creates no edges).
  std::int32_t* position;
  std::uint32_t positionCount;
  const Pool<Edge>* edges;

  // The edge at an occupied heap position.
  [[nodiscard]] Edge* edgeAt(int at) const { return edges->atSlot(edgeSlots[at]); }
};

// Room for `capacity` edges of `edges`; null when the arrays cannot be
// allocated.
[[nodiscard]] CollapseQueue* createCollapseQueue(int capacity, const Pool<Edge>& edges);
void releaseCollapseQueue(CollapseQueue* queue);

// The heap position of an edge, -1 when it is not queued.
[[nodiscard]] int queuePosition(const CollapseQueue* queue, const Edge* edge);
int siftUp(CollapseQueue* queue, int at);    // returns the final position
int siftDown(CollapseQueue* queue, int at);  // returns the final position
// The edge's heap position; -1, with nothing pushed, when the queue is full
// or the edge's slot lies beyond the position array.
int push(CollapseQueue* queue, double key, Edge* edge);
void rekey(CollapseQueue* queue, int at, double key);
void popMin(CollapseQueue* queue);
void raiseToRoot(CollapseQueue* queue, int at);
void remove(CollapseQueue* queue, int at);
[[nodiscard]] Edge* minimum(const CollapseQueue* queue);  // null when empty
// The key of the minimum; only for a queue that is not empty.
[[nodiscard]] double minimumKey(const CollapseQueue* queue);

}  // namespace quorvel
