// Converts a small octahedron refined twice back to 6 vertices and refines
// the result once: prints "VERSION V F" for each step.
#include <cstdio>

#include "quorvel/quorvel.h"

int main() {
  quorvel::Mesh octahedron;
  octahedron.positions = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
  octahedron.indices = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  quorvel::Mesh dense, control, refined;
  if (!quorvel::refine(octahedron, 2, dense)) return 1;
  quorvel::ConvertOptions options;
  options.vertices = 6;
  const quorvel::Status status = quorvel::convert(dense, options, control);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.message.c_str());
    return 1;
  }
  if (!quorvel::refine(control, 1, refined)) return 1;
  std::printf("%s %zu %zu %zu %zu\n", quorvel::version(), dense.faceCount(), control.vertexCount(),
              control.faceCount(), refined.faceCount());
  return 0;
}
