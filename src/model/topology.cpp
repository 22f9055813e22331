// Topology passes, face geometry, the bbox diagonal and the mesh copy.
#include "model/topology.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "model/parallel.h"
#include "model/plane.h"

namespace quorvel {

// The edges of a mesh under construction by their vertex pair, so that
// linking finds an edge in constant expected time however many faces share
// a vertex (a fan of 200,000 triangles on one edge took minutes when the
// lookup scanned a vertex's edge links). It holds exactly the edges the
// vertex edge links hold, built from them when first needed; anything that
// removes a link or an edge drops it (releaseEdgeIndex), and so do the
// passes that end a build, so a finished mesh carries none.
struct EdgeIndex {
  struct Slot {
    std::uint64_t key;
    Edge* edge;  // null: empty
  };
  std::vector<Slot> slots;
  std::size_t count = 0;
  int shift = 64;
};

namespace {

std::uint64_t pairKey(const Vertex* a, const Vertex* b) {
  std::uint32_t x = static_cast<std::uint32_t>(idOf(a));
  std::uint32_t y = static_cast<std::uint32_t>(idOf(b));
  if (x > y) std::swap(x, y);
  return (std::uint64_t(x) << 32) | y;
}

std::size_t slotOf(const EdgeIndex& index, std::uint64_t key) {
  // Fibonacci hashing: the top bits of the product spread consecutive ids.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> index.shift);
}

bool resizeIndex(EdgeIndex& index, std::size_t capacity) {
  std::vector<EdgeIndex::Slot> old;
  old.swap(index.slots);
  try {
    index.slots.assign(capacity, EdgeIndex::Slot{0, nullptr});
  } catch (...) {
    index.slots.swap(old);
    return false;
  }
  int bits = 0;
  while ((std::size_t(1) << bits) < capacity) ++bits;
  index.shift = 64 - bits;
  const std::size_t mask = capacity - 1;
  for (const EdgeIndex::Slot& s : old) {
    if (!s.edge) continue;
    std::size_t i = slotOf(index, s.key);
    while (index.slots[i].edge) i = (i + 1) & mask;
    index.slots[i] = s;
  }
  return true;
}

Edge* findIndexed(const EdgeIndex& index, const Vertex* a, const Vertex* b) {
  const std::uint64_t key = pairKey(a, b);
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t i = slotOf(index, key);; i = (i + 1) & mask) {
    const EdgeIndex::Slot& s = index.slots[i];
    if (!s.edge) return nullptr;
    if (s.key == key) return s.edge;
  }
}

// Keeps the load at most one half; false when memory runs out.
bool insertIndexed(EdgeIndex& index, Edge* e) {
  if (2 * (index.count + 1) > index.slots.size() && !resizeIndex(index, index.slots.size() * 2))
    return false;
  const std::uint64_t key = pairKey(edgeStart(e), edgeEnd(e));
  const std::size_t mask = index.slots.size() - 1;
  std::size_t i = slotOf(index, key);
  while (index.slots[i].edge) {
    if (index.slots[i].key == key) return true;  // the first linked edge of a pair stays
    i = (i + 1) & mask;
  }
  index.slots[i] = EdgeIndex::Slot{key, e};
  ++index.count;
  return true;
}

// The mesh's index, made from its edge links on first use. Null when memory
// runs out; linking then falls back to scanning the links.
EdgeIndex* edgeIndexOf(Ppd* ppd) {
  if (ppd->edgeIndex) return ppd->edgeIndex;
  auto* index = new (std::nothrow) EdgeIndex;
  if (!index) return nullptr;
  std::size_t capacity = 64;
  while (capacity < 4 * static_cast<std::size_t>(ppd->vertexCount)) capacity *= 2;
  if (!resizeIndex(*index, capacity)) {
    delete index;
    return nullptr;
  }
  for (Vertex* v : vertexList(ppd)) {
    for (VertexEdgeLink* l = firstEdgeLink(ppd, v); l; l = l->next) {
      if (l->edge && (l->edge->forward || l->edge->backward) && !insertIndexed(*index, l->edge)) {
        delete index;
        return nullptr;
      }
    }
  }
  ppd->edgeIndex = index;
  return index;
}

// The common step of linkFaceEdges and buildEdges: the edge between h's two
// vertices is found through the index (or, without one, the links), then
// the linking rule applies; a new edge gets its two vertex edge links.
// Returns true when h took a slot another half-edge held (a replaced slot).
bool linkHalfEdge(HalfEdge* h, Ppd* ppd) {
  Vertex* sv = h->vertex;
  Vertex* ev = h->next->vertex;
  EdgeIndex* index = edgeIndexOf(ppd);
  Edge* found = index ? findIndexed(*index, sv, ev) : edgeBetweenLinked(ppd, sv, ev);
  bool replaced = false;
  Edge* e = linkHalfEdgeTo(h, found, ppd, replaced);
  if (e && !found) {
    addEdgeLink(sv, e, ppd);
    addEdgeLink(ev, e, ppd);
    // addEdgeLink leaves the index alone; one that cannot grow is dropped
    // and the links serve the lookups.
    if (ppd->edgeIndex && !insertIndexed(*ppd->edgeIndex, e)) releaseEdgeIndex(ppd);
  }
  return replaced;
}

}  // namespace

