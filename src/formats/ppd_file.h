// PPD, the system's own text format for a whole mesh.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

// Writes the file; false when it could not be written completely (a file
// that stood there before is then left as it was), or when it would be one
// the reader refuses (no face to write, coordinates beyond measure).
[[nodiscard]] bool writePpd(const std::string& path, const Ppd* ppd);
// The same; on failure `error`, when given, says why.
[[nodiscard]] bool writePpd(const std::string& path, const Ppd* ppd, std::string* error);

// A new mesh with its topology built, or null when the file cannot be opened,
// is not a regular file, is malformed or yields no face (an empty file,
// another format); `error`, when given, then names the file, the line and
// what is wrong. A leading UTF-8 byte-order mark is skipped. The two format warnings go to standard output.
[[nodiscard]] PpdPtr readPpd(const std::string& path, std::string* error = nullptr);

}  // namespace quorvel
