// Sharp features of a mesh: edges whose faces meet at a sharp angle
// (creases), and the piecewise-smooth kind of every vertex that follows
// from them, for a conversion that keeps features and refinement that
// keeps them sharp.
//
// A feature edge is a boundary edge or an interior edge flagged crease.
// A vertex's kind comes from its feature edges:
//   smooth  none
//   dart    one
//   crease  two, unless the line turns sharply there
//   corner  three or more, or a crease whose line turns by more than the
//           feature angle (its two feature edges meet at less than
//           180 degrees minus the angle), when a crease edge is among
//           them: a vertex whose feature edges are all boundary edges
//           keeps the boundary's rules however its rim turns
// Tagging records the corners in Vertex::corner, so that a corner stays
// one when a conversion later changes its edges or moves its neighbours.
#pragma once

#include "model/loop_masks.h"
#include "model/mesh.h"

namespace quorvel {

enum class FeatureKind : std::uint8_t { kSmooth, kDart, kCrease, kCorner };

// cos 160 degrees, the conversion's fold limit: faces whose normals are
// further apart are folded back onto each other.
inline constexpr double kFoldBackCosine = -0.9396926207859074;

// Flags every interior edge whose two faces' normals are more than
// `angleDegrees` apart as crease (and clears the flag on every other edge,
// boundary edges included: they are features through their boundary
// flag), then sets Vertex::corner on every vertex that is a corner by the
// rules above and clears it elsewhere. An edge next to a face without area
// (a zero normal) is not a crease, nor is one whose faces' normals are
// further apart than the angle whose cosine is `foldCosine` (the
// conversion's fold limit, 160 degrees): such a face is folded back onto its
// neighbour (a flipped triangle of a scan), not a sharp edge of the shape.
// Returns the number of crease edges.
int tagFeatureEdges(Ppd* ppd, double angleDegrees, double foldCosine = kFoldBackCosine);

// Whether the edge is a feature edge: boundary or crease.
// The crease and corner tags a mesh carries.
struct FeatureTags {
  int creaseEdges = 0;
  int corners = 0;
};
[[nodiscard]] FeatureTags countFeatureTags(const Ppd* ppd);
// Whether the mesh has a crease edge or a corner vertex: only then do the
// piecewise-smooth rules apply anywhere (stops at the first).
[[nodiscard]] bool hasFeatureTags(const Ppd* ppd);

[[nodiscard]] inline bool isFeatureEdge(const Edge* e) { return e->boundary != 0 || e->crease != 0; }

// The number of feature edges around v (each edge once, also where the
// walk around a non-manifold vertex runs into a cycle).
[[nodiscard]] int featureEdgeCount(const Vertex* v);
// The feature edges around v: their number, and (when `ends` is given) the
// far ends of the first two in walk order (null where there are fewer).
int featureNeighbours(const Vertex* v, const Vertex* ends[2]);

// The kind of v from its corner flag and its feature edges. The sharp-turn
// test is tagging's: this reads the flag it left.
[[nodiscard]] FeatureKind vertexFeatureKind(const Vertex* v);
// The kind for a vertex with `featureEdges` feature edges and its corner flag.
[[nodiscard]] inline FeatureKind featureKindOf(int featureEdges, bool corner) {
  if (corner || featureEdges >= 3) return FeatureKind::kCorner;
  if (featureEdges == 2) return FeatureKind::kCrease;
  return featureEdges == 1 ? FeatureKind::kDart : FeatureKind::kSmooth;
}

// Whether a crease vertex at v with line neighbours a and b turns sharply:
// the line turns by more than angleDegrees (a zero-length side counts as
// sharp, the turn being unknown).
[[nodiscard]] bool sharpTurn(const Vector3& v, const Vector3& a, const Vector3& b,
                             double angleDegrees);

// Whether collapsing e keeps the features, by the rules the conversion
// follows: an edge that is not a feature has a smooth end (a smooth vertex
// merges into a smooth or a feature vertex, never two feature vertices off
// a line); a feature edge joins two vertices on its line, not two corners
// and not two darts, and no triangle on it has both other edges features
// (that would fold two feature edges into one). Reads the mesh only.
[[nodiscard]] bool collapseKeepsFeatures(const Edge* e);

// Where a dart lands after two refinement steps, as w x + c: the interior
// vertex rule twice, except that the edge point on its feature edge (to q,
// whose two faces have the opposite corners qPrev and qNext in the dart's
// ring) is the midpoint (x + q) / 2. That moves w by beta / 8 from the
// interior value and c by beta / 8 (q - qPrev - qNext).
[[nodiscard]] LoopStencil loopTwoStepDart(int n, const Vector3& sigma, const Vector3& q,
                                          const Vector3& qPrev, const Vector3& qNext);

}  // namespace quorvel