void releaseEdgeIndex(Ppd* ppd) {
  if (!ppd || !ppd->edgeIndex) return;
  delete ppd->edgeIndex;
  ppd->edgeIndex = nullptr;
}

Edge* linkHalfEdgeTo(HalfEdge* h, Edge* e, Ppd* ppd, bool& replaced) {
  replaced = false;
  Vertex* sv = h->vertex;
  Vertex* ev = h->next->vertex;
  if (!e) {
    e = createEdge(ppd);
    if (!e) return nullptr;
    h->edge = e;
    e->forward = h;
    return e;
  }
  h->edge = e;
  // The newcomer takes the slot and pairs with the occupant of the other
  // slot. The displaced half-edge loses its mate: that mate now belongs to
  // the newcomer, and mates must stay symmetric for fan walks to end.
  // An edge that holds no half-edge yet (one the pair linker made) takes
  // its first in the forward slot: it then runs from the edge's start.
  const bool forward =
      e->forward ? e->forward->vertex == sv && e->forward->next->vertex == ev
                 : !e->backward || (e->backward->vertex == ev && e->backward->next->vertex == sv);
  if (forward) {
    if (e->forward) {
      replaced = true;
      e->forward->mate = nullptr;
    }
    e->forward = h;
    if (e->backward) {
      h->mate = e->backward;
      e->backward->mate = h;
    }
  } else {
    if (e->backward) {
      replaced = true;
      e->backward->mate = nullptr;
    }
    e->backward = h;
    if (e->forward) {
      h->mate = e->forward;
      e->forward->mate = h;
    }
  }
  return e;
}

int linkFaceEdges(Face* face, Ppd* ppd, ReplacedSlotFn onReplaced, void* context) {
  int replacedCount = 0;
  HalfEdge* h = face->firstHalfEdge;
  for (std::int32_t i = 0; h && i < face->halfEdgeCount; ++i, h = h->next) {
    if (!h->vertex->halfEdge) h->vertex->halfEdge = h;
    if (linkHalfEdge(h, ppd)) {
      ++replacedCount;
      if (onReplaced) onReplaced(context, h->edge);
    }
  }
  return replacedCount;
}

namespace {

// The faces of a mesh in list order, with their half-edges numbered in face
// and ring order, for the passes that run over them on all cores. A mesh
// whose records were made in that order (every reader's and every level's:
// each face after the one before it in its pool, its ring right after the
// rings before it) is walked where it lies, by slot; any other is listed
// once, face by face, into tables of handles.
class FaceOrder {
 public:
  // False when the tables cannot be had or the rings hold 2^32 or more
  // half-edges.
  bool build(Ppd* ppd) {
    ppd_ = ppd;
    try {
      const bool inSlots = facesInSlotOrder();
      if (!inSlots) listFaces();
      for (std::size_t b = 0; b + 1 < blockStart_.size(); ++b) {
        blockStart_[b + 1] += blockStart_[b];
        if (blockStart_[b + 1] >= std::numeric_limits<std::uint32_t>::max()) return false;
      }
      halfEdgeCount_ = blockStart_.back();
      if (!(inSlots ? ringsFollowTheBlocks() : halfEdgesInNumberOrder())) listHalfEdges();
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  [[nodiscard]] std::size_t faceCount() const { return faceCount_; }
  [[nodiscard]] std::size_t halfEdgeCount() const { return halfEdgeCount_; }
  [[nodiscard]] Face* face(std::size_t i) const {
    return faces_.empty() ? ppd_->facePool.atSlot(static_cast<std::uint32_t>(i))
                          : Arena<Face>::pointerOf(faces_[i]);
  }
  [[nodiscard]] HalfEdge* halfEdge(std::size_t n) const {
    return halfEdges_ ? Arena<HalfEdge>::pointerOf(halfEdges_[n])
                      : ppd_->halfEdgePool.atSlot(static_cast<std::uint32_t>(n));
  }
  // The corners a face's ring is taken to have: none for an empty ring.
  [[nodiscard]] static std::uint32_t ringSize(const Face* f) {
    return f->firstHalfEdge && f->halfEdgeCount > 0 ? static_cast<std::uint32_t>(f->halfEdgeCount)
                                                    : 0;
  }

  // Calls body(face, firstHalfEdgeNumber) for every face, from all cores,
  // each thread going through whole blocks of faces in list order.
  template <typename Body>
  void forEachFace(Body body) const {
    parallelFor(blockStart_.size() - 1, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b) {
        std::size_t n = blockStart_[b];
        const std::size_t last = std::min(faceCount_, (b + 1) * kBlock);
        for (std::size_t i = b * kBlock; i < last; ++i) {
          Face* f = face(i);
          body(f, n);
          n += ringSize(f);
        }
      }
    });
  }

