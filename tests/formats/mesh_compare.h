// Entity-by-entity comparison of two meshes for the round-trip tests of the
// mesh files: same vertices (positions as a writer rounds them), same face
// rings, same edges with the same slots, mates, boundary flags and anchors.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "formats/text_writer.h"
#include "model/mesh.h"

namespace quorvel::test {

// A coordinate as it reads back after "%g".
inline double roundedG(double value) {
  char text[32];
  char* end = formatG(value, text);
  double back = 0;
  std::from_chars(text, end, back);
  return back;
}

// A coordinate as it reads back from SMF, which writes tiny values as 0.
inline double roundedSmf(double value) { return std::fabs(value) <= 0.000001 ? 0.0 : roundedG(value); }

// Position in list order of every entity, indexed by its id (ids are
// unique within a mesh and below the list's next id).
template <typename T>
std::vector<int> ordinalsById(LiveRecords<T> list, int nextId) {
  std::vector<int> ordinals(static_cast<std::size_t>(nextId), -1);
  int k = 0;
  for (const T* t : list) ordinals.at(static_cast<std::size_t>(idOf(t))) = k++;
  return ordinals;
}

// `expected` is the mesh that was written, `actual` the one read back;
// `rounding` maps a written coordinate to the value a reader gets back.
template <typename RoundFn>
void expectSameMesh(const Ppd* expected, const Ppd* actual, RoundFn rounding) {
  ASSERT_EQ(actual->vertexCount, expected->vertexCount);
  ASSERT_EQ(actual->faceCount, expected->faceCount);
  ASSERT_EQ(actual->edgeCount, expected->edgeCount);
  const auto ev = ordinalsById(vertexList(expected), expected->nextVertexId);
  const auto av = ordinalsById(vertexList(actual), actual->nextVertexId);
  const auto ef = ordinalsById(faceList(expected), expected->nextFaceId);
  const auto af = ordinalsById(faceList(actual), actual->nextFaceId);
  const auto ee = ordinalsById(edgeList(expected), expected->nextEdgeId);
  const auto ae = ordinalsById(edgeList(actual), actual->nextEdgeId);
  auto at = [](const std::vector<int>& ordinals, const auto& entity) {
    return ordinals.at(static_cast<std::size_t>(idOf(entity)));
  };
  // A half-edge named by its face and its place in the ring counted from
  // the face's first half-edge (-1 for none).
  auto corner = [&at](const std::vector<int>& faces, const HalfEdge* h) {
    if (!h) return -1LL;
    long long place = 0;
    const HalfEdge* first = h->face->firstHalfEdge;
    for (const HalfEdge* k = first; k != h && place < h->face->halfEdgeCount; k = k->next) ++place;
    return (static_cast<long long>(at(faces, h->face)) << 32) + place;
  };
  int reported = 0;
  auto fail = [&reported](const std::string& what) {
    if (++reported <= 10) ADD_FAILURE() << what;
  };
  const Vertex* b = firstVertex(actual);
  int k = 0;
  for (const Vertex* a = firstVertex(expected); a && b; a = nextVertex(expected, a), b = nextVertex(actual, b), ++k) {
    if (b->position.x != rounding(a->position.x) || b->position.y != rounding(a->position.y) ||
        b->position.z != rounding(a->position.z))
      fail("vertex " + std::to_string(k) + " moved");
    if (a->boundary != b->boundary) fail("vertex " + std::to_string(k) + " boundary flag differs");
    if (corner(ef, a->halfEdge) != corner(af, b->halfEdge))
      fail("vertex " + std::to_string(k) + " is anchored at another half-edge");
  }
  const Face* g = firstFace(actual);
  k = 0;
  for (const Face* f = firstFace(expected); f && g; f = nextFace(expected, f), g = nextFace(actual, g), ++k) {
    if (f->halfEdgeCount != g->halfEdgeCount) {
      fail("face " + std::to_string(k) + " has another corner count");
      continue;
    }
    const HalfEdge* h = f->firstHalfEdge;
    const HalfEdge* i = g->firstHalfEdge;
    for (int c = 0; c < f->halfEdgeCount; ++c, h = h->next, i = i->next) {
      if (at(ev, h->vertex) != at(av, i->vertex)) fail("face " + std::to_string(k) + " corner differs");
      if (at(ee, h->edge) != at(ae, i->edge)) fail("face " + std::to_string(k) + " edge differs");
      if (corner(ef, h->mate) != corner(af, i->mate)) fail("face " + std::to_string(k) + " mate differs");
    }
  }
  const Edge* e2 = firstEdge(actual);
  k = 0;
  for (const Edge* e = firstEdge(expected); e && e2; e = nextEdge(expected, e), e2 = nextEdge(actual, e2), ++k) {
    if (at(ev, edgeStart(e)) != at(av, edgeStart(e2)) || at(ev, edgeEnd(e)) != at(av, edgeEnd(e2)))
      fail("edge " + std::to_string(k) + " joins other vertices");
    if (corner(ef, e->forward) != corner(af, e2->forward) ||
        corner(ef, e->backward) != corner(af, e2->backward))
      fail("edge " + std::to_string(k) + " holds other half-edges");
    if (e->boundary != e2->boundary) fail("edge " + std::to_string(k) + " boundary flag differs");
  }
  EXPECT_EQ(reported, 0) << reported << " differences";
}

}  // namespace quorvel::test
