// The PPD reader and writer. The reader validates everything it is given
// (counts, numbers, ranges, block order) so that no file, however malformed,
// can make it read or write out of bounds.
#include "formats/ppd_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "formats/text_reader.h"
#include "formats/text_writer.h"
#include "formats/write_order.h"
#include "model/parallel.h"
#include "model/safe_file.h"
#include "model/topology.h"

namespace quorvel {

// ---------------------------------------------------------------------------
// Writer

namespace {

void writeCount(TextOutput& out, const char* kind, std::int64_t count) {
  if (count == 0) return;
  out.character('\t');
  out.text(kind);
  out.character('\t');
  out.integer(count);
  out.character('\n');
}

void writeRange(TextOutput& out, const char* word, std::int64_t a, std::int64_t b) {
  out.text(word);
  out.integer(a);
  out.character(' ');
  out.integer(b);
  out.character(' ');
}

void writeLineNumber(TextOutput& out, std::int64_t k) {
  out.character('\t');
  out.integer(k);
  out.character('\t');
}

template <typename T, typename PositionFn>
void writeCoordinateBlock(TextOutput& out, const char* keyword, const std::vector<T*>& items,
                          PositionFn position) {
  if (items.empty()) return;
  out.text(keyword);
  std::int64_t k = 0;
  for (const T* t : items) {
    writeLineNumber(out, ++k);
    const Vector3& p = position(t);
    out.number(p.x);
    out.character(' ');
    out.number(p.y);
    out.character(' ');
    out.number(p.z);
    out.character('\n');
  }
  out.text("end\n");
}

// Solid block. A solid's part group reads "/p a b" with a the first part
// number after the parts of the solids before it and b the running count of
// its own parts: one group for each part that belongs to the solid (each
// one part longer than the one before), or one empty group for a solid that
// has none. Parts are thus numbered solid by solid, as the part block lists
// them when the part list runs solid by solid.
void writeSolidBlock(TextOutput& out, const WriteOrder& order) {
  if (order.solidCount == 0) return;
  const bool anyParts = order.partCount != 0, anyVertices = !order.vertices.empty(),
             anyNormals = !order.normals.empty(), anyFaces = !order.faces.empty();
  out.text("solid\n");
  std::int64_t partsBefore = 0, verticesBefore = 0, normalsBefore = 0, facesBefore = 0;
  for (std::int32_t s = 0; s < order.solidCount; ++s) {
    const auto si = static_cast<std::size_t>(s);
    writeLineNumber(out, s + 1);
    if (anyParts) {
      const std::int64_t own = order.partsPerSolid[si];
      if (own == 0) writeRange(out, "/p ", partsBefore + 1, partsBefore);
      for (std::int64_t j = 1; j <= own; ++j)
        writeRange(out, "/p ", partsBefore + 1, partsBefore + j);
      partsBefore += own;
    }
    if (anyVertices) {
      writeRange(out, "/v ", verticesBefore + 1, verticesBefore + order.verticesPerSolid[si]);
      verticesBefore += order.verticesPerSolid[si];
    }
    if (anyNormals) {
      writeRange(out, "/n ", normalsBefore + 1, normalsBefore + order.normalsPerSolid[si]);
      normalsBefore += order.normalsPerSolid[si];
    }
    if (anyFaces) {
      writeRange(out, "/f ", facesBefore + 1, facesBefore + order.facesPerSolid[si]);
      facesBefore += order.facesPerSolid[si];
    }
    out.character('\n');
  }
  out.text("end\n");
}

// Part block. A part line gives one face range for each solid in which the
// part has faces, in the numbering of the face block (solid by solid, part
// by part); with one solid this is the single range of the part's faces. A
// part without faces gets the empty range where its faces would start in
// the first solid. Ranges running over the part list alone would give
// faces of later solids to the wrong parts.
void writePartBlock(TextOutput& out, const WriteOrder& order) {
  if (order.partCount == 0) return;
  const auto parts = static_cast<std::size_t>(order.partCount);
  // The runs bucketed by part, each bucket in solid order (the runs are in
  // face-block order, so a stable bucketing keeps it).
  std::vector<std::size_t> bucketStart(parts + 1, 0);
  for (const FaceRun& run : order.faceRuns) ++bucketStart[static_cast<std::size_t>(run.part) + 1];
  for (std::size_t p = 0; p < parts; ++p) bucketStart[p + 1] += bucketStart[p];
  struct Placed {
    std::int64_t first;  // face number of the run's first face
    std::int32_t count;
    std::int32_t solid;
  };
  std::vector<Placed> placed(order.faceRuns.size());
  std::vector<std::size_t> fill(bucketStart.begin(), bucketStart.end() - 1);
  std::int64_t faceNumber = 1;
  for (const FaceRun& run : order.faceRuns) {
    placed[fill[static_cast<std::size_t>(run.part)]++] = Placed{faceNumber, run.count, run.solid};
    faceNumber += run.count;
  }
  const bool anyFaces = !order.faces.empty();
  // Faces of the first solid in the parts so far: where an empty range goes.
  std::int64_t firstSolidBefore = 0;
  out.text("part\n");
  for (std::size_t p = 0; p < parts; ++p) {
    writeLineNumber(out, static_cast<std::int64_t>(p) + 1);
    if (anyFaces) {
      if (bucketStart[p] == bucketStart[p + 1])
        writeRange(out, "/f ", firstSolidBefore + 1, firstSolidBefore);
      for (std::size_t i = bucketStart[p]; i < bucketStart[p + 1]; ++i) {
        writeRange(out, "/f ", placed[i].first, placed[i].first + placed[i].count - 1);
        if (placed[i].solid == 0) firstSolidBefore += placed[i].count;
      }
    }
    out.character('\n');
  }
  out.text("end\n");
}

bool writePpdText(const std::string& path, const Ppd* ppd, std::string* error) {
  const bool withNormals = ppd->normalCount != 0;
  WriteOrder order;
  std::string orderError;
  if (!orderForWriting(ppd, withNormals, true, order, &orderError)) {
    if (error) *error = cannotWrite(path, 0) + ": " + orderError;
    return false;
  }
  const std::int64_t solids = order.solidCount, parts = order.partCount;
  if (order.faces.empty()) {
    // A file without faces is one the reader refuses.
    if (error)
      *error = cannotWrite(path, 0) + (ppd->faceCount == 0
                                           ? ": the mesh has no faces"
                                           : ": none of its faces belongs to a solid and a part");
    return false;
  }
  const auto vertices = static_cast<std::int64_t>(order.vertices.size());
  const auto normals = static_cast<std::int64_t>(order.normals.size());
  const auto faces = static_cast<std::int64_t>(order.faces.size());
  std::int64_t fnodes = 0;
  for (const Face* f : order.faces) fnodes += f->halfEdgeCount;

  SafeFileWriter file(path);
  if (!openForWriting(file, path, error)) return false;
  TextOutput out(file);

  out.text("header\n");
  writeCount(out, "solid", solids);
  writeCount(out, "part", parts);
  writeCount(out, "normal", normals);
  writeCount(out, "vertex", vertices);
  if (faces != 0) {
    writeCount(out, "face", faces);
    out.text("\tfnode\t");
    out.integer(fnodes);
    out.character('\n');
  }
  out.text("end\n");

  writeSolidBlock(out, order);
  writePartBlock(out, order);
  writeCoordinateBlock(out, "vertex\n", order.vertices,
                       [](const Vertex* v) -> const Vector3& { return v->position; });
  writeCoordinateBlock(out, "normal\n", order.normals,
                       [](const Normal* n) -> const Vector3& { return n->vector; });

  if (faces != 0) {
    out.text("face\n");
    std::int64_t k = 0;
    for (const Face* f : order.faces) {
      writeLineNumber(out, ++k);
      const HalfEdge* h = f->firstHalfEdge;
      for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
        out.integer(order.number(h->vertex));
        out.character(' ');
      }
      if (withNormals) {
        out.text("\\\n\t/n\t");
        h = f->firstHalfEdge;
        for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
          out.integer(order.number(halfEdgeNormal(ppd, h)));
          out.character(' ');
        }
      }
      out.character('\n');
    }
    out.text("end\n");
  }
  return commitText(out, file, path, error);
}

}  // namespace

