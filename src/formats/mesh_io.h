// Reading and writing any supported mesh file, chosen by its extension, for
// the command-line tool and the tests.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

struct WriteOptions {
  bool vrmlPolygonMarker = true;  // for .wrl: "#EVRML_POLY" or "#EVRML_SUBDIV"
};

[[nodiscard]] PpdPtr readMeshFile(const std::string& path, std::string* error = nullptr);
[[nodiscard]] bool writeMeshFile(const std::string& path, Ppd* ppd, const WriteOptions& options,
                                 std::string* error = nullptr);

}  // namespace quorvel
