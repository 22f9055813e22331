// The passes that turn bare face rings into the full half-edge structure
// (edges, mates, boundary flags, anchored boundary vertices), polygon
// splitting, face normals and areas, the bbox diagonal, and the mesh copy.
#pragma once

#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// Called for every replaced slot met while linking: an edge shared by more
// than two faces, or by two faces running along it the same way.
using ReplacedSlotFn = void (*)(void* context, const Edge* edge);

// Links one complete ring; returns the number of replaced slots.
int linkFaceEdges(Face* face, Ppd* ppd, ReplacedSlotFn onReplaced = nullptr,
                  void* context = nullptr);
void buildEdges(Ppd* ppd);
void markBoundary(Ppd* ppd);
void anchorBoundaryVertex(Vertex* v);
void anchorBoundaryVertices(Ppd* ppd);
void removeIsolatedVertices(Ppd* ppd);
void clearEdgeLinks(Ppd* ppd);
void triangulatePolygons(Ppd* ppd);
void computeFaceNormal(Face* face);
[[nodiscard]] double faceArea(const Face* face);
void computeBboxDiagonal(Ppd* ppd);

// A fresh copy with one solid and one part, new ids, level 0 and kind 0;
// the material is left for the caller. Null when memory runs out.
[[nodiscard]] Ppd* copyPpd(Ppd* src);

// Debug checker: every violated invariant of the list, ring, edge, mate,
// boundary and anchoring rules, as readable sentences. Empty when sound.
// `maxReports` bounds the list so a badly broken mesh stays readable.
[[nodiscard]] std::vector<std::string> checkPpd(const Ppd* ppd, std::size_t maxReports = 20);

// The same checks restricted to the faces, edges and vertices around one
// vertex and its neighbours; cheap enough to run after every collapse.
[[nodiscard]] std::vector<std::string> checkPpdAround(const Ppd* ppd, const Vertex* v,
                                                      std::size_t maxReports = 20);

}  // namespace quorvel
