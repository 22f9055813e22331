// Extended VRML files (one IndexedFaceSet with a marker line) and the import
// of any VRML97 world as one merged mesh.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

// Marker codes, also the `kind` of an imported mesh.
inline constexpr int kSniffUnreadable = 0;
inline constexpr int kSniffPlainVrml = 1;
inline constexpr int kSniffEvrmlPolygon = 2;
inline constexpr int kSniffEvrmlSubdivision = 3;

[[nodiscard]] bool writeEvrml(const std::string& path, Ppd* ppd, bool polygonMarker);
[[nodiscard]] int sniffVrmlKind(const std::string& path);

// The merged mesh of every indexed face set the walk reaches, or null when it
// reaches no Shape (missing, unreadable or unparsable files included); then
// `error`, when given, holds the parser's first messages. `warning`, when
// given, receives notes about skipped input (faces with bad coordIndex,
// Inline and EXTERNPROTO files that were not loaded). Inline and EXTERNPROTO
// files are read only from local paths, relative to the world naming them.
[[nodiscard]] PpdPtr importVrml(const std::string& path, std::string* error = nullptr,
                                std::string* warning = nullptr);

}  // namespace quorvel