 private:
  // Faces per block: the unit of work of the passes over faces.
  static constexpr std::size_t kBlock = 4096;

  void startBlocks(std::size_t faces) {
    faceCount_ = faces;
    blockStart_.assign((faces + kBlock - 1) / kBlock + 1, 0);
  }

  // Whether face i of the list sits at slot i, for every i; the blocks then
  // hold their ring sizes (blockStart_[b + 1]: the half-edges of block b).
  // On the way it finds whether each block's rings lie in consecutive
  // slots, from ringSlot_[b] on (ringsInOrder_).
  bool facesInSlotOrder() {
    const Pool<Face>& pool = ppd_->facePool;
    const auto faces = static_cast<std::size_t>(ppd_->faceCount);
    if (pool.slotCount() != faces) return false;  // every slot live: the list is the slots
    startBlocks(faces);
    ringSlot_.assign(blockStart_.size() - 1, 0);
    std::atomic<bool> ringsInOrder{true};
    parallelFor(blockStart_.size() - 1, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b) {
        std::size_t corners = 0;
        std::uint64_t slot = 0;  // of the next half-edge, once a ring is met
        bool ringMet = false;
        const std::size_t last = std::min(faces, (b + 1) * kBlock);
        for (std::size_t i = b * kBlock; i < last; ++i) {
          const Face* f = pool.atSlot(static_cast<std::uint32_t>(i));
          const std::uint32_t size = ringSize(f);
          const HalfEdge* h = f->firstHalfEdge;
          if (size != 0 && !ringMet) {
            slot = ringSlot_[b] = Pool<HalfEdge>::slot(h);
            ringMet = true;
          }
          for (std::uint32_t k = 0; k < size; ++k, h = h->next, ++slot)
            if (Pool<HalfEdge>::slot(h) != slot) ringsInOrder.store(false, std::memory_order_relaxed);
          corners += size;
        }
        blockStart_[b + 1] = corners;
      }
    });
    ringsInOrder_ = ringsInOrder.load();
    return true;
  }

  // After facesInSlotOrder: whether half-edge number n sits at slot n, for
  // every n, seen from the blocks (each block's rings where its numbers
  // start).
  bool ringsFollowTheBlocks() const {
    if (!ringsInOrder_ || ppd_->halfEdgePool.slotCount() != halfEdgeCount_) return false;
    for (std::size_t b = 0; b + 1 < blockStart_.size(); ++b)
      if (blockStart_[b + 1] != blockStart_[b] && ringSlot_[b] != blockStart_[b]) return false;
    return true;
  }

  void listFaces() {
    const auto faces = static_cast<std::size_t>(ppd_->faceCount);
    startBlocks(faces);
    faces_.reserve(faces);
    std::size_t i = 0;
    for (Face* f : faceList(ppd_)) {
      faces_.push_back(Ref<Face>(f).handle());
      blockStart_[i / kBlock + 1] += ringSize(f);
      ++i;
    }
  }

  // Whether half-edge number n sits at slot n, for every n.
  bool halfEdgesInNumberOrder() const {
    if (ppd_->halfEdgePool.slotCount() != halfEdgeCount_) return false;
    std::atomic<bool> inOrder{true};
    forEachFace([&](const Face* f, std::size_t n) {
      const HalfEdge* h = f->firstHalfEdge;
      for (std::uint32_t k = 0, size = ringSize(f); k < size; ++k, h = h->next)
        if (Pool<HalfEdge>::slot(h) != n + k) inOrder.store(false, std::memory_order_relaxed);
    });
    return inOrder.load();
  }

  void listHalfEdges() {
    halfEdges_.reset(new std::uint32_t[halfEdgeCount_]);  // written below, on all cores
    forEachFace([&](const Face* f, std::size_t n) {
      const HalfEdge* h = f->firstHalfEdge;
      for (std::uint32_t k = 0, size = ringSize(f); k < size; ++k, h = h->next)
        halfEdges_[n + k] = Arena<HalfEdge>::handleOf(h);
    });
  }

  Ppd* ppd_ = nullptr;
  std::size_t faceCount_ = 0, halfEdgeCount_ = 0;
  // Per block of kBlock faces: the number of its first half-edge; one more
  // entry at the end holds their count.
  std::vector<std::size_t> blockStart_;
  std::vector<std::uint32_t> ringSlot_;  // per block: the slot of its first ring's first half-edge
  bool ringsInOrder_ = false;
  std::vector<std::uint32_t> faces_;            // handles; empty when the faces lie in slot order
  std::unique_ptr<std::uint32_t[]> halfEdges_;  // handles; null when they lie in number order
};

