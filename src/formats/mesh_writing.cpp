// The numbering, rings and readability test shared by the OBJ, PLY, OFF and
// STL writers.
#include "formats/mesh_writing.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "formats/polygon_soup.h"

namespace quorvel {

// Numbers the vertices, keeps their positions as floats and judges whether a file made from them
// could be read back. The constructor fills numbers_ before it counts faces, because ringOf looks
// the numbers up there. The mesh is pointed to, not copied, so it must be non-null, outlive this
// object and stay unchanged meanwhile. The store functions at the end turn single values into
// bytes for the binary formats.
WrittenMesh::WrittenMesh(const Ppd* ppd) : ppd_(ppd), numbers_(ppd->vertexPool.slotCount(), 0) {
  positions_.reserve(3 * static_cast<std::size_t>(ppd->vertexCount));
  std::uint32_t n = 0;
  for (const Vertex* v : vertexList(ppd)) {
    numbers_[ppd->vertexPool.slot(v)] = n++;
    for (const double c : {v->position.x, v->position.y, v->position.z}) {
      // Numbered from 1 in messages, as a user counts the lines of a file.
      if (badVertex_.empty() && !std::isfinite(c))
        badVertex_ =
            "vertex " + std::to_string(n) + " has a coordinate that is not a finite number";
      else if (badVertex_.empty() && std::fabs(c) > std::numeric_limits<float>::max())
        badVertex_ = "vertex " + std::to_string(n) +
                     " has a coordinate beyond single precision, which the file cannot hold";
      positions_.push_back(static_cast<float>(c));
    }
  }
  std::vector<std::uint32_t> ring;
  for (const Face* f : faceList(ppd)) {
    ringOf(f, ring);
    if (ring.size() >= 3) ++faceCount_;
  }
}

void WrittenMesh::ringOf(const Face* f, std::vector<std::uint32_t>& ring) const {
  ring.clear();
  // Stops at the face's corner count or at a null link, whichever comes first. Corners without a
  // vertex are passed over, so the ring can be shorter than halfEdgeCount.
  const HalfEdge* h = f->firstHalfEdge;
  for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next)
    if (h->vertex) ring.push_back(numberOf(h->vertex));
}

std::string WrittenMesh::unreadableBecause(bool byPosition) const {
  // Bad coordinates are told first, so the triangle test below only ever splits rings over finite
  // positions.
  if (!badVertex_.empty()) return badVertex_;
  if (faceCount_ == 0) return "the mesh has no faces";
  const auto same = [&](std::uint32_t a, std::uint32_t b) {
    if (a == b) return true;
    if (!byPosition) return false;
    // Float comparison: -0 and +0 are one position, as the STL reader welds.
    const float* p = &positions_[3 * std::size_t{a}];
    const float* q = &positions_[3 * std::size_t{b}];
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
  };
  // Most meshes show a good triangle in their first face: the walk stops there.
  std::vector<std::uint32_t> ring;
  std::vector<std::uint32_t> triangles;
  for (const Face* f : faceList(ppd_)) {
    ringOf(f, ring);
    if (ring.size() < 3) continue;
    triangles.clear();
    splitRing(positions_.data(), ring.data(), static_cast<std::uint32_t>(ring.size()), triangles);
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
      const std::uint32_t a = ring[triangles[t]], b = ring[triangles[t + 1]],
                          c = ring[triangles[t + 2]];
      // One triangle with three distinct corners is enough, so the empty answer is given at once;
      // the messages below are reached only when no face has one.
      if (!same(a, b) && !same(b, c) && !same(a, c)) return {};
    }
  }
  return byPosition
             ? "every face has two corners at one position, so the file would hold no faces"
             : "every face has two corners on one vertex, so the file would hold no faces";
}

void storeLittleEndian32(std::uint32_t value, char* out) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

void storeLittleEndianFloat(float value, char* out) {
  std::uint32_t bits;
  // Copies the bits rather than converting the value: 1.0f is 0x3F800000 and is stored as the
  // bytes 00 00 80 3F.
  std::memcpy(&bits, &value, sizeof bits);
  storeLittleEndian32(bits, out);
}

}  // namespace quorvel
