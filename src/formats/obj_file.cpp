// The OBJ reader: "v" and "f" lines of a Wavefront OBJ file, read strictly
// line by line. A face corner names a position ("7", "7/2", "7//4",
// "7/2/4"); its texture and normal numbers never split a vertex, so the mesh
// keeps the file's own vertex numbering. Every other statement (groups,
// materials, normals, texture coordinates, lines, points) is skipped;
// texture coordinates, normals, vertex colours and parameter-space vertices
// are counted for the warning that they are not kept. The
// writer is the reader's mirror: a "v" line per vertex, an "f" line per face.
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

// Indices are kept as 32-bit numbers and the mesh counts entities in 32 bits.
constexpr std::int64_t kMaxVertices = std::numeric_limits<std::int32_t>::max() - 1;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of a line up to a word that starts a comment.
void splitWords(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t begin = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    if (at == begin) break;
    if (line[begin] == '#') break;
    words.push_back(line.substr(begin, at - begin));
  }
}

// The sharpness from which a tag is a crease or corner for good.
constexpr double kInfinitelySharp = 10.0;

class ObjReader {
 public:
  ObjReader(const std::string& path, const std::string& data, PolygonSoup* soup)
      : path_(path), data_(data), soup_(soup) {}

  bool read(std::string* error) {
    const bool ok = readLines() && checkForwardReferences();
    if (!ok && error) *error = problem_;
    if (ok) {
      soup_->notKept.add(textureCoordinates_, "texture coordinate", "texture coordinates");
      soup_->notKept.add(normals_, "normal", "normals");
      soup_->notKept.add(colours_, "vertex colour", "vertex colours");
      soup_->notKept.add(parameterVertices_, "parameter-space vertex", "parameter-space vertices");
      soup_->notKept.add(semiSharpTags_, "semi-sharp crease or corner tag", "semi-sharp crease or corner tags");
      soup_->notKept.add(otherTags_, "other tag", "other tags");
    }
    return ok;
  }

 private:
  bool fail(long line, const std::string& what) {
    problem_ = lineError(path_, line, what);
    return false;
  }

  // Lines ending in a backslash continue on the next one; a statement is
  // named by the line it starts on.
  bool readLines() {
    const std::size_t start = textStart(data_);
    LineReader lines(data_.data() + start, data_.data() + data_.size());
    std::string_view line;
    std::string joined;
    std::vector<std::string_view> words;
    while (lines.next(line)) {
      const long number = lines.lineNumber();
      if (!line.empty() && line.back() == '\\') {
        joined.assign(line.substr(0, line.size() - 1));
        std::string_view more;
        while (lines.next(more)) {
          joined += ' ';
          const bool continues = !more.empty() && more.back() == '\\';
          joined.append(continues ? more.substr(0, more.size() - 1) : more);
          if (!continues) break;
        }
        line = joined;
      }
      splitWords(line, words);
      if (words.empty()) continue;
      if (words[0] == "v") {
        if (!readVertex(words, number)) return false;
      } else if (words[0] == "f") {
        if (!readFace(words, number)) return false;
      } else if (words[0] == "vt") {
        ++textureCoordinates_;
      } else if (words[0] == "vn") {
        ++normals_;
      } else if (words[0] == "vp") {
        ++parameterVertices_;
      } else if (words[0] == "t" && words.size() > 1) {
        if (!readTag(words, number)) return false;
      }
    }
    return true;
  }

  // "v x y z", with an optional weight w (the position is x/w, y/w, z/w) or
  // a colour r g b after it.
  bool readVertex(const std::vector<std::string_view>& words, long line) {
    const std::size_t numbers = words.size() - 1;
    if (numbers != 3 && numbers != 4 && numbers != 6)
      return fail(line,
                  "a vertex needs three coordinates (and may add a weight or a colour), "
                  "this one has " +
                      std::to_string(numbers) + " numbers");
    if (vertexCount_ >= kMaxVertices) return fail(line, "more vertices than a mesh can hold");
    float values[6] = {};
    for (std::size_t k = 0; k < numbers; ++k) {
      const RealStatus status = parseCoordinate(words[k + 1], values[k]);
      if (status != RealStatus::kOk)
        return fail(line, coordinateProblem(words[k + 1], status,
                                            k < 3          ? "coordinate"
                                            : numbers == 4 ? "weight"
                                                           : "colour value"));
    }
    if (numbers == 4) {
      if (values[3] == 0) return fail(line, "the vertex has a weight of 0");
      for (int k = 0; k < 3; ++k) {
        values[k] /= values[3];
        if (!std::isfinite(values[k]))
          return fail(line, "the vertex divided by its weight is beyond single precision");
      }
    }
    soup_->positions.insert(soup_->positions.end(), values, values + 3);
    ++vertexCount_;
    if (numbers == 6) ++colours_;
    return true;
  }

