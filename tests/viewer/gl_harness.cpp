// Qt's hidden OpenGL context and framebuffer object for the drawing tests.
#include "gl_harness.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>
#include <QtOpenGL/QOpenGLFramebufferObject>

#include <GL/gl.h>

#include <cstdlib>

namespace quorvel::test {

namespace {

// One application object per process, never destroyed: Qt wants it to
// outlive every context.
bool ensureApplication(std::string& error) {
  if (QGuiApplication::instance()) return true;
  // Checked before Qt starts, because QGuiApplication ends the whole process when it cannot reach
  // a display, whereas this way the caller gets a message.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    error = "no X display: run the OpenGL tests under xvfb-run -a";
    return false;
  }
  // The xcb platform gives a compatibility context on Mesa; the offscreen
  // platform cannot.
  if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  // Set as the default before the application exists; open() reads it back for both the surface
  // and the context, which need matching formats.
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setVersion(2, 1);
  format.setDepthBufferSize(16);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  QSurfaceFormat::setDefaultFormat(format);
  // QGuiApplication keeps references to argc and argv, so they must live as long as it does;
  // locals would dangle.
  static int argc = 1;
  static char name[] = "quorvel_gl_test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  return true;
}

}  // namespace

// Members are destroyed in reverse order, so the framebuffer goes before its context and the
// context before its surface.
struct OffscreenGl::Impl {
  QOffscreenSurface surface;
  QOpenGLContext context;
  std::unique_ptr<QOpenGLFramebufferObject> fbo;
};

OffscreenGl::OffscreenGl() = default;

// The framebuffer's GL objects can only be freed while their context is current. impl_ is null
// when open() was never called or found no display.
OffscreenGl::~OffscreenGl() {
  if (impl_) {
    impl_->context.makeCurrent(&impl_->surface);
    impl_->fbo.reset();
    impl_->context.doneCurrent();
  }
}

std::string OffscreenGl::open(int width, int height) {
  std::string error;
  if (!ensureApplication(error)) return error;
  impl_ = std::make_unique<Impl>();
  impl_->surface.setFormat(QSurfaceFormat::defaultFormat());
  impl_->surface.create();
  if (!impl_->surface.isValid()) return "cannot create an offscreen surface";
  impl_->context.setFormat(QSurfaceFormat::defaultFormat());
  if (!impl_->context.create()) return "cannot create an OpenGL context";
  if (!impl_->context.makeCurrent(&impl_->surface)) return "cannot make the context current";
  // A driver may grant another profile than the one asked for, so the format actually obtained is
  // checked.
  if (impl_->context.format().profile() == QSurfaceFormat::CoreProfile)
    return "got a core-profile context; legacy drawing would be blank";
  // The framebuffer object does not share the window format's depth buffer; without its own, depth
  // testing would have no effect.
  QOpenGLFramebufferObjectFormat fboFormat;
  fboFormat.setAttachment(QOpenGLFramebufferObject::Depth);
  impl_->fbo = std::make_unique<QOpenGLFramebufferObject>(width, height, fboFormat);
  if (!impl_->fbo->isValid() || !impl_->fbo->bind()) return "cannot create a framebuffer object";
  return {};
}

// Valid only after open() has succeeded.
void OffscreenGl::makeCurrent() {
  impl_->context.makeCurrent(&impl_->surface);
  impl_->fbo->bind();
}

void OffscreenGl::doneCurrent() { impl_->context.doneCurrent(); }

// Reads from whichever framebuffer is bound, so this context must be current with its framebuffer
// bound, as open() and makeCurrent() leave it.
Image OffscreenGl::readPixels() const {
  Image image;
  image.width = impl_->fbo->width();
  image.height = impl_->fbo->height();
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image.width) * image.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // GL rows run bottom-up; alpha is whatever the clear left (0) and is dropped.
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Flips the rows: in a 2 x 4 image, pixel (1, 0) is read from row 3 at byte (3 * 2 + 1) * 4
      // = 28 and written at byte 3.
      const std::size_t src = (static_cast<std::size_t>(image.height - 1 - y) * image.width + x) * 4;
      const std::size_t dst = (static_cast<std::size_t>(y) * image.width + x) * 3;
      image.rgb[dst] = rgba[src];
      image.rgb[dst + 1] = rgba[src + 1];
      image.rgb[dst + 2] = rgba[src + 2];
    }
  return image;
}

std::string OffscreenGl::glVersion() const {
  // glGetString returns null when no context is current, hence the "?" fallback.
  const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return std::string(v ? v : "?") + " / " + (r ? r : "?");
}

bool savePng(const Image& image, const std::string& path) {
  // QImage uses the pixels in place without copying. The row length must be given because QImage
  // otherwise expects rows padded to 4 bytes: a width of 5 takes 15 bytes here, not 16.
  QImage q(image.rgb.data(), image.width, image.height, image.width * 3, QImage::Format_RGB888);
  return q.save(QString::fromStdString(path), "PNG");
}

}  // namespace quorvel::test
