// The orbiting camera: its record, the mouse steps that turn, pan and zoom it,
// and the matrices a frame loads. Free of OpenGL so it is tested without a
// display; applyCamera, which hands the matrices to OpenGL, is in scene.h.
#pragma once

#include "model/vector.h"

namespace quorvel {

// The camera distance at zoom 1: 1 / tan(45 * kHalfDegreesToRadians), the
// value resetCamera computes (one unit in the last place above 1 + sqrt 2,
// since pi is taken as 3.14159265358979).
inline constexpr double kDefaultFocalDistance = 2.4142135623730976;
// pi/360 with pi taken as 3.14159265358979, for half-angles.
inline constexpr double kHalfDegreesToRadians = 0.008726646259971639;
// Mouse zooming never goes below this (a view file may set any value).
inline constexpr float kMinZoom = 0.0001f;

// One per application (AppState::view). A default-constructed record equals
// the one initViewState(v, 600, 600) makes.
struct ViewState {
  int screenWidth = 600;
  int screenHeight = 600;
  float backgroundColor[3] = {0.0f, 0.0f, 0.0f};  // red, green, blue, 0..1
  float zoom = 1.0f;  // divides the camera distance and near/far
  // Rotation asked for by the last rotate drag, folded into rmat by the next
  // frame: degrees about the screen's vertical, then horizontal axis.
  double pendingAngleY = 0.0;
  double pendingAngleX = 0.0;
  // Column-major 4x4 (OpenGL order, element (row r, column c) is
  // rmat[c * 4 + r]); the rows of its 3x3 part are axisX, axisY, axisZ.
  double rmat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Vector3 axisX{1.0, 0.0, 0.0};  // right, in world coordinates
  Vector3 axisY{0.0, 1.0, 0.0};  // up
  Vector3 axisZ{0.0, 0.0, 1.0};  // backward (towards the viewer)
  Vector3 translate{};           // pan offset added to the reference point
  double aspect = 1.0;           // screenWidth / screenHeight, set by every frame
  double viewAngle = 45.0;       // vertical field of view, degrees
  double znearRatio = 0.1;       // near distance in units of focalDistance / zoom
  double zfarRatio = 10.0;       // far distance, same units
  double focalDistance = kDefaultFocalDistance;
  Vector3 eyeDirection{0.0, 0.0, 1.0};  // from the reference point to the camera
  Vector3 referencePoint{};
  Vector3 upVector{0.0, 1.0, 0.0};  // only read by resetCamera
};

// Size, zoom 1, no pending rotation, black background, default camera.
void initViewState(ViewState& view, int width, int height);
// Default camera; screenWidth, screenHeight and backgroundColor are kept.
void resetCamera(ViewState& view);
// The view window's size handler. A width or height of 0 or less (a
// minimised window) changes nothing and yields false; otherwise stores the
// size and yields true, and the host then sets the OpenGL viewport to
// (0, 0, w, h) and asks for a redraw without erasing.
[[nodiscard]] bool resizeView(ViewState& view, int width, int height);

// One step of a mouse drag; dx, dy are the pixel differences between the
// current and the last mouse position (x to the right, y downwards). The
// host asks for a redraw after each.
void rotateView(ViewState& view, int dx, int dy);  // replaces the pending rotation
void panView(ViewState& view, int dx, int dy);
void zoomView(ViewState& view, int dx, int dy);

// The pure part of a frame's camera step: aspect from the screen size, then
// the pending rotation folded into rmat, the axes and eyeDirection (first
// about axisX by pendingAngleX, then about the updated axisY by
// pendingAngleY), and the pending angles cleared. applyCamera calls it.
void prepareCamera(ViewState& view);
void applyPendingRotation(ViewState& view);  // the folding step alone

// referencePoint + translate + (focalDistance / zoom) * eyeDirection.
[[nodiscard]] Vector3 cameraPosition(const ViewState& view);
[[nodiscard]] double nearDistance(const ViewState& view);  // znearRatio * focalDistance / zoom
[[nodiscard]] double farDistance(const ViewState& view);   // zfarRatio * focalDistance / zoom

// An axis-aligned box in world coordinates; empty until a point is added.
struct Box3 {
  Vector3 min{};
  Vector3 max{};
  bool empty = true;
};
void addToBox(Box3& box, const Vector3& point);

// How a box would appear through the camera, with the pending rotation
// folded in as the next frame will do (the view itself is not changed).
struct BoxVisibility {
  bool eyeInside = false;    // the camera position lies inside the box
  bool outsideView = false;  // the whole box lies beyond one plane of the view volume
  double coverage = 0.0;     // projected box area / view area, 0..1 (corners behind the eye: 1)
  // How wide the box's bounding sphere looks against the view's narrower
  // side: 1 after fitView, infinite with the eye inside the sphere.
  double size = 0.0;
};
[[nodiscard]] BoxVisibility boxVisibility(const ViewState& view, const Box3& box);

// Below this share of the view a model reads as a dot.
inline constexpr double kMinViewCoverage = 0.02;
// Above this many times the view across, a model shows as a few giant
// triangles.
inline constexpr double kMaxViewSize = 4.0;
// A newly opened model is fitted only when it could not be seen as a model:
// nothing of its box in view, the eye inside it, under kMinViewCoverage, or
// more than kMaxViewSize times the view across.
[[nodiscard]] bool needsAutomaticFit(const ViewState& view, const Box3& box);

// Keeps the rotation and places the camera so that the box's bounding
// sphere just fits the narrower field of view: the orbit centre moves to
// the box centre (through translate) and the zoom sets the distance. An
// empty box changes nothing.
void fitView(ViewState& view, const Box3& box);
// The same for a view `width` pixels wide at the view's height: one half of
// the split view of Compare, whose two halves share this one camera.
void fitView(ViewState& view, const Box3& box, int width);

// One wheel step: the zoom is multiplied by kWheelZoomFactor per notch
// (negative notches divide), kept between kMinZoom and kMaxWheelZoom. The
// camera distance changes by the same ratio at any scale.
inline constexpr double kWheelZoomFactor = 1.25;
inline constexpr float kMaxWheelZoom = 1.0e7f;
void wheelZoomView(ViewState& view, double notches);

// The matrix gluPerspective multiplies by, column-major.
void perspectiveMatrix(double fovyDegrees, double aspect, double zNear, double zFar,
                       double out[16]);
// The projection a frame loads: perspectiveMatrix of viewAngle, the aspect
// stored in the view, nearDistance and farDistance.
void projectionMatrix(const ViewState& view, double out[16]);
// The modelview a frame loads after prepareCamera: rmat, then a translation
// by minus the camera position. Column-major.
void modelviewMatrix(const ViewState& view, double out[16]);

}  // namespace quorvel