  // A corner's number: a whole number, not 0.
  bool cornerNumber(std::string_view part, std::string_view corner, const char* what, long line,
                    std::int64_t& value) {
    const NumberStatus status = parseInteger(part, value);
    if (status == NumberStatus::kNotANumber)
      return fail(line, std::string("the ") + what + " number of face corner " + shownWord(corner) +
                            " is not a whole number");
    if (status == NumberStatus::kOutOfRange || value == 0)
      return fail(line, std::string("face corner ") + shownWord(corner) + " refers to no " + what +
                            " (numbers count from 1, or back from -1)");
    return true;
  }

  bool readFace(const std::vector<std::string_view>& words, long line) {
    const std::size_t count = words.size() - 1;
    if (count < 3)
      return fail(line,
                  "a face needs at least three corners, this one has " + std::to_string(count));
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string_view corner = words[k];
      std::string_view parts[3];
      std::size_t partCount = 0;
      std::size_t begin = 0;
      for (;;) {
        const std::size_t slash = corner.find('/', begin);
        if (partCount == 3)
          return fail(line, "face corner " + shownWord(corner) + " has more than three numbers");
        parts[partCount++] =
            corner.substr(begin, slash == std::string_view::npos ? slash : slash - begin);
        if (slash == std::string_view::npos) break;
        begin = slash + 1;
      }
      std::int64_t number = 0;
      if (!cornerNumber(parts[0], corner, "vertex", line, number)) return false;
      // Texture and normal numbers are checked for their form only: they
      // give no position.
      std::int64_t ignored = 0;
      if (partCount > 1 && !parts[1].empty() &&
          !cornerNumber(parts[1], corner, "texture coordinate", line, ignored))
        return false;
      if (partCount > 2 && !cornerNumber(parts[2], corner, "normal", line, ignored)) return false;
      std::int64_t index;
      if (number < 0) {
        // Counted back from the last vertex read so far.
        index = vertexCount_ + number;
        if (index < 0)
          return fail(line, "face corner " + shownWord(corner) + " refers to vertex " +
                                std::to_string(number) + ", but only " +
                                std::to_string(vertexCount_) + " vertices come before it");
      } else {
        // A vertex may come later in the file; checked at the end.
        index = number - 1;
        if (index >= kMaxVertices)
          return fail(line, "face corner " + shownWord(corner) + " refers to vertex " +
                                std::to_string(number) + ", more than a mesh can hold");
      }
      soup_->corners.push_back(static_cast<std::uint32_t>(index));
    }
    soup_->ringSizes.push_back(static_cast<std::uint32_t>(count));
    ringLines_.push_back(line);
    return true;
  }

  // "t crease 2/1/0 a b s" and "t corner 1/1/0 v s": infinitely sharp (s of
  // 10 or more, or none given) ones are kept; semi-sharp ones and other tags
  // are counted for the warning.
  bool readTag(const std::vector<std::string_view>& words, long line) {
    const bool crease = words[1] == "crease", corner = words[1] == "corner";
    if (!crease && !corner) {
      ++otherTags_;
      return true;
    }
    const std::size_t wanted = crease ? 2 : 1;
    std::int64_t counts[3] = {0, 0, 0};
    int parts = 0;
    if (words.size() > 2) {
      std::string_view rest = words[2];
      while (parts < 3) {
        const std::size_t slash = rest.find('/');
        if (parseInteger(rest.substr(0, slash), counts[parts]) != NumberStatus::kOk ||
            counts[parts] < 0)
          break;
        ++parts;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
      }
    }
    const std::string tag = std::string("the ") + (crease ? "crease" : "corner") + " tag";
    if (parts != 3 || std::size_t(counts[0]) != wanted || counts[1] > 1 || counts[2] != 0 ||
        words.size() != 3 + wanted + std::size_t(counts[1]))
      return fail(line, tag + " needs " + (crease ? "\"2/1/0 a b sharpness\"" : "\"1/1/0 v sharpness\""));
    std::uint32_t ends[2] = {0, 0};
    for (std::size_t k = 0; k < wanted; ++k) {
      std::int64_t n = 0;
      if (parseInteger(words[3 + k], n) != NumberStatus::kOk || n == 0)
        return fail(line, tag + "'s vertex " + shownWord(words[3 + k]) +
                              " is not a vertex number (they count from 1, or back from -1)");
      const std::int64_t index = n > 0 ? n - 1 : vertexCount_ + n;
      if (index < 0 || index >= vertexCount_)
        return fail(line, tag + " refers to vertex " + std::to_string(n) + ", but the file has " +
                              std::to_string(vertexCount_) + " before it");
      ends[k] = static_cast<std::uint32_t>(index);
    }
    double sharpness = kInfinitelySharp;
    if (counts[1] == 1 && (parseDouble(words[3 + wanted], sharpness) != NumberStatus::kOk ||
                           !(sharpness >= 0.0)))
      return fail(line, tag + "'s sharpness " + shownWord(words[3 + wanted]) +
                            " is not a number of 0 or more");
    if (sharpness < kInfinitelySharp) {
      ++semiSharpTags_;
      return true;
    }
    if (crease) {
      soup_->creaseEdges.push_back(ends[0]);
      soup_->creaseEdges.push_back(ends[1]);
    } else {
      soup_->cornerVertices.push_back(ends[0]);
    }
    return true;
  }

  bool checkForwardReferences() {
    std::size_t first = 0;
    for (std::size_t r = 0; r < soup_->ringSizes.size(); ++r) {
      const std::size_t size = soup_->ringSizes[r];
      for (std::size_t k = first; k < first + size; ++k)
        if (soup_->corners[k] >= vertexCount_)
          return fail(ringLines_[r], "face refers to vertex " +
                                         std::to_string(std::int64_t{soup_->corners[k]} + 1) +
                                         ", but the file has " + std::to_string(vertexCount_) +
                                         (vertexCount_ == 1 ? " vertex" : " vertices"));
      first += size;
    }
    return true;
  }

  const std::string& path_;
  const std::string& data_;
  PolygonSoup* soup_;
  std::int64_t vertexCount_ = 0;
  // What the mesh does not keep, for the warning.
  std::int64_t textureCoordinates_ = 0;
  std::int64_t normals_ = 0;
  std::int64_t colours_ = 0;
  std::int64_t parameterVertices_ = 0;
  std::int64_t semiSharpTags_ = 0;
  std::int64_t otherTags_ = 0;
  std::vector<long> ringLines_;  // where each face was read, for messages
  std::string problem_;
};

