// The candidate heap: order and tie rules, heap positions, removals anywhere.
#include <gtest/gtest.h>

#include <vector>

#include "convert_fixtures.h"

namespace quorvel {
namespace {

class CollapseQueueTest : public ::testing::Test {
 protected:
  static constexpr int kEdges = 16;
  // One edge more than the queue holds, numbered by its pool slot.
  void SetUp() override {
    for (Edge*& e : edges_) e = pool_.allocate();
    queue_ = createCollapseQueue(kEdges, pool_);
  }
  void TearDown() override { releaseCollapseQueue(queue_); }

  Edge* edge(int i) { return edges_[i]; }
  void pushWithCost(int i, double cost) { ASSERT_GE(push(queue_, cost, edge(i)), 0); }
  std::vector<int> drain() {
    std::vector<int> order;
    while (Edge* e = minimum(queue_)) {
      order.push_back(static_cast<int>(pool_.slot(e)));
      popMin(queue_);
    }
    return order;
  }
  // Heap order, and every slot's edge knowing its position.
  void expectHeap() {
    for (int i = 0; i < queue_->count; ++i) {
      EXPECT_EQ(queuePosition(queue_, queue_->edgeAt(i)), i);
      if (i > 0) {
        EXPECT_LE(queue_->keys[(i - 1) / 2], queue_->keys[i]);
      }
    }
  }

  Pool<Edge> pool_;
  Edge* edges_[kEdges + 1] = {};
  CollapseQueue* queue_ = nullptr;
};

TEST_F(CollapseQueueTest, GivesTwoEqualCostsInPushOrder) {
  pushWithCost(3, 1.0);
  pushWithCost(1, 1.0);
  EXPECT_EQ(drain(), (std::vector<int>{3, 1}));
}

TEST_F(CollapseQueueTest, TakesEqualChildrenFromTheRight) {
  // Three equal keys: after the root leaves, the last slot moves up and
  // stays there, since an entry stops at an equal child.
  pushWithCost(0, 1.0);
  pushWithCost(1, 1.0);
  pushWithCost(2, 1.0);
  EXPECT_EQ(drain(), (std::vector<int>{0, 2, 1}));
}

TEST_F(CollapseQueueTest, PopsInCostOrder) {
  const double costs[] = {5, 3, 9, 1, 7, 2, 8, 6, 4, 0};
  for (int i = 0; i < 10; ++i) pushWithCost(i, costs[i]);
  expectHeap();
  EXPECT_EQ(drain(), (std::vector<int>{9, 3, 5, 1, 8, 0, 7, 4, 6, 2}));
}

TEST_F(CollapseQueueTest, LeavesNothingAfterPoppingTheLastEntry) {
  pushWithCost(4, 2.0);
  popMin(queue_);
  EXPECT_EQ(queue_->count, 0);
  EXPECT_EQ(queuePosition(queue_, edge(4)), -1);
  EXPECT_EQ(minimum(queue_), nullptr);
  popMin(queue_);  // empty: nothing happens
  EXPECT_EQ(queue_->count, 0);
}

TEST_F(CollapseQueueTest, MovesARekeyedEntryUpOrDown) {
  for (int i = 0; i < 8; ++i) pushWithCost(i, 10.0 + i);
  rekey(queue_, queuePosition(queue_, edge(6)), 1.0);
  expectHeap();
  EXPECT_EQ(minimum(queue_), edge(6));
  rekey(queue_, queuePosition(queue_, edge(6)), 100.0);
  expectHeap();
  EXPECT_EQ(minimum(queue_), edge(0));
  EXPECT_EQ(drain().back(), 6);
}

TEST_F(CollapseQueueTest, RemovesALeafAnInnerSlotAndTheRoot) {
  for (int slot : {9, 2, 0}) {
    releaseCollapseQueue(queue_);
    queue_ = createCollapseQueue(kEdges, pool_);
    for (int i = 0; i < 10; ++i) pushWithCost(i, double((i * 7) % 10));
    Edge* gone = queue_->edgeAt(slot);
    remove(queue_, slot);
    EXPECT_EQ(queuePosition(queue_, gone), -1) << slot;
    EXPECT_EQ(queue_->count, 9);
    expectHeap();
    const std::vector<int> rest = drain();
    EXPECT_EQ(rest.size(), 9u);
    for (int e : rest) EXPECT_NE(edge(e), gone);
  }
}

TEST_F(CollapseQueueTest, RefusesAPushBeyondCapacity) {
  for (int i = 0; i < kEdges; ++i) pushWithCost(i, i);
  Edge* extra = edge(kEdges);
  EXPECT_EQ(push(queue_, 0.0, extra), -1);
  EXPECT_EQ(queuePosition(queue_, extra), -1);
  EXPECT_EQ(queue_->count, kEdges);
}

TEST(CollapseQueue, SiftsASingleEntryWithinItsOneSlot) {
  // Under AddressSanitizer a read past the one slot would be caught.
  Pool<Edge> pool;
  Edge* e = pool.allocate();
  CollapseQueue* q = createCollapseQueue(1, pool);
  ASSERT_EQ(push(q, 1.0, e), 0);
  EXPECT_EQ(siftDown(q, 0), 0);
  rekey(q, 0, 1.0);
  EXPECT_EQ(minimum(q), e);
  popMin(q);
  EXPECT_EQ(queuePosition(q, e), -1);
  releaseCollapseQueue(q);
}

TEST(CollapseQueue, ReleasesTheEdgesLeftInItAndANewQueueStartsEmpty) {
  // The queue is released with edges in it (the sanitizer build sees a
  // leak); a queue made again for the same edges, as a rebuilt pass makes
  // one, holds none of them.
  Pool<Edge> pool;
  Edge* a = pool.allocate();
  Edge* b = pool.allocate();
  CollapseQueue* q = createCollapseQueue(3, pool);
  ASSERT_EQ(push(q, 2.0, a), 0);
  ASSERT_EQ(push(q, 1.0, b), 0);
  releaseCollapseQueue(q);
  q = createCollapseQueue(3, pool);
  EXPECT_EQ(queuePosition(q, a), -1);
  EXPECT_EQ(queuePosition(q, b), -1);
  EXPECT_EQ(minimum(q), nullptr);
  releaseCollapseQueue(q);
}

TEST(BuildCandidateQueue, QueuesTheLegalEdgesInListOrder) {
  PpdPtr grid = test::makeGrid(4, 0.3);
  auto state = test::prepareStages(grid.get());
  CollapseQueue* q = buildCandidateQueue(grid.get(), *state, test::kDefaultParams);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(state->queue, q);
  EXPECT_EQ(q->capacity, grid->edgeCount);
  Neighbourhood& nb = scratchNeighbourhood();
  int legal = 0;
  for (Edge* e : edgeList(grid)) {
    const int at = queuePosition(q, e);
    const bool queued = at >= 0;
    EXPECT_EQ(queued, evaluateCollapse(e, Pricing::kAtStoredPosition, *state, test::kDefaultParams)) << idOf(e);
    if (queued) {
      EXPECT_EQ(q->edgeAt(at), e);
      // Keyed by its cost: pricing it again on the unchanged mesh gives the key.
      ASSERT_TRUE(evaluateCollapse(e, Pricing::kReprice, *state, test::kDefaultParams, nb)) << idOf(e);
      EXPECT_EQ(q->keys[at], nb.cost) << idOf(e);
    }
    legal += queued ? 1 : 0;
  }
  EXPECT_EQ(q->count, legal);
}

}  // namespace
}  // namespace quorvel
