// SMF, the plain exchange format of vertex and face lines.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

[[nodiscard]] bool writeSmf(const std::string& path, Ppd* ppd);
[[nodiscard]] PpdPtr readSmf(const std::string& path, std::string* error = nullptr);

}  // namespace quorvel
