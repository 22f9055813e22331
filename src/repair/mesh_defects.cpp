// The defects that freeze a conversion (non-manifold spots, slivers, holes),
// counted from the face rings alone (mesh_statistics.cpp sorts their sides),
// and the texts that report a repair and a conversion that stopped short.
#include <cstdio>
#include <string>
#include <vector>

#include "model/topology.h"
#include "repair/mesh_statistics.h"
#include "repair/repair.h"

namespace quorvel {

// A null mesh gives all zeros. The face rings are walked twice, once inside meshStatistics and
// once here for the slivers.
MeshDefects countMeshDefects(const Ppd* mesh, double minTriangleQuality) {
  MeshDefects defects;
  if (!mesh) return defects;
  // The non-manifold vertices and the boundary loops are those the mesh
  // statistics count; only the slivers are the conversion's own.
  const MeshStatistics statistics = meshStatistics(mesh);
  defects.nonManifoldVertices = statistics.nonManifoldVertices;
  defects.holes = statistics.holes;
  for (const Face* f : faceList(mesh)) {
    const HalfEdge* h = f->firstHalfEdge;
    // A face without exactly three corners, or whose half-edge chain breaks off early, is passed
    // over before its corners are read, so it never counts as a sliver.
    if (f->halfEdgeCount != 3 || !h || !h->next || !h->next->next) continue;
    // The comparison is strict: a triangle exactly at the limit is not a sliver.
    if (triangleQuality(h->vertex->position, h->next->vertex->position,
                        h->next->next->vertex->position) < minTriangleQuality)
      ++defects.slivers;
  }
  return defects;
}

// The sign is taken off first and put back at the end, so that the grouping counts digits alone:
// -1204 gives "-1,204", not a comma placed by a length that includes the minus.
std::string groupedNumber(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For "1204" that
    // holds at i = 1, with 3 left; i > 0 keeps "204" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

namespace {

// Only exactly 1 takes the singular, so zero reads "0 holes".
std::string counted(long long n, const char* one, const char* many) {
  return groupedNumber(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The bracket and the note on unfilled holes are built before the branch on report.changed,
// because both forms of the text end with them.
std::string repairSummary(const RepairReport& report, const RepairParams& params) {
  // What hole filling left open and why, in brackets.
  std::vector<std::string> open;
  if (report.loopsLeftOpen > 0)
    open.push_back(counted(report.loopsLeftOpen, "boundary loop", "boundary loops") +
                   " left open: hole filling off");
  if (report.outerRimsSkipped > 0)
    open.push_back(counted(report.outerRimsSkipped, "outer rim", "outer rims") + " skipped");
  // The limit quoted comes from params, not from the report, so the caller must pass the params
  // the repair ran with.
  if (report.holesLeft > 0)
    open.push_back(groupedNumber(report.holesLeft) + " left: larger than " +
                   groupedNumber(params.maxHoleEdges) + " edges");
  std::string bracket;
  // The first part opens the bracket and later ones follow a comma; with no parts the bracket
  // stays empty and can be appended without a test.
  for (const std::string& part : open) bracket += (bracket.empty() ? " (" : ", ") + part;
  if (!bracket.empty()) bracket += ")";
  const std::string notFilled =
      report.holesNotFilled > 0
          ? counted(report.holesNotFilled, "hole", "holes") + " could not be filled"
          : std::string();

  if (!report.changed) {
    std::string text = "repair: nothing to repair" + bracket;
    if (!notFilled.empty()) text += ", " + notFilled;
    return text;
  }
  std::string text = "repair: ";
  text += counted(report.nonManifoldVerticesSplit, "non-manifold vertex", "non-manifold vertices");
  text += " split, ";
  text += counted(report.componentsReoriented, "component", "components");
  text += " reoriented, ";
  // Named only when it happened, unlike the split, reoriented, degenerate and closed counts, which
  // appear even at zero.
  if (report.nonOrientableComponentsCut > 0)
    text += counted(report.nonOrientableComponentsCut, "non-orientable component",
                    "non-orientable components") +
            " cut along " + counted(report.seamEdgesCut, "edge", "edges") + ", ";
  // Two counters share one figure: 5 zero-area and 3 duplicate faces read "8 degenerate faces".
  text += counted(report.zeroAreaFacesRemoved + report.duplicateFacesRemoved, "degenerate face",
                  "degenerate faces");
  text += " removed, ";
  if (report.strayFacesRemoved > 0)
    text += counted(report.strayFacesRemoved, "stray face", "stray faces") + " removed, ";
  if (report.verticesDropped > 0)
    text += counted(report.verticesDropped, "unused vertex", "unused vertices") + " dropped, ";
  text += counted(report.holesClosed, "hole", "holes");
  text += " closed" + bracket;
  if (!notFilled.empty()) text += ", " + notFilled;
  return text;
}

// With %g a ratio of 3.0 prints as "3" and 2.5 as "2.5". The 1.25 is fixed text, not an argument.
std::string tailStopText(int vertices, double ratio) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", ratio);
  return "stopped at " + counted(vertices, "vertex", "vertices") +
         ": the next collapses would cost over " + text +
         " times those made at 1.25 times as many vertices";
}

std::string stopReason(int vertices, const MeshDefects& defects) {
  return "stopped at " + counted(vertices, "vertex", "vertices") + ": no legal collapse left (" +
         counted(defects.nonManifoldVertices, "non-manifold vertex", "non-manifold vertices") +
         ", " + counted(defects.slivers, "sliver", "slivers") + ", " +
         counted(defects.holes, "hole", "holes") + ")";
}

}  // namespace quorvel
