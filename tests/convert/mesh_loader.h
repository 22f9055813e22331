// Reads a real mesh for the conversion tests.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel::test {

// Null when the file cannot be read.
PpdPtr loadMesh(const std::string& path);

}  // namespace quorvel::test