// Linking a whole mesh at once. Each half-edge's edge is given by the
// pair of its two vertices, and the linking rule touches only the edge and
// the half-edges of one pair, so the rule can run pair by pair on all
// cores once the half-edges of each pair are known in face order:
//   1. the half-edges (numbered in face-list and ring order) counted per
//      lower vertex slot, and each vertex's half-edge chosen;
//   2. bucketed by their lower vertex slot, each bucket sorted by the upper
//      one and the number, which groups each pair in face order (a vertex
//      shared by any number of faces costs a sort of its bucket, never a
//      scan per half-edge), the first half-edge of each pair marked;
//   3. one edge per pair made in the order of the pair's first half-edge,
//      the order in which linking face after face makes them, so ids and
//      the edge list are the same;
//   4. the rule applied to each pair's half-edges in face order;
//   5. each vertex's half-edge set, then the callbacks run in face order.
// Besides the records it needs 4 bytes per half-edge and 8 per vertex.
class PairLinker {
 public:
  PairLinker(Ppd* ppd, const FaceOrder& order, const FinishOptions& options)
      : ppd_(ppd), order_(order), options_(options) {}

  // Counts, buckets and pairs, then the edges. False when memory runs out;
  // nothing is linked then and no edge is left made.
  bool prepare() {
    try {
      const std::size_t halfEdges = order_.halfEdgeCount();
      bucketStart_.assign(std::size_t(ppd_->vertexPool.slotCount()) + 2, 0);
      chosen_.assign(ppd_->vertexPool.slotCount(), kNoneChosen);
      buckets_.reset(new std::uint32_t[halfEdges]);  // filled below, on all cores
      const std::size_t words = halfEdges / 64 + 1;
      heads_.assign(words, 0);
      runStarts_.assign(words, 0);
      headsBefore_.resize(words);
      if (options_.onReplaced) replaced_.assign(words, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    countAndChoose();
    fillBuckets();
    findPairs();
    const bool ok = makeEdges();
    return ok;
  }

  // The linking rule on every pair, then the vertices' half-edges and the
  // callbacks.
  void link() {
    applyRule();
    buckets_.reset();
    runStarts_ = {};
    anchorVertices();
    if (options_.onFace || options_.onReplaced) callBack();
  }

 private:
  static constexpr std::size_t kGrain = std::size_t(1) << 15;
  static constexpr std::size_t kVertexGrain = 4096;
  // chosen_ holds, per vertex slot, the number of the half-edge it keeps
  // (plus one when the last is kept, so that zero can mean none).
  static constexpr std::uint32_t kNoneChosen = std::numeric_limits<std::uint32_t>::max();

  static std::uint32_t vertexSlot(Ref<Vertex> v) { return Arena<Vertex>::slotOf(v.handle()); }
  static std::uint32_t startSlot(const HalfEdge* h) { return vertexSlot(h->vertex); }
  static std::uint32_t endSlot(const HalfEdge* h) { return vertexSlot(h->next->vertex); }

  static void setBit(std::vector<std::uint64_t>& bits, std::size_t n) {
    std::atomic_ref<std::uint64_t>(bits[n / 64])
        .fetch_or(std::uint64_t(1) << (n % 64), std::memory_order_relaxed);
  }
  static bool bit(const std::vector<std::uint64_t>& bits, std::size_t n) {
    return (bits[n / 64] >> (n % 64)) & 1;
  }

  // Counts the half-edges of each bucket into bucketStart_[lower slot + 2]
  // and lets every vertex choose the first (or last) half-edge in face
  // order that starts at it.
  void countAndChoose() {
    const bool last = options_.anchorAtLastHalfEdge;
    parallelFor(order_.halfEdgeCount(), kGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const HalfEdge* h = order_.halfEdge(i);
        const std::uint32_t a = startSlot(h), b = endSlot(h);
        std::atomic_ref<std::uint32_t>(bucketStart_[std::size_t(std::min(a, b)) + 2])
            .fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<std::uint32_t> at(chosen_[a]);
        const auto n = static_cast<std::uint32_t>(last ? i + 1 : i);
        std::uint32_t seen = at.load(std::memory_order_relaxed);
        while ((last ? (seen == kNoneChosen || seen < n) : seen > n) &&
               !at.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
      }
    });
  }

  // After the prefix sum bucketStart_[v + 1] is where bucket v starts; each
  // entry placed moves it on, so that it ends where bucket v + 1 starts and
  // bucket v is [bucketStart_[v], bucketStart_[v + 1]). Entries land in
  // their bucket in any order; findPairs puts them in order.
  void fillBuckets() {
    for (std::size_t v = 2; v < bucketStart_.size(); ++v) bucketStart_[v] += bucketStart_[v - 1];
    parallelFor(order_.halfEdgeCount(), kGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const HalfEdge* h = order_.halfEdge(i);
        const std::uint32_t lower = std::min(startSlot(h), endSlot(h));
        const std::uint32_t at =
            std::atomic_ref<std::uint32_t>(bucketStart_[std::size_t(lower) + 1])
                .fetch_add(1, std::memory_order_relaxed);
        buckets_[at] = static_cast<std::uint32_t>(i);
      }
    });
  }

  std::uint32_t upperSlot(std::uint32_t n) const {
    const HalfEdge* h = order_.halfEdge(n);
    return std::max(startSlot(h), endSlot(h));
  }

  // Calls use(run, runEnd) for the entries of every pair of the buckets of
  // vertex slots [begin, end), each run in face order.
  template <typename Use>
  void forEachPair(std::size_t begin, std::size_t end, Use use) const {
    const std::uint32_t* entries = buckets_.get();
    for (std::size_t at = bucketStart_[begin], stop = bucketStart_[end]; at != stop;) {
      std::size_t runEnd = at + 1;
      while (runEnd != stop && !bit(runStarts_, runEnd)) ++runEnd;
      use(entries + at, entries + runEnd);
      at = runEnd;
    }
  }

  // Sorts every bucket by upper slot and number, marks where each pair's
  // entries start in runStarts_ and the first half-edge of each pair in
  // heads_.
  void findPairs() {
    parallelFor(bucketStart_.size() - 2, kVertexGrain, [&](std::size_t begin, std::size_t end) {
      std::vector<std::uint64_t> keys;
      for (std::size_t v = begin; v < end; ++v) {
        const std::size_t first = bucketStart_[v], size = bucketStart_[v + 1] - first;
        std::uint32_t* b = buckets_.get() + first;
        if (size == 0) continue;
        if (size == 1) {
          setBit(runStarts_, first);
          setBit(heads_, *b);
          continue;
        }
        keys.clear();
        for (std::size_t k = 0; k < size; ++k)
          keys.push_back((std::uint64_t(upperSlot(b[k])) << 32) | b[k]);
        std::sort(keys.begin(), keys.end());
        for (std::size_t k = 0; k < size; ++k) {
          b[k] = static_cast<std::uint32_t>(keys[k]);
          if (k == 0 || (keys[k] >> 32) != (keys[k - 1] >> 32)) {
            setBit(runStarts_, first + k);
            setBit(heads_, b[k]);
          }
        }
      }
    });
  }

  // The edge of the pair whose first half-edge is number n: the rank of n
  // among those first half-edges.
  Edge* edgeOf(std::uint32_t n) const {
    const std::uint64_t below = heads_[n / 64] & ((std::uint64_t(1) << (n % 64)) - 1);
    const std::uint32_t rank =
        headsBefore_[n / 64] + static_cast<std::uint32_t>(std::popcount(below));
    if (edges_.empty()) return ppd_->edgePool.atSlot(firstEdgeSlot_ + rank);
    return edges_[rank];
  }

  // One edge per pair, made in the order of the pairs' first half-edges.
  // False, with the edges made taken back, when memory runs out.
  bool makeEdges() {
    std::uint32_t pairs = 0;
    for (std::size_t w = 0; w < heads_.size(); ++w) {
      headsBefore_[w] = pairs;
      pairs += static_cast<std::uint32_t>(std::popcount(heads_[w]));
    }
    const std::int32_t edgesBefore = ppd_->edgeCount;
    bool made = false;
    try {
      // A pool with freed records hands out slots in no set order.
      if (ppd_->edgePool.hasFreedRecords()) edges_.resize(pairs);
      firstEdgeSlot_ = ppd_->edgePool.slotCount();
      made = createEdges(ppd_, pairs, edges_.empty() ? nullptr : edges_.data());
    } catch (const std::bad_alloc&) {
    }
    if (!made) {
      while (ppd_->edgeCount > edgesBefore) deleteEdge(lastEdge(ppd_), ppd_);
      return false;
    }
    return true;
  }

  // The linking rule for each pair's half-edges in face order. The pair's
  // edge takes its first half-edge into the slot of its direction, exactly
  // as making it there would.
  void applyRule() {
    const bool track = !replaced_.empty();
    parallelFor(bucketStart_.size() - 2, kVertexGrain, [&](std::size_t begin, std::size_t end) {
      forEachPair(begin, end, [&](const std::uint32_t* run, const std::uint32_t* runEnd) {
        Edge* e = edgeOf(*run);
        for (; run != runEnd; ++run) {
          bool replaced = false;
          linkHalfEdgeTo(order_.halfEdge(*run), e, ppd_, replaced);
          if (replaced && track) setBit(replaced_, *run);
        }
      });
    });
  }

  // Every vertex keeps the half-edge it chose; a vertex that has one
  // already keeps it unless the last is asked for, as linking face by face
  // leaves it.
  void anchorVertices() {
    const bool last = options_.anchorAtLastHalfEdge;
    parallelFor(chosen_.size(), kGrain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t s = begin; s < end; ++s) {
        const std::uint32_t n = chosen_[s];
        if (n == kNoneChosen) continue;
        HalfEdge* h = order_.halfEdge(last ? n - 1 : n);
        Vertex* v = h->vertex;
        if (last || !v->halfEdge) v->halfEdge = h;
      }
    });
  }

  // A ring is walked only when one of its half-edges displaced another.
  void callBack() {
    const bool anyReplaced =
        std::any_of(replaced_.begin(), replaced_.end(), [](std::uint64_t w) { return w != 0; });
    std::size_t n = 0;
    for (std::size_t i = 0; i < order_.faceCount(); ++i) {
      Face* f = order_.face(i);
      if (options_.onFace) options_.onFace(options_.context, f);
      const std::uint32_t size = FaceOrder::ringSize(f);
      if (anyReplaced) {
        HalfEdge* h = f->firstHalfEdge;
        for (std::uint32_t k = 0; k < size; ++k, h = h->next)
          if (bit(replaced_, n + k)) options_.onReplaced(options_.context, h->edge);
      }
      n += size;
    }
  }

  Ppd* ppd_;
  const FaceOrder& order_;
  const FinishOptions& options_;
  std::vector<std::uint32_t> bucketStart_;    // per vertex slot, two more
  std::unique_ptr<std::uint32_t[]> buckets_;  // half-edge numbers, bucket after bucket
  std::vector<std::uint64_t> heads_;          // per half-edge: the first of its pair
  std::vector<std::uint64_t> runStarts_;      // per bucket entry: the first of a pair
  std::vector<std::uint32_t> headsBefore_;    // per word of heads_: the heads before it
  std::vector<std::uint64_t> replaced_;       // per half-edge: it displaced another (if asked)
  std::vector<std::uint32_t> chosen_;         // per vertex slot
  std::vector<Ref<Edge>> edges_;              // only when the edge pool has freed records
  std::uint32_t firstEdgeSlot_ = 0;
};