bool writePpd(const std::string& path, const Ppd* ppd) { return writePpd(path, ppd, nullptr); }

bool writePpd(const std::string& path, const Ppd* ppd, std::string* error) {
  if (!ppd) {
    if (error) *error = cannotWrite(path, 0) + ": no mesh";
    return false;
  }
  try {
    return writePpdText(path, ppd, error);
  } catch (const std::bad_alloc&) {
    if (error) *error = cannotWrite(path, ENOMEM);
    return false;
  }
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Warnings collected and written to standard output in large pieces: a
// non-manifold file can produce one per edge.
class WarningOutput {
 public:
  WarningOutput() = default;
  WarningOutput(const WarningOutput&) = delete;
  WarningOutput& operator=(const WarningOutput&) = delete;
  ~WarningOutput() { flush(); }

  template <typename... Args>
  void print(const char* format, Args... args) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, format, args...);
    if (n > 0) text_.append(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
    if (text_.size() >= kFlushSize) flush();
  }
  void flush() {
    if (text_.empty()) return;
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    std::fflush(stdout);
    text_.clear();
  }

 private:
  static constexpr std::size_t kFlushSize = 1 << 16;
  std::string text_;
};

enum class Block { kNone, kHeader, kSolid, kPart, kVertex, kNormal, kFace };

// The kinds a header counts, in the order of their table below.
enum Kind { kSolidKind, kPartKind, kNormalKind, kVertexKind, kFaceKind, kFnodeKind, kKindCount };

struct KindInfo {
  const char* word;
  const char* plural;
  // Fewest bytes a file needs per declared entity of this kind: vertex,
  // normal and face lines hold at least four words ("1 0 0 0"); solids and
  // parts need no line, but the bound still keeps a tiny file from declaring
  // billions of them.
  std::size_t bytesPerEntity;
};

constexpr KindInfo kKinds[kKindCount] = {
    {"solid", "solids", 1}, {"part", "parts", 1},  {"normal", "normals", 7},
    {"vertex", "vertices", 7}, {"face", "faces", 7}, {"fnode", "fnodes", 0},
};

class PpdReader {
 public:
  PpdReader(const std::string& path, std::string* error) : path_(path), error_(error) {}

