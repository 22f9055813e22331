// The wheel's zoom toward the point under the cursor: the camera steps of
// the viewer, composed so that what the cursor points at stays under it.
#pragma once

#include "viewer/camera.h"

namespace quorvel {

// wheelZoomView by `notches`, then the orbit centre slides in the plane that
// faces the camera through it, so that the point of that plane seen at the
// cursor is seen there after the step too. ndcX and ndcY place the cursor
// across the view, -1 at the left and bottom edges, 1 at the right and top;
// at the centre (0, 0) this is wheelZoomView alone.
void wheelZoomToward(ViewState& view, double notches, double ndcX, double ndcY);

}  // namespace quorvel