// The sharp features as OBJ tags, after the faces: "t crease 2/1/0 a b 10"
// for every crease edge and "t corner 1/1/0 v 10" for every corner vertex
// (two or one vertex numbers, one sharpness; 10 is infinitely sharp), in
// list order. A mesh without them gets no tag lines.
template <typename Output>
void writeObjTags(Output& out, const WrittenMesh& mesh) {
  for (const Edge* e : edgeList(mesh.mesh())) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    if (!a || !b) continue;
    out.text("t crease 2/1/0 ");
    out.integer(std::int64_t{mesh.numberOf(a)} + 1);
    out.character(' ');
    out.integer(std::int64_t{mesh.numberOf(b)} + 1);
    out.text(" 10\n");
  }
  for (const Vertex* v : vertexList(mesh.mesh())) {
    if (v->corner == 0) continue;
    out.text("t corner 1/1/0 ");
    out.integer(std::int64_t{mesh.numberOf(v)} + 1);
    out.text(" 10\n");
  }
}

}  // namespace

bool readObjSoup(const std::string& path, PolygonSoup* soup, std::string* error) {
  std::string data;
  if (!readRegularFile(path, &data, error)) return false;
  *soup = PolygonSoup{};
  ObjReader reader(path, data, soup);
  return reader.read(error);
}

// One "v" line per vertex in list order, so the file keeps every vertex,
// also those that share a position with another (welding them would change
// the mesh: a seam would close, a sliver would lose its face). No material
// file: the mesh has no material worth one.
bool writeObjFile(const std::string& path, const WrittenMesh& mesh, std::string* error) {
  SafeFileWriter file(path);
  if (!openForWriting(file, path, error)) return false;
  TextOutput out(file);
  for (const Vertex* v : vertexList(mesh.mesh())) {
    out.text("v ");
    out.shortestLine(v->position);
  }
  std::vector<std::uint32_t> ring;
  for (const Face* f : faceList(mesh.mesh())) {
    mesh.ringOf(f, ring);
    if (ring.size() < 3) continue;
    out.character('f');
    for (const std::uint32_t k : ring) {
      out.character(' ');
      out.integer(std::int64_t{k} + 1);
    }
    out.character('\n');
  }
  writeObjTags(out, mesh);
  return commitText(out, file, path, error);
}

}  // namespace quorvel
