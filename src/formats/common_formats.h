// OBJ, PLY, OFF, STL and glTF 2.0 (.gltf, .glb) files, read into one solid
// and one part, with polygons split into triangles. OBJ, PLY, OFF and glTF
// number their vertices and the mesh keeps that numbering (only vertices no
// face uses are dropped); STL lists each triangle's own corners, which are
// welded by position. A triangle with two corners on one vertex is dropped;
// a file that yields no face is refused. A glTF file gives the triangles of
// every mesh its scene's nodes hold, placed by the nodes' transforms.
// Written OBJ (one "v" line per vertex, no .mtl) and OFF keep the full
// double precision; binary PLY, binary STL and glTF hold single-precision
// coordinates (as the readers do). A mesh the readers would refuse is not
// written.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

// .obj .ply .off .stl .gltf .glb
[[nodiscard]] bool isCommonMeshExtension(const std::string& path);
// Null with "<path>:<line>: <what>" (or "<path>: <what>") for a file it
// refuses. `warning`, when given, receives one line naming what the file
// holds that the mesh does not keep ("<path>: 747 texture coordinates and
// 762 normals are not kept"), or is emptied.
[[nodiscard]] PpdPtr readCommonMesh(const std::string& path, std::string* error = nullptr,
                                    std::string* warning = nullptr);
// False with "cannot write <path>: <reason>" when nothing was written.
[[nodiscard]] bool writeCommonMesh(const std::string& path, const Ppd* ppd,
                                   std::string* error = nullptr);

}  // namespace quorvel
