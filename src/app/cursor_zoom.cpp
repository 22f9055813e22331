// The wheel's zoom toward the cursor, from the camera's own steps and fields.
#include "app/cursor_zoom.h"

#include <cmath>

namespace quorvel {

void wheelZoomToward(ViewState& view, double notches, double ndcX, double ndcY) {
  // The axes the next frame will use: a pending rotation is folded in first.
  ViewState next = view;
  prepareCamera(next);
  const double before = view.focalDistance / static_cast<double>(view.zoom);
  wheelZoomView(view, notches);
  const double after = view.focalDistance / static_cast<double>(view.zoom);
  // At distance d the plane through the centre shows d * tan(half angle)
  // above the centre at the top edge, and aspect times that at the right.
  const double halfHeight = std::tan(view.viewAngle * kHalfDegreesToRadians);
  const double right = ndcX * halfHeight * next.aspect;
  const double up = ndcY * halfHeight;
  // The clamp of the zoom is in `after`: a step that cannot zoom moves nothing.
  const double shift = before - after;
  view.translate.x += shift * (right * next.axisX.x + up * next.axisY.x);
  view.translate.y += shift * (right * next.axisX.y + up * next.axisY.y);
  view.translate.z += shift * (right * next.axisX.z + up * next.axisY.z);
}

}  // namespace quorvel
