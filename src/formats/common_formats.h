// OBJ, PLY, OFF and STL files, read into one solid and one part with
// identical vertices welded and polygons triangulated; a triangle that the
// welding leaves with two corners on one vertex is dropped. Written OBJ
// (without .mtl), binary PLY and binary STL hold single-precision
// coordinates; OFF keeps the full double precision.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

[[nodiscard]] bool isCommonMeshExtension(const std::string& path);  // .obj .ply .off .stl
[[nodiscard]] PpdPtr readCommonMesh(const std::string& path, std::string* error = nullptr);
[[nodiscard]] bool writeCommonMesh(const std::string& path, Ppd* ppd, std::string* error = nullptr);

}  // namespace quorvel
