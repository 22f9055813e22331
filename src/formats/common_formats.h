// OBJ, PLY, OFF and STL files, read into one solid and one part by strict
// readers of our own, with polygons split into triangles. OBJ, PLY and OFF
// number their vertices and the mesh keeps that numbering (only vertices no
// face uses are dropped); STL lists each triangle's own corners, which are
// welded by position. A triangle with two corners on one vertex is dropped;
// a file that yields no face is refused. Written OBJ (without .mtl), binary
// PLY and binary STL hold single-precision coordinates; OFF keeps the full
// double precision. A mesh the readers would refuse is not written.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

[[nodiscard]] bool isCommonMeshExtension(const std::string& path);  // .obj .ply .off .stl
// Null with "<path>:<line>: <what>" (or "<path>: <what>") for a file it refuses.
[[nodiscard]] PpdPtr readCommonMesh(const std::string& path, std::string* error = nullptr);
// False with "cannot write <path>: <reason>" when nothing was written.
[[nodiscard]] bool writeCommonMesh(const std::string& path, const Ppd* ppd,
                                   std::string* error = nullptr);

}  // namespace quorvel
