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

// Feature lines, not scan noise. A scan carries many edges sharper than any
// feature angle that are no feature: its noise, in short, branching,
// zig-zag networks amid crumpled faces, where the lines of a designed shape
// are long and smooth, run between flat or smoothly curved sides and end at
// corners or the boundary. Tagging keeps a crease edge only on a line that
// looks like a feature.
//
// A line is a maximal run of crease edges that goes on through every vertex
// with exactly two of them, and through a junction of three or more along
// the straightest continuation when that turns by less than
// kMaxFeatureLineTurn degrees and is mutual (the edge it leaves by is, in
// turn, best continued by the edge it came in on): a line of the shape runs
// on through the spurs the noise hangs on it. It ends at a junction
// otherwise, or at an open end: a free end (a vertex with no other feature
// edge) or an end on the boundary (the rim of a scan is as ragged as its
// noise, and the boundary never leaves with it); or it closes on itself.
// Its sides are smooth when every face on either side of each of its edges
// meets its neighbours across its other edges (crease edges aside) at less
// than kSmoothSideFraction of the feature angle. A line is noise when
//   - it has open ends and is shorter than kMinFeatureLineLength of the
//     bounding box diagonal plus kOpenEndLineLength for each open end (a
//     crease that fades out into the surface is a ridge of the scan unless
//     it is long), or, when its sides are not smooth and the conversion
//     aims at a vertex count, shorter than kMinTargetEdgeLines edges of the
//     mesh it aims at (so short a ridge of a scan only pins a vertex or two
//     of a mesh that coarse: no line is left of it), or
//   - it has no open end and is shorter than kMinFeatureLineLength, or than
//     kMinSmoothLinkLength when its sides are smooth (a short link between
//     two corners of a designed shape), or
//   - it turns at its inner vertices by more than kMaxFeatureLineTurn
//     degrees on average, when it has at least kMinTurnMeasured of them.
// A network (crease edges joined through their vertices) that spans less
// than kMinNetworkExtent of the diagonal is a bump or a spike of the scan,
// whose lines may all run between junctions, and is noise as a whole.
// Noise loses its crease flags in rounds, each dropping the first of these
// that finds any: the lines of noise with a free end (the spurs, so that
// the junctions they made go before the lines through them are judged),
// then the other lines of noise, then the small networks. Each round
// changes the lines (a junction left behind joins two lines into one, or
// frees an end), and the rounds run until nothing drops, at most
// kMaxNoiseRounds of them.
inline constexpr double kMinFeatureLineLength = 0.02;
inline constexpr double kOpenEndLineLength = 0.1;
inline constexpr double kMinSmoothLinkLength = 0.005;
inline constexpr double kSmoothSideFraction = 0.5;
inline constexpr double kMinNetworkExtent = 0.05;
inline constexpr double kMaxFeatureLineTurn = 30.0;
inline constexpr int kMinTurnMeasured = 3;
inline constexpr int kMaxNoiseRounds = 64;
inline constexpr double kMinTargetEdgeLines = 5.0;

// Flags every interior edge whose two faces' normals are more than
// `angleDegrees` apart as crease (and clears the flag on every other edge,
// boundary edges included: they are features through their boundary
// flag), clears it again on the lines of noise (above), then sets
// Vertex::corner on every vertex that is a corner by the rules at the top
// and clears it elsewhere. An edge next to a face without area
// (a zero normal) is not a crease, nor is one whose faces' normals are
// further apart than the angle whose cosine is `foldCosine` (the
// conversion's fold limit, 160 degrees): such a face is folded back onto its
// neighbour (a flipped triangle of a scan), not a sharp edge of the shape.
// `targetVertices` is the vertex count the conversion aims at (0 for none:
// the rule on target edges is off). Returns the number of crease edges left.
int tagFeatureEdges(Ppd* ppd, double angleDegrees, double foldCosine = kFoldBackCosine,
                    int targetVertices = 0);

// The typical edge length of a closed mesh of `targetVertices` vertices
// with the surface area of `ppd`: the side of the equilateral triangles,
// twice as many as the vertices, that cover that area; 0 for no target.
[[nodiscard]] double targetEdgeLength(const Ppd* ppd, int targetVertices);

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
