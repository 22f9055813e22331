// PPD, the system's own text format for a whole mesh, and the blank-separated
// word splitter the PPD and SMF readers share.
#pragma once

#include <string>
#include <string_view>

#include "model/mesh.h"

namespace quorvel {

// Splits one line into words: only space and tab are blanks; a newline (with
// a carriage return right before it) or the end of the text ends the line. Sets `word` to the next word (empty when the
// line holds no more) and returns the start of the word after it, or null
// when the line ends, so the last word arrives together with a null result.
[[nodiscard]] const char* nextToken(const char* text, const char* end, std::string_view& word);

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
