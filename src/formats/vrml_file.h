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

[[nodiscard]] bool writeEvrml(const std::string& path, const Ppd* ppd, bool polygonMarker);
[[nodiscard]] int sniffVrmlKind(const std::string& path);

// The merged mesh of every indexed face set the walk reaches, or null when it
// reaches no Shape (missing, unreadable or unparsable files included); then
// `error`, when given, says why, "<file>:<line>: what" in printable words.
// Refused before parsing: a file without the "#VRML V2.0 utf8" header (a
// UTF-8 byte-order mark before it is passed over), a number beyond the float
// range or malformed, PROTOs whose instances would copy too many nodes or
// nest more than 100 deep, and a compressed file inflating past 200 times
// its size. `warning`, when given, receives what was left out, one note a
// line, each once (faces with bad coordIndex, Inline and EXTERNPROTO files
// that were not loaded, and why). Inline and EXTERNPROTO files are read only
// from local paths, relative to the world naming them; URLs are
// percent-decoded.
[[nodiscard]] PpdPtr importVrml(const std::string& path, std::string* error = nullptr,
                                std::string* warning = nullptr);

}  // namespace quorvel
