// Small meshes and helpers shared by the conversion tests.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "convert/convert_internal.h"
#include "test_mesh.h"

namespace quorvel::test {

// A fresh record holds the values every conversion is reset to.
inline const ConvertParams kDefaultParams{};

// Whether a conversion ran to its stop rule.
inline bool finished(ConvertOutcome outcome) { return outcome == ConvertOutcome::kFinished; }

// Readies a mesh for the stages that run inside a conversion: a state for
// it, edge links dropped, corner counts and quadrics, and room for the
// edges' collapse positions (which the queue's build makes).
inline std::unique_ptr<ConversionState> prepareStages(Ppd* ppd) {
  auto state = std::make_unique<ConversionState>(ppd);
  prepareConversion(ppd, *state);
  buildVertexQuadrics(ppd, *state, kDefaultParams);
  state->fitEdgesToMesh();
  return state;
}

inline Vertex* vertexAt(Ppd* ppd, int n) {
  Vertex* v = firstVertex(ppd);
  for (int i = 0; v && i < n; ++i) v = nextVertex(ppd, v);
  return v;
}

// The edge joining the n-th and m-th vertices (in list order).
inline Edge* edgeOf(Ppd* ppd, int n, int m) {
  const Vertex* a = vertexAt(ppd, n);
  const Vertex* b = vertexAt(ppd, m);
  for (Edge* e : edgeList(ppd))
    if (edgeJoins(e, a, b)) return e;
  return nullptr;
}

inline int legalEdges(Ppd* ppd, ConversionState& state) {
  int n = 0;
  for (Edge* e : edgeList(ppd))
    n += evaluateCollapse(e, Pricing::kReprice, state, kDefaultParams) ? 1 : 0;
  return n;
}

// A hexagonal fan: centre 0 and ring 1..6 on the unit circle in the plane
// z = 0, optionally with the centre lifted. Closed = false gives an open
// disc whose ring is the boundary.
inline PpdPtr makeHexFan(double lift = 0.0) {
  std::vector<Vector3> pts{{0, 0, lift}};
  for (int i = 0; i < 6; ++i) {
    const double a = 3.14159265358979 * i / 3.0;
    pts.push_back({std::cos(a), std::sin(a), 0});
  }
  std::vector<std::vector<int>> tris;
  for (int i = 0; i < 6; ++i) tris.push_back({0, 1 + i, 1 + (i + 1) % 6});
  return makeMesh(pts, tris);
}

}  // namespace quorvel::test
