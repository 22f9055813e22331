// The defects that freeze a conversion (non-manifold spots, slivers, holes),
// counted from the face rings alone, and the texts that report a repair and
// a conversion that stopped short.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/topology.h"
#include "repair/repair.h"
#include "repair/union_find.h"

namespace quorvel {

namespace {

// One directed side of a face: from vertex `from` to `to`, with the face's
// corners at both ends.
struct Side {
  std::size_t low, high, from, cornerFrom, cornerTo;
};

}  // namespace

MeshDefects countMeshDefects(const Ppd* mesh, double minTriangleQuality) {
  MeshDefects defects;
  if (!mesh) return defects;
  std::unordered_map<const Vertex*, std::size_t> number;
  number.reserve(static_cast<std::size_t>(mesh->vertexCount));
  for (const Vertex* v : vertexList(mesh)) number.emplace(v, number.size());

  std::vector<std::size_t> cornerVertex;
  std::vector<Side> sides;
  for (const Face* f : faceList(mesh)) {
    const std::size_t first = cornerVertex.size();
    const HalfEdge* h = f->firstHalfEdge;
    std::vector<const Vertex*> ring;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next) ring.push_back(h->vertex);
    const std::size_t n = ring.size();
    for (std::size_t k = 0; k < n; ++k) cornerVertex.push_back(number.at(ring[k]));
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t a = cornerVertex[first + k];
      const std::size_t b = cornerVertex[first + (k + 1) % n];
      sides.push_back({std::min(a, b), std::max(a, b), a, first + k, first + (k + 1) % n});
    }
    if (n == 3 && triangleQuality(ring[0]->position, ring[1]->position, ring[2]->position) <
                      minTriangleQuality)
      ++defects.slivers;
  }

  std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
    return a.low != b.low ? a.low < b.low : a.high < b.high;
  });
  std::vector<bool> bad(number.size(), false);
  UnionFind sheets(cornerVertex.size());  // corners of one vertex joined across manifold edges
  UnionFind loops(number.size());         // vertices joined along boundary edges
  std::vector<bool> onBoundary(number.size(), false);
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i;
    while (j < sides.size() && sides[j].low == sides[i].low && sides[j].high == sides[i].high) ++j;
    const Side& a = sides[i];
    if (j - i == 1) {
      loops.join(a.low, a.high);
      onBoundary[a.low] = onBoundary[a.high] = true;
    } else if (j - i == 2 && sides[i + 1].from != a.from) {
      const Side& b = sides[i + 1];
      sheets.join(a.cornerFrom, b.cornerTo);
      sheets.join(a.cornerTo, b.cornerFrom);
    } else {
      bad[a.low] = bad[a.high] = true;  // more than two faces, or two running the same way
    }
    i = j;
  }
  // A vertex whose corners fall into more than one sheet is pinched.
  std::vector<std::size_t> sheetOf(number.size(), SIZE_MAX);
  for (std::size_t c = 0; c < cornerVertex.size(); ++c) {
    const std::size_t v = cornerVertex[c];
    const std::size_t root = sheets.find(c);
    if (sheetOf[v] == SIZE_MAX)
      sheetOf[v] = root;
    else if (sheetOf[v] != root)
      bad[v] = true;
  }
  defects.nonManifoldVertices = static_cast<int>(std::count(bad.begin(), bad.end(), true));
  std::vector<bool> loopSeen(number.size(), false);
  for (std::size_t v = 0; v < number.size(); ++v) {
    if (!onBoundary[v]) continue;
    const std::size_t root = loops.find(v);
    if (!loopSeen[root]) {
      loopSeen[root] = true;
      ++defects.holes;
    }
  }
  return defects;
}

std::string groupedNumber(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

namespace {

std::string counted(long long n, const char* one, const char* many) {
  return groupedNumber(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string repairSummary(const RepairReport& report, const RepairParams& params) {
  // What hole filling left open and why, in brackets.
  std::vector<std::string> open;
  if (report.loopsLeftOpen > 0)
    open.push_back(counted(report.loopsLeftOpen, "boundary loop", "boundary loops") +
                   " left open: hole filling off");
  if (report.outerRimsSkipped > 0)
    open.push_back(counted(report.outerRimsSkipped, "outer rim", "outer rims") + " skipped");
  if (report.holesLeft > 0)
    open.push_back(groupedNumber(report.holesLeft) + " left: larger than " +
                   groupedNumber(params.maxHoleEdges) + " edges");
  std::string bracket;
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
  if (report.nonOrientableComponentsCut > 0)
    text += counted(report.nonOrientableComponentsCut, "non-orientable component",
                    "non-orientable components") +
            " cut along " + counted(report.seamEdgesCut, "edge", "edges") + ", ";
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