bool linkByPairs(Ppd* ppd, const FaceOrder& order, const FinishOptions& options) {
  PairLinker linker(ppd, order, options);
  if (!linker.prepare()) return false;
  linker.link();
  return true;
}

// The same through linkFaceEdges's lookup, for when the arrays above
// cannot be had; its links are dropped at the end.
void linkFaceByFace(Ppd* ppd, const FinishOptions& options) {
  for (Face* f : faceList(ppd)) {
    if (options.onFace) options.onFace(options.context, f);
    HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next) {
      if (!options.anchorAtLastHalfEdge && !h->vertex->halfEdge) h->vertex->halfEdge = h;
      const bool replaced = linkHalfEdge(h, ppd);
      if (options.anchorAtLastHalfEdge) h->vertex->halfEdge = h;
      if (replaced && options.onReplaced) options.onReplaced(options.context, h->edge);
    }
  }
  clearEdgeLinks(ppd);
}

// `order` is built on first use; null when it cannot be.
const FaceOrder* faceOrderOf(Ppd* ppd, std::unique_ptr<FaceOrder>& order) {
  if (!order) {
    order.reset(new (std::nothrow) FaceOrder);
    if (order && !order->build(ppd)) order.reset();
  }
  return order.get();
}

void linkAllFaces(Ppd* ppd, const FinishOptions& options, std::unique_ptr<FaceOrder>& order) {
  const FaceOrder* faces = faceOrderOf(ppd, order);
  if (!faces || !linkByPairs(ppd, *faces, options)) linkFaceByFace(ppd, options);
}

}  // namespace

