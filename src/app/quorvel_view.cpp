// Window events of the drawing window routed to the viewer and the camera.
#include "app/quorvel_view.h"

#include <QKeyEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QWheelEvent>
#include <cmath>

#include "app/app_state.h"
#include "app/cursor_zoom.h"
#include "app/main_frame.h"
#include "viewer/camera.h"
#include "viewer/view_file.h"

namespace quorvel {

CQuorvelView::CQuorvelView(CMainFrame* frame, QWidget* parent)
    : QOpenGLWidget(parent), frame_(frame) {
  // Moves arrive with the button up too: a drag whose release happened
  // outside the window goes on while its modifier is held.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Keep the last image between paints: while a conversion runs the window
  // shows the frame drawn before it.
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
  // A wheel turn has no release: the motion ends when the steps stop.
  motionSettle_.setSingleShot(true);
  motionSettle_.setInterval(kMotionSettleMs);
  // A deviation field measured on a worker is drawn by the next paint.
  scene_.deviationReady = [this] {
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
  };
  connect(&motionSettle_, &QTimer::timeout, this, [this] {
    if (QGuiApplication::mouseButtons() & (Qt::LeftButton | Qt::MiddleButton))
      motionSettle_.start();  // held still mid-drag: the release ends it
    else
      endMotion();
  });
}

void CQuorvelView::cameraStepped() {
  moving_ = true;
  motionSettle_.start();
}

void CQuorvelView::endMotion() {
  motionSettle_.stop();
  if (!moving_) return;
  moving_ = false;
  // The full mesh again at once; not a repaint the document asked for.
  update();
}

CQuorvelView::~CQuorvelView() {
  // The context outlives this part of the object; its signal must not reach us.
  disconnect(contextGoing_);
  if (scene_.ready && context()) {
    makeCurrent();
    releaseScene();
    doneCurrent();
  }
}

void CQuorvelView::releaseScene() { releaseGLContext(scene_); }

void CQuorvelView::initializeGL() {
  // The window counts as created even when OpenGL cannot be set up; every
  // frame then draws nothing.
  (void)createGLContext(scene_);
  disconnect(contextGoing_);
  contextGoing_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
    makeCurrent();
    releaseScene();
    doneCurrent();
  }, Qt::DirectConnection);
}

void CQuorvelView::resizeGL(int width, int height) {
  if (!hasAppState()) return;
  const qreal ratio = devicePixelRatioF();
  (void)resizeView(appState().view, static_cast<int>(std::lround(width * ratio)),
                   static_cast<int>(std::lround(height * ratio)));
}

void CQuorvelView::syncScreenSize() { resizeGL(width(), height()); }

