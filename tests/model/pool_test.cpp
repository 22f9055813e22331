// The record heap and the per-mesh pools: handles, slots, reuse, release.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "model/mesh.h"

namespace quorvel {
namespace {

TEST(Pool, LinksAreFourBytesAndFollowToTheSameRecords) {
  static_assert(sizeof(Ref<HalfEdge>) == 4);
  PpdPtr p(createPpd());
  Face* f = createFace(p.get());
  HalfEdge* a = appendHalfEdge(f, p.get());
  HalfEdge* b = appendHalfEdge(f, p.get());
  Ref<HalfEdge> link = a;
  EXPECT_EQ(static_cast<HalfEdge*>(link), a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next->next, b);
  EXPECT_EQ(&*link, a);
  Ref<HalfEdge> none;
  EXPECT_FALSE(none);
  EXPECT_EQ(static_cast<HalfEdge*>(none), nullptr);
  EXPECT_EQ(none.handle(), 0u);
  EXPECT_NE(link.handle(), 0u);
}

TEST(Pool, SlotsAreDenseAcrossChunksAndAFreedSlotIsReused) {
  PpdPtr p(createPpd());
  constexpr int kCount = 3 * 4096 + 17;  // spans four chunks
  std::vector<Vertex*> made;
  for (int i = 0; i < kCount; ++i) made.push_back(createVertex(p.get()));
  ASSERT_EQ(p->vertexPool.slotCount(), static_cast<std::uint32_t>(kCount));
  std::set<std::uint32_t> slots;
  for (Vertex* v : made) slots.insert(p->vertexPool.slot(v));
  EXPECT_EQ(slots.size(), made.size());
  EXPECT_EQ(*slots.rbegin(), static_cast<std::uint32_t>(kCount - 1));
  const std::uint32_t freed = p->vertexPool.slot(made[5000]);
  deleteVertex(made[5000], p.get());
  Vertex* again = createVertex(p.get());
  EXPECT_EQ(p->vertexPool.slot(again), freed);
  EXPECT_EQ(p->vertexPool.slotCount(), static_cast<std::uint32_t>(kCount));
  EXPECT_EQ(again->position.x, 0.0);  // a reused record starts clean
}

TEST(Pool, EveryMeshCountsItsSlotsFromZero) {
  PpdPtr first(createPpd());
  PpdPtr second(createPpd());
  for (int i = 0; i < 5000; ++i) createEdge(first.get());
  Edge* e = createEdge(second.get());
  EXPECT_EQ(second->edgePool.slot(e), 0u);
  EXPECT_EQ(second->edgePool.slotCount(), 1u);
}

TEST(Pool, AReleasedMeshsRecordsAreHandedOutAgainClean) {
  std::set<std::uint32_t> handles;
  {
    PpdPtr p(createPpd());
    for (int i = 0; i < 10000; ++i) {
      Vertex* v = createVertex(p.get());
      v->position.x = 1.0;
      handles.insert(Ref<Vertex>(v).handle());
    }
  }
  PpdPtr p(createPpd());
  int reused = 0;
  for (int i = 0; i < 10000; ++i) {
    Vertex* v = createVertex(p.get());
    EXPECT_EQ(v->position.x, 0.0);
    reused += handles.count(Ref<Vertex>(v).handle()) ? 1 : 0;
  }
  EXPECT_GT(reused, 0);  // the chunks went back to the heap and came out again
}

}  // namespace
}  // namespace quorvel
