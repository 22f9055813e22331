// The record heap and the per-mesh pools: handles, slots, reuse, release.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "model/mesh.h"
#include "model/parallel.h"

namespace quorvel {
namespace {

// A default Ref holds handle 0, converts to a null pointer and tests false, so a live record must
// never get handle 0. The implicit conversions both ways let code pass a Ref wherever a plain
// pointer is wanted.
TEST(Pool, LinksAreFourBytesAndFollowToTheSameRecords) {
  static_assert(sizeof(Ref<HalfEdge>) == 4);
  PpdPtr p(createPpd());
  Face* f = createFace(p.get());
  HalfEdge* a = appendHalfEdge(f, p.get());
  HalfEdge* b = appendHalfEdge(f, p.get());
  Ref<HalfEdge> link = a;
  EXPECT_EQ(static_cast<HalfEdge*>(link), a);
  EXPECT_EQ(a->next, b);
  // Two half-edges already form a closed ring: b->next leads back to a, and a->next is b again.
  EXPECT_EQ(b->next->next, b);
  EXPECT_EQ(&*link, a);
  Ref<HalfEdge> none;
  EXPECT_FALSE(none);
  EXPECT_EQ(static_cast<HalfEdge*>(none), nullptr);
  EXPECT_EQ(none.handle(), 0u);
  EXPECT_NE(link.handle(), 0u);
}

// The count is 3 * 4096 + 17 = 12305, so the fresh slots should run from 0 to 12304 without a
// break at a chunk's end.
TEST(Pool, SlotsAreDenseAcrossChunksAndOnlyUnlistedPoolsReuseFreedSlots) {
  PpdPtr p(createPpd());
  constexpr int kCount = 3 * 4096 + 17;  // spans four chunks
  std::vector<Vertex*> made;
  for (int i = 0; i < kCount; ++i) made.push_back(createVertex(p.get()));
  ASSERT_EQ(p->vertexPool.slotCount(), static_cast<std::uint32_t>(kCount));
  std::set<std::uint32_t> slots;
  for (Vertex* v : made) slots.insert(p->vertexPool.slot(v));
  EXPECT_EQ(slots.size(), made.size());
  // As many distinct slots as vertices, with 12304 the highest of 12305, leaves no room for a gap
  // or a duplicate.
  EXPECT_EQ(*slots.rbegin(), static_cast<std::uint32_t>(kCount - 1));

  // A listed pool: the freed slot stays empty, the next record takes a new
  // one at the end, and the list skips the hole.
  const std::uint32_t freed = p->vertexPool.slot(made[5000]);
  // The slot was read before this call because the record is gone afterwards. From here on
  // made[5000] serves only as an address to compare and is not followed.
  deleteVertex(made[5000], p.get());
  Vertex* again = createVertex(p.get());
  EXPECT_EQ(p->vertexPool.slot(again), static_cast<std::uint32_t>(kCount));
  EXPECT_EQ(p->vertexPool.slotCount(), static_cast<std::uint32_t>(kCount + 1));
  EXPECT_FALSE(p->vertexPool.isLive(freed));
  // A hole in a listed pool does not count as a freed record, since it will not be handed out
  // again. RecordBatch::take depends on this distinction.
  EXPECT_FALSE(p->vertexPool.hasFreedRecords());
  EXPECT_EQ(nextVertex(p.get(), made[4999]), made[5001]);
  EXPECT_EQ(prevVertex(p.get(), made[5001]), made[4999]);
  EXPECT_EQ(lastVertex(p.get()), again);
  // Ids go on counting too: 0 to 12304 are used up, and the deleted vertex's id is not given to
  // the new one.
  EXPECT_EQ(idOf(again), kCount);
  std::int32_t listed = 0;
  for (Vertex* v : vertexList(p.get())) {
    EXPECT_NE(v, made[5000]);
    ++listed;
  }
  // One vertex was deleted and one added, so the walk should meet 12305 again although the pool
  // now has 12306 slots.
  EXPECT_EQ(listed, p->vertexCount);

  // An unlisted pool (half-edges) hands the freed slot out again, clean.
  Face* f = createFace(p.get());
  std::vector<HalfEdge*> ring;
  for (int i = 0; i < 5000; ++i) ring.push_back(appendHalfEdge(f, p.get()));
  const std::uint32_t ringSlots = p->halfEdgePool.slotCount();
  // Deleting the face gives back its ring's half-edges as well, which is what fills the free list
  // the next append draws from.
  deleteFace(f, p.get());
  EXPECT_TRUE(p->halfEdgePool.hasFreedRecords());
  HalfEdge* reused = appendHalfEdge(createFace(p.get()), p.get());
  // A slot below the old count together with an unchanged count shows that the half-edge was
  // reused and not added at the end.
  EXPECT_LT(p->halfEdgePool.slot(reused), ringSlots);
  EXPECT_EQ(p->halfEdgePool.slotCount(), ringSlots);
  EXPECT_EQ(reused->vertex, nullptr);  // a reused record starts clean
}

// Slots are numbered within a mesh, so the first mesh's 5000 edges, more than one chunk holds,
// must not shift the numbering of the second.
TEST(Pool, EveryMeshCountsItsSlotsFromZero) {
  PpdPtr first(createPpd());
  PpdPtr second(createPpd());
  for (int i = 0; i < 5000; ++i) createEdge(first.get());
  Edge* e = createEdge(second.get());
  EXPECT_EQ(second->edgePool.slot(e), 0u);
  EXPECT_EQ(second->edgePool.slotCount(), 1u);
}

TEST(Pool, AReleasedMeshsRecordsAreHandedOutAgainClean) {
  // Handles are kept as plain numbers so they can still be compared after the mesh that owned the
  // records has been released.
  std::set<std::uint32_t> handles;
  {
    PpdPtr p(createPpd());
    for (int i = 0; i < 10000; ++i) {
      Vertex* v = createVertex(p.get());
      // The mark makes a leftover visible: a record handed out again without being cleared would
      // still read 1.0 below.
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

// Bulk creation must give what the same number of single creations gives:
// ids, list order, counts, slots, and clean records (here after a released
// mesh left its values in the heap).
TEST(Pool, BulkCreationMatchesOneByOneCreation) {
  struct Case {
    int before;     // vertices made one by one first
    int freed;      // of those, deleted again (then the bulk call reuses slots)
    std::size_t n;  // made at once
    int threads;
  };
  // The sizes sit around the chunk size of 4096: one below it, exactly on it, and 9000 reaching
  // into a third chunk. 10 + 4090 = 4100 crosses the boundary by four, and 4096 + 5 starts right
  // at a new chunk. The last case has 97 vertices and three holes in front of the bulk part.
  const Case cases[] = {{0, 0, 0, 4},    {0, 0, 1, 4},    {0, 0, 4095, 4}, {0, 0, 4096, 4},
                        {0, 0, 9000, 1}, {0, 0, 9000, 4}, {10, 0, 4090, 4}, {4096, 0, 5, 4},
                        {100, 3, 50, 4}};
  {
    PpdPtr dirty(createPpd());
    for (int i = 0; i < 20000; ++i) createVertex(dirty.get())->position.x = 7.0;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " freed " << c.freed << " n "
                                    << c.n << " threads " << c.threads);
    setThreadCount(c.threads);
    PpdPtr one(createPpd()), bulk(createPpd());
    for (Ppd* p : {one.get(), bulk.get()}) {
      std::vector<Vertex*> made;
      for (int i = 0; i < c.before; ++i) made.push_back(createVertex(p));
      // Deletes every other vertex from the start, so three deletions take indices 0, 2 and 4. A
      // case needs more than 2 * (freed - 1) vertices beforehand or the index runs past the end.
      for (int i = 0; i < c.freed; ++i) deleteVertex(made[static_cast<std::size_t>(2 * i)], p);
    }
    for (std::size_t i = 0; i < c.n; ++i) createVertex(one.get());
    std::vector<Ref<Vertex>> got(c.n);
    ASSERT_TRUE(createVertices(bulk.get(), c.n, got.data()));
    EXPECT_EQ(bulk->vertexCount, one->vertexCount);
    EXPECT_EQ(bulk->nextVertexId, one->nextVertexId);
    EXPECT_EQ(bulk->vertexPool.slotCount(), one->vertexPool.slotCount());
    std::vector<const Vertex*> list;
    const Vertex* prev = nullptr;
    // The loop goes on while either list has a vertex, so a list that is longer than the other
    // fails the assertion inside instead of ending the comparison early.
    for (const Vertex *a = firstVertex(one), *b = firstVertex(bulk); a || b;
         a = nextVertex(one, a), b = nextVertex(bulk, b)) {
      ASSERT_TRUE(a && b);
      EXPECT_EQ(idOf(a), idOf(b));
      EXPECT_EQ(one->vertexPool.slot(a), bulk->vertexPool.slot(b));
      EXPECT_EQ(b->position.x, 0.0);
      // Keeps the last vertex reached going forward. It stays null for two empty lists, where
      // lastVertex must return null as well.
      prev = b;
      list.push_back(b);
    }
    EXPECT_EQ(lastVertex(bulk), prev);
    ASSERT_GE(list.size(), c.n);
    // The bulk vertices must be the tail of the list in the order they were returned: with 10 made
    // before and n = 4090 the list has 4100 entries and got[0] is list[10]. The size check above
    // keeps the unsigned subtraction from wrapping.
    for (std::size_t i = 0; i < c.n; ++i)
      EXPECT_EQ(static_cast<const Vertex*>(got[i]), list[list.size() - c.n + i]);
  }
  setThreadCount(0);
}

TEST(Pool, BulkHalfEdgesAndEdgesAreCleanAndDistinct) {
  PpdPtr p(createPpd());
  std::vector<Ref<HalfEdge>> hs(10000);
  std::vector<Ref<Edge>> es(5000);
  ASSERT_TRUE(createHalfEdges(p.get(), hs.size(), hs.data()));
  ASSERT_TRUE(createEdges(p.get(), es.size(), es.data()));
  std::set<std::uint32_t> handles;
  for (std::size_t i = 0; i < hs.size(); ++i) {
    EXPECT_EQ(p->halfEdgePool.slot(hs[i]), i);
    // Unlike appendHalfEdge, the bulk call puts its half-edges in no ring, so next must be null
    // even though they were made together.
    EXPECT_FALSE(hs[i]->next);
    handles.insert(hs[i].handle());
  }
  EXPECT_EQ(handles.size(), hs.size());
  EXPECT_EQ(p->edgeCount, 5000);
  EXPECT_EQ(idOf(lastEdge(p)), 4999);
}

// A pool taken in one go, of any size (none, one record, a whole chunk, a
// whole huge page of faces, several chunks and a part), keeps counting its
// slots from where the run ended, and the records made after the run are
// clean; so do the pools of a few records (solids, parts) across chunks.
TEST(Pool, AFreshPoolTakenInOneGoOfAnySizeGoesOnFromItsEnd) {
  const std::uint32_t counts[] = {0, 1, 4096, 131072, 3 * 4096 + 17};
  for (const std::uint32_t n : counts) {
    SCOPED_TRACE(n);
    Pool<Face> pool{Pool<Face>::Listed{}};
    ASSERT_TRUE(pool.extend(n));
    ASSERT_EQ(pool.slotCount(), n);
    for (std::uint32_t i = 0; i < n; ++i) new (pool.atSlot(i)) Face();
    Face* after = pool.allocate();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(pool.slot(after), n);
    EXPECT_EQ(after->halfEdgeCount, 0);
    EXPECT_FALSE(after->firstHalfEdge);
    if (n > 0) EXPECT_EQ(pool.slot(pool.atSlot(n - 1)), n - 1);
    EXPECT_EQ(pool.nextLive(0), n > 0 ? 0u : n);
    EXPECT_TRUE(pool.extend(0));
    EXPECT_EQ(pool.slotCount(), n + 1);
  }
  PpdPtr p(createPpd());
  constexpr int kSolids = 2 * 4096 + 3;  // three chunks
  std::set<Solid*> solids;
  for (int i = 0; i < kSolids; ++i) {
    Solid* s = createSolid(p.get());
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->next);
    solids.insert(s);
  }
  EXPECT_EQ(solids.size(), std::size_t(kSolids));
  EXPECT_EQ(p->solidCount, kSolids);
  Part* part = createPart(p.get());
  ASSERT_NE(part, nullptr);
  EXPECT_FALSE(part->solid);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A batch made piece by piece in any order gives the lists that the four
// bulk calls give one after the other: ids, list order, counts, slots and
// clean records, after the lists already hold some records.
TEST(RecordBatch, MakesWhatTheFourBulkCallsMake) {
  {
    PpdPtr dirty(createPpd());
    for (int i = 0; i < 9000; ++i) createFace(dirty.get())->halfEdgeCount = 5;
  }
  struct Case {
    std::size_t vertices, faces, halfEdges, edges;
  };
  // 9000 faces and 27000 half-edges are the numbers of a triangle mesh, and 4097 edges go one past
  // a chunk. The last case mixes empty lists with filled ones.
  const Case cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {5000, 9000, 27000, 4097}, {4096, 0, 12, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.vertices << " " << c.faces << " " << c.halfEdges << " " << c.edges);
    PpdPtr calls(createPpd()), batch(createPpd());
    for (Ppd* p : {calls.get(), batch.get()}) {
      // Three records of each listed kind come first, so both ways have to join new records to an
      // existing list and continue its ids and slots.
      for (int i = 0; i < 3; ++i) {
        createVertex(p);
        createFace(p);
        createEdge(p);
      }
    }
    ASSERT_TRUE(createVertices(calls.get(), c.vertices));
    ASSERT_TRUE(createFaces(calls.get(), c.faces));
    ASSERT_TRUE(createHalfEdges(calls.get(), c.halfEdges, nullptr));
    ASSERT_TRUE(createEdges(calls.get(), c.edges));
    RecordBatch made(batch.get());
    // The order is take with the full counts, then the pieces, then finish once the last piece is
    // made.
    ASSERT_TRUE(made.take(c.vertices, c.faces, c.halfEdges, c.edges));
    // In pieces, last first, each list's after another's.
    auto inPieces = [](std::size_t n, const auto& make) {
      // Cuts 4097 into [3097, 4097), [2097, 3097), [1097, 2097), [97, 1097) and [0, 97), so the
      // pieces do not line up with the chunks. For n = 0 no piece is made.
      for (std::size_t end = n; end > 0;) {
        const std::size_t begin = end > 1000 ? end - 1000 : 0;
        make(begin, end);
        end = begin;
      }
    };
    inPieces(c.edges, [&](std::size_t b, std::size_t e) { made.makeEdges(b, e); });
    inPieces(c.halfEdges, [&](std::size_t b, std::size_t e) { made.makeHalfEdges(b, e); });
    inPieces(c.faces, [&](std::size_t b, std::size_t e) { made.makeFaces(b, e); });
    inPieces(c.vertices, [&](std::size_t b, std::size_t e) { made.makeVertices(b, e); });
    made.finish();

    // Records of two meshes have different addresses, so they are matched by id and slot. The last
    // record is compared separately, because a forward walk that ends in time says nothing about
    // what lastVertex and its kin return.
    auto sameList = [](auto listA, auto listB, auto* lastA, auto* lastB, const auto& poolA,
                       const auto& poolB) {
      auto a = listA.begin();
      auto b = listB.begin();
      for (; a != listA.end() || b != listB.end(); ++a, ++b) {
        ASSERT_TRUE(a != listA.end() && b != listB.end());
        EXPECT_EQ(idOf(*a), idOf(*b));
        EXPECT_EQ(poolA.slot(*a), poolB.slot(*b));
      }
      EXPECT_EQ(poolA.slot(lastA), poolB.slot(lastB));
    };
    sameList(vertexList(calls), vertexList(batch), lastVertex(calls), lastVertex(batch),
             calls->vertexPool, batch->vertexPool);
    sameList(faceList(calls), faceList(batch), lastFace(calls), lastFace(batch), calls->facePool,
             batch->facePool);
    sameList(edgeList(calls), edgeList(batch), lastEdge(calls), lastEdge(batch), calls->edgePool,
             batch->edgePool);
    EXPECT_EQ(batch->vertexCount, calls->vertexCount);
    EXPECT_EQ(batch->nextFaceId, calls->nextFaceId);
    EXPECT_EQ(batch->edgeCount, calls->edgeCount);
    EXPECT_EQ(batch->halfEdgePool.slotCount(), calls->halfEdgePool.slotCount());
    for (const Face* f : faceList(batch)) EXPECT_EQ(f->halfEdgeCount, 0);
    // Half-edges are in no list, so they are visited by slot. That works here because none was
    // deleted and every slot holds a record.
    for (std::uint32_t s = 0; s < batch->halfEdgePool.slotCount(); ++s)
      EXPECT_FALSE(batch->halfEdgePool.atSlot(s)->next);
  }
}

TEST(RecordBatch, RefusesPoolsWithFreedRecords) {
  PpdPtr p(createPpd());
  Face* f = createFace(p.get());
  ASSERT_NE(appendHalfEdge(f, p.get()), nullptr);
  deleteFace(f, p.get());  // frees a half-edge: the only pool that reuses slots
  RecordBatch batch(p.get());
  // One pool with freed records is enough to refuse the whole batch, even for a single record of
  // each kind.
  EXPECT_FALSE(batch.take(1, 1, 1, 1));
}

}  // namespace
}  // namespace quorvel
