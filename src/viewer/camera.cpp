// The camera arithmetic: defaults, mouse steps, the folding of a pending
// rotation and the matrices of a frame, all without OpenGL.
#include "viewer/camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// rmat as the row-major Matrix4 of the vector helpers: the same 16 numbers,
// read the other way round, are the transpose.
Matrix4 rmatAsRowMajor(const ViewState& view) {
  Matrix4 m;
  for (int i = 0; i < 16; ++i) m.m[i] = view.rmat[i];
  return m;
}

// rmat = rmat * R(degrees, axis) in column-major terms, which in the
// row-major terms of the helpers is R^T * rmat; then the given directions
// are turned by R(-degrees, axis) so they stay the rows of rmat.
void turnCamera(ViewState& view, double degrees, Vector3 axis, Vector3* a, Vector3* b,
                Vector3* c) {
  Matrix4 transposed;
  matRotationTransposed(degrees, axis, transposed);
  const Matrix4 current = rmatAsRowMajor(view);
  Matrix4 product;
  matMultiply(current, transposed, product);
  for (int i = 0; i < 16; ++i) view.rmat[i] = product.m[i];

  Matrix4 rotation;
  matRotation(degrees, axis, rotation);
  matTransformPoint(rotation, *a);
  matTransformPoint(rotation, *b);
  matTransformPoint(rotation, *c);
}

}  // namespace

void initViewState(ViewState& view, int width, int height) {
  view.screenWidth = width;
  view.screenHeight = height;
  view.zoom = 1.0f;
  view.pendingAngleX = view.pendingAngleY = 0.0;
  view.backgroundColor[0] = view.backgroundColor[1] = view.backgroundColor[2] = 0.0f;
  resetCamera(view);
}

void resetCamera(ViewState& view) {
  view.referencePoint = {0.0, 0.0, 0.0};
  view.upVector = {0.0, 1.0, 0.0};
  view.viewAngle = 45.0;
  view.znearRatio = 0.1;
  view.zfarRatio = 10.0;
  view.eyeDirection = {0.0, 0.0, 0.5773502050459253};
  vecNormalize(view.eyeDirection);
  view.translate = {0.0, 0.0, 0.0};
  view.zoom = 1.0f;
  view.focalDistance = 1.0 / std::tan(view.viewAngle * kHalfDegreesToRadians);
  view.pendingAngleX = view.pendingAngleY = 0.0;

  Vector3 up = view.upVector;
  Vector3 eye = view.eyeDirection;
  vecNormalize(up);
  vecNormalize(eye);
  Vector3 x, y;
  vecCross(up, eye, x);
  vecCross(eye, x, y);
  vecNormalize(x);
  vecNormalize(y);
  view.axisX = x;
  view.axisY = y;
  view.axisZ = eye;
  for (double& e : view.rmat) e = 0.0;
  view.rmat[0] = x.x;
  view.rmat[4] = x.y;
  view.rmat[8] = x.z;
  view.rmat[1] = y.x;
  view.rmat[5] = y.y;
  view.rmat[9] = y.z;
  view.rmat[2] = eye.x;
  view.rmat[6] = eye.y;
  view.rmat[10] = eye.z;
  view.rmat[15] = 1.0;
}

bool resizeView(ViewState& view, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  view.screenWidth = width;
  view.screenHeight = height;
  return true;
}

void rotateView(ViewState& view, int dx, int dy) {
  // One pixel is one degree; a second step before a frame replaces the first.
  view.pendingAngleY = dx;
  view.pendingAngleX = dy;
}

void panView(ViewState& view, int dx, int dy) {
  // At zoom 1 a drag of 500 pixels moves the camera by one unit.
  const double s = static_cast<double>(view.zoom) * 500.0;
  const double along = -dx / s;
  const double up = dy / s;
  view.translate.x += along * view.axisX.x + up * view.axisY.x;
  view.translate.y += along * view.axisX.y + up * view.axisY.y;
  view.translate.z += along * view.axisX.z + up * view.axisY.z;
}

void zoomView(ViewState& view, int dx, int dy) {
  // 200 pixels change it by 1. The sum is formed in double and stored in the
  // float, and the floor is tested on that float, so the floor holds at
  // exactly kMinZoom.
  view.zoom = static_cast<float>(static_cast<double>(view.zoom) + 0.005 * (dx - dy));
  if (view.zoom < 0.0001) view.zoom = kMinZoom;
}

