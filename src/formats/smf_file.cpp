// The SMF reader and writer: "v" and "f" lines, everything else ignored.
// The reader makes its two passes over one in-memory copy of the file.
#include "formats/smf_file.h"

#include <cerrno>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

#include "formats/ppd_file.h"
#include "formats/text_reader.h"
#include "formats/text_writer.h"
#include "formats/write_order.h"
#include "model/safe_file.h"
#include "model/topology.h"

namespace quorvel {

namespace {

// Coordinates this close to zero are written as 0, so that rounding noise
// such as 1e-17 does not fill the file with exponents.
constexpr double kZeroCoordinate = 0.000001;

bool writeSmfText(const std::string& path, const Ppd* ppd, std::string* error) {
  WriteOrder order;
  std::string orderError;
  if (!orderForWriting(ppd, false, false, order, &orderError)) {
    if (error) *error = cannotWrite(path, 0) + ": " + orderError;
    return false;
  }
  if (order.faces.empty()) {
    // A file without faces is one the reader refuses.
    if (error)
      *error = cannotWrite(path, 0) + (ppd->faceCount == 0
                                           ? ": the mesh has no faces"
                                           : ": none of its faces belongs to a solid and a part");
    return false;
  }
  SafeFileWriter file(path);
  if (!openForWriting(file, path, error)) return false;
  TextOutput out(file);
  out.text("#$SMF 1.0\n");
  for (const Vertex* v : order.vertices) {
    out.text("v");
    for (double c : {v->position.x, v->position.y, v->position.z}) {
      out.character(' ');
      if (std::fabs(c) <= kZeroCoordinate)
        out.character('0');
      else
        out.number(c);
    }
    out.character('\n');
  }
  for (const Face* f : order.faces) {
    out.text("f ");
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
      out.integer(order.number(h->vertex));
      out.character(' ');
    }
    out.character('\n');
  }
  return commitText(out, file, path, error);
}

class SmfReader {
 public:
  SmfReader(const std::string& path, std::string* error) : path_(path), error_(error) {}

  PpdPtr read() {
    if (!file_.load(path_, error_)) return nullptr;
    std::int64_t vertexLines = 0, faceLines = 0;
    countLines(vertexLines, faceLines);
    if (!createEntities(vertexLines, faceLines)) return nullptr;
    if (!fillEntities()) return nullptr;
    // Every face line either makes a face or fails the read: a file without
    // face lines (empty, comments only, another format) is no mesh.
    if (faceLines == 0) {
      if (error_) *error_ = emptyMeshMessage(path_, vertexLines != 0);
      return nullptr;
    }
    Ppd* ppd = ppd_.get();
    removeIsolatedVertices(ppd);
    markBoundary(ppd);
    anchorBoundaryVertices(ppd);
    computeBboxDiagonal(ppd);
    return std::move(ppd_);
  }

 private:
  bool fail(const std::string& what) {
    if (error_) *error_ = lineError(path_, line_, what);
    return false;
  }

  // The first word of a line that is not a comment, or an empty view.
  static std::string_view firstWord(std::string_view line, const char*& rest) {
    std::string_view word;
    rest = nullptr;
    if (isCommentLine(line)) return word;
    rest = nextToken(line.data(), line.data() + line.size(), word);
    return word;
  }

  // First pass: the number of "v" and "f" lines.
  void countLines(std::int64_t& vertexLines, std::int64_t& faceLines) const {
    LineReader lines(file_);
    std::string_view line;
    while (lines.next(line)) {
      const char* rest;
      const std::string_view word = firstWord(line, rest);
      if (word == "v")
        ++vertexLines;
      else if (word == "f")
        ++faceLines;
    }
  }

  bool createEntities(std::int64_t vertexLines, std::int64_t faceLines) {
    constexpr std::int64_t kMaxCount = 0x7fffffff;
    if (vertexLines > kMaxCount || faceLines > kMaxCount) {
      if (error_) *error_ = path_ + ": more vertices or faces than a mesh can hold";
      return false;
    }
    ppd_.reset(createPpd());
    Ppd* ppd = ppd_.get();
    Solid* solid = ppd ? createSolid(ppd) : nullptr;
    Part* part = ppd ? createPart(ppd) : nullptr;
    bool ok = solid && part;
    vertices_.reserve(static_cast<std::size_t>(vertexLines));
    for (std::int64_t i = 0; ok && i < vertexLines; ++i) {
      Vertex* v = createVertex(ppd);
      ok = v != nullptr;
      if (ok) {
        v->solid = solid;
        vertices_.push_back(v);
      }
    }
    for (std::int64_t i = 0; ok && i < faceLines; ++i) {
      Face* f = createFace(ppd);
      ok = f != nullptr;
      if (ok) {
        f->solid = solid;
        f->part = part;
      }
    }
    if (!ok && error_) *error_ = path_ + ": out of memory";
    return ok;
  }

