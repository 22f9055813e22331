// PLY files read by our own strict reader (Assimp's PLY loader hangs and
// corrupts memory on crafted files), and the polygon list that both it and
// the Assimp-based common-format readers turn into a mesh. Internal to the
// formats library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// Positions and polygons as a file lists them, before welding.
struct PolygonSoup {
  std::vector<float> positions;          // x, y, z of each vertex
  std::vector<std::uint32_t> corners;    // the rings one after another
  std::vector<std::uint32_t> ringSizes;  // corners of each ring, in order
};

// Reads ASCII or binary (little- or big-endian) PLY 1.0: the x, y, z of the
// "vertex" element and the "vertex_indices" (or "vertex_index") list of the
// "face" element; every other element and property is skipped by its
// declared type. Returns false with "<path>:<line>: <what>" (ASCII) or
// "<path>: <what> (byte N)" (binary) for a file it refuses.
[[nodiscard]] bool readPlySoup(const std::string& path, PolygonSoup* soup, std::string* error);

// One solid and one part: identical single-precision positions welded,
// polygons fanned around their first corner, triangles with a repeated
// vertex dropped, then the topology passes. Rings of fewer than three
// corners or with an index beyond the positions are left out. Defined in
// common_formats.cpp; may throw std::bad_alloc.
[[nodiscard]] PpdPtr buildSoupMesh(const PolygonSoup& soup, const std::string& path,
                                   std::string* error);

// readPlySoup and buildSoupMesh.
[[nodiscard]] PpdPtr readPly(const std::string& path, std::string* error);

}  // namespace quorvel