void applyPendingRotation(ViewState& view) {
  // Horizontal axis first, then the vertical axis as that step left it.
  turnCamera(view, view.pendingAngleX, view.axisX, &view.eyeDirection, &view.axisY,
             &view.axisZ);
  turnCamera(view, view.pendingAngleY, view.axisY, &view.eyeDirection, &view.axisZ,
             &view.axisX);
  view.pendingAngleX = view.pendingAngleY = 0.0;
}

void prepareCamera(ViewState& view) {
  view.aspect = static_cast<double>(view.screenWidth) / static_cast<double>(view.screenHeight);
  applyPendingRotation(view);
}

Vector3 cameraPosition(const ViewState& view) {
  const double distance = view.focalDistance / static_cast<double>(view.zoom);
  return {view.referencePoint.x + view.translate.x + distance * view.eyeDirection.x,
          view.referencePoint.y + view.translate.y + distance * view.eyeDirection.y,
          view.referencePoint.z + view.translate.z + distance * view.eyeDirection.z};
}

double nearDistance(const ViewState& view) {
  return view.znearRatio * view.focalDistance / static_cast<double>(view.zoom);
}

double farDistance(const ViewState& view) {
  return view.zfarRatio * view.focalDistance / static_cast<double>(view.zoom);
}

void perspectiveMatrix(double fovyDegrees, double aspect, double zNear, double zFar,
                       double out[16]) {
  // GLU's construction: cotangent of the half-angle, then the depth terms.
  const double radians = fovyDegrees / 2.0 * 3.14159265358979323846 / 180.0;
  const double cotangent = std::cos(radians) / std::sin(radians);
  const double depth = zFar - zNear;
  for (int i = 0; i < 16; ++i) out[i] = 0.0;
  out[0] = cotangent / aspect;
  out[5] = cotangent;
  out[10] = -(zFar + zNear) / depth;
  out[11] = -1.0;
  out[14] = -2.0 * zNear * zFar / depth;
}

void projectionMatrix(const ViewState& view, double out[16]) {
  perspectiveMatrix(view.viewAngle, view.aspect, nearDistance(view), farDistance(view), out);
}

void modelviewMatrix(const ViewState& view, double out[16]) {
  // rmat * T(-C): the rotation part is rmat, the translation column is
  // rmat's 3x3 part applied to -C.
  const Vector3 c = cameraPosition(view);
  for (int i = 0; i < 16; ++i) out[i] = view.rmat[i];
  for (int r = 0; r < 4; ++r)
    out[12 + r] = -(view.rmat[r] * c.x + view.rmat[4 + r] * c.y + view.rmat[8 + r] * c.z) +
                  view.rmat[12 + r];
}

