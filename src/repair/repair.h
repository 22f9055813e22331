// Repair of a scanned or stitched triangle mesh before a conversion, and the
// defects that keep a conversion from reaching its target. repairMesh splits
// non-manifold vertices, orients each component, drops duplicate and
// zero-area faces and, when asked, closes small holes, using CGAL's Polygon
// Mesh Processing; everything it does not have to change stays as it was,
// list order included. countMeshDefects and the text helpers need no CGAL.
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

// Everything but hole filling is always done; filling is asked for.
struct RepairParams {
  bool fillHoles = false;  // close holes after the other repairs
  int maxHoleEdges = 64;   // with fillHoles: holes with more boundary edges are left open
};

// What one repair did. `changed` is false when the mesh needed nothing; it
// is then left untouched.
struct RepairReport {
  bool changed = false;
  int nonManifoldVerticesSplit = 0;  // vertices given one copy per extra fan sheet
  int vertexCopies = 0;              // copies made for them
  int componentsReoriented = 0;
  int facesFlipped = 0;
  int duplicateFacesRemoved = 0;
  int zeroAreaFacesRemoved = 0;
  int strayFacesRemoved = 0;  // split off whole: every edge they had was split
  int holesClosed = 0;
  int outerRimsSkipped = 0;  // loops left open as their component's outer rim
  int holesLeft = 0;         // larger than maxHoleEdges
  int holesNotFilled = 0;    // small enough, but no triangulation was found
  // Without fillHoles: the boundary loops a changed mesh keeps (not counted
  // when nothing changed).
  int loopsLeftOpen = 0;
  int facesAdded = 0;
  int verticesAdded = 0;
  double seconds = 0.0;
};

// Repairs `mesh`, a triangle mesh as the readers leave it. When anything
// needed repair, `repaired` receives a new mesh (the old one is left for
// the caller to replace and release): the surviving vertices
// first, in their order, then the copies of split vertices, then the
// vertices inside closed holes; the surviving faces in their order (a
// flipped face keeps its first corner), then the faces that close holes.
// The bbox diagonal, l2Percent, kind and material are kept. When nothing
// needed repair `repaired` stays empty. The old mesh is only read. Returns
// false with `error` set when the repair could not be done.
[[nodiscard]] bool repairMesh(const Ppd* mesh, const RepairParams& params, RepairReport& report,
                              PpdPtr& repaired, std::string* error = nullptr);

// "repair: 1,204 non-manifold vertices split, 3 components reoriented, 58
// degenerate faces removed, 391 holes closed (2 outer rims skipped, 16 left:
// larger than 64 edges)"; "… 0 holes closed (407 boundary loops left open:
// hole filling off)" without fillHoles; "repair: nothing to repair (1 outer
// rim skipped)" when hole filling only skipped.
[[nodiscard]] std::string repairSummary(const RepairReport& report, const RepairParams& params);

// Spots where no collapse can be legal: vertices with more than one fan
// sheet or on an edge with more than two faces or two faces running the
// same way, triangles below the conversion's smallest triangle quality, and
// boundary loops (which hold their inner neighbours: an interior edge to
// the boundary is never collapsed).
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
