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
#include "model/parallel.h"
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

// The file is cut into pieces of whole lines that are counted and then
// parsed on all threads; the faces are then built in file order. What the
// reader makes, and the error it gives for a bad file (the first bad line,
// in the same words), are those of reading the lines one after another.
class SmfReader {
 public:
  SmfReader(const std::string& path, std::string* error) : path_(path), error_(error) {}

  PpdPtr read() {
    if (!file_.load(path_, error_)) return nullptr;
    const char* text = skipByteOrderMark(file_.begin(), file_.end());
    std::vector<TextPiece> cut = splitAtLines(text, file_.end(), pieceCountFor(file_.size()));
    pieces_.resize(cut.size());
    for (std::size_t k = 0; k < cut.size(); ++k) pieces_[k].text = cut[k];
    parallelFor(pieces_.size(), 1, [this](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) countPiece(pieces_[k]);
    });
    std::int64_t vertexLines = 0, faceLines = 0;
    long lines = 0;
    for (Piece& piece : pieces_) {
      piece.firstLine = lines;
      piece.firstVertex = vertexLines;
      lines += piece.lines;
      vertexLines += piece.vertexLines;
      faceLines += piece.faceLines;
    }
    if (!createEntities(vertexLines, faceLines)) return nullptr;
    parallelFor(pieces_.size(), 1, [this](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) parsePiece(pieces_[k]);
    });
    if (!checkPieces()) return nullptr;
    // Every face line either makes a face or fails the read: a file without
    // face lines (empty, comments only, another format) is no mesh.
    if (faceLines == 0) {
      if (error_) *error_ = emptyMeshMessage(path_, vertexLines != 0);
      return nullptr;
    }
    if (!buildRings()) return nullptr;
    // Nothing points into the text any more: its memory goes before the
    // topology is built.
    pieces_ = {};
    file_.release();
    finishMesh(ppd_.get());
    return std::move(ppd_);
  }

 private:
  // One piece of the file and what parsing it gave: its counts, then its
  // rings (corners as vertex numbers from 0) and the first bad line, if any.
  struct Piece {
    TextPiece text{};
    long lines = 0;
    std::int64_t vertexLines = 0, faceLines = 0;
    long firstLine = 0;  // lines before the piece
    std::int64_t firstVertex = 0;
    std::int64_t verticesParsed = 0;
    std::vector<std::int32_t> corners;
    std::vector<std::int32_t> ringSizes;
    long badLine = 0;  // within the piece; 0: none
    std::string problem;
    bool outOfMemory = false;  // instead of a bad line
  };

  // The first word of a line that is not a comment, or an empty view.
  static std::string_view firstWord(std::string_view line, const char*& rest) {
    std::string_view word;
    rest = nullptr;
    if (isCommentLine(line)) return word;
    rest = nextToken(line.data(), line.data() + line.size(), word);
    return word;
  }

  // First pass: the number of lines and of "v" and "f" lines.
  static void countPiece(Piece& piece) {
    LineReader lines(piece.text.begin, piece.text.end);
    std::string_view line;
    while (lines.next(line)) {
      const char* rest;
      const std::string_view word = firstWord(line, rest);
      if (word == "v")
        ++piece.vertexLines;
      else if (word == "f")
        ++piece.faceLines;
    }
    piece.lines = lines.lineNumber();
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

  // Second pass, one piece: coordinates into the piece's vertices, rings
  // into its lists, up to its first bad line. The body must not throw.
  void parsePiece(Piece& piece) noexcept {
    try {
      piece.corners.reserve(static_cast<std::size_t>(3 * piece.faceLines));
      piece.ringSizes.reserve(static_cast<std::size_t>(piece.faceLines));
    } catch (const std::bad_alloc&) {
      piece.badLine = 1;
      piece.outOfMemory = true;
      return;
    }
    LineReader lines(piece.text.begin, piece.text.end);
    std::string_view line;
    std::vector<std::int32_t> numbers;
    try {
      while (lines.next(line)) {
        const char* rest;
        const std::string_view word = firstWord(line, rest);
        if (word != "v" && word != "f") continue;
        std::string message;
        if (word == "v") {
          Vector3 p;
          if (!parseVertex(rest, line.data() + line.size(), p, message)) {
            piece.badLine = lines.lineNumber();
            piece.problem = std::move(message);
            return;
          }
          vertices_[static_cast<std::size_t>(piece.firstVertex + piece.verticesParsed++)]->position = p;
          continue;
        }
        if (!parseFace(rest, line.data() + line.size(), numbers, message)) {
          piece.badLine = lines.lineNumber();
          piece.problem = std::move(message);
          return;
        }
        piece.corners.insert(piece.corners.end(), numbers.begin(), numbers.end());
        piece.ringSizes.push_back(static_cast<std::int32_t>(numbers.size()));
      }
    } catch (const std::bad_alloc&) {
      piece.badLine = lines.lineNumber();
      piece.outOfMemory = true;
    }
  }

  static bool parseVertex(const char* rest, const char* end, Vector3& p, std::string& message) {
    double xyz[3];
    for (double& c : xyz) {
      std::string_view w;
      if (rest) rest = nextToken(rest, end, w);
      if (w.empty()) {
        message = "vertex line needs three coordinates";
        return false;
      }
      const NumberStatus status = parseDouble(w, c);
      if (status == NumberStatus::kNotANumber)
        message = "coordinate " + quoteWord(w) + " is not a number";
      else if (status == NumberStatus::kOutOfRange)
        message = "coordinate " + quoteWord(w) + " is out of range";
      else if (!std::isfinite(c))
        message = "coordinate " + quoteWord(w) + " is not finite";
      if (!message.empty()) return false;
    }
    p = Vector3{xyz[0], xyz[1], xyz[2]};
    return true;
  }

  // The vertex numbers of a face line, from 0.
  bool parseFace(const char* rest, const char* end, std::vector<std::int32_t>& numbers,
                 std::string& message) const {
    const auto vertexCount = static_cast<std::int64_t>(vertices_.size());
    numbers.clear();
    while (rest) {
      std::string_view w;
      rest = nextToken(rest, end, w);
      std::int64_t n = 0;
      const NumberStatus status = parseInteger(w, n);
      if (status == NumberStatus::kNotANumber) {
        message = "vertex number " + quoteWord(w) + " is not a number";
        return false;
      }
      // Relative (negative) numbers are not part of this reader's SMF.
      if (status == NumberStatus::kOutOfRange || n < 1 || n > vertexCount) {
        message = "vertex number " + std::string(w.substr(0, 40)) + " is outside 1.." +
                  std::to_string(vertexCount);
        return false;
      }
      numbers.push_back(static_cast<std::int32_t>(n - 1));
    }
    if (numbers.size() < 3) {
      message = "face line holds " + std::to_string(numbers.size()) +
                " vertex numbers; a face needs at least three";
      return false;
    }
    return true;
  }

  // The error of the first bad line, in file order. A vertex that puts the
  // bounding box beyond measure is bad too: the box grows vertex by vertex
  // in file order over the vertices before the first line that failed to
  // parse.
  bool checkPieces() {
    std::size_t bad = pieces_.size();
    for (std::size_t k = 0; k < pieces_.size() && bad == pieces_.size(); ++k)
      if (pieces_[k].badLine != 0) bad = k;
    const std::int64_t parsedVertices =
        bad == pieces_.size()
            ? static_cast<std::int64_t>(vertices_.size())
            : pieces_[bad].firstVertex + pieces_[bad].verticesParsed;
    BoundingBoxWatch box;
    for (std::int64_t i = 0; i < parsedVertices; ++i) {
      const Vector3& p = vertices_[static_cast<std::size_t>(i)]->position;
      if (!box.add(p.x, p.y, p.z)) {
        if (error_) *error_ = lineError(path_, lineOfVertex(i), unmeasurableBoxMessage(p.x, p.y, p.z));
        return false;
      }
    }
    if (bad == pieces_.size()) return true;
    if (error_ && pieces_[bad].outOfMemory)
      *error_ = path_ + ": out of memory";
    else if (error_)
      *error_ = lineError(path_, pieces_[bad].firstLine + pieces_[bad].badLine, pieces_[bad].problem);
    return false;
  }

  // The line number of vertex i (from 0), found again in its piece.
  long lineOfVertex(std::int64_t i) const {
    std::size_t k = 0;
    while (k + 1 < pieces_.size() && pieces_[k + 1].firstVertex <= i) ++k;
    const Piece& piece = pieces_[k];
    std::int64_t left = i - piece.firstVertex;
    LineReader lines(piece.text.begin, piece.text.end);
    std::string_view line;
    while (lines.next(line)) {
      const char* rest;
      if (firstWord(line, rest) == "v" && left-- == 0) break;
    }
    return piece.firstLine + lines.lineNumber();
  }

  // The rings into the faces, in line order (the faces are taken from their
  // list, which is that order).
  bool buildRings() {
    Ppd* ppd = ppd_.get();
    Face* face = ppd->firstFace;
    for (const Piece& piece : pieces_) {
      const std::int32_t* corner = piece.corners.data();
      for (const std::int32_t size : piece.ringSizes) {
        for (std::int32_t k = 0; k < size; ++k) {
          HalfEdge* h = appendHalfEdge(face, ppd);
          if (!h) {
            if (error_) *error_ = path_ + ": out of memory";
            return false;
          }
          h->vertex = vertices_[static_cast<std::size_t>(*corner++)];
        }
        face = face->next;
      }
    }
    return true;
  }

  const std::string& path_;
  std::string* error_;
  TextFile file_;
  PpdPtr ppd_;
  std::vector<Piece> pieces_;
  std::vector<Vertex*> vertices_;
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
