// The passes that turn bare face rings into the full half-edge structure
// (edges, mates, boundary flags, anchored boundary vertices), polygon
// splitting, face normals, areas and triangle quality, the bbox diagonal,
// and the mesh copy.
#pragma once

#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// Called for every replaced slot met while linking: an edge shared by more
// than two faces, or by two faces running along it the same way.
using ReplacedSlotFn = void (*)(void* context, const Edge* edge);

// Links one complete ring; returns the number of replaced slots. Keeps
// vertex edge links (and a lookup beside them) for the rings linked after
// it; finishMesh or clearEdgeLinks drops them.
int linkFaceEdges(Face* face, Ppd* ppd, ReplacedSlotFn onReplaced = nullptr,
                  void* context = nullptr);
// Links every ring, faces in list order and each ring in its order, exactly
// as linkFaceEdges face after face would, except that every vertex keeps
// the last half-edge that starts at it and no vertex edge links remain.
void buildEdges(Ppd* ppd);

// What finishMesh does beyond the passes every mesh gets.
struct FinishOptions {
  // Rings of more than three corners are first split (triangulatePolygons).
  bool splitPolygons = false;
  // False when the caller linked every ring itself (a builder that knows
  // each edge from its own numbering): the linking is then skipped.
  bool linkRings = true;
  // The half-edge a vertex keeps for its walks: the first that starts at it
  // in face order (as linkFaceEdges gives), or the last (as buildEdges).
  bool anchorAtLastHalfEdge = false;
  // False when vertices that no face uses stay (a refined level keeps the
  // point of a parent edge without faces).
  bool removeUnusedVertices = true;
  // When given, the open edges (those with an empty slot), every other edge
  // having boundary 0 already: only these edges and their ends are marked,
  // and only those ends anchored, instead of a pass over the whole mesh.
  const std::vector<Edge*>* openEdges = nullptr;
  // False when the mesh keeps no bbox diagonal of its own (a refined level).
  bool bboxDiagonal = true;
  // Called for each face in list order right before its ring is linked,
  // and for every replaced slot met while linking (as linkFaceEdges).
  void (*onFace)(void* context, const Face* face) = nullptr;
  ReplacedSlotFn onReplaced = nullptr;
  void* context = nullptr;
};

// The finishing passes of every reader and of refinement, once its vertices
// exist with their positions and its faces with their rings (none linked
// yet, unless told):
// polygons split (when asked), every ring linked into edges and mates,
// vertices that no face uses removed, boundary flags and anchored boundary
// vertices, the bbox diagonal. Vertex edge links exist only while this runs:
// it ends with none, their pool released.
void finishMesh(Ppd* ppd, const FinishOptions& options = {});

// The linking rule, shared by the passes above and by refinement (which
// knows the edge from its own numbering): for half-edge h whose edge,
// joining h's vertex to the next one, is `found` (null: none yet, so a new
// edge running h's way is made, without vertex edge links), h takes the
// slot of its direction and pairs with the occupant of the other slot; a
// displaced occupant keeps its edge and loses its mate. Returns h's edge
// (null when memory runs out); `replaced` says whether h displaced another.
Edge* linkHalfEdgeTo(HalfEdge* h, Edge* found, Ppd* ppd, bool& replaced);

// Drops the lookup index that linking keeps beside the vertex edge links
// (made again from the links when linking next needs it). Called by every
// operation that removes a link or an edge, and by freePpd.
void releaseEdgeIndex(Ppd* ppd);
void markBoundary(Ppd* ppd);
void anchorBoundaryVertex(Vertex* v);
void anchorBoundaryVertices(Ppd* ppd);
// Removes the vertices at which no half-edge starts (no face uses them).
void removeIsolatedVertices(Ppd* ppd);
// Removes every vertex edge link (and the lookup beside them) and gives
// their memory back.
void clearEdgeLinks(Ppd* ppd);
void triangulatePolygons(Ppd* ppd);
// The unit normal of a face's plane through the first three corners of its
// ring (planeNormal: zero for a face without three corners, or a degenerate
// one; sound for any finite positions). Made on demand, from the current
// positions: no record keeps it.
[[nodiscard]] Vector3 faceNormal(const Face* face);
[[nodiscard]] double faceArea(const Face* face);
// The sliver measure of a triangle, 4 sqrt(3) area / (sum of its squared
// side lengths): 1 for an equilateral triangle, 0 for a degenerate one.
// Inline, as the conversion's sliver test runs it millions of times;
// triangleQualityFrom is the formula itself, for a caller that has the area
// and the sides already (the conversion's copies of the faces).
inline constexpr double kTriangleQualityScale = 6.928203230275509;  // 4 * sqrt(3)
[[nodiscard]] inline double triangleQualityFrom(double area, double sidesSquared) {
  return kTriangleQualityScale * area / sidesSquared;
}
[[nodiscard]] inline double triangleQuality(const Vector3& a, const Vector3& b, const Vector3& c) {
  const double area = 0.5 * length(cross(b - a, c - a));
  const double sides = distanceSquared(a, b) + distanceSquared(b, c) + distanceSquared(c, a);
  return triangleQualityFrom(area, sides);
}
void computeBboxDiagonal(Ppd* ppd);

// A fresh copy with one solid and one part, new ids, level 0 and kind 0;
// the material is left for the caller. Null when memory runs out.
[[nodiscard]] Ppd* copyPpd(const Ppd* src);

// Debug checker: every violated invariant of the list, ring, edge, mate,
// boundary and anchoring rules, as readable sentences. Empty when sound.
// `maxReports` bounds the list so a badly broken mesh stays readable.
[[nodiscard]] std::vector<std::string> checkPpd(const Ppd* ppd, std::size_t maxReports = 20);

// The same checks restricted to the faces, edges and vertices around one
// vertex and its neighbours; cheap enough to run after every collapse.
[[nodiscard]] std::vector<std::string> checkPpdAround(const Ppd* ppd, const Vertex* v,
                                                      std::size_t maxReports = 20);

}  // namespace quorvel
