// What the OBJ, PLY, OFF and STL writers share: the written numbering of the
// vertices, the corners of each face as written, and the test that a mesh
// gives a file the readers take. Internal to the formats library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// A mesh ready to be written: every vertex numbered by its position in the
// vertex list (0, 1, ...), kept by pool slot so that writing leaves the mesh
// untouched, and the positions as the readers will hold them (single
// precision), in that order.
class WrittenMesh {
 public:
  explicit WrittenMesh(const Ppd* ppd);

  [[nodiscard]] const Ppd* mesh() const { return ppd_; }
  [[nodiscard]] std::uint32_t numberOf(const Vertex* v) const {
    return numbers_[ppd_->vertexPool.slot(v)];
  }
  // x, y, z of each written vertex, in single precision.
  [[nodiscard]] const std::vector<float>& positions() const { return positions_; }
  // Faces with at least three corners on vertices: those written.
  [[nodiscard]] std::int64_t faceCount() const { return faceCount_; }

  // The vertex numbers of the face's corners that have a vertex, in ring
  // order. A ring of fewer than three is not written.
  void ringOf(const Face* f, std::vector<std::uint32_t>& ring) const;

  // Why the readers would refuse the file written from this mesh, or empty.
  // The readers take finite single-precision coordinates and need at least
  // one triangle without a repeated vertex, a ring giving the triangles
  // splitRing makes of it (the readers split it so, and so do the writers of
  // formats that cannot hold it whole); with `byPosition` (STL, which holds
  // positions, not vertices) two vertices at one position are one.
  [[nodiscard]] std::string unreadableBecause(bool byPosition) const;

 private:
  const Ppd* ppd_;
  std::vector<std::uint32_t> numbers_;
  std::vector<float> positions_;
  std::int64_t faceCount_ = 0;
  std::string badVertex_;  // the first vertex the readers would refuse, told
};

// The writers; each takes a mesh whose unreadableBecause() was empty and
// returns false with "cannot write <path>: <reason>" when nothing was
// written. The file goes through a temporary that replaces the target only
// when complete.
//   OBJ: a "v" line per vertex and an "f" line per face by those numbers;
//        coordinates in the shortest text that reads back as the same double.
//   PLY: binary little-endian, float x, y, z and uchar-counted int corners
//        (a face of more than 255 corners split into triangles).
//   STL: binary, each face split into triangles, with their unit normals.
//   OFF: text with the shortest coordinates, as OBJ.
[[nodiscard]] bool writeObjFile(const std::string& path, const WrittenMesh& mesh,
                                std::string* error);
[[nodiscard]] bool writePlyFile(const std::string& path, const WrittenMesh& mesh,
                                std::string* error);
[[nodiscard]] bool writeStlFile(const std::string& path, const WrittenMesh& mesh,
                                std::string* error);
[[nodiscard]] bool writeOffFile(const std::string& path, const WrittenMesh& mesh,
                                std::string* error);

// The most corners a PLY face can count (its count is one byte).
inline constexpr std::size_t kPlyMaxCorners = 255;

// The four bytes of `value` little-endian, whatever the machine's order.
void storeLittleEndian32(std::uint32_t value, char* out);
void storeLittleEndianFloat(float value, char* out);

}  // namespace quorvel
