// The OFF reader: the keyword line (OFF with the optional ST, C, N, 4 and n
// prefixes, or no keyword at all), the counts, then one vertex per line and
// one face per line, "#" starting a comment anywhere. Read strictly: the
// declared counts are checked against the size of the file before anything
// is allocated, and every number is checked where it is used. Written files
// keep the full double precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mesh_writing.h"
#include "formats/polygon_soup.h"
#include "formats/text_reader.h"
#include "formats/text_writer.h"

namespace quorvel {

namespace {

constexpr std::int64_t kMaxVertices = std::numeric_limits<std::int32_t>::max() - 1;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What the keyword's prefixes say each vertex line holds.
struct Layout {
  int dimension = 3;         // coordinates per vertex ("n" prefix: given after the keyword)
  bool homogeneous = false;  // "4": a weight follows the coordinates
  bool dimensionGiven = false;
  // What follows the coordinates, by the keyword's prefixes ("STCNOFF").
  bool textureCoordinates = false;
  bool colours = false;
  bool normals = false;
};

class OffReader {
 public:
  OffReader(const std::string& path, const std::string& data, PolygonSoup* soup)
      : path_(path),
        data_(data),
        soup_(soup),
        lines_(data.data() + textStart(data), data.data() + data.size()) {}

  bool read(std::string* error) {
    const bool ok = readHeader() && readVertices() && readFaces();
    if (!ok && error) *error = problem_;
    if (ok) noteWhatIsNotKept();
    return ok;
  }

 private:
  bool fail(long line, const std::string& what) {
    problem_ = lineError(path_, line, what);
    return false;
  }

  // The words of the next line that holds any outside comments; false at
  // the end of the file.
  bool nextContentLine() {
    std::string_view line;
    while (lines_.next(line)) {
      line_ = lines_.lineNumber();
      words_.clear();
      std::size_t at = 0;
      while (at < line.size()) {
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at == line.size() || line[at] == '#') break;
        const std::size_t begin = at;
        while (at < line.size() && !isBlank(line[at]) && line[at] != '#') ++at;
        words_.push_back(line.substr(begin, at - begin));
      }
      if (!words_.empty()) return true;
    }
    return false;
  }

  bool count(std::string_view word, const char* what, std::int64_t& value) {
    if (word.empty() || !isDigit(word[0]) || parseInteger(word, value) != NumberStatus::kOk)
      return fail(line_, std::string("the ") + what + " count " + shownWord(word) +
                             " is not a whole number");
    return true;
  }

  // Reads the keyword and the counts; leaves words_ past them.
  bool readHeader() {
    if (!nextContentLine()) return fail(std::max(line_, 1L), "the file is empty");
    std::vector<std::string_view> header = words_;
    std::size_t next = 0;
    Layout layout;
    const std::string_view first = header[0];
    // Without a keyword the file starts with its counts.
    if (!isDigit(first[0]) || first.find("OFF") != std::string_view::npos) {
      std::size_t at = 0;
      if (first.substr(at, 2) == "ST") {
        layout.textureCoordinates = true;
        at += 2;
      }
      if (first.substr(at, 1) == "C") {
        layout.colours = true;
        ++at;
      }
      if (first.substr(at, 1) == "N") {
        layout.normals = true;
        ++at;
      }
      if (first.substr(at, 1) == "4") {
        layout.homogeneous = true;
        ++at;
      }
      if (first.substr(at, 1) == "n") {
        layout.dimensionGiven = true;
        ++at;
      }
      if (first.substr(at, 3) != "OFF")
        return fail(line_,
                    "not an OFF file (it starts with " + shownWord(first) + ", not with \"OFF\")");
      at += 3;
      next = 1;
      // Counts glued to the keyword ("OFF8 6 0") are read as their own word.
      if (at < first.size()) {
        header[0] = first.substr(at);
        next = 0;
      }
      if (next < header.size() && header[next] == "BINARY")
        return fail(line_, "binary OFF files are not supported");
    }
    // The rest of the header may go on over the following lines.
    auto word = [&](std::string_view& out) {
      if (next == header.size()) {
        if (!nextContentLine()) return false;
        header = words_;
        next = 0;
      }
      out = header[next++];
      return true;
    };
    std::string_view w;
    if (layout.dimensionGiven) {
      std::int64_t dimension = 0;
      if (!word(w)) return fail(line_, "the file ends before the vertex dimension");
      if (!count(w, "dimension", dimension)) return false;
      if (dimension < 1 || dimension > 3)
        return fail(line_, "vertices of dimension " + std::to_string(dimension) +
                               " are not supported (1 to 3 are)");
      layout.dimension = static_cast<int>(dimension);
    }
    if (!word(w)) return fail(line_, "the file ends before the vertex count");
    if (!count(w, "vertex", vertexCount_)) return false;
    if (!word(w)) return fail(line_, "the file ends before the face count");
    if (!count(w, "face", faceCount_)) return false;
    // The edge count, when the counts line has one, is not needed.
    if (next < header.size()) {
      std::int64_t edges = 0;
      if (!count(header[next], "edge", edges)) return false;
      if (next + 1 < header.size())
        return fail(line_, "the counts line holds more than three numbers");
    }
    layout_ = layout;
    return checkCounts();
  }

