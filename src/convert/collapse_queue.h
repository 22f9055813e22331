// The candidate queue of a running conversion: an array-based binary
// min-heap of edges keyed by their collapse cost, which knows the heap
// position of every queued edge by the edge's pool slot. Internal to the
// conversion library (and its tests).
#pragma once

#include <cstdint>

#include "convert/convert.h"
#include "model/mesh.h"

namespace quorvel {

struct ConversionState;

// One element of the heap array (16 bytes); its position is its index in
// the array. The edge's pool slot rides along, so that a move between
// positions updates the position array without reading the edge record.
struct QueueSlot {
  double key;
  Ref<Edge> edge;
  std::uint32_t edgeSlot;
};

struct CollapseQueue {
  QueueSlot* slots;  // allocated once, at full capacity
  int capacity;
  int count;  // slots 0 ... count-1 are occupied
  // The heap position of each queued edge by its slot in `edges`, -1 for
  // an edge not queued; covers the slots the pool had when the queue was
  // made (a conversion creates no edges).
  std::int32_t* position;
  std::uint32_t positionCount;
  const Pool<Edge>* edges;
};

// Room for `capacity` edges of `edges`; null when the arrays cannot be
// allocated.
[[nodiscard]] CollapseQueue* createCollapseQueue(int capacity, const Pool<Edge>& edges);
void releaseCollapseQueue(CollapseQueue* queue);

// The heap position of an edge, -1 when it is not queued.
[[nodiscard]] int queuePosition(const CollapseQueue* queue, const Edge* edge);
int siftUp(CollapseQueue* queue, int slot);    // returns the final position
int siftDown(CollapseQueue* queue, int slot);  // returns the final position
QueueSlot* push(CollapseQueue* queue, double key, Edge* edge);  // null when full
void rekey(CollapseQueue* queue, int slot, double key);
void popMin(CollapseQueue* queue);
void raiseToRoot(CollapseQueue* queue, int slot);
void remove(CollapseQueue* queue, int slot);
[[nodiscard]] Edge* minimum(const CollapseQueue* queue);  // null when empty

// Evaluates every edge in list order with re-pricing and pushes the legal
// ones; the queue replaces the state's queue (null when the arrays cannot
// be allocated).
CollapseQueue* buildCandidateQueue(Ppd* ppd, ConversionState& state, const ConvertParams& params);

}  // namespace quorvel
