// The candidate queue of a running conversion: an array-based binary
// min-heap of edges keyed by their collapse cost, in which every queued edge
// knows its slot. Internal to the conversion library (and its tests).
#pragma once

#include "convert/convert.h"
#include "model/mesh.h"

namespace quorvel {

// One element of the heap array. `index` is the slot's own position, set
// when the queue is created; moves between slots carry key and edge only.
struct QueueSlot {
  double key;
  int index;
  Edge* edge;
};

struct CollapseQueue {
  QueueSlot* slots;  // allocated once, at full capacity
  int capacity;
  int count;  // slots 0 ... count-1 are occupied
};

// Null when the array cannot be allocated.
[[nodiscard]] CollapseQueue* createCollapseQueue(int capacity);
// Empties the queueSlot of every edge still queued, then frees the array.
void releaseCollapseQueue(CollapseQueue* queue);

int siftUp(CollapseQueue* queue, int slot);    // returns the final position
int siftDown(CollapseQueue* queue, int slot);  // returns the final position
QueueSlot* push(CollapseQueue* queue, double key, Edge* edge);  // null when full
void rekey(CollapseQueue* queue, int slot);
void popMin(CollapseQueue* queue);
void raiseToRoot(CollapseQueue* queue, int slot);
void remove(CollapseQueue* queue, int slot);
[[nodiscard]] Edge* minimum(const CollapseQueue* queue);  // null when empty

// Evaluates every edge in list order with re-pricing and pushes the legal
// ones; the queue becomes the mesh's candidateQueue (null when the array
// cannot be allocated).
CollapseQueue* buildCandidateQueue(Ppd* ppd, const ConvertParams& params);

}  // namespace quorvel