  PpdPtr read() {
    if (!file_.load(path_, error_)) return nullptr;
    ppd_.reset(createPpd());
    if (!ppd_) return failWithoutLine("out of memory");
    LineReader lines(file_);
    std::string_view line;
    bool ok = true;
    while (ok && lines.next(line)) {
      line_ = lines.lineNumber();
      // Most lines are entity lines of a vertex, normal or face block, and
      // one whose first word starts with a digit is one: neither a comment,
      // nor "end", nor a continuation line. It needs no word taken out.
      if (block_ >= Block::kVertex && startsWithDigit(line)) {
        ok = gatherLine(block_ == Block::kVertex   ? kVertexKind
                        : block_ == Block::kNormal ? kNormalKind
                                                   : kFaceKind,
                        line, true);
        continue;
      }
      if (isCommentLine(line)) continue;
      const char* end = line.data() + line.size();
      std::string_view word;
      const char* rest = nextToken(line.data(), end, word);
      if (word.empty()) continue;
      if (word == "end") {
        block_ = Block::kNone;
        gatheringPiece_ = false;
        continue;
      }
      switch (block_) {
        case Block::kNone: ok = openBlock(word); break;
        case Block::kHeader: ok = headerLine(word, rest, end); break;
        case Block::kSolid: ok = solidLine(word, rest, end); break;
        case Block::kPart: ok = partLine(word, rest, end); break;
        case Block::kVertex: ok = gatherLine(kVertexKind, line, true); break;
        case Block::kNormal: ok = gatherLine(kNormalKind, line, true); break;
        case Block::kFace: ok = faceBlockLine(word, line); break;
      }
    }
    parallelFor(pieces_.size(), 1, [this](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) parsePiece(pieces_[k]);
    });
    // A fault in a piece lies before the one the going-through stopped at.
    const std::size_t whole = checkPieces();
    if (whole != pieces_.size() || !ok || !checkBlocksComplete()) return failAfterFaces(whole);
    Ppd* ppd = ppd_.get();
    if (ppd->faceCount == 0) {
      if (error_) *error_ = emptyMeshMessage(path_, ppd->vertexCount != 0);
      return nullptr;
    }
    if (!buildRings(whole)) return failWithoutLine("out of memory");
    if (!createOwners()) {
      finish();  // for the warnings
      return failWithoutLine("out of memory");
    }
    // Nothing points into the text any more: its memory goes before the
    // topology is built.
    pieces_ = {};
    file_.release();
    finish();
    return std::move(ppd_);
  }

 private:
  static bool startsWithDigit(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] >= '0' && line[i] <= '9';
  }

  bool fail(const std::string& what) {
    if (error_) *error_ = lineError(path_, line_, what);
    return false;
  }
  // The finishing passes, with the warnings of each face printed in face
  // order: whether it is a triangle, then the slots its ring replaced.
  void finish() {
    FinishOptions options;
    options.onFace = [](void* context, const Face* face) {
      auto* reader = static_cast<PpdReader*>(context);
      ++reader->linkedFaces_;
      // A ring that is still empty belongs to a face line the reader never
      // got to (the file failed before it).
      if (face->halfEdgeCount != 3 && face->halfEdgeCount != 0)
        reader->warnings_.print("Warning: vertex number of Face No.%d is not a triangle.\n",
                                reader->linkedFaces_);
    };
    options.onReplaced = &PpdReader::onReplacedSlot;
    options.context = this;
    finishMesh(ppd_.get(), options);
  }

  // A file that fails after some of its face lines still prints the
  // warnings of those faces, as linking them face by face while reading
  // did: the rings of the faces in the first `wholePieces` pieces and the
  // parsed part of the next are made and linked. The mesh is dropped.
  PpdPtr failAfterFaces(std::size_t wholePieces) {
    if (ppd_ && ppd_->faceCount != 0 && buildRings(wholePieces)) finish();
    return nullptr;
  }

  PpdPtr failWithoutLine(const std::string& what) {
    if (error_) *error_ = path_ + ": " + what;
    return nullptr;
  }

  // Between blocks: a block keyword opens its block, other words are skipped.
  bool openBlock(std::string_view word) {
    Block block = Block::kNone;
    if (word == "header")
      block = Block::kHeader;
    else if (word == "solid")
      block = Block::kSolid;
    else if (word == "part")
      block = Block::kPart;
    else if (word == "vertex")
      block = Block::kVertex;
    else if (word == "normal")
      block = Block::kNormal;
    else if (word == "face")
      block = Block::kFace;
    else
      return true;
    const auto b = static_cast<std::size_t>(block);
    if (block == Block::kHeader) {
      if (blockSeen_[b]) return fail("a second header block");
    } else {
      if (!blockSeen_[static_cast<std::size_t>(Block::kHeader)])
        return fail("a " + std::string(word) + " block before the header block");
      // A second block of a kind would fill its entities again from the
      // first; a face ring filled twice would be corrupt.
      if (blockSeen_[b]) return fail("a second " + std::string(word) + " block");
    }
    blockSeen_[b] = true;
    block_ = block;
    return true;
  }

  bool headerLine(std::string_view word, const char* rest, const char* end) {
    int kind = -1;
    for (int k = 0; k < kKindCount; ++k)
      if (word == kKinds[k].word) kind = k;
    if (kind < 0) return true;  // other words are not counts of this system
    const KindInfo& info = kKinds[kind];
    if (countLine_[kind] != 0)
      return fail("the header gives the " + std::string(info.word) + " count twice (first on line " +
                  std::to_string(countLine_[kind]) + ")");
    countLine_[kind] = line_;
    std::string_view countWord;
    if (rest) (void)nextToken(rest, end, countWord);
    if (countWord.empty()) return fail("the header line for " + std::string(info.word) + " gives no count");
    std::int64_t count = 0;
    const NumberStatus status = parseInteger(countWord, count);
    if (status == NumberStatus::kNotANumber)
      return fail(std::string(info.word) + " count " + quoteWord(countWord) + " is not a number");
    if (status == NumberStatus::kOutOfRange || count < 0 ||
        count > std::numeric_limits<std::int32_t>::max())
      return fail(std::string(info.word) + " count " + quoteWord(countWord) + " is out of range");
    if (kind == kFnodeKind) return true;  // a total the reader does not need
    if (static_cast<std::uint64_t>(count) * info.bytesPerEntity > file_.size())
      return fail("the header declares " + std::to_string(count) + " " + info.plural +
                  ", more than a file of " + std::to_string(file_.size()) + " bytes can hold");
    declared_[kind] = static_cast<std::int32_t>(count);
    if (!createEntities(kind, static_cast<std::int32_t>(count)))
      return fail("out of memory for " + std::to_string(count) + " " + info.plural);
    return true;
  }

  // Vertices, normals and faces are made as the header declares them (each
  // needs a line of its own). Solids and parts need no line: they are made
  // at the end, and only those that own something (see createOwners).
  // Each kind is made once, into a fresh pool, so its i-th entity sits at
  // slot i (vertexAt, normalAt, faceAt).
  bool createEntities(int kind, std::int32_t count) {
    Ppd* ppd = ppd_.get();
    const auto n = static_cast<std::size_t>(count);
    switch (kind) {
      case kNormalKind:
        for (std::size_t i = 0; i < n; ++i)
          if (!createNormal(ppd)) return false;
        return true;
      case kVertexKind: return createVertices(ppd, n);
      case kFaceKind: return createFaces(ppd, n);
      default: return true;
    }
  }

  Vertex* vertexAt(std::size_t i) const {
    return ppd_->vertexPool.atSlot(static_cast<std::uint32_t>(i));
  }
  Normal* normalAt(std::size_t i) const {
    return ppd_->normalPool.atSlot(static_cast<std::uint32_t>(i));
  }
  Face* faceAt(std::size_t i) const { return ppd_->facePool.atSlot(static_cast<std::uint32_t>(i)); }

  // Counts one more line of the current block (each kind has at most one
  // block, so this is its running position); false past the declared count.
  bool nextPosition(int kind) {
    if (given_[kind] >= declared_[kind])
      return fail("more " + std::string(kKinds[kind].word) + " lines than the " +
                  std::to_string(declared_[kind]) + " " + kKinds[kind].plural +
                  " the header declares");
    ++given_[kind];
    return true;
  }

  // Reads an integer word; `what` names it in a message.
  bool integerWord(std::string_view word, const char* what, std::int64_t& value) {
    const NumberStatus status = parseInteger(word, value);
    if (status == NumberStatus::kOk) return true;
    if (status == NumberStatus::kOutOfRange)
      return fail(std::string(what) + " " + quoteWord(word) + " is out of range");
    return fail(std::string(what) + " " + quoteWord(word) + " is not a number");
  }

  // A number naming entity 1..count of a kind.
  bool entityNumber(std::string_view word, int kind, std::int64_t& value) {
    const std::string problem = entityProblem(word, kind, value);
    return problem.empty() || fail(problem);
  }

  // What is wrong with a word that should name entity 1..count of a kind
  // (empty when nothing is).
  std::string entityProblem(std::string_view word, int kind, std::int64_t& value) const {
    const NumberStatus status = parseInteger(word, value);
    if (status == NumberStatus::kOk && value >= 1 && value <= declared_[kind]) return {};
    const std::string what = std::string(kKinds[kind].word) + " number";
    if (status == NumberStatus::kOutOfRange) return what + " " + quoteWord(word) + " is out of range";
    if (status != NumberStatus::kOk) return what + " " + quoteWord(word) + " is not a number";
    return what + " " + std::to_string(value) + " is outside 1.." + std::to_string(declared_[kind]);
  }

  // A range word ("/v") and its two numbers a and b; an empty range (a > b)
  // names nothing, a non-empty one must lie within 1..count.
  bool range(std::string_view rangeWord, int kind, const char*& rest, const char* end,
             std::int64_t& a, std::int64_t& b) {
    std::string_view first, second;
    if (rest) rest = nextToken(rest, end, first);
    if (rest) rest = nextToken(rest, end, second);
    if (first.empty() || second.empty())
      return fail("range " + quoteWord(rangeWord) + " needs two numbers");
    if (!integerWord(first, "range number", a) || !integerWord(second, "range number", b))
      return false;
    if (a <= b && (a < 1 || b > declared_[kind]))
      return fail("range " + std::string(rangeWord) + " " + std::to_string(a) + " " +
                  std::to_string(b) + " is outside 1.." + std::to_string(declared_[kind]));
    return true;
  }

  bool solidLine(std::string_view word, const char* rest, const char* end) {
    if (!nextPosition(kSolidKind)) return false;
    std::int64_t k = 0;
    if (!entityNumber(word, kSolidKind, k)) return false;
    while (rest) {
      std::string_view w;
      rest = nextToken(rest, end, w);
      if (w.size() < 2 || w[0] != '/') continue;
      int kind = -1;
      switch (w[1]) {
        case 'p': kind = kPartKind; break;
        case 'v': kind = kVertexKind; break;
        case 'n': kind = kNormalKind; break;
        case 'f': kind = kFaceKind; break;
        default: continue;
      }
      std::int64_t a = 0, b = 0;
      if (!range(w, kind, rest, end, a, b)) return false;
      if (a <= b)
        solidRanges_[kind].push_back(OwnerRange{static_cast<std::int32_t>(a),
                                                static_cast<std::int32_t>(b),
                                                static_cast<std::int32_t>(k)});
    }
    return true;
  }

  bool partLine(std::string_view word, const char* rest, const char* end) {
    if (!nextPosition(kPartKind)) return false;
    std::int64_t k = 0;
    if (!entityNumber(word, kPartKind, k)) return false;
    while (rest) {
      std::string_view w;
      rest = nextToken(rest, end, w);
      if (w.size() < 2 || w[0] != '/' || (w[1] != 'f' && w[1] != 'b')) continue;
      std::int64_t a = 0, b = 0;
      if (!range(w, kFaceKind, rest, end, a, b)) return false;
      if (a <= b)
        partRanges_.push_back(OwnerRange{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                                         static_cast<std::int32_t>(k)});
    }
    return true;
  }

  // A range of entities a..b (1-based, a <= b) given to owner number `owner`
  // by one range word; later words override earlier ones.
  struct OwnerRange {
    std::int32_t a, b, owner;
  };

  // The solids and parts that own something, made in the order of their
  // numbers, and every vertex, normal, face and part given its owner. A
  // solid or part that owns nothing is not made: a header may declare
  // millions of them in a small file, and they would be written back as
  // millions of lines. A part owns faces; a solid owns vertices, normals,
  // faces or a part that owns faces.
  bool createOwners() {
    Ppd* ppd = ppd_.get();
    const auto vertices = static_cast<std::size_t>(ppd->vertexCount);
    const auto normals = static_cast<std::size_t>(ppd->normalCount);
    const auto faces = static_cast<std::size_t>(ppd->faceCount);
    const std::vector<OwnerRun> faceParts = ownerRuns(partRanges_, faces);
    const std::vector<std::int32_t> usedParts = distinctOwners(ownersOfRuns(faceParts));
    const std::vector<std::int32_t> partSolids = ownersAt(solidRanges_[kPartKind], usedParts);
    const std::vector<OwnerRun> vertexSolids = ownerRuns(solidRanges_[kVertexKind], vertices);
    const std::vector<OwnerRun> normalSolids = ownerRuns(solidRanges_[kNormalKind], normals);
    const std::vector<OwnerRun> faceSolids = ownerRuns(solidRanges_[kFaceKind], faces);

    std::vector<std::int32_t> solidNumbers = partSolids;
    for (const auto* runs : {&vertexSolids, &normalSolids, &faceSolids})
      for (const OwnerRun& run : *runs) solidNumbers.push_back(run.owner);
    const std::vector<std::int32_t> usedSolids = distinctOwners(solidNumbers);
    solidNumbers = {};

    std::vector<Solid*> solids;
    solids.reserve(usedSolids.size());
    for (std::size_t i = 0; i < usedSolids.size(); ++i) {
      Solid* solid = createSolid(ppd);
      if (!solid) return false;
      solids.push_back(solid);
    }
    std::vector<Part*> parts;
    parts.reserve(usedParts.size());
    for (std::size_t i = 0; i < usedParts.size(); ++i) {
      Part* part = createPart(ppd);
      if (!part) return false;
      part->solid = made(solids, usedSolids, partSolids[i]);
      parts.push_back(part);
    }
    giveOwners(vertexSolids, vertices, solids, usedSolids,
               [this](std::size_t i, Solid* solid) { vertexAt(i)->solid = solid; });
    giveOwners(normalSolids, normals, solids, usedSolids,
               [this](std::size_t i, Solid* solid) { normalAt(i)->solid = solid; });
    giveOwners(faceSolids, faces, solids, usedSolids,
               [this](std::size_t i, Solid* solid) { faceAt(i)->solid = solid; });
    giveOwners(faceParts, faces, parts, usedParts,
               [this](std::size_t i, Part* part) { faceAt(i)->part = part; });
    return true;
  }

  // Entities first, first + 1, ... up to the next run's first (1-based)
  // have owner number `owner`; the first run starts at 1.
  struct OwnerRun {
    std::int32_t first, owner;
  };

  // The owners of entities 1..count as runs. An owner changes only where a
  // range starts or ends, so the owners found there (as ownersAt finds them)
  // are those of whole runs: files of millions of entities in a few ranges
  // need no table per entity.
  static std::vector<OwnerRun> ownerRuns(const std::vector<OwnerRange>& ranges, std::size_t count) {
    std::vector<OwnerRun> runs;
    if (count == 0) return runs;
    std::vector<std::int32_t> starts{1};
    for (const OwnerRange& r : ranges) {
      starts.push_back(r.a);
      if (static_cast<std::size_t>(r.b) < count) starts.push_back(r.b + 1);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const std::vector<std::int32_t> owners = ownersAt(ranges, starts);
    for (std::size_t i = 0; i < starts.size(); ++i)
      if (runs.empty() || runs.back().owner != owners[i])
        runs.push_back(OwnerRun{starts[i], owners[i]});
    return runs;
  }

  static std::vector<std::int32_t> ownersOfRuns(const std::vector<OwnerRun>& runs) {
    std::vector<std::int32_t> owners;
    owners.reserve(runs.size());
    for (const OwnerRun& run : runs) owners.push_back(run.owner);
    return owners;
  }

  // set(i, owner) for entities 0..count-1 (from 0 here), on all cores, the
  // owner of each run looked up once.
  template <typename T, typename Set>
  static void giveOwners(const std::vector<OwnerRun>& runs, std::size_t count,
                         const std::vector<T*>& entities, const std::vector<std::int32_t>& numbers,
                         Set set) {
    std::vector<T*> owner(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) owner[r] = made(entities, numbers, runs[r].owner);
    parallelFor(count, std::size_t(1) << 14, [&](std::size_t begin, std::size_t end) {
      auto run = std::upper_bound(runs.begin(), runs.end(), static_cast<std::int32_t>(begin + 1),
                                  [](std::int32_t at, const OwnerRun& r) { return at < r.first; });
      std::size_t r = static_cast<std::size_t>(run - runs.begin()) - 1;
      for (std::size_t i = begin; i < end; ++i) {
        while (r + 1 < runs.size() && static_cast<std::size_t>(runs[r + 1].first) <= i + 1) ++r;
        set(i, owner[r]);
      }
    });
  }

  // The owner number (0 for none) of each of the given ascending entity
  // numbers: that of the last range in file order that covers it. A sweep over the
  // ranges sorted by their start, with the open ranges in a heap by file
  // order, so that a file of many long overlapping ranges costs
  // O((ranges + entities) log ranges) rather than a walk per range.
  static std::vector<std::int32_t> ownersAt(const std::vector<OwnerRange>& ranges,
                                            const std::vector<std::int32_t>& positions) {
    std::vector<std::int32_t> owners(positions.size(), 0);
    if (ranges.empty()) return owners;
    std::vector<std::size_t> byStart(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) byStart[i] = i;
    std::stable_sort(byStart.begin(), byStart.end(),
                     [&](std::size_t x, std::size_t y) { return ranges[x].a < ranges[y].a; });
    std::vector<std::size_t> open;  // max-heap of file positions
    std::size_t next = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const std::int32_t at = positions[i];
      while (next < byStart.size() && ranges[byStart[next]].a <= at) {
        open.push_back(byStart[next++]);
        std::push_heap(open.begin(), open.end());
      }
      // Ranges that ended before `at` are dropped when they come to the top.
      while (!open.empty() && ranges[open.front()].b < at) {
        std::pop_heap(open.begin(), open.end());
        open.pop_back();
      }
      if (!open.empty()) owners[i] = ranges[open.front()].owner;
    }
    return owners;
  }

  // The owner numbers that occur, ascending, without 0.
  static std::vector<std::int32_t> distinctOwners(std::vector<std::int32_t> owners) {
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    if (!owners.empty() && owners.front() == 0) owners.erase(owners.begin());
    return owners;
  }

  // The entity made for owner number `number` (null for 0).
  template <typename T>
  static T* made(const std::vector<T*>& entities, const std::vector<std::int32_t>& numbers,
                 std::int32_t number) {
    if (number == 0) return nullptr;
    const auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
    return entities[static_cast<std::size_t>(at - numbers.begin())];
  }

  // The lines of the vertex, normal and face blocks are only counted while
  // the file is gone through (that is where a block with more lines than the
  // header declares fails); they are gathered into pieces of whole lines,
  // parsed on all threads once the file has been gone through.
  struct Piece {
    int kind = kVertexKind;  // kVertexKind, kNormalKind or kFaceKind
    const char* begin = nullptr;
    const char* end = nullptr;
    long linesBefore = 0;        // lines of the file before the piece
    std::int32_t firstItem = 0;  // its first vertex, normal or face, from 0
    std::int32_t items = 0;      // lines of its kind
    std::int32_t parsed = 0;     // lines of its kind parsed before a bad one
    // Faces: the corners of each ring (vertex numbers from 1) one after
    // another, and the normals a "/n" line gave (normal numbers from 1, or
    // none when normalAt is -1).
    std::vector<std::int32_t> corners, ringSizes, normalAt, normalNumbers;
    BoundingBoxWatch box;         // of the vertices parsed
    std::size_t firstCorner = 0;  // faces: the slot of its first ring's first half-edge
    long badLine = 0;  // within the piece; 0: none
    std::string problem;
    bool outOfMemory = false;  // instead of a bad line
  };
  static constexpr std::int32_t kPieceLines = 1 << 15;

  // A line of the block of `kind`: one more entity line, gathered into the
  // block's last piece or a new one. A face piece starts only at a face
  // line, so that every "/n" line is in the piece of its face.
  bool gatherLine(int kind, std::string_view line, bool entityLine) {
    if (entityLine && !nextPosition(kind)) return false;
    if (pieces_.empty() || !gatheringPiece_ || pieces_.back().kind != kind ||
        (entityLine && pieces_.back().items >= kPieceLines)) {
      pieces_.emplace_back();
      Piece& piece = pieces_.back();
      piece.kind = kind;
      piece.begin = line.data();
      piece.linesBefore = line_ - 1;
      piece.firstItem = given_[kind] - (entityLine ? 1 : 0);
      gatheringPiece_ = true;
    }
    Piece& piece = pieces_.back();
    piece.end = line.data() + line.size();
    if (entityLine) ++piece.items;
    return true;
  }

  bool faceBlockLine(std::string_view word, std::string_view line) {
    const bool continuation =
        word.size() >= 2 && word[0] == '/' &&
        (word[1] == 'n' || word[1] == 'u' || word[1] == 'c' || word[1] == 'h');
    if (continuation && word[1] == 'n' && given_[kFaceKind] == 0)
      return fail("a /n line without a face line before it");
    return gatherLine(kFaceKind, line, !continuation);
  }

  // Parses one piece; the body of a parallel loop, so it does not throw.
  void parsePiece(Piece& piece) noexcept {
    LineReader lines(piece.begin, piece.end);
    try {
      if (piece.kind == kFaceKind) {
        piece.corners.reserve(3 * static_cast<std::size_t>(piece.items));
        piece.ringSizes.reserve(static_cast<std::size_t>(piece.items));
        piece.normalAt.reserve(static_cast<std::size_t>(piece.items));
      }
      std::string_view line;
      std::vector<std::int32_t> numbers;
      while (lines.next(line)) {
        if (isCommentLine(line)) continue;
        const char* end = line.data() + line.size();
        std::string_view word;
        const char* rest = nextToken(line.data(), end, word);
        if (word.empty()) continue;
        piece.problem = piece.kind == kFaceKind ? faceLineProblem(piece, word, rest, end, numbers)
                                                : coordinateLineProblem(piece, rest, end);
        if (!piece.problem.empty()) {
          piece.badLine = lines.lineNumber();
          return;
        }
      }
    } catch (const std::bad_alloc&) {
      piece.badLine = std::max(1L, lines.lineNumber());
      piece.outOfMemory = true;
    }
  }

  // A vertex or normal line: its own number (ignored) and x, y, z.
  std::string coordinateLineProblem(Piece& piece, const char* rest, const char* end) const {
    double xyz[3];
    for (double& c : xyz) {
      std::string_view w;
      if (rest) rest = nextToken(rest, end, w);
      if (w.empty())
        return std::string(kKinds[piece.kind].word) + " line needs a number and three coordinates";
      const NumberStatus status = parseDouble(w, c);
      if (status == NumberStatus::kNotANumber) return "coordinate " + quoteWord(w) + " is not a number";
      if (status == NumberStatus::kOutOfRange) return "coordinate " + quoteWord(w) + " is out of range";
      if (!std::isfinite(c)) return "coordinate " + quoteWord(w) + " is not finite";
    }
    const Vector3 p{xyz[0], xyz[1], xyz[2]};
    const auto i = static_cast<std::size_t>(piece.firstItem + piece.parsed++);
    if (piece.kind == kVertexKind) {
      (void)piece.box.add(p.x, p.y, p.z);  // looked at in checkPieces
      vertexAt(i)->position = p;
    } else {
      normalAt(i)->vector = p;
    }
    return {};
  }

  // The numbers of a face or continuation line; a last word that is a
  // single backslash (the continuation mark) is dropped.
  std::string lineNumbersProblem(const char* rest, const char* end, int kind,
                                 std::vector<std::int32_t>& numbers) const {
    numbers.clear();
    while (rest) {
      std::string_view w;
      rest = nextToken(rest, end, w);
      if (!rest && w == "\\") break;
      std::int64_t value = 0;
      std::string problem = entityProblem(w, kind, value);
      if (!problem.empty()) return problem;
      numbers.push_back(static_cast<std::int32_t>(value));
    }
    return {};
  }

  std::string faceLineProblem(Piece& piece, std::string_view word, const char* rest,
                              const char* end, std::vector<std::int32_t>& numbers) const {
    if (word.size() >= 2 && word[0] == '/') {
      switch (word[1]) {
        case 'n': return normalLineProblem(piece, rest, end, numbers);
        case 'u':
        case 'c':
        case 'h': return {};  // continuation lines of other kinds carry nothing used
        default: break;
      }
    }
    std::string problem = lineNumbersProblem(rest, end, kVertexKind, numbers);
    if (!problem.empty()) return problem;
    if (numbers.size() < 3)
      return "face line holds " + std::to_string(numbers.size()) +
             " vertex numbers; a face needs at least three";
    piece.corners.insert(piece.corners.end(), numbers.begin(), numbers.end());
    piece.ringSizes.push_back(static_cast<std::int32_t>(numbers.size()));
    piece.normalAt.push_back(-1);
    ++piece.parsed;
    return {};
  }

  // "/n" line: the normals of the corners of the last face line, in ring order.
  std::string normalLineProblem(Piece& piece, const char* rest, const char* end,
                                std::vector<std::int32_t>& numbers) const {
    if (declared_[kNormalKind] == 0) return "a /n line, but the header declares no normals";
    std::string problem = lineNumbersProblem(rest, end, kNormalKind, numbers);
    if (!problem.empty()) return problem;
    // A piece starts at a face line (the first one of the block may start
    // with other continuation lines, but a "/n" line there failed earlier).
    const std::size_t corners = static_cast<std::size_t>(piece.ringSizes.back());
    if (numbers.size() < corners)
      return "/n line holds " + std::to_string(numbers.size()) + " normal numbers for a face of " +
             std::to_string(corners) + " corners";
    piece.normalAt.back() = static_cast<std::int32_t>(piece.normalNumbers.size());
    piece.normalNumbers.insert(piece.normalNumbers.end(), numbers.begin(),
                               numbers.begin() + static_cast<std::ptrdiff_t>(corners));
    return {};
  }

  // The first fault in file order among the pieces and the vertices the
  // box grows by (vertex by vertex in file order, up to the first bad line);
  // the fault the going-through found (if any) lies after every piece.
  // Returns the number of pieces that parsed whole (all of them when
  // nothing is wrong in them) and sets the error when something is.
  std::size_t checkPieces() {
    std::size_t bad = 0;
    while (bad < pieces_.size() && pieces_[bad].badLine == 0) ++bad;
    // The pieces' boxes are merged in order up to the first that puts the
    // box beyond measure; only that piece's vertices are gone through one
    // by one.
    BoundingBoxWatch box;
    for (std::size_t k = 0; k < pieces_.size() && k <= bad; ++k) {
      const Piece& piece = pieces_[k];
      if (piece.kind != kVertexKind) continue;
      BoundingBoxWatch before = box;
      if (box.merge(piece.box)) continue;
      for (std::int32_t i = 0; i < piece.parsed; ++i) {
        const Vector3& p = vertexAt(static_cast<std::size_t>(piece.firstItem + i))->position;
        if (!before.add(p.x, p.y, p.z)) {
          line_ = piece.linesBefore + lineOfItem(piece, i);
          fail(unmeasurableBoxMessage(p.x, p.y, p.z));
          pieces_[k].parsed = i;  // the faces after it were never read
          return k;
        }
      }
    }
    if (bad == pieces_.size()) return bad;
    if (pieces_[bad].outOfMemory) {
      failWithoutLine("out of memory");
    } else {
      line_ = pieces_[bad].linesBefore + pieces_[bad].badLine;
      fail(pieces_[bad].problem);
    }
    return bad;
  }

  // The line within the piece of its item i (from 0).
  static long lineOfItem(const Piece& piece, std::int32_t i) {
    LineReader lines(piece.begin, piece.end);
    std::string_view line;
    while (lines.next(line)) {
      if (isCommentLine(line)) continue;
      std::string_view word;
      (void)nextToken(line.data(), line.data() + line.size(), word);
      if (!word.empty() && i-- == 0) break;
    }
    return lines.lineNumber();
  }

  // The rings and corner normals of the faces parsed in the first `count`
  // pieces and in the parsed part of the one after them, in file order: the
  // half-edges of each piece's rings follow those of the pieces before, as
  // appendHalfEdge face after face would place them, and each piece makes
  // its own on one of the cores.
  bool buildRings(std::size_t count) {
    const std::size_t pieces = std::min(count + 1, pieces_.size());
    std::size_t corners = 0;
    bool cornerNormals = false;
    for (std::size_t k = 0; k < pieces; ++k) {
      pieces_[k].firstCorner = corners;
      if (pieces_[k].kind != kFaceKind) continue;
      corners += pieces_[k].corners.size();
      cornerNormals = cornerNormals || !pieces_[k].normalNumbers.empty();
    }
    Pool<HalfEdge>& pool = ppd_->halfEdgePool;
    if (corners >= std::numeric_limits<std::uint32_t>::max() || pool.slotCount() != 0 ||
        !pool.extend(static_cast<std::uint32_t>(corners)))
      return false;
    // Room for every corner's normal before the pieces set theirs side by
    // side (setting one would otherwise make the room on some thread).
    if (cornerNormals) {
      try {
        ppd_->halfEdgeNormals.resize(pool.slotCount());
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    parallelFor(pieces, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k)
        if (pieces_[k].kind == kFaceKind) buildPieceRings(pieces_[k]);
    });
    return true;
  }

  void buildPieceRings(const Piece& piece) {
    Pool<HalfEdge>& pool = ppd_->halfEdgePool;
    auto first = static_cast<std::uint32_t>(piece.firstCorner);
    const std::int32_t* corner = piece.corners.data();
    for (std::size_t j = 0; j < piece.ringSizes.size(); ++j) {
      Face* face = faceAt(static_cast<std::size_t>(piece.firstItem) + j);
      const std::int32_t* normal =
          piece.normalAt[j] < 0 ? nullptr : piece.normalNumbers.data() + piece.normalAt[j];
      const auto size = static_cast<std::uint32_t>(piece.ringSizes[j]);
      for (std::uint32_t c = 0; c < size; ++c) {
        HalfEdge* h = new (pool.atSlot(first + c)) HalfEdge();
        h->vertex = vertexAt(static_cast<std::size_t>(*corner++ - 1));
        // The room is there: setting cannot fail.
        if (normal)
          (void)setHalfEdgeNormal(ppd_.get(), h, normalAt(static_cast<std::size_t>(normal[c] - 1)));
        h->face = face;
        h->next = pool.atSlot(first + (c + 1 == size ? 0 : c + 1));
      }
      face->firstHalfEdge = pool.atSlot(first);
      face->halfEdgeCount = static_cast<std::int32_t>(size);
      first += size;
    }
  }

  static void onReplacedSlot(void* context, const Edge* edge) {
    static_cast<PpdReader*>(context)->warnings_.print(
        "Warning: Edge %d has more than three halfedges. \n", idOf(edge));
  }

  // Every declared vertex, normal and face needs its line: a file that ends
  // early (truncated) would otherwise give faces without rings and vertices
  // without positions.
  bool checkBlocksComplete() {
    for (int kind : {kVertexKind, kNormalKind, kFaceKind}) {
      if (given_[kind] >= declared_[kind]) continue;
      line_ = countLine_[kind];
      return fail("the header declares " + std::to_string(declared_[kind]) + " " +
                  kKinds[kind].plural + " but the file gives " + std::to_string(given_[kind]) + " " +
                  kKinds[kind].word + " lines");
    }
    return true;
  }

  const std::string& path_;
  std::string* error_;
  TextFile file_;
  PpdPtr ppd_;
  WarningOutput warnings_;
  long line_ = 0;
  Block block_ = Block::kNone;
  bool blockSeen_[7] = {};
  long countLine_[kKindCount] = {};
  std::int32_t declared_[kKindCount] = {};
  std::int32_t given_[kKindCount] = {};  // lines read in each kind's block
  // Ranges of the solid block by the kind they give a solid to, and of the
  // part block; applied once the file has been read.
  std::vector<OwnerRange> solidRanges_[kKindCount];
  std::vector<OwnerRange> partRanges_;
  std::vector<Piece> pieces_;
  bool gatheringPiece_ = false;  // the last piece takes the next line of its block
  std::int32_t linkedFaces_ = 0;  // faces finish() has come to
};

}  // namespace

PpdPtr readPpd(const std::string& path, std::string* error) {
  try {
    PpdReader reader(path, error);
    return reader.read();
  } catch (const std::bad_alloc&) {
    if (error) *error = path + ": out of memory";
    return nullptr;
  }
}

}  // namespace quorvel