  // A vertex line holds at least its numbers, each a digit and a blank; a
  // face line at least "3 0 1 2" and a line end.
  bool checkCounts() {
    if (vertexCount_ > kMaxVertices)
      return fail(line_, "the header declares " + std::to_string(vertexCount_) +
                             " vertices, more than a mesh can hold");
    const std::uint64_t left = static_cast<std::uint64_t>(data_.size()) + 1;
    const std::uint64_t perVertex = 2 * (layout_.dimension + (layout_.homogeneous ? 1 : 0));
    const auto tooMany = [&](std::int64_t n, const char* what) {
      return fail(line_, "the header declares " + std::to_string(n) + " " + what +
                             ", more than a file of " + std::to_string(data_.size()) +
                             " bytes can hold");
    };
    if (static_cast<std::uint64_t>(vertexCount_) > left / perVertex)
      return tooMany(vertexCount_, "vertices");
    const std::uint64_t rest = left - static_cast<std::uint64_t>(vertexCount_) * perVertex;
    if (static_cast<std::uint64_t>(faceCount_) > rest / 8) return tooMany(faceCount_, "faces");
    return true;
  }

  // The prefixes name what the vertex lines carry; without them, numbers
  // after the coordinates are told as such.
  void noteWhatIsNotKept() {
    if (vertexCount_ == 0) return;
    if (layout_.textureCoordinates)
      soup_->notKept.add(vertexCount_, "texture coordinate", "texture coordinates");
    if (layout_.normals) soup_->notKept.add(vertexCount_, "normal", "normals");
    if (layout_.colours) soup_->notKept.add(vertexCount_, "vertex colour", "vertex colours");
    if (!layout_.textureCoordinates && !layout_.normals && !layout_.colours && linesWithMore_ > 0)
      soup_->notKept.add("further numbers on " +
                             counted(linesWithMore_, "vertex line", "vertex lines"),
                         false);
  }

  bool readVertices() {
    const int numbers = layout_.dimension + (layout_.homogeneous ? 1 : 0);
    soup_->positions.reserve(3 * static_cast<std::size_t>(vertexCount_));
    for (std::int64_t i = 0; i < vertexCount_; ++i) {
      if (!nextContentLine())
        return fail(line_, "the file ends after " + std::to_string(i) + " of " +
                               std::to_string(vertexCount_) + " vertices");
      // Normals, colours and texture coordinates after the numbers are not
      // needed.
      if (static_cast<int>(words_.size()) < numbers)
        return fail(line_, "a vertex needs " + std::to_string(numbers) + " numbers, this one has " +
                               std::to_string(words_.size()));
      if (static_cast<int>(words_.size()) > numbers) ++linesWithMore_;
      float values[4] = {0, 0, 0, 1};
      for (int k = 0; k < numbers; ++k) {
        float& value = k < layout_.dimension ? values[k] : values[3];
        const RealStatus status = parseCoordinate(words_[k], value);
        if (status != RealStatus::kOk)
          return fail(line_, coordinateProblem(words_[k], status,
                                               k < layout_.dimension ? "coordinate" : "weight"));
      }
      if (layout_.homogeneous) {
        if (values[3] == 0) return fail(line_, "the vertex has a weight of 0");
        for (int k = 0; k < 3; ++k) {
          values[k] /= values[3];
          if (!std::isfinite(values[k]))
            return fail(line_, "the vertex divided by its weight is beyond single precision");
        }
      }
      soup_->positions.insert(soup_->positions.end(), values, values + 3);
    }
    return true;
  }

