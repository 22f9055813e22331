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
  void seal() { std::sort(items_.begin(), items_.end()); }
  bool has(const void* p) const { return std::binary_search(items_.begin(), items_.end(), p); }

 private:
  std::vector<const void*> items_;
};

template <typename T>
void checkList(const char* name, const T* first, const T* last, std::int32_t count,
               Members* members, Report& r) {
  std::int32_t n = 0;
  const T* prev = nullptr;
  for (const T* e = first; e; e = e->next) {
    if (e->prev != prev) r.add("%s list: entry %d has a wrong prev link", name, n);
    if (members) members->add(e);
    prev = e;
    if (++n > count + 1) {
      r.add("%s list: longer than its count %d (a cycle?)", name, count);
      return;
    }
  }
  if (prev != last) r.add("%s list: last entry is not the list end", name);
  if (first && first->prev) r.add("%s list: first entry has a prev", name);
  if (n != count) r.add("%s list: %d entries but count %d", name, n, count);
}

// A listed pool's live slots must be the list, in order, each id its slot.
template <typename T>
void checkSlots(const char* name, const T* first, const Pool<T>& pool, Report& r) {
  const T* e = first;
  std::int32_t n = 0;
  for (const T* x : LiveRecords<T>(pool)) {
    if (x != e) {
      r.add("%s list: entry %d is not the %d-th live slot", name, n, n);
      return;
    }
    if (x->id != static_cast<std::int32_t>(Pool<T>::slot(x)))
      r.add("%s list: entry %d has id %d in slot %u", name, n, x->id, Pool<T>::slot(x));
    e = e->next;
    ++n;
  }
  if (e) r.add("%s list: longer than its live slots", name);
}

bool joins(const Edge* e, const Vertex* a, const Vertex* b) {
  return (e->start == a && e->end == b) || (e->start == b && e->end == a);
}

struct Sets {
  const Members* vertices = nullptr;
  const Members* edges = nullptr;
  const Members* faces = nullptr;
  const Members* halfEdges = nullptr;
};

void checkFace(const Face* f, const Sets& s, Report& r) {
  if (f->halfEdgeCount < 1 || !f->firstHalfEdge) {
    r.add("face %d: empty ring", f->id);
    return;
  }
  const HalfEdge* h = f->firstHalfEdge;
  for (std::int32_t i = 0; i < f->halfEdgeCount; ++i) {
    if (s.halfEdges && !s.halfEdges->has(h)) {
      r.add("face %d: ring holds a released half-edge", f->id);
      return;
    }
    if (h->face != f) r.add("face %d: half-edge %d refers to another face", f->id, i);
    // The ring is linked by next alone: a next that is missing or comes
    // back to the first half-edge before the face's count is a broken link;
    // one that runs into another ring shows as a half-edge of another face
    // and a ring that does not close.
    if (!h->next || (h->next == f->firstHalfEdge && i + 1 < f->halfEdgeCount)) {
      r.add("face %d: ring links broken at %d", f->id, i);
      return;
    }
    if (!h->vertex)
      r.add("face %d: half-edge without vertex", f->id);
    else if (s.vertices && !s.vertices->has(h->vertex))
      r.add("face %d: corner refers to a released vertex", f->id);
    const Vertex* a = h->vertex;
    const Vertex* b = h->next->vertex;
    const Edge* e = h->edge;
    if (!e) {
      r.add("face %d: half-edge without edge", f->id);
    } else if (s.edges && !s.edges->has(e)) {
      r.add("face %d: half-edge refers to a released edge", f->id);
    } else {
      if (!joins(e, a, b)) r.add("face %d: half-edge edge %d does not join its ends", f->id, e->id);
      const HalfEdge* m = h->mate;
      if (m) {
        if (m->mate != h) r.add("face %d: mate of edge %d is not symmetric", f->id, e->id);
        if (!((e->forward == h && e->backward == m) || (e->forward == m && e->backward == h)))
          r.add("face %d: mates on edge %d are not its forward and backward", f->id, e->id);
      }
    }
    h = h->next;
  }
  if (h != f->firstHalfEdge) r.add("face %d: ring does not close after %d steps", f->id,
                                    f->halfEdgeCount);
}

