// Loop's subdivision masks, written down once: the refinement applies them
// to make a finer level, the conversion's error metric composes them
// twice to see where a control vertex ends up after two refinement steps,
// and the limit masks say where it ends up after refining without end.
#pragma once

#include "model/vector.h"

namespace quorvel {

// Weights of the fixed masks (all exact in binary).
inline constexpr double kLoopBoundaryVertexSelf = 0.75;  // a boundary vertex keeps 3/4
inline constexpr double kLoopBoundaryVertexNeighbour =
    0.125;                                           // and takes 1/8 of each boundary neighbour
inline constexpr double kLoopEdgeEnd = 0.375;        // interior edge point: 3/8 of each end
inline constexpr double kLoopEdgeOpposite = 0.125;   // and 1/8 of each opposite corner
inline constexpr double kLoopBoundaryEdgeEnd = 0.5;  // a boundary edge point is the midpoint

// Loop's vertex weight for valence n: 3/16 for n = 3, otherwise
// (1/n) (5/8 - (3/8 + 1/4 cos(2 pi / n))^2), with 2 pi cut to 14 decimals.
[[nodiscard]] double loopBeta(int n);

// a p + b q, component by component.
[[nodiscard]] inline Vector3 loopWeighted(double a, const Vector3& p, double b, const Vector3& q) {
  return {a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

// The new position of an interior vertex v of valence n whose neighbours'
// positions sum to ringSum.
[[nodiscard]] inline Vector3 loopInteriorVertex(const Vector3& v, int n, const Vector3& ringSum) {
  const double beta = loopBeta(n);
  return loopWeighted(1.0 - n * beta, v, beta, ringSum);
}

// The new position of a boundary vertex v with boundary neighbours a and b.
[[nodiscard]] inline Vector3 loopBoundaryVertex(const Vector3& v, const Vector3& a,
                                                const Vector3& b) {
  return loopWeighted(kLoopBoundaryVertexSelf, v, kLoopBoundaryVertexNeighbour,
                      loopWeighted(1.0, a, 1.0, b));
}

// The point on an interior edge p-q whose two faces have opposite corners r and s.
[[nodiscard]] inline Vector3 loopInteriorEdge(const Vector3& p, const Vector3& q, const Vector3& r,
                                              const Vector3& s) {
  return loopWeighted(kLoopEdgeEnd, loopWeighted(1.0, p, 1.0, q), kLoopEdgeOpposite,
                      loopWeighted(1.0, r, 1.0, s));
}

// The point on a boundary edge p-q.
[[nodiscard]] inline Vector3 loopBoundaryEdge(const Vector3& p, const Vector3& q) {
  return loopWeighted(kLoopBoundaryEdgeEnd, p, kLoopBoundaryEdgeEnd, q);
}

// Loop's limit masks: the point of the limit surface at a vertex, from the
// vertex and its neighbours alone. Along a boundary the surface's edge is the
// cubic B-spline of the boundary polygon, whose limit mask is 1/6, 2/3, 1/6
// (rounded: a third is not exact in binary).
inline constexpr double kLoopBoundaryLimitSelf = 2.0 / 3.0;
inline constexpr double kLoopBoundaryLimitNeighbour = 1.0 / 6.0;

// The weight of each neighbour in the interior limit mask of valence n,
// chi = 1 / (n + 3 / (8 beta)) with beta = loopBeta(n): 1/12 for n = 6,
// 1/5 for n = 3.
[[nodiscard]] double loopLimitNeighbourWeight(int n);

// The limit point of an interior vertex v of valence n whose neighbours'
// positions sum to ringSum: (1 - n chi) v + chi ringSum.
[[nodiscard]] inline Vector3 loopInteriorLimit(const Vector3& v, int n, const Vector3& ringSum) {
  const double chi = loopLimitNeighbourWeight(n);
  return loopWeighted(1.0 - n * chi, v, chi, ringSum);
}

// The limit point of a boundary vertex v with boundary neighbours a and b.
[[nodiscard]] inline Vector3 loopBoundaryLimit(const Vector3& v, const Vector3& a,
                                               const Vector3& b) {
  return loopWeighted(kLoopBoundaryLimitSelf, v, kLoopBoundaryLimitNeighbour,
                      loopWeighted(1.0, a, 1.0, b));
}

// Where a vertex lands after two refinement steps, as an affine function of
// its control position x: w x + c, with its neighbours held fixed.
struct LoopStencil {
  double w;
  Vector3 c;
};

// Interior vertex of valence n whose ring positions sum to sigma: the
// vertex mask, then the vertex mask again over the edge points of its ring
// (whose opposite-corner terms sum to 5/8 sigma on a closed ring), so
// w = 1 - n gamma and c = gamma sigma with gamma = beta (13/8 - n beta).
[[nodiscard]] LoopStencil loopTwoStepInterior(int n, const Vector3& sigma);

// Boundary vertex with boundary neighbours s and t: the boundary rule,
// then the boundary rule with the edge points (x + s) / 2 and (x + t) / 2.
[[nodiscard]] LoopStencil loopTwoStepBoundary(const Vector3& s, const Vector3& t);

}  // namespace quorvel
