// PLY files read by our own strict reader (Assimp's PLY loader hangs and
// corrupts memory on crafted files). Internal to the formats library.
#pragma once

#include <string>

#include "formats/polygon_soup.h"
#include "model/mesh.h"

namespace quorvel {

// Reads ASCII or binary (little- or big-endian) PLY 1.0: the x, y, z of the
// "vertex" element and the "vertex_indices" (or "vertex_index") list of the
// "face" element; every other element and property is skipped by its
// declared type. Returns false with "<path>:<line>: <what>" (ASCII) or
// "<path>: <what> (byte N)" (binary) for a file it refuses.
[[nodiscard]] bool readPlySoup(const std::string& path, PolygonSoup* soup, std::string* error);

// readPlySoup and buildSoupMesh.
[[nodiscard]] PpdPtr readPly(const std::string& path, std::string* error);

}  // namespace quorvel
