// The drawing window: hosts the viewer's OpenGL frame in a QOpenGLWidget,
// turns Shift/Ctrl left-button drags into camera steps and five letter keys
// into display toggles and level steps.
#pragma once

#include <QImage>
#include <QOpenGLWidget>
#include <QTimer>
#include <string>

#include "viewer/scene.h"

namespace quorvel {

class CMainFrame;
struct Ppd;

// How long after the last wheel step (or a step with no button down) the
// camera counts as still and the full mesh is drawn again.
inline constexpr int kMotionSettleMs = 200;

class CQuorvelView : public QOpenGLWidget {
  Q_OBJECT
 public:
  explicit CQuorvelView(CMainFrame* frame, QWidget* parent = nullptr);
  ~CQuorvelView() override;

  // The drag state of the window: the last press or stepped position, and
  // which drag the last press started.
  int lastMouseX = 0;
  int lastMouseY = 0;
  int rotateDrag = 0;
  int panDrag = 0;
  int zoomDrag = 0;

  // Invalidate without erasing; the next paint draws the frame. Counted, so
  // that a caller can tell whether a repaint was asked for.
  void requestRepaint();
  // Paint before returning (the Convert dialog's "repaint at once").
  void repaintNow();
  [[nodiscard]] int repaintRequests() const { return repaintRequests_; }

  // createGLContext succeeded on this window's context.
  [[nodiscard]] bool glReady() const { return scene_.ready; }
  [[nodiscard]] SceneContext& scene() { return scene_; }
  // A drag or the wheel is moving the camera: frames draw a big mesh's stand-in.
  [[nodiscard]] bool cameraMoving() const { return moving_; }

  // The camera's screen size from the window's current size, as the next
  // resize event would set it (a fit needs it before the first frame).
  void syncScreenSize();

  void meshChanged(const Ppd* mesh);
  void forgetMesh(const Ppd* mesh);

  // The frame as the window shows it, at `scale` times the window's size in
  // pixels (File > Save Image...); a null image when it cannot be drawn.
  [[nodiscard]] QImage renderImage(int scale);

  // The view file of the current camera with the matrices of the window's
  // OpenGL context (those of the last frame).
  [[nodiscard]] bool writeViewFile(const std::string& path);

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void releaseScene();
  // Every camera step of a drag or the wheel: the frames draw the stand-in
  // of a big mesh until the motion ends (a button released, or the settle
  // time passed with no button down), which repaints the full mesh.
  void cameraStepped();
  void endMotion();

  CMainFrame* frame_;
  SceneContext scene_;
  QMetaObject::Connection contextGoing_;
  int repaintRequests_ = 0;
  // A middle-button drag pans; its last position, apart from the left
  // button's drag state.
  bool middlePan_ = false;
  QPoint lastMiddle_;
  bool moving_ = false;
  QTimer motionSettle_;
};

}  // namespace quorvel
