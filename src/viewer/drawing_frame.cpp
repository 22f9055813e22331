// The drawing frame of a mesh, the camera's matrices for it, and whether a
// mesh has area to draw.
#include "viewer/drawing_frame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/topology.h"

namespace quorvel {

namespace {

bool isFinite(const Vector3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

DrawingFrame drawingFrameOf(const Box3& box) {
  DrawingFrame frame;
  if (box.empty) return frame;
  // Halves first: neither the centre nor the side overflows for any finite box.
  frame.centre = {0.5 * box.min.x + 0.5 * box.max.x, 0.5 * box.min.y + 0.5 * box.max.y,
                  0.5 * box.min.z + 0.5 * box.max.z};
  const double halfSide = std::max({0.5 * box.max.x - 0.5 * box.min.x,
                                    0.5 * box.max.y - 0.5 * box.min.y,
                                    0.5 * box.max.z - 0.5 * box.min.z});
  if (halfSide > 0.0) frame.scale = std::min(2.0 * halfSide, DBL_MAX);
  return frame;
}

DrawingFrame drawingFrameOf(const Ppd* mesh) {
  Box3 box;
  if (mesh)
    for (const Vertex* v : vertexList(mesh))
      if (isFinite(v->position)) addToBox(box, v->position);
  return drawingFrameOf(box);
}

Vector3 toDrawingFrame(const DrawingFrame& frame, const Vector3& p) {
  // The difference first: far from the origin it is what keeps the shape.
  return {(p.x - frame.centre.x) / frame.scale, (p.y - frame.centre.y) / frame.scale,
          (p.z - frame.centre.z) / frame.scale};
}

void frameModelviewMatrix(const ViewState& view, const DrawingFrame& frame, double out[16]) {
  // D * rmat * T(centre - C) * S(scale) with D = diag(1/scale, 1/scale,
  // 1/scale, 1), C the camera position: the rotation part is rmat itself and
  // the translation is rmat applied to (centre - C) / scale. For a mesh far
  // from the origin C rounded to a double would be off by a visible part of
  // the mesh, so centre - C is formed from the large terms first, whose
  // difference is small, and the camera distance comes in last.
  const double distance = view.focalDistance / static_cast<double>(view.zoom);
  const Vector3 offset = (frame.centre - view.referencePoint) - view.translate;
  const double s = frame.scale;
  const double d[3] = {(offset.x - distance * view.eyeDirection.x) / s,
                       (offset.y - distance * view.eyeDirection.y) / s,
                       (offset.z - distance * view.eyeDirection.z) / s};
  const double* m = view.rmat;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) out[c * 4 + r] = m[c * 4 + r];
    out[c * 4 + 3] = m[c * 4 + 3] * s;
  }
  for (int r = 0; r < 3; ++r) out[12 + r] = m[r] * d[0] + m[4 + r] * d[1] + m[8 + r] * d[2] + m[12 + r] / s;
  out[15] = (m[3] * d[0] + m[7] * d[1] + m[11] * d[2]) * s + m[15];
}

void frameProjectionMatrix(const ViewState& view, const DrawingFrame& frame, double out[16]) {
  perspectiveMatrix(view.viewAngle, view.aspect, nearDistance(view) / frame.scale,
                    farDistance(view) / frame.scale, out);
}

bool meshHasArea(const Ppd* mesh) {
  if (!mesh) return false;
  for (const Face* f : faceList(mesh)) {
    bool found = false;
    forEachDrawnTriangle(f, [&found](const Vertex* a, const Vertex* b, const Vertex* c) {
      found = found || triangleHasArea(a->position, b->position, c->position);
    });
    if (found) return true;
  }
  return false;
}

}  // namespace quorvel