void buildEdges(Ppd* ppd) {
  FinishOptions options;
  options.anchorAtLastHalfEdge = true;
  std::unique_ptr<FaceOrder> order;
  linkAllFaces(ppd, options, order);
}

void finishMesh(Ppd* ppd, const FinishOptions& options) {
  if (!ppd) return;
  if (options.splitPolygons) triangulatePolygons(ppd);
  std::unique_ptr<FaceOrder> order;
  if (options.linkRings) linkAllFaces(ppd, options, order);
  if (options.removeUnusedVertices) removeIsolatedVertices(ppd);
  clearEdgeLinks(ppd);
  if (options.openEdges) {
    // Each anchoring reads only the finished mates and writes only its own
    // vertex, so the order of the open edges does not matter.
    for (Edge* e : *options.openEdges) {
      e->boundary = 1;
      Vertex *s, *t;
      edgeEnds(e, s, t);
      if (s) s->boundary = 1;
      if (t) t->boundary = 1;
    }
    for (Edge* e : *options.openEdges) {
      anchorBoundaryVertex(edgeStart(e));
      anchorBoundaryVertex(edgeEnd(e));
    }
  } else {
    markBoundary(ppd);
    anchorBoundaryVertices(ppd);
  }
  if (options.bboxDiagonal) computeBboxDiagonal(ppd);
}