  bool readFaces() {
    soup_->ringSizes.reserve(static_cast<std::size_t>(faceCount_));
    soup_->corners.reserve(3 * static_cast<std::size_t>(faceCount_));
    for (std::int64_t f = 0; f < faceCount_; ++f) {
      if (!nextContentLine())
        return fail(line_, "the file ends after " + std::to_string(f) + " of " +
                               std::to_string(faceCount_) + " faces");
      std::int64_t corners = 0;
      if (!count(words_[0], "corner", corners)) return false;
      if (corners < 3)
        return fail(line_,
                    "a face needs at least three corners, this one has " + std::to_string(corners));
      // A colour may follow the corners and is not needed.
      if (corners > static_cast<std::int64_t>(words_.size()) - 1)
        return fail(line_, "the face has " + std::to_string(corners) + " corners but lists " +
                               std::to_string(words_.size() - 1) + " vertex numbers");
      for (std::int64_t k = 1; k <= corners; ++k) {
        std::int64_t index = 0;
        const NumberStatus status = parseInteger(words_[k], index);
        if (status == NumberStatus::kNotANumber)
          return fail(line_, "vertex number " + shownWord(words_[k]) + " is not a whole number");
        if (status == NumberStatus::kOutOfRange || index < 0 || index >= vertexCount_)
          return fail(line_, "face refers to vertex " + shownWord(words_[k]) +
                                 ", but the file has " + std::to_string(vertexCount_) +
                                 (vertexCount_ == 1 ? " vertex" : " vertices") +
                                 " (numbered from 0)");
        soup_->corners.push_back(static_cast<std::uint32_t>(index));
      }
      soup_->ringSizes.push_back(static_cast<std::uint32_t>(corners));
    }
    // What follows the faces is not part of the mesh.
    return true;
  }

  const std::string& path_;
  const std::string& data_;
  PolygonSoup* soup_;
  LineReader lines_;
  long line_ = 0;
  std::vector<std::string_view> words_;
  Layout layout_;
  std::int64_t vertexCount_ = 0;
  std::int64_t faceCount_ = 0;
  std::int64_t linesWithMore_ = 0;  // vertex lines with numbers after the coordinates
  std::string problem_;
};

}  // namespace

bool readOffSoup(const std::string& path, PolygonSoup* soup, std::string* error) {
  std::string data;
  if (!readRegularFile(path, &data, error)) return false;
  *soup = PolygonSoup{};
  OffReader reader(path, data, soup);
  return reader.read(error);
}

bool writeOffFile(const std::string& path, const WrittenMesh& mesh, std::string* error) {
  SafeFileWriter file(path);
  if (!openForWriting(file, path, error)) return false;
  TextOutput out(file);
  out.text("OFF\n");
  out.integer(mesh.mesh()->vertexCount);
  out.character(' ');
  out.integer(mesh.faceCount());
  out.text(" 0\n");
  for (const Vertex* v : vertexList(mesh.mesh())) out.shortestLine(v->position);
  std::vector<std::uint32_t> ring;
  for (const Face* f : faceList(mesh.mesh())) {
    mesh.ringOf(f, ring);
    if (ring.size() < 3) continue;
    out.integer(static_cast<std::int64_t>(ring.size()));
    for (const std::uint32_t k : ring) {
      out.character(' ');
      out.integer(k);
    }
    out.character('\n');
  }
  return commitText(out, file, path, error);
}

}  // namespace quorvel
