// The coordinates the view draws a mesh in, and its faces' normals and area
// as drawing needs them. OpenGL works in floats: a mesh far from the origin,
// or one whose size is near the limits of a float, loses its shape (or
// overflows) when its world positions become floats, so every position is
// first brought, in double, to a frame where the mesh's box is centred and
// one unit long, and the camera's matrices are rewritten for that frame.
// Free of OpenGL so it is tested without a display.
#pragma once

#include "model/mesh.h"
#include "model/plane.h"
#include "viewer/camera.h"

namespace quorvel {

// World point p is drawn at (p - centre) / scale.
struct DrawingFrame {
  Vector3 centre{};
  double scale = 1.0;
};

// The box's centre at the origin and its longest side one unit long, so
// that every mesh of one shape gives the same frame coordinates whatever its
// size and place. A box without extent (a single point) keeps scale 1; an
// empty box gives the identity frame.
[[nodiscard]] DrawingFrame drawingFrameOf(const Box3& box);
// The frame of the box of the mesh's vertices. A vertex with a coordinate
// that is not finite cannot be drawn and is left out of the box, so that it
// does not spoil the frame of the others.
[[nodiscard]] DrawingFrame drawingFrameOf(const Ppd* mesh);
[[nodiscard]] Vector3 toDrawingFrame(const DrawingFrame& frame, const Vector3& p);

// The camera's matrices (modelviewMatrix and projectionMatrix, after
// prepareCamera) rewritten for frame coordinates: eye coordinates are the
// world's divided by scale, and so are the near and far distances, which
// leaves the picture as it is (clip coordinates differ by the factor
// 1 / scale, which the perspective divide removes) while every number stays
// near one. The lights, fixed in eye coordinates, therefore sit as far from
// a mesh, in units of its size, as they do from the unit cube. Column-major.
void frameModelviewMatrix(const ViewState& view, const DrawingFrame& frame, double out[16]);
void frameProjectionMatrix(const ViewState& view, const DrawingFrame& frame, double out[16]);

// Calls triangle(a, b, c) for every triangle that drawing makes of a face:
// a ring of three corners is its one triangle, a longer ring (a polygon file
// that was not triangulated) is fanned from its first corner, and a shorter
// ring or a triangle with a corner that has no vertex makes none.
template <typename Triangle>
void forEachDrawnTriangle(const Face* face, Triangle&& triangle) {
  const HalfEdge* first = face->firstHalfEdge;
  if (!first || face->halfEdgeCount < 3) return;
  const HalfEdge* a = first->next;
  for (int i = 1; i + 1 < face->halfEdgeCount; ++i, a = a->next) {
    if (!first->vertex || !a->vertex || !a->next->vertex) continue;
    triangle(first->vertex, a->vertex, a->next->vertex);
  }
}

// False when no triangle that drawing makes of the mesh has area (every
// face flat, degenerate or without three corners, or no faces at all): such
// a mesh shows nothing when shaded. Stops at the first face with area.
[[nodiscard]] bool meshHasArea(const Ppd* mesh);

}  // namespace quorvel