void markBoundary(Ppd* ppd) {
  for (Edge* e : edgeList(ppd)) {
    if (e->forward && e->backward) {
      e->boundary = 0;
    } else {
      e->boundary = 1;
      Vertex *s, *t;
      edgeEnds(e, s, t);
      if (s) s->boundary = 1;
      if (t) t->boundary = 1;
    }
  }
}

void anchorBoundaryVertex(Vertex* v) {
  if (!v || v->boundary == 0 || !v->halfEdge) return;
  HalfEdge* start = v->halfEdge;
  HalfEdge* h = start;
  while (h->mate) {
    h = h->mate->next;
    if (h == start) return;  // closed fan at a non-manifold vertex: keep it
  }
  v->halfEdge = h;
}

void anchorBoundaryVertices(Ppd* ppd) {
  for (Vertex* v : vertexList(ppd)) anchorBoundaryVertex(v);
}

void removeIsolatedVertices(Ppd* ppd) {
  // Linking gives every vertex of a ring a half-edge that starts at it, so
  // a vertex without one is in no ring. No face is linked after this pass,
  // so the lookup goes.
  releaseEdgeIndex(ppd);
  for (Vertex* v : vertexList(ppd))
    if (!v->halfEdge) deleteVertex(v, ppd);
}

void clearEdgeLinks(Ppd* ppd) {
  releaseEdgeIndex(ppd);
  std::vector<VertexEdgeLinks>().swap(ppd->vertexEdgeLinks);
  // Nothing else points at a link: the whole pool goes back at once.
  ppd->linkPool.release();
}