  // Second pass: coordinates into the vertices, rings into the faces, both
  // in line order (the faces are taken from their list, which is that order).
  bool fillEntities() {
    Ppd* ppd = ppd_.get();
    std::size_t nextVertex = 0;
    Face* nextFace = ppd->firstFace;
    const auto vertexCount = static_cast<std::int64_t>(vertices_.size());
    LineReader lines(file_);
    std::string_view line;
    while (lines.next(line)) {
      const char* rest;
      const std::string_view word = firstWord(line, rest);
      if (word != "v" && word != "f") continue;
      line_ = lines.lineNumber();
      const char* end = line.data() + line.size();
      if (word == "v") {
        double xyz[3];
        for (double& c : xyz) {
          std::string_view w;
          if (rest) rest = nextToken(rest, end, w);
          if (w.empty()) return fail("vertex line needs three coordinates");
          const NumberStatus status = parseDouble(w, c);
          if (status == NumberStatus::kNotANumber)
            return fail("coordinate " + quoteWord(w) + " is not a number");
          if (status == NumberStatus::kOutOfRange)
            return fail("coordinate " + quoteWord(w) + " is out of range");
          if (!std::isfinite(c)) return fail("coordinate " + quoteWord(w) + " is not finite");
        }
        if (!box_.add(xyz[0], xyz[1], xyz[2]))
          return fail(unmeasurableBoxMessage(xyz[0], xyz[1], xyz[2]));
        vertices_[nextVertex++]->position = Vector3{xyz[0], xyz[1], xyz[2]};
        continue;
      }
      numbers_.clear();
      while (rest) {
        std::string_view w;
        rest = nextToken(rest, end, w);
        std::int64_t n = 0;
        const NumberStatus status = parseInteger(w, n);
        if (status == NumberStatus::kNotANumber)
          return fail("vertex number " + quoteWord(w) + " is not a number");
        // Relative (negative) numbers are not part of this reader's SMF.
        if (status == NumberStatus::kOutOfRange || n < 1 || n > vertexCount)
          return fail("vertex number " + std::string(w.substr(0, 40)) + " is outside 1.." +
                      std::to_string(vertexCount));
        numbers_.push_back(static_cast<std::int32_t>(n));
      }
      if (numbers_.size() < 3)
        return fail("face line holds " + std::to_string(numbers_.size()) +
                    " vertex numbers; a face needs at least three");
      Face* face = nextFace;
      nextFace = nextFace->next;
      for (std::int32_t n : numbers_) {
        HalfEdge* h = appendHalfEdge(face, ppd);
        if (!h) return fail("out of memory");
        h->vertex = vertices_[static_cast<std::size_t>(n - 1)];
      }
      linkFaceEdges(face, ppd);
      computeFaceNormal(face);
    }
    return true;
  }

  const std::string& path_;
  std::string* error_;
  TextFile file_;
  PpdPtr ppd_;
  long line_ = 0;
  BoundingBoxWatch box_;
  std::vector<Vertex*> vertices_;
  std::vector<std::int32_t> numbers_;
};

}  // namespace

bool writeSmf(const std::string& path, const Ppd* ppd) { return writeSmf(path, ppd, nullptr); }

bool writeSmf(const std::string& path, const Ppd* ppd, std::string* error) {
  if (!ppd) {
    if (error) *error = cannotWrite(path, 0) + ": no mesh";
    return false;
  }
  try {
    return writeSmfText(path, ppd, error);
  } catch (const std::bad_alloc&) {
    if (error) *error = cannotWrite(path, ENOMEM);
    return false;
  }
}

PpdPtr readSmf(const std::string& path, std::string* error) {
  try {
    SmfReader reader(path, error);
    return reader.read();
  } catch (const std::bad_alloc&) {
    if (error) *error = path + ": out of memory";
    return nullptr;
  }
}

}  // namespace quorvel