void checkEdge(const Edge* e, const Sets& s, Report& r) {
  if (!e->start || !e->end) {
    r.add("edge %d: missing end vertex", e->id);
    return;
  }
  if (s.vertices && (!s.vertices->has(e->start) || !s.vertices->has(e->end)))
    r.add("edge %d: refers to a released vertex", e->id);
  const HalfEdge* fw = e->forward;
  const HalfEdge* bw = e->backward;
  for (const HalfEdge* h : {fw, bw}) {
    if (h && s.halfEdges && !s.halfEdges->has(h)) {
      r.add("edge %d: slot holds a released half-edge", e->id);
      return;
    }
  }
  // A half-edge without next (a broken ring, reported with its face) runs nowhere.
  if (fw && (fw->edge != e || fw->vertex != e->start || !fw->next || fw->next->vertex != e->end))
    r.add("edge %d: forward half-edge does not run start to end", e->id);
  if (bw && (bw->edge != e || bw->vertex != e->end || !bw->next || bw->next->vertex != e->start))
    r.add("edge %d: backward half-edge does not run end to start", e->id);
  if (fw && bw && (fw->mate != bw || bw->mate != fw))
    r.add("edge %d: forward and backward are not mates", e->id);
  if (!fw && !bw) r.add("edge %d: no half-edge", e->id);
  const bool open = !fw || !bw;
  if (e->boundary != (open ? 1 : 0)) r.add("edge %d: boundary flag %d is wrong", e->id,
                                           e->boundary);
  if (open && (e->start->boundary == 0 || e->end->boundary == 0))
    r.add("edge %d: boundary edge with an interior end vertex", e->id);
}

void checkVertex(const Vertex* v, const Sets& s, Report& r) {
  const HalfEdge* h = v->halfEdge;
  if (!h) return;
  if (s.halfEdges && !s.halfEdges->has(h)) {
    r.add("vertex %d: halfEdge was released", v->id);
    return;
  }
  if (h->vertex != v) r.add("vertex %d: halfEdge starts elsewhere", v->id);
  if (v->boundary != 0 && h->mate) {
    // Anchored unless the fan through halfEdge is closed (non-manifold vertex).
    const HalfEdge* g = h;
    bool closed = false;
    for (int steps = 0; g && g->mate && steps < kMaxEdgeWalk; ++steps) {
      g = g->mate->next;
      if (g == h) {
        closed = true;
        break;
      }
    }
    if (!closed) r.add("vertex %d: boundary vertex not anchored", v->id);
  }
}

}  // namespace

std::vector<std::string> checkPpd(const Ppd* ppd, std::size_t maxReports) {
  Report r(maxReports);
  if (!ppd) {
    r.add("null mesh");
    return r.take();
  }
  Members vertices, edges, faces, halfEdges;
  checkList("solid", ppd->firstSolid, ppd->lastSolid, ppd->solidCount, nullptr, r);
  checkList("part", ppd->firstPart, ppd->lastPart, ppd->partCount, nullptr, r);
  checkList("normal", ppd->firstNormal, ppd->lastNormal, ppd->normalCount, nullptr, r);
  checkList("vertex", ppd->firstVertex, ppd->lastVertex, ppd->vertexCount, &vertices, r);
  checkList("edge", ppd->firstEdge, ppd->lastEdge, ppd->edgeCount, &edges, r);
  checkList("face", ppd->firstFace, ppd->lastFace, ppd->faceCount, &faces, r);
  if (r.full()) return r.take();
  checkSlots("normal", ppd->firstNormal, ppd->normalPool, r);
  checkSlots("vertex", ppd->firstVertex, ppd->vertexPool, r);
  checkSlots("edge", ppd->firstEdge, ppd->edgePool, r);
  checkSlots("face", ppd->firstFace, ppd->facePool, r);
  if (r.full()) return r.take();
  for (const Face* f : faceList(ppd)) {
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) halfEdges.add(h);
  }
  vertices.seal();
  edges.seal();
  faces.seal();
  halfEdges.seal();
  const Sets sets{&vertices, &edges, &faces, &halfEdges};

  std::vector<const Vertex*> used;
  for (const Face* f = ppd->firstFace; f && !r.full(); f = f->next) {
    checkFace(f, sets, r);
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next)
      if (h->vertex && h->face == f) used.push_back(h->vertex);
  }
  for (const Edge* e = ppd->firstEdge; e && !r.full(); e = e->next) checkEdge(e, sets, r);
  for (const Vertex* v = ppd->firstVertex; v && !r.full(); v = v->next) checkVertex(v, sets, r);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  for (const Vertex* v : used)
    if (!v->halfEdge && vertices.has(v)) r.add("vertex %d: used by a face but has no halfEdge",
                                               v->id);
  if (ppd->child && ppd->child->parent != ppd) r.add("child level does not point back");
  return r.take();
}

std::vector<std::string> checkPpdAround(const Ppd* ppd, const Vertex* v, std::size_t maxReports) {
  Report r(maxReports);
  if (!ppd || !v) return r.take();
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
        ring.push_back(h->next->vertex);
        if (const HalfEdge* before = prevHalfEdge(h)) ring.push_back(before->vertex);
      }
      h = nextHalfEdgeAround(h);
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
  const std::size_t neighbours = ring.size();
  for (std::size_t i = 1; i < neighbours; ++i) collect(ring[i], false);
  std::sort(faces.begin(), faces.end());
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
  for (const Vertex* c : ring) checkVertex(c, none, r);
  return r.take();
}

}  // namespace quorvel
