// The glTF 2.0 writer: one mesh of one node, every vertex in list order (as
// the OBJ writer keeps them) and every face as the triangles splitRing makes
// of it. Internal to the formats library.
#pragma once

#include <string>

#include "formats/mesh_writing.h"

namespace quorvel {

// `binary`: one .glb file; otherwise a .gltf and its buffer beside it (the
// file's name with .bin), the buffer replacing its target first so that a
// .gltf never names a missing one. False with "cannot write <path>:
// <reason>" when nothing was written.
[[nodiscard]] bool writeGltfFile(const std::string& path, const WrittenMesh& mesh, bool binary,
                                 std::string* error);

}  // namespace quorvel