void triangulatePolygons(Ppd* ppd) {
  // The faces made here go after the last one there is now and are not
  // visited.
  const std::uint32_t toVisit = ppd->facePool.slotCount();
  for (std::uint32_t slot = ppd->facePool.nextLive(0); slot < toVisit;
       slot = ppd->facePool.nextLive(slot + 1)) {
    Face* f = ppd->facePool.atSlot(slot);
    if (f->halfEdgeCount != 3) {
      const std::int32_t n = f->halfEdgeCount;
      if (n >= 3) {
        HalfEdge* p0 = f->firstHalfEdge;
        HalfEdge* pk = p0->next;
        for (std::int32_t k = 0; k + 2 < n; ++k, pk = pk->next) {
          Face* t = createFace(ppd);
          if (!t) break;
          t->solid = f->solid;
          t->part = f->part;
          Vertex* corners[3] = {p0->vertex, pk->vertex, pk->next->vertex};
          for (Vertex* c : corners) {
            HalfEdge* he = appendHalfEdge(t, ppd);
            if (he) he->vertex = c;
          }
        }
      }
      deleteFace(f, ppd);
    }
  }
}

Vector3 faceNormal(const Face* face) {
  if (!face || !face->firstHalfEdge) return {};
  const HalfEdge* h = face->firstHalfEdge;
  if (!h->vertex || !h->next->vertex || !h->next->next->vertex) return {};
  return planeNormal(h->vertex->position, h->next->vertex->position,
                     h->next->next->vertex->position);
}

double faceArea(const Face* face) {
  if (!face || !face->firstHalfEdge) return 0.0;
  const HalfEdge* h = face->firstHalfEdge;
  const Vector3& p0 = h->vertex->position;
  const Vector3& p1 = h->next->vertex->position;
  const Vector3& p2 = h->next->next->vertex->position;
  Vector3 a, b, n;
  vecSub(p1, p0, a);
  vecSub(p2, p0, b);
  vecCross(a, b, n);
  return 0.5 * vecLength(n);
}

void computeBboxDiagonal(Ppd* ppd) {
  const Vertex* v = firstVertex(ppd);
  if (!v) {
    ppd->bboxDiagonal = 0.0;
    return;
  }
  // fmin and fmax without the library calls: a NaN gives way to a number.
  // Which of +0 and -0 is kept may differ from fmin's choice; the diagonal
  // is the same either way.
  auto lower = [](double a, double b) { return b < a || std::isnan(a) ? b : a; };
  auto upper = [](double a, double b) { return b > a || std::isnan(a) ? b : a; };
  Vector3 lo = v->position, hi = v->position;
  for (const Vertex* w : vertexList(ppd)) {
    const Vector3& p = w->position;
    lo.x = lower(lo.x, p.x);
    lo.y = lower(lo.y, p.y);
    lo.z = lower(lo.z, p.z);
    hi.x = upper(hi.x, p.x);
    hi.y = upper(hi.y, p.y);
    hi.z = upper(hi.z, p.z);
  }
  const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  ppd->bboxDiagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
}

Ppd* copyPpd(const Ppd* src) {
  if (!src) return nullptr;
  PpdPtr copy(createPpd());
  if (!copy) return nullptr;
  Solid* solid = createSolid(copy.get());
  Part* part = createPart(copy.get());
  if (!solid || !part) return nullptr;
  copy->bboxDiagonal = src->bboxDiagonal;
  copy->l2Percent = src->l2Percent;

  // The copy of each source vertex, by the source vertex's pool slot, so
  // that the source is only read.
  std::vector<Vertex*> copies(src->vertexPool.slotCount(), nullptr);
  for (const Vertex* v : vertexList(src)) {
    Vertex* c = createVertex(copy.get());
    if (!c) return nullptr;
    c->position = v->position;
    c->solid = solid;
    c->corner = v->corner;
    copies[src->vertexPool.slot(v)] = c;
  }
  for (const Face* f : faceList(src)) {
    Face* g = createFace(copy.get());
    if (!g) return nullptr;
    g->solid = solid;
    g->part = part;
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) {
      HalfEdge* he = appendHalfEdge(g, copy.get());
      if (!he) return nullptr;
      he->vertex = copies[src->vertexPool.slot(h->vertex)];
    }
  }
  buildEdges(copy.get());
  markBoundary(copy.get());
  anchorBoundaryVertices(copy.get());
  // The crease flags, found in the copy by their ends.
  for (const Edge* e : edgeList(src)) {
    if (e->crease == 0) continue;
    Vertex *start, *end;
    edgeEnds(e, start, end);
    if (!start || !end) continue;
    Edge* c = edgeBetween(copies[src->vertexPool.slot(start)], copies[src->vertexPool.slot(end)]);
    if (c) c->crease = 1;
  }
  return copy.release();
}

}  // namespace quorvel