void addToBox(Box3& box, const Vector3& p) {
  if (box.empty) {
    box.min = box.max = p;
    box.empty = false;
    return;
  }
  box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
  box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

namespace {

// The box's bounding sphere, as fitView fits it (a single point still gets
// a radius).
void boundingSphere(const Box3& box, Vector3& centre, double& radius) {
  centre = {(box.min.x + box.max.x) / 2.0, (box.min.y + box.max.y) / 2.0,
            (box.min.z + box.max.z) / 2.0};
  const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
  radius = std::sqrt(dx * dx + dy * dy + dz * dz) / 2.0;
  if (!(radius > 0.0)) radius = 1e-6;
}

// Half the angle across the narrower side of a view `width` pixels wide at
// the view's height, in radians.
double narrowerHalfAngle(const ViewState& view, int width) {
  const double aspect =
      view.screenHeight > 0 ? static_cast<double>(width) / view.screenHeight : 1.0;
  const double halfHeight = view.viewAngle * kHalfDegreesToRadians;
  const double halfWidth = std::atan(std::tan(halfHeight) * aspect);
  return std::min(halfHeight, halfWidth);
}

double narrowerHalfAngle(const ViewState& view) {
  return narrowerHalfAngle(view, view.screenWidth);
}

}  // namespace

BoxVisibility boxVisibility(const ViewState& view, const Box3& box) {
  BoxVisibility result;
  if (box.empty) return result;
  ViewState next = view;
  prepareCamera(next);
  const Vector3 eye = cameraPosition(next);
  result.eyeInside = eye.x >= box.min.x && eye.x <= box.max.x && eye.y >= box.min.y &&
                     eye.y <= box.max.y && eye.z >= box.min.z && eye.z <= box.max.z;
  Vector3 centre;
  double radius;
  boundingSphere(box, centre, radius);
  const double distance = length(centre - eye);
  result.size = distance > radius ? std::tan(std::asin(radius / distance)) /
                                        std::tan(narrowerHalfAngle(view))
                                  : std::numeric_limits<double>::infinity();

  double modelview[16], projection[16];
  modelviewMatrix(next, modelview);
  projectionMatrix(next, projection);
  // Clip coordinates of the eight corners; a corner is inside the view
  // volume when -w <= x, y, z <= w.
  double clip[8][4];
  for (int i = 0; i < 8; ++i) {
    const double p[4] = {(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                         (i & 4) ? box.max.z : box.min.z, 1.0};
    double e[4];
    for (int r = 0; r < 4; ++r)
      e[r] = modelview[r] * p[0] + modelview[4 + r] * p[1] + modelview[8 + r] * p[2] +
             modelview[12 + r] * p[3];
    for (int r = 0; r < 4; ++r)
      clip[i][r] = projection[r] * e[0] + projection[4 + r] * e[1] + projection[8 + r] * e[2] +
                   projection[12 + r] * e[3];
  }
  // The box is convex: when all corners lie beyond one plane, so does all of it.
  for (int axis = 0; axis < 3 && !result.outsideView; ++axis) {
    bool allBelow = true, allAbove = true;
    for (const auto& c : clip) {
      if (c[axis] >= -c[3]) allBelow = false;
      if (c[axis] <= c[3]) allAbove = false;
    }
    result.outsideView = allBelow || allAbove;
  }

  bool allInFront = true;
  double lowX = 1e300, highX = -1e300, lowY = 1e300, highY = -1e300;
  for (const auto& c : clip) {
    if (c[3] <= 0.0) {
      allInFront = false;
      break;
    }
    lowX = std::min(lowX, c[0] / c[3]);
    highX = std::max(highX, c[0] / c[3]);
    lowY = std::min(lowY, c[1] / c[3]);
    highY = std::max(highY, c[1] / c[3]);
  }
  if (!allInFront) {
    // Part of the box is behind the eye: it spreads over the whole view.
    result.coverage = 1.0;
  } else {
    // Normalised device coordinates span 2 across the view.
    const double width = std::min(highX, 1.0) - std::max(lowX, -1.0);
    const double height = std::min(highY, 1.0) - std::max(lowY, -1.0);
    result.coverage = width > 0.0 && height > 0.0 ? width * height / 4.0 : 0.0;
  }
  return result;
}

bool needsAutomaticFit(const ViewState& view, const Box3& box) {
  if (box.empty) return false;
  const BoxVisibility seen = boxVisibility(view, box);
  return seen.outsideView || seen.eyeInside || seen.coverage < kMinViewCoverage ||
         seen.size > kMaxViewSize;
}

void fitView(ViewState& view, const Box3& box) { fitView(view, box, view.screenWidth); }

void fitView(ViewState& view, const Box3& box, int width) {
  if (box.empty) return;
  Vector3 centre;
  double radius;
  boundingSphere(box, centre, radius);
  // A width of 0 or less (a window not sized yet) is taken as the view's own.
  const double distance =
      radius / std::sin(narrowerHalfAngle(view, width > 0 ? width : view.screenWidth));
  view.translate = {centre.x - view.referencePoint.x, centre.y - view.referencePoint.y,
                    centre.z - view.referencePoint.z};
  view.zoom = static_cast<float>(view.focalDistance / distance);
}

void wheelZoomView(ViewState& view, double notches) {
  const double zoom = static_cast<double>(view.zoom) * std::pow(kWheelZoomFactor, notches);
  view.zoom = static_cast<float>(
      std::clamp(zoom, static_cast<double>(kMinZoom), static_cast<double>(kMaxWheelZoom)));
}

}  // namespace quorvel
