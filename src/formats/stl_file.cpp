// The STL reader, ASCII and binary. A binary file is one whose size is
// exactly what its triangle count says (84 bytes and 50 per triangle), also
// when its header starts with "solid" as many writers' do; any other file
// starting with "solid" is read as text, a stray zero byte or not. STL
// lists each triangle's own corners, so the mesh welds them by position.
// Written files are binary.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "formats/mesh_writing.h"
#include "formats/polygon_soup.h"
#include "formats/text_reader.h"
#include "formats/text_writer.h"

namespace quorvel {

namespace {

constexpr std::size_t kHeaderBytes = 84;    // 80 bytes of text and the triangle count
constexpr std::size_t kTriangleBytes = 50;  // normal, three corners, attribute word
// Three corners each become a vertex before welding.
constexpr std::uint64_t kMaxTriangles = (std::numeric_limits<std::int32_t>::max() - 1) / 3;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool sameWordIgnoringCase(std::string_view a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

std::uint32_t littleEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

float littleEndianFloat(const char* bytes) {
  const std::uint32_t bits = littleEndian32(bytes);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool readBinary(const std::string& path, const std::string& data, PolygonSoup* soup,
                std::string* error) {
  const std::uint64_t triangles = littleEndian32(data.data() + 80);
  if (triangles > kMaxTriangles) {
    if (error)
      *error =
          path + ": " + plural(triangles, "triangle", "triangles") + ", more than a mesh can hold";
    return false;
  }
  soup->positions.reserve(9 * triangles);
  std::int64_t attributes = 0;
  for (std::uint64_t t = 0; t < triangles; ++t) {
    // The normal (first 12 bytes) is not needed: faces get their own. The
    // attribute word is 0 by the format's rule; some programs keep a
    // triangle's colour there, which the mesh does not keep.
    const std::size_t record = kHeaderBytes + t * kTriangleBytes;
    if (data[record + 48] != 0 || data[record + 49] != 0) ++attributes;
    for (int k = 0; k < 9; ++k) {
      const std::size_t at = record + 12 + 4 * k;
      const float value = littleEndianFloat(data.data() + at);
      if (!std::isfinite(value)) {
        if (error)
          *error = path + ": triangle " + std::to_string(t) +
                   " has a coordinate that is not a finite number (byte " + std::to_string(at) +
                   ")";
        return false;
      }
      soup->positions.push_back(value);
    }
  }
  soup->notKept.add(attributes, "triangle's attribute word (a colour, in some programs)",
                    "triangles' attribute words (colours, in some programs)");
  return true;
}

// The words of an ASCII file with the line each is on.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}

  bool next(std::string_view& word) {
    while (at_ < text_.size() && isSpace(text_[at_])) {
      countLineEnd();
      ++at_;
    }
    if (at_ == text_.size()) return false;
    const std::size_t begin = at_;
    while (at_ < text_.size() && !isSpace(text_[at_])) ++at_;
    word = text_.substr(begin, at_ - begin);
    return true;
  }

  // Up to the end of the current line (a solid's name, say).
  void skipLine() {
    while (at_ < text_.size() && !isLineEndByte(text_[at_])) ++at_;
  }

  [[nodiscard]] long line() const { return line_; }

 private:
  // A newline, a carriage return alone, or the pair of both ends a line.
  void countLineEnd() {
    const char c = text_[at_];
    if (c == '\n' || (c == '\r' && (at_ + 1 == text_.size() || text_[at_ + 1] != '\n'))) ++line_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  long line_ = 1;
};

class AsciiStlReader {
 public:
  AsciiStlReader(const std::string& path, std::string_view text, PolygonSoup* soup)
      : path_(path), words_(text), soup_(soup) {}

  bool read(std::string* error) {
    const bool ok = readSolids();
    if (!ok && error) *error = problem_;
    return ok;
  }

  // Whether the text held a "facet" where one may stand: a binary file
  // whose header starts with "solid" never gets that far.
  [[nodiscard]] bool reachedAFacet() const { return facetSeen_; }

 private:
  bool fail(const std::string& what) {
    problem_ = lineError(path_, words_.line(), what);
    return false;
  }

  bool expect(const char* keyword, const char* where) {
    std::string_view word;
    if (!words_.next(word)) return fail(std::string("the file ends inside ") + where);
    if (!sameWordIgnoringCase(word, keyword))
      return fail(std::string("expected \"") + keyword + "\", found " + shownWord(word));
    return true;
  }

  // Keywords in any case: some writers use upper case. A missing last
  // "endsolid" is forgiven; nothing else.
  bool readSolids() {
    std::string_view word;
    while (words_.next(word)) {
      if (!sameWordIgnoringCase(word, "solid"))
        return fail("expected \"solid\", found " + shownWord(word));
      words_.skipLine();
      for (;;) {
        if (!words_.next(word)) return true;
        if (sameWordIgnoringCase(word, "endsolid")) {
          words_.skipLine();
          break;
        }
        if (!sameWordIgnoringCase(word, "facet"))
          return fail("expected \"facet\" or \"endsolid\", found " + shownWord(word));
        facetSeen_ = true;
        if (!readFacet()) return false;
      }
    }
    return true;
  }

  bool readFacet() {
    if (!expect("normal", "a facet")) return false;
    // The normal is not needed; degenerate facets often carry "nan" there,
    // so only its form is checked.
    for (int k = 0; k < 3; ++k) {
      std::string_view word;
      float value = 0;
      if (!words_.next(word)) return fail("the file ends inside a facet");
      if (parseCoordinate(word, value) == RealStatus::kNotANumber)
        return fail("normal component " + shownWord(word) + " is not a number");
    }
    if (!expect("outer", "a facet") || !expect("loop", "a facet")) return false;
    int corners = 0;
    std::string_view word;
    for (;;) {
      if (!words_.next(word)) return fail("the file ends inside a facet");
      if (!sameWordIgnoringCase(word, "vertex")) break;
      ++corners;
      if (corners > 3) return fail("a facet has more than three corners");
      for (int k = 0; k < 3; ++k) {
        float value = 0;
        if (!words_.next(word)) return fail("the file ends inside a facet");
        const RealStatus status = parseCoordinate(word, value);
        if (status != RealStatus::kOk) return fail(coordinateProblem(word, status));
        soup_->positions.push_back(value);
      }
    }
    if (!sameWordIgnoringCase(word, "endloop"))
      return fail("expected \"vertex\" or \"endloop\", found " + shownWord(word));
    if (corners < 3)
      return fail("a facet needs three corners, this one has " + std::to_string(corners));
    if (soup_->positions.size() / 9 > kMaxTriangles)
      return fail("more triangles than a mesh can hold");
    return expect("endfacet", "a facet");
  }

  const std::string& path_;
  Words words_;
  PolygonSoup* soup_;
  std::string problem_;
  bool facetSeen_ = false;
};

// "<path>: a binary STL file of N triangles takes X bytes, but this one has Y".
std::string binarySizeProblem(const std::string& path, const std::string& data,
                              std::uint64_t declared) {
  return path + ": a binary STL file of " +
         plural(littleEndian32(data.data() + 80), "triangle", "triangles") + " takes " +
         std::to_string(declared) + " bytes, but this one has " + std::to_string(data.size());
}

bool startsWithSolid(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  std::size_t end = at;
  while (end < text.size() && !isSpace(text[end])) ++end;
  return sameWordIgnoringCase(text.substr(at, end - at), "solid");
}

}  // namespace

bool readStlSoup(const std::string& path, PolygonSoup* soup, std::string* error) {
  std::string data;
  if (!readRegularFile(path, &data, error)) return false;
  *soup = PolygonSoup{};
  soup->weldPositions = true;
  bool ok = false;
  const std::uint64_t size = data.size();
  const std::uint64_t declared =
      size >= kHeaderBytes
          ? kHeaderBytes + std::uint64_t{littleEndian32(data.data() + 80)} * kTriangleBytes
          : 0;
  const std::string_view text = std::string_view(data).substr(textStart(data));
  // The size decides: a file of exactly the size its triangle count gives
  // is binary, whatever its header says; any other file that starts with
  // "solid" is text, also when it holds a stray zero byte.
  if (size >= kHeaderBytes && declared == size) {
    ok = readBinary(path, data, soup, error);
  } else if (startsWithSolid(text)) {
    AsciiStlReader reader(path, text, soup);
    std::string problem;
    ok = reader.read(&problem);
    // A binary file whose header starts with "solid" but whose body is torn
    // gets no further than its first line (failing there, or finding no
    // facet at all) and holds zero bytes: its size is the telling fault.
    // Text that reached a facet is told as text.
    if (!reader.reachedAFacet() && size >= kHeaderBytes &&
        std::memchr(data.data(), 0, data.size()) != nullptr) {
      ok = false;
      problem = binarySizeProblem(path, data, declared);
    }
    if (!ok && error) *error = problem;
  } else if (size >= kHeaderBytes) {
    if (error) *error = binarySizeProblem(path, data, declared);
  } else if (error) {
    *error =
        path + ": not an STL file (it does not start with \"solid\" and is too short to be binary)";
  }
  if (!ok) return false;
  const std::size_t corners = soup->positions.size() / 3;
  soup->corners.resize(corners);
  for (std::size_t k = 0; k < corners; ++k) soup->corners[k] = static_cast<std::uint32_t>(k);
  soup->ringSizes.assign(corners / 3, 3);
  return true;
}

namespace {

// The unit normal of a triangle by the right-hand rule, worked out in double
// from the single-precision corners the file holds; zero for a triangle
// without area.
void unitNormal(const float* a, const float* b, const float* c, float* normal) {
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int k = 0; k < 3; ++k)
    normal[k] = length > 0 && std::isfinite(length) ? static_cast<float>(n[k] / length) : 0.0f;
}

}  // namespace

// Every face becomes the triangles splitRing makes of it (the triangles a
// reader of the polygon would make). The header must not start with
// "solid", which would tell some readers that the file is text.
bool writeStlFile(const std::string& path, const WrittenMesh& mesh, std::string* error) {
  const Ppd* ppd = mesh.mesh();
  std::vector<std::uint32_t> ring;
  std::uint64_t triangleCount = 0;
  for (const Face* f : faceList(ppd)) {
    mesh.ringOf(f, ring);
    if (ring.size() >= 3) triangleCount += ring.size() - 2;
  }
  if (triangleCount > kMaxTriangles) {
    if (error) *error = "cannot write " + path + ": more triangles than an STL file can hold";
    return false;
  }
  SafeFileWriter file(path);
  if (!openForWriting(file, path, error)) return false;
  TextOutput out(file);
  char header[kHeaderBytes] = "binary STL";
  storeLittleEndian32(static_cast<std::uint32_t>(triangleCount), header + 80);
  out.text(std::string_view(header, kHeaderBytes));

  const float* positions = mesh.positions().data();
  std::vector<std::uint32_t> triangles;
  char record[kTriangleBytes] = {};  // the attribute word stays 0
  for (const Face* f : faceList(ppd)) {
    mesh.ringOf(f, ring);
    if (ring.size() < 3) continue;
    triangles.clear();
    splitRing(positions, ring.data(), static_cast<std::uint32_t>(ring.size()), triangles);
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
      const float* corners[3];
      for (int k = 0; k < 3; ++k) corners[k] = positions + 3 * std::size_t{ring[triangles[t + k]]};
      float normal[3];
      unitNormal(corners[0], corners[1], corners[2], normal);
      for (int axis = 0; axis < 3; ++axis) storeLittleEndianFloat(normal[axis], record + 4 * axis);
      for (int k = 0; k < 3; ++k)
        for (int axis = 0; axis < 3; ++axis)
          storeLittleEndianFloat(corners[k][axis], record + 12 + 12 * k + 4 * axis);
      out.text(std::string_view(record, kTriangleBytes));
    }
  }
  return commitText(out, file, path, error);
}

}  // namespace quorvel
