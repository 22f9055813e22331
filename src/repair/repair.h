// Repair of a scanned or stitched triangle mesh before a conversion, and the
// defects that keep a conversion from reaching its target. repairMesh splits
// non-manifold vertices, orients each component (cutting one that no
// orientation fits along one seam), drops duplicate, zero-area and stray
// faces and, when asked, closes holes with CGAL's Polygon Mesh Processing;
// everything it does not have to change stays as it was, list order
// included. countMeshDefects and the text helpers need no CGAL.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

// A boundary loop whose own bounding box has a diagonal of at least this
// share of its component's bounding-box diagonal is the component's outer
// rim (a sheet's edge, a dome's rim, a model's opening), never a hole: hole
// filling leaves it open. The holes of a closed scan span a few percent of
// it at most.
inline constexpr double kOuterRimShare = 0.25;

// The largest hole limit repairMesh accepts (RepairParams::maxHoleEdges).
inline constexpr int kMaxHoleEdgesLimit = 1000000;

// Holes of up to this many boundary edges are triangulated, refined to the
// density of the surface around them and faired (some faces per rim edge,
// a few hundred in all at most). A larger hole gets a triangulation of its
// rim alone: rim edges - 2 faces and no new vertex, found among the faces of
// the rim's Delaunay triangulation in time that grows with the rim, not
// with its square (a rim of 20,000 edges fills in a fraction of a second);
// only a hole of at most 200 edges that this misses is searched over every
// triangle, cubic in the rim but bounded by that size.
inline constexpr int kRefinedHoleEdges = 64;

// Everything but hole filling is always done; filling is asked for.
struct RepairParams {
  bool fillHoles = false;  // close holes after the other repairs
  // With fillHoles: holes with more boundary edges are left open. From 0 to
  // kMaxHoleEdgesLimit; repairMesh refuses any other value.
  int maxHoleEdges = 64;
};

// What one repair did. `changed` is false when the mesh needed nothing; it
// is then left untouched.
struct RepairReport {
  bool changed = false;
  int nonManifoldVerticesSplit = 0;  // vertices given one copy per extra fan sheet
  int vertexCopies = 0;              // copies made for them
  int componentsReoriented = 0;
  int facesFlipped = 0;
  // A component that no orientation fits (a Moebius strip, a Klein bottle)
  // is oriented breadth first from its first face and cut open along the one
  // seam where the two fronts meet, never torn along its length: each seam
  // edge becomes two, one per side, and the vertices along the seam get a
  // copy per side.
  int nonOrientableComponentsCut = 0;
  int seamEdgesCut = 0;
  int seamVertexCopies = 0;
  // What the repair removes, by kind. A stray face hangs off a surface: the
  // split leaves it with no neighbour across any of its edges, and a vertex
  // of it (or a copy of one) belongs to a face that has a neighbour (a fin
  // cut off an edge with more than two faces, a triangle touching a sheet at
  // a corner). However the faces are listed, all such faces go. A face with
  // no neighbour that touches no such face stays: a soup of separate
  // triangles, or fins on one edge with nothing else there, is kept whole.
  int duplicateFacesRemoved = 0;
  int zeroAreaFacesRemoved = 0;
  int strayFacesRemoved = 0;
  int verticesDropped = 0;  // input vertices no face uses after the repair
  int holesClosed = 0;
  int outerRimsSkipped = 0;  // loops left open as their component's outer rim
  int holesLeft = 0;         // larger than maxHoleEdges
  int holesNotFilled = 0;    // small enough, but no triangulation was found
  // Without fillHoles: the boundary loops the repaired mesh (or, when
  // nothing changed, the mesh) keeps.
  int loopsLeftOpen = 0;
  int facesAdded = 0;
  int verticesAdded = 0;
  double seconds = 0.0;
};

// Repairs `mesh`, a triangle mesh as the readers leave it. When anything
// needed repair, `repaired` receives a new mesh (the old one is left for
// the caller to replace and release): the surviving vertices
// first, in their order, then the copies of split and seam vertices, then
// the vertices inside closed holes; the surviving faces in their order (a
// flipped face keeps its first corner), then the faces that close holes.
// The bbox diagonal, l2Percent, kind and material are kept. When nothing
// needed repair `repaired` stays empty. The old mesh is only read. Time and
// memory grow with the mesh and the rims filled (times a log for sorting),
// whatever the valence of its vertices. Returns false with `error` set when
// the repair could not be done (faces with more than three corners, a hole
// limit outside 0 to kMaxHoleEdgesLimit, memory).
[[nodiscard]] bool repairMesh(const Ppd* mesh, const RepairParams& params, RepairReport& report,
                              PpdPtr& repaired, std::string* error = nullptr);

// "repair: 1,204 non-manifold vertices split, 3 components reoriented, 58
// degenerate faces removed, 391 holes closed (2 outer rims skipped, 16 left:
// larger than 64 edges)"; "… 0 holes closed (407 boundary loops left open:
// hole filling off)" without fillHoles; "repair: nothing to repair (1 outer
// rim skipped)" when hole filling only skipped, "repair: nothing to repair
// (1 boundary loop left open: hole filling off)" when it was not asked for.
// Seams, stray faces and dropped vertices are named only when there are
// any: "…, 1 non-orientable component cut along 3 edges, …, 3 stray faces
// removed, 1 unused vertex dropped, …".
[[nodiscard]] std::string repairSummary(const RepairReport& report, const RepairParams& params);

// Spots where no collapse can be legal: vertices with more than one fan
// sheet or on an edge with more than two faces or two faces running the
// same way, triangles below the conversion's smallest triangle quality, and
// boundary loops (which hold their inner neighbours: an interior edge to
// the boundary is not collapsed, under the scan rules only once the rims
// hold the run).
struct MeshDefects {
  int nonManifoldVertices = 0;
  int slivers = 0;
  int holes = 0;
};
[[nodiscard]] MeshDefects countMeshDefects(const Ppd* mesh, double minTriangleQuality);

// "stopped at 10,610 vertices: no legal collapse left (1,204 non-manifold
// vertices, 6,878 slivers, 407 holes)"; the caller adds its own hint.
[[nodiscard]] std::string stopReason(int vertices, const MeshDefects& defects);
// "stopped at 2,351 vertices: the next collapses would cost over 3 times those
// made at 1.25 times as many vertices": a conversion ended by its tail stop
// (ConvertParams::tailCostRatio).
[[nodiscard]] std::string tailStopText(int vertices, double ratio);

// 1204 -> "1,204".
[[nodiscard]] std::string groupedNumber(long long value);

}  // namespace quorvel
