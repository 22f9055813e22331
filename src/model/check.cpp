// checkPpd: the debug checker of the mesh invariants. Tests and the
// conversion's debug hook run it after every change they make to a mesh.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "model/check_report.h"
#include "model/topology.h"

namespace quorvel {

namespace {

using Report = CheckReport;

// Sorted pointer sets answer "is this record one of the mesh's" without
// touching the records themselves.
class Members {
 public:
  void add(const void* p) { items_.push_back(p); }
  // Must run after the last add() and before the first has(): the binary search gives meaningless
  // answers on unsorted items.
  void seal() { std::sort(items_.begin(), items_.end()); }
  bool has(const void* p) const { return std::binary_search(items_.begin(), items_.end(), p); }

 private:
  std::vector<const void*> items_;
};

// Walks a linked list by next, comparing each prev with the entry just left, and gathers the
// entries into `members` when the caller passes a set.
template <typename T>
void checkList(const char* name, const T* first, const T* last, std::int32_t count,
               Members* members, Report& r) {
  std::int32_t n = 0;
  const T* prev = nullptr;
  for (const T* e = first; e; e = e->next) {
    if (e->prev != prev) r.add("%s list: entry %d has a wrong prev link", name, n);
    if (members) members->add(e);
    prev = e;
    // One entry too many is still walked, so that the count check below can report the true
    // length; the second one stops the walk, which keeps a cycle from looping forever. With a
    // count of 3, the fifth entry ends it.
    if (++n > count + 1) {
      r.add("%s list: longer than its count %d (a cycle?)", name, count);
      return;
    }
  }
  if (prev != last) r.add("%s list: last entry is not the list end", name);
  if (first && first->prev) r.add("%s list: first entry has a prev", name);
  if (n != count) r.add("%s list: %d entries but count %d", name, n, count);
}

// A list that is its pool's live slots: its count and next id must be
// the live and all slots.
template <typename T>
void checkLive(const char* name, const Pool<T>& pool, std::int32_t count, std::int32_t nextId,
               Members* members, Report& r) {
  std::int32_t n = 0;
  for (const T* e : LiveRecords<T>(pool)) {
    if (members) members->add(e);
    ++n;
  }
  if (n != count) r.add("%s list: %d entries but count %d", name, n, count);
  // Ids follow slots, not live records: with 10 slots of which 2 are free, the count must be 8 and
  // the next id 10.
  if (static_cast<std::int64_t>(nextId) != pool.slotCount())
    r.add("%s list: next id %d but %u slots", name, nextId, pool.slotCount());
}

bool joins(const Edge* e, const Vertex* a, const Vertex* b) { return edgeJoins(e, a, b); }

// The live records to test links against. A null set means its membership tests are skipped, which
// is how checkPpdAround uses the same checks without gathering the whole mesh.
struct Sets {
  const Members* vertices = nullptr;
  const Members* edges = nullptr;
  const Members* faces = nullptr;
  const Members* halfEdges = nullptr;
};

// Follows the ring for exactly halfEdgeCount steps, so a damaged ring cannot trap the loop. A
// fault that makes the next step unreadable returns at once; the others are reported and the walk
// goes on.
void checkFace(const Face* f, const Sets& s, Report& r) {
  if (f->halfEdgeCount < 1 || !f->firstHalfEdge) {
    r.add("face %d: empty ring", idOf(f));
    return;
  }
  const HalfEdge* h = f->firstHalfEdge;
  for (std::int32_t i = 0; i < f->halfEdgeCount; ++i) {
    // Tested before any field of h is read, since a released record's contents mean nothing.
    if (s.halfEdges && !s.halfEdges->has(h)) {
      r.add("face %d: ring holds a released half-edge", idOf(f));
      return;
    }
    if (h->face != f) r.add("face %d: half-edge %d refers to another face", idOf(f), i);
    // The ring is linked by next alone: a next that is missing or comes
    // back to the first half-edge before the face's count is a broken link;
    // one that runs into another ring shows as a half-edge of another face
    // and a ring that does not close.
    if (!h->next || (h->next == f->firstHalfEdge && i + 1 < f->halfEdgeCount)) {
      r.add("face %d: ring links broken at %d", idOf(f), i);
      return;
    }
    if (!h->vertex)
      r.add("face %d: half-edge without vertex", idOf(f));
    else if (s.vertices && !s.vertices->has(h->vertex))
      r.add("face %d: corner refers to a released vertex", idOf(f));
    // A half-edge stores only its start; its end is the start of the next one, which is why next
    // had to be checked first.
    const Vertex* a = h->vertex;
    const Vertex* b = h->next->vertex;
    const Edge* e = h->edge;
    if (!e) {
      r.add("face %d: half-edge without edge", idOf(f));
    } else if (s.edges && !s.edges->has(e)) {
      r.add("face %d: half-edge refers to a released edge", idOf(f));
    } else {
      // An edge whose slots hold released half-edges has no ends to compare
      // (its own check reports it).
      const bool slotsLive = !s.halfEdges || ((!e->forward || s.halfEdges->has(e->forward)) &&
                                              (!e->backward || s.halfEdges->has(e->backward)));
      if (slotsLive && !joins(e, a, b))
        r.add("face %d: half-edge edge %d does not join its ends", idOf(f), idOf(e));
      // No mate is legal here: it is the open side of a boundary edge, whose flag checkEdge
      // compares with the two slots.
      const HalfEdge* m = h->mate;
      if (m) {
        if (m->mate != h) r.add("face %d: mate of edge %d is not symmetric", idOf(f), idOf(e));
        if (!((e->forward == h && e->backward == m) || (e->forward == m && e->backward == h)))
          r.add("face %d: mates on edge %d are not its forward and backward", idOf(f), idOf(e));
      }
    }
    h = h->next;
  }
  // Catches a ring longer than its count: with a count of 3 and four linked half-edges, h now
  // stands on the fourth instead of the first.
  if (h != f->firstHalfEdge) r.add("face %d: ring does not close after %d steps", idOf(f),
                                    f->halfEdgeCount);
}

// The early returns are in order of need: each test makes the reads of the next one possible, from
// live slots to a present half-edge, its next link and the two end vertices.
void checkEdge(const Edge* e, const Sets& s, Report& r) {
  const HalfEdge* fw = e->forward;
  const HalfEdge* bw = e->backward;
  for (const HalfEdge* h : {fw, bw}) {
    if (h && s.halfEdges && !s.halfEdges->has(h)) {
      r.add("edge %d: slot holds a released half-edge", idOf(e));
      return;
    }
  }
  if (!fw && !bw) {
    r.add("edge %d: no half-edge", idOf(e));
    return;
  }
  // The end of a half-edge is read through next, so both slots need one before the ends can be
  // worked out.
  for (const HalfEdge* h : {fw, bw}) {
    if (h && !h->next) {
      r.add("edge %d: slot holds a half-edge outside a ring", idOf(e));
      return;
    }
  }
  // The ends are the forward half-edge's when there is one: the backward
  // one must then run the other way between them.
  const Vertex* start = fw ? fw->vertex : bw->next->vertex;
  const Vertex* end = fw ? fw->next->vertex : bw->vertex;
  if (!start || !end) {
    r.add("edge %d: missing end vertex", idOf(e));
    return;
  }
  if (s.vertices && (!s.vertices->has(start) || !s.vertices->has(end)))
    r.add("edge %d: refers to a released vertex", idOf(e));
  // The ends were taken from the forward half-edge itself, so only its link back to the edge is
  // left to compare.
  if (fw && fw->edge != e) r.add("edge %d: forward half-edge does not run start to end", idOf(e));
  // Without a forward half-edge the ends came from this one, and only its edge link can fail; with
  // both present, the vertex comparisons prove that the two run in opposite directions.
  if (bw && (bw->edge != e || bw->vertex != end || bw->next->vertex != start))
    r.add("edge %d: backward half-edge does not run end to start", idOf(e));
  if (fw && bw && (fw->mate != bw || bw->mate != fw))
    r.add("edge %d: forward and backward are not mates", idOf(e));
  const bool open = !fw || !bw;
  if (e->boundary != (open ? 1 : 0)) r.add("edge %d: boundary flag %d is wrong", idOf(e),
                                           e->boundary);
  // The converse is no error: an edge with two faces may join two boundary vertices, as a chord
  // across a strip does.
  if (open && (start->boundary == 0 || end->boundary == 0))
    r.add("edge %d: boundary edge with an interior end vertex", idOf(e));
}

// A vertex without a half-edge passes here, as it may be isolated; checkPpd reports it if a face
// uses it.
void checkVertex(const Vertex* v, const Sets& s, Report& r) {
  const HalfEdge* h = v->halfEdge;
  if (!h) return;
  if (s.halfEdges && !s.halfEdges->has(h)) {
    r.add("vertex %d: halfEdge was released", idOf(v));
    return;
  }
  if (h->vertex != v) r.add("vertex %d: halfEdge starts elsewhere", idOf(v));
  // Anchored means that a boundary vertex's halfEdge has no mate, so it lies at one end of the fan
  // and turning one way from it reaches every face there.
  if (v->boundary != 0 && h->mate) {
    // Anchored unless the fan through halfEdge is closed (non-manifold vertex).
    const HalfEdge* g = h;
    bool closed = false;
    for (int steps = 0; g && g->mate && steps < kMaxEdgeWalk; ++steps) {
      // The mate ends at v, so the half-edge after it starts at v again: one step turns to the
      // adjacent face. Coming back to h proves the fan closed; meeting a half-edge without a mate,
      // or running out of steps, leaves it open and is reported.
      g = g->mate->next;
      if (g == h) {
        closed = true;
        break;
      }
    }
    if (!closed) r.add("vertex %d: boundary vertex not anchored", idOf(v));
  }
}

}  // namespace

// Runs in three stages: the lists and their counts, then the sets of live records, then each face,
// edge and vertex against those sets. All stages share one report limit, and an empty result means
// that nothing was found, or that maxReports was 0.
std::vector<std::string> checkPpd(const Ppd* ppd, std::size_t maxReports) {
  Report r(maxReports);
  if (!ppd) {
    r.add("null mesh");
    return r.take();
  }
  Members vertices, edges, faces, halfEdges;
  checkList("solid", ppd->firstSolid, ppd->lastSolid, ppd->solidCount, nullptr, r);
  checkList("part", ppd->firstPart, ppd->lastPart, ppd->partCount, nullptr, r);
  checkLive("normal", ppd->normalPool, ppd->normalCount, ppd->nextNormalId, nullptr, r);
  checkLive("vertex", ppd->vertexPool, ppd->vertexCount, ppd->nextVertexId, &vertices, r);
  checkLive("edge", ppd->edgePool, ppd->edgeCount, ppd->nextEdgeId, &edges, r);
  checkLive("face", ppd->facePool, ppd->faceCount, ppd->nextFaceId, &faces, r);
  if (r.full()) return r.take();
  // Half-edges are gathered from the rings of the live faces, so one that no such ring reaches
  // within its count is treated as released when an edge or a vertex refers to it.
  for (const Face* f : faceList(ppd)) {
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) halfEdges.add(h);
  }
  vertices.seal();
  edges.seal();
  faces.seal();
  // All four sets have to be sorted before the checks below, which search them.
  halfEdges.seal();
  const Sets sets{&vertices, &edges, &faces, &halfEdges};

