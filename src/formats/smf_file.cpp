// The SMF reader and writer: "v" and "f" lines, everything else ignored.
// The reader makes its two passes over one in-memory copy of the file.
#include "formats/smf_file.h"

#include <cerrno>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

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
// parsed on all threads, each piece making its own vertices, faces and
// rings where the pieces before it leave off, so that every record sits
// where reading the lines one after another would put it. What the reader
// makes, and the error it gives for a bad file (the first bad line, in the
// same words), are those of reading the lines one after another.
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
    std::int64_t vertexLines = 0, faceLines = 0, corners = 0;
    long lines = 0;
    for (Piece& piece : pieces_) {
      piece.firstLine = lines;
      piece.firstVertex = vertexLines;
      piece.firstFace = faceLines;
      piece.firstCorner = corners;
      lines += piece.lines;
      vertexLines += piece.vertexLines;
      faceLines += piece.faceLines;
      corners += piece.corners;
    }
    if (!createEntities(vertexLines, faceLines, corners)) return nullptr;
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
    // Nothing points into the text any more: its memory goes before the
    // topology is built.
    pieces_ = {};
    file_.release();
    finishMesh(ppd_.get());
    return std::move(ppd_);
  }

 private:
  // One piece of the file and what parsing it gave: its counts, where its
  // records start, the box of its vertices and the first bad line, if any.
  struct Piece {
    TextPiece text{};
    long lines = 0;
    std::int64_t vertexLines = 0, faceLines = 0;
    std::int64_t corners = 0;  // words on its face lines
    long firstLine = 0;        // lines before the piece
    std::int64_t firstVertex = 0, firstFace = 0, firstCorner = 0;
    std::int64_t verticesParsed = 0, facesParsed = 0, cornersParsed = 0;
    BoundingBoxWatch box;  // of the vertices parsed
    long badLine = 0;      // within the piece; 0: none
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

  // First pass: the number of lines, of "v" and "f" lines and of the words
  // on "f" lines (the corners, when the file is sound).
  static void countPiece(Piece& piece) {
    LineReader lines(piece.text.begin, piece.text.end);
    std::string_view line;
    while (lines.next(line)) {
      const char* rest;
      const std::string_view word = firstWord(line, rest);
      if (word == "v") {
        ++piece.vertexLines;
      } else if (word == "f") {
        ++piece.faceLines;
        const char* end = line.data() + line.size();
        std::string_view w;
        while (rest) {
          rest = nextToken(rest, end, w);
          ++piece.corners;
        }
      }
    }
    piece.lines = lines.lineNumber();
  }

  // The vertices and faces, made on all cores, and room for the corners'
  // half-edges, which the pieces make in place.
  bool createEntities(std::int64_t vertexLines, std::int64_t faceLines, std::int64_t corners) {
    constexpr std::int64_t kMaxCount = 0x7fffffff;
    if (vertexLines > kMaxCount || faceLines > kMaxCount || corners >= 0xffffffffLL) {
      if (error_) *error_ = path_ + ": more vertices or faces than a mesh can hold";
      return false;
    }
    ppd_.reset(createPpd());
    Ppd* ppd = ppd_.get();
    solid_ = ppd ? createSolid(ppd) : nullptr;
    part_ = ppd ? createPart(ppd) : nullptr;
    const bool ok = solid_ && part_ && createVertices(ppd, static_cast<std::size_t>(vertexLines)) &&
                    createFaces(ppd, static_cast<std::size_t>(faceLines)) &&
                    ppd->halfEdgePool.extend(static_cast<std::uint32_t>(corners));
    if (!ok && error_) *error_ = path_ + ": out of memory";
    return ok;
  }

  // Second pass, one piece: coordinates into the piece's vertices, rings
  // into its faces, up to its first bad line. The body must not throw.
  void parsePiece(Piece& piece) noexcept {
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
          (void)piece.box.add(p.x, p.y, p.z);  // looked at in checkPieces
          Vertex* v = vertexAt(piece.firstVertex + piece.verticesParsed++);
          v->position = p;
          v->solid = solid_;
          continue;
        }
        if (!parseFace(rest, line.data() + line.size(), numbers, message)) {
          piece.badLine = lines.lineNumber();
          piece.problem = std::move(message);
          return;
        }
        makeRing(piece, numbers);
      }
    } catch (const std::bad_alloc&) {
      piece.badLine = lines.lineNumber();
      piece.outOfMemory = true;
    }
  }

  Vertex* vertexAt(std::int64_t i) const {
    return ppd_->vertexPool.atSlot(static_cast<std::uint32_t>(i));
  }

  // The piece's next face with its ring, as appendHalfEdge corner after
  // corner would make it; the half-edges sit in the slots after those of
  // the rings before.
  void makeRing(Piece& piece, const std::vector<std::int32_t>& numbers) {
    Face* f =
        ppd_->facePool.atSlot(static_cast<std::uint32_t>(piece.firstFace + piece.facesParsed++));
    const auto first = static_cast<std::uint32_t>(piece.firstCorner + piece.cornersParsed);
    const auto size = static_cast<std::uint32_t>(numbers.size());
    Pool<HalfEdge>& pool = ppd_->halfEdgePool;
    for (std::uint32_t k = 0; k < size; ++k) {
      HalfEdge* h = new (pool.atSlot(first + k)) HalfEdge();
      h->vertex = vertexAt(numbers[k]);
      h->face = f;
      h->next = pool.atSlot(first + (k + 1 == size ? 0 : k + 1));
    }
    piece.cornersParsed += size;
    f->firstHalfEdge = pool.atSlot(first);
    f->halfEdgeCount = static_cast<std::int32_t>(size);
    f->solid = solid_;
    f->part = part_;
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
    const std::int64_t vertexCount = ppd_->vertexCount;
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
  // parse. The pieces' boxes are merged in order up to the first that makes
  // it so; only that piece's vertices are then gone through one by one.
  bool checkPieces() {
    std::size_t bad = pieces_.size();
    for (std::size_t k = 0; k < pieces_.size() && bad == pieces_.size(); ++k)
      if (pieces_[k].badLine != 0) bad = k;
    BoundingBoxWatch box;
    for (std::size_t k = 0; k < pieces_.size() && k <= bad; ++k) {
      BoundingBoxWatch before = box;
      if (box.merge(pieces_[k].box)) continue;
      const Piece& piece = pieces_[k];
      for (std::int64_t i = piece.firstVertex; i < piece.firstVertex + piece.verticesParsed; ++i) {
        const Vector3& p = vertexAt(i)->position;
        if (!before.add(p.x, p.y, p.z)) {
          if (error_)
            *error_ = lineError(path_, lineOfVertex(i), unmeasurableBoxMessage(p.x, p.y, p.z));
          return false;
        }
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

  const std::string& path_;
  std::string* error_;
  TextFile file_;
  PpdPtr ppd_;
  Solid* solid_ = nullptr;
  Part* part_ = nullptr;
  std::vector<Piece> pieces_;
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
