// A real OpenGL context for the drawing tests and the frame benchmark: Qt
// makes a hidden compatibility-profile context on the X display (run under
// xvfb-run) and a framebuffer object to draw into; pixels are read back as
// a person would see them. Only tests and benchmarks use Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Pixels of one frame, top row first (as on the screen).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel

  [[nodiscard]] Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  [[nodiscard]] bool operator==(const Image& o) const {
    return width == o.width && height == o.height && rgb == o.rgb;
  }
};

class OffscreenGl {
 public:
  OffscreenGl();
  ~OffscreenGl();
  OffscreenGl(const OffscreenGl&) = delete;
  OffscreenGl& operator=(const OffscreenGl&) = delete;

  // Makes the context current with a width x height draw buffer (RGBA, depth
  // buffer). Empty on success, else what failed.
  [[nodiscard]] std::string open(int width, int height);
  void makeCurrent();
  void doneCurrent();  // leaves no context current
  [[nodiscard]] Image readPixels() const;
  [[nodiscard]] std::string glVersion() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

[[nodiscard]] bool savePng(const Image& image, const std::string& path);

}  // namespace quorvel::test