  std::vector<const Vertex*> used;
  for (const Face* f : faceList(ppd)) {
    if (r.full()) break;
    checkFace(f, sets, r);
    const HalfEdge* h = f->firstHalfEdge;
    // Corners are taken only from half-edges that name this face, so a ring that strays into
    // another face does not add that face's vertices on its behalf.
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next)
      if (h->vertex && h->face == f) used.push_back(h->vertex);
  }
  for (const Edge* e : edgeList(ppd)) {
    if (r.full()) break;
    checkEdge(e, sets, r);
  }
  for (const Vertex* v : vertexList(ppd)) {
    if (r.full()) break;
    checkVertex(v, sets, r);
  }
  std::sort(used.begin(), used.end());
  // A vertex shared by six faces was gathered six times; it should be reported once.
  used.erase(std::unique(used.begin(), used.end()), used.end());
  for (const Vertex* v : used)
    if (!v->halfEdge && vertices.has(v)) r.add("vertex %d: used by a face but has no halfEdge",
                                               idOf(v));
  if (ppd->child && ppd->child->parent != ppd) r.add("child level does not point back");
  return r.take();
}

// The local form, for use after a change near v: its work depends on the faces around v and its
// neighbours, not on the size of the mesh. It checks no lists or counts, and a null mesh or vertex
// gives an empty result.
std::vector<std::string> checkPpdAround(const Ppd* ppd, const Vertex* v, std::size_t maxReports) {
  Report r(maxReports);
  if (!ppd || !v) return r.take();
  // With no sets there is no test for released records, so the links around v must lead to live
  // ones.
  const Sets none{};
  // The faces of v's fan and of each neighbour's fan, found through the
  // half-edge rings (both turning directions, so a boundary fan is whole).
  std::vector<const Vertex*> ring{v};
  std::vector<const Face*> faces;
  auto collect = [&](const Vertex* c, bool addNeighbours) {
    const HalfEdge* start = c->halfEdge;
    if (!start) return;
    const HalfEdge* h = start;
    for (int steps = 0; h && steps < kMaxEdgeWalk; ++steps) {
      faces.push_back(h->face);
      if (addNeighbours) {
        // Both neighbours of v on this face are taken, since an open fan has one neighbour more
        // than it has outgoing half-edges: two triangles at a boundary vertex give two half-edges
        // but three neighbours.
        ring.push_back(h->next->vertex);
        if (const HalfEdge* before = prevHalfEdge(h)) ring.push_back(before->vertex);
      }
      h = nextHalfEdgeAround(h);
      // Back at the start the fan is closed and whole; otherwise the loop below turns the other
      // way from the start to fetch the rest.
      if (h == start) return;
    }
    for (h = start->mate ? start->mate->next : nullptr; h && h != start;
         h = h->mate ? h->mate->next : nullptr) {
      faces.push_back(h->face);
      if (addNeighbours) ring.push_back(h->next->vertex);
      if (faces.size() > static_cast<std::size_t>(kMaxEdgeWalk)) break;
    }
  };
  collect(v, true);
  // v itself is entry 0 and already walked, so the neighbours start at 1. These calls pass false
  // and add nothing to ring, so its entries stay in place while they are read.
  const std::size_t neighbours = ring.size();
  for (std::size_t i = 1; i < neighbours; ++i) collect(ring[i], false);
  std::sort(faces.begin(), faces.end());
  // Neighbouring fans overlap, so without this the same face would be checked, and its faults
  // reported, several times.
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  std::vector<const Edge*> edges;
  for (const Face* f : faces) {
    checkFace(f, none, r);
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next)
      if (h->edge) edges.push_back(h->edge);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (const Edge* e : edges) checkEdge(e, none, r);
  std::sort(ring.begin(), ring.end());
  ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
  // Only v and its direct neighbours are checked as vertices; the outer corners of the gathered
  // faces are not.
  for (const Vertex* c : ring) checkVertex(c, none, r);
  return r.take();
}

}  // namespace quorvel
