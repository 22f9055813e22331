// Loop's vertex weight, the limit weight and the two-step stencils built from the masks.
#include "model/loop_masks.h"

#include <cmath>

namespace quorvel {

// n must not be 0, which would divide by zero. The formula also gives 3/16 at n = 3, but the early
// return avoids the rounding of the cosine. For n = 6 the cosine is 1/2, a is 1/2 and the weight
// is (5/8 - 1/4) / 6 = 1/16.
double loopBeta(int n) {
  if (n == 3) return 3.0 / 16.0;
  const double a = 3.0 / 8.0 + 0.25 * std::cos(6.28318530717958 / n);
  return (1.0 / n) * (5.0 / 8.0 - a * a);
}

double loopLimitNeighbourWeight(int n) {
  // 3 / (8 beta) is the ratio of the vertex's own weight to its neighbours'
  // in the left eigenvector of the refinement's ring matrix for eigenvalue 1.
  return 1.0 / (n + 3.0 / (8.0 * loopBeta(n)));
}

LoopStencil loopTwoStepInterior(int n, const Vector3& sigma) {
  // 13/8 = 1 + the edge point's end weight + both opposite-corner weights.
  constexpr double kSecondStep = 1.0 + kLoopEdgeEnd + 2.0 * kLoopEdgeOpposite;
  const double beta = loopBeta(n);
  const double gamma = beta * (kSecondStep - n * beta);
  LoopStencil s;
  // The weights sum to 1. For n = 6, beta = 1/16 gives gamma = 1/16 * (13/8 - 3/8) = 5/64 and w =
  // 17/32.
  s.w = 1.0 - n * gamma;
  vecScale(gamma, sigma, s.c);
  return s;
}

LoopStencil loopTwoStepBoundary(const Vector3& s, const Vector3& t) {
  // 11/16 = 3/4 * 3/4 + 1/8 * (1/2 + 1/2).
  constexpr double kSelf = kLoopBoundaryVertexSelf * kLoopBoundaryVertexSelf +
                           2.0 * kLoopBoundaryVertexNeighbour * kLoopBoundaryEdgeEnd;
  LoopStencil st;
  st.w = kSelf;
  const Vector3 edgePoints = loopWeighted(kLoopBoundaryEdgeEnd, s, kLoopBoundaryEdgeEnd, t);
  const Vector3 firstStep =
      loopWeighted(kLoopBoundaryVertexNeighbour, s, kLoopBoundaryVertexNeighbour, t);
  // Each neighbour ends up with 1/8 * 1/2 + 3/4 * 1/8 = 5/32, and 11/16 + 2 * 5/32 = 1.
  st.c = loopWeighted(kLoopBoundaryVertexNeighbour, edgePoints, kLoopBoundaryVertexSelf, firstStep);
  return st;
}

}  // namespace quorvel