void CQuorvelView::paintGL() {
  if (!hasAppState()) return;
  AppState& state = appState();
  // Mid-conversion the current mesh is being rewritten; the previous image stays.
  if (state.converting) return;
  // A frame drawn for a picture (Save Image's own buffer) is always the full one.
  GLint target = 0;
  context()->functions()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
  scene_.cameraMoving = moving_ && static_cast<GLuint>(target) == defaultFramebufferObject();
  const bool drawn = drawFrame(scene_, state.displayedPpd, displaySwitches(state), state.view,
                               state.originalPpd.get());
  scene_.cameraMoving = false;
  if (!drawn) return;
  // The frame clears with alpha 0; the widget's framebuffer has an alpha
  // channel, through which the window behind would show (in grabs and
  // translucent compositing). Only alpha is touched.
  QOpenGLFunctions* gl = context()->functions();
  gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl->glClear(GL_COLOR_BUFFER_BIT);
  gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void CQuorvelView::requestRepaint() {
  ++repaintRequests_;
  update();
}

void CQuorvelView::repaintNow() {
  ++repaintRequests_;
  repaint();
}

void CQuorvelView::meshChanged(const Ppd* mesh) { quorvel::meshChanged(scene_, mesh); }

void CQuorvelView::forgetMesh(const Ppd* mesh) { quorvel::forgetMesh(scene_, mesh); }

QImage CQuorvelView::renderImage(int scale) {
  if (!hasAppState() || scale < 1) return {};
  // At the window's own size Qt draws the frame into a buffer of that size.
  if (scale == 1) return grabFramebuffer();
  if (!context()) return {};
  const qreal ratio = devicePixelRatioF();
  const QSize size(static_cast<int>(std::lround(width() * ratio)) * scale,
                   static_cast<int>(std::lround(height() * ratio)) * scale);
  QImage image;
  makeCurrent();
  {
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    format.setSamples(context()->format().samples());
    QOpenGLFramebufferObject target(size, format);
    if (target.isValid() && target.bind()) {
      // The same paint as the window's, with the camera's screen that of
      // the larger buffer for this one frame (the aspect stays).
      ViewState& view = appState().view;
      const int screenWidth = view.screenWidth;
      const int screenHeight = view.screenHeight;
      view.screenWidth = size.width();
      view.screenHeight = size.height();
      paintGL();
      view.screenWidth = screenWidth;
      view.screenHeight = screenHeight;
      image = target.toImage();
      target.release();
    }
  }
  doneCurrent();
  return image;
}

bool CQuorvelView::writeViewFile(const std::string& path) {
  if (!hasAppState()) return false;
  const ViewState& view = appState().view;
  if (scene_.ready && context()) {
    makeCurrent();
    const bool written = writeViewFileFromContext(path, view);
    doneCurrent();
    return written;
  }
  // Without a context: the matrices a frame would leave behind.
  double modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double projection[16];
  projectionMatrix(view, projection);
  return quorvel::writeViewFile(path, view, modelview, projection);
}

void CQuorvelView::mousePressEvent(QMouseEvent* event) {
  QOpenGLWidget::mousePressEvent(event);
  if (event->button() == Qt::MiddleButton) {
    middlePan_ = true;
    lastMiddle_ = event->position().toPoint();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  lastMouseX = pos.x();
  lastMouseY = pos.y();
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  // Each of the first three sets one flag and leaves the others as they are.
  if (shift && ctrl) {
    panDrag = 1;
  } else if (shift) {
    rotateDrag = 1;
  } else if (ctrl) {
    zoomDrag = 1;
  } else {
    rotateDrag = panDrag = zoomDrag = 0;
  }
}

void CQuorvelView::mouseMoveEvent(QMouseEvent* event) {
  QOpenGLWidget::mouseMoveEvent(event);
  if (!hasAppState()) return;
  const QPoint pos = event->position().toPoint();
  // Qt keeps delivering to the pressed widget; the window is meant to see
  // moves only while the pointer is over it (it does not capture the mouse).
  if (!rect().contains(pos)) return;
  if (middlePan_ && event->buttons().testFlag(Qt::MiddleButton)) {
    // The pan step of Shift+Ctrl drags, with no key to hold.
    panView(appState().view, pos.x() - lastMiddle_.x(), pos.y() - lastMiddle_.y());
    lastMiddle_ = pos;
    cameraStepped();
    requestRepaint();
    return;
  }
  const int dx = pos.x() - lastMouseX;
  const int dy = pos.y() - lastMouseY;
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  ViewState& view = appState().view;
  // In this order: a rotate drag keeps rotating when Ctrl joins, a pan drag
  // stops as soon as either key is let go.
  if (rotateDrag && shift) {
    rotateView(view, dx, dy);
  } else if (panDrag && shift && ctrl) {
    panView(view, dx, dy);
  } else if (zoomDrag && ctrl) {
    zoomView(view, dx, dy);
  } else {
    // Paused: the reference position stays, so resuming steps the whole way.
    return;
  }
  lastMouseX = pos.x();
  lastMouseY = pos.y();
  cameraStepped();
  requestRepaint();
}

void CQuorvelView::mouseReleaseEvent(QMouseEvent* event) {
  QOpenGLWidget::mouseReleaseEvent(event);
  // Wherever the button comes up, the camera stops there.
  if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) endMotion();
  if (event->button() == Qt::MiddleButton) {
    middlePan_ = false;
    return;
  }
  // A release outside the window is not seen: the drag goes on until the
  // next release over it.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  rotateDrag = panDrag = zoomDrag = 0;
}

void CQuorvelView::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  if (text.isEmpty() || !hasAppState()) {
    QOpenGLWidget::keyPressEvent(event);
    return;
  }
  AppState& state = appState();
  if (state.converting) return;
  // Only these lower-case letters act; any other character, upper case
  // and control characters included, only repaints.
  switch (text.at(0).unicode()) {
    case 'c': toggleSwitch(state.showPoints); break;
    case 'x': toggleSwitch(state.wireframe); break;
    case 'z': toggleSwitch(state.shading); break;
    case 'm': frame_->stepSubdivision(false); return;
    case 'n': frame_->stepSubdivision(true); return;
    case 'f':
      frame_->fitModel();
      return;
    default: break;
  }
  requestRepaint();
}

void CQuorvelView::wheelEvent(QWheelEvent* event) {
  if (!hasAppState() || appState().converting) return;
  // 120 units of angleDelta are one notch of a common wheel; touchpads send
  // smaller steps, which zoom by the matching fraction of a notch.
  const int delta = event->angleDelta().y();
  if (delta == 0) {
    event->ignore();
    return;
  }
  // Toward what the cursor points at, as maps and modellers zoom.
  const QPointF at = event->position();
  const double ndcX = width() > 0 ? 2.0 * at.x() / width() - 1.0 : 0.0;
  const double ndcY = height() > 0 ? 1.0 - 2.0 * at.y() / height() : 0.0;
  wheelZoomToward(appState().view, delta / 120.0, ndcX, ndcY);
  event->accept();
  cameraStepped();
  requestRepaint();
}

}  // namespace quorvel
