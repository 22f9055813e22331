// The import of any VRML97 world as one merged mesh. Coin3D parses the world;
// this is the only file in the project that includes Coin headers.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/VRMLnodes/SoVRMLAnchor.h>
#include <Inventor/VRMLnodes/SoVRMLBillboard.h>
#include <Inventor/VRMLnodes/SoVRMLCollision.h>
#include <Inventor/VRMLnodes/SoVRMLCoordinate.h>
#include <Inventor/VRMLnodes/SoVRMLGroup.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedFaceSet.h>
#include <Inventor/VRMLnodes/SoVRMLInline.h>
#include <Inventor/VRMLnodes/SoVRMLShape.h>
#include <Inventor/VRMLnodes/SoVRMLTransform.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/errors/SoMemoryError.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/misc/SoProto.h>
#include <Inventor/nodes/SoGroup.h>
#include <pthread.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/vrml_file.h"
#include "model/topology.h"

namespace quorvel {

namespace {

// Inline and EXTERNPROTO files nested deeper than this are not loaded; a
// cycle is refused before that, the limit only bounds long honest chains.
constexpr int kMaxNestingDepth = 32;

// Coin parses and releases a scene graph recursively, about 1 KB of stack
// per nesting level. The import therefore runs on a thread of its own with a
// large stack (untouched pages cost nothing), and a file nested deeper than
// that stack can take is refused before Coin sees it. Brackets count: a
// grouping level is a brace and a bracket.
constexpr std::size_t kImportStackBytes = std::size_t{512} << 20;
constexpr int kMaxBracketDepth = 100000;
// Without the large thread (it could not be started) the limit fits the
// ordinary 8 MB stack.
constexpr int kMaxBracketDepthOnCallerStack = 4000;

// Parser messages kept for the caller; later ones are mostly consequences
// of the first.
constexpr std::size_t kMaxKeptMessages = 3;

// DEF/USE and Inline can make a small file reach the same nodes
// exponentially often. A counting walk runs first and the import gives up
// when the nodes it visits, or the points and coordIndex values it would
// turn into entities, pass these budgets: a fixed floor, or far more per
// byte of the worlds read than any real world reaches (they stay below one).
constexpr std::int64_t kMinWalkBudget = std::int64_t{1} << 24;
constexpr std::int64_t kMinEntryBudget = std::int64_t{1} << 24;
constexpr std::int64_t kBudgetPerByte = 64;

// Coin makes a PROTO instance by copying the PROTO's body, also for the
// instances inside the body of another PROTO when that one is defined, so a
// few lines of PROTOs that each use the one before twice expand
// exponentially, and a long chain of PROTOs each using the one before once
// costs Coin time and memory quadratic in its length (some 1 KB per copied
// node). The scan adds up the nodes that these copies make and refuses a
// world whose copies pass the larger of a fixed floor (about 500 MB of
// Coin's memory) and two per byte of the file; and a PROTO nesting
// instances deeper than kMaxProtoDepth (a chain that long costs Coin a tenth
// of a second).
constexpr std::int64_t kMinProtoCopyBudget = std::int64_t{1} << 19;
constexpr std::int64_t kProtoCopiesPerByte = 2;
constexpr int kMaxProtoDepth = 100;

// A compressed world may expand to at most this many times its size on
// disk: VRML text compresses some 5 to 20 times, while a gzip bomb (zeros
// behind a valid header) expands a thousand times. Any compressed file may
// expand to a megabyte, so that a small world of many blanks still reads.
constexpr std::int64_t kMaxInflation = 200;
constexpr std::int64_t kMinInflatedBytes = std::int64_t{1} << 20;

constexpr char kVrmlHeader[] = "#VRML V2.0 utf8";
constexpr char kNoHeader[] = " not a VRML97 world (no \"#VRML V2.0 utf8\" header)";

// Entity ids are 32-bit: a merged mesh must stay below that many vertices,
// faces and half-edges.
constexpr std::int64_t kMaxEntities = std::numeric_limits<std::int32_t>::max() - 1;

// --- Coin set-up -----------------------------------------------------------

struct ImportSession;
ImportSession* currentSession = nullptr;  // guarded by importMutex()

std::mutex& importMutex() {
  static std::mutex m;  // Coin's database and error handlers are process-wide
  return m;
}

void ignoreInlineFetch(const SbString&, void*, SoVRMLInline*) {}

SoProto* fetchExternProto(SoInput* in, const SbString* urls, int numUrls, void* closure);

void initCoinOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    SoDB::init();
    // Coin would read an Inline's file while parsing, recursing without end
    // on a world that inlines itself; the walk loads Inlines instead.
    SoVRMLInline::setReadAsSoFile(FALSE);
    SoVRMLInline::setFetchURLCallBack(ignoreInlineFetch, nullptr);
    // Coin's own EXTERNPROTO loading recurses the same way on a cycle.
    SoProto::setFetchExternProtoCallback(fetchExternProto, nullptr);
    // Textures are never drawn from an import; do not read image files.
    SoVRMLImageTexture::setDelayFetchURL(TRUE);
  });
}

// --- messages --------------------------------------------------------------

// One line per message: Coin's "\n\tOccurred at line ..." tail joins the
// message, runs of blanks collapse.
std::string oneLine(const char* text) {
  std::string out;
  bool blank = false;
  for (const char* p = text; *p; ++p) {
    const char c = (*p == '\n' || *p == '\t' || *p == '\r') ? ' ' : *p;
    if (c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  const std::string prefix = "Coin read error: ";
  if (out.compare(0, prefix.size(), prefix) == 0) out.erase(0, prefix.size());
  return out;
}

// Text from a file (a field name, a URL) as printable ASCII: any other byte
// is written as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Coin's name of a node type without its "VRML" prefix: the name the world
// uses.
std::string plainTypeName(std::string type) {
  if (type.compare(0, 4, "VRML") == 0 && type.size() > 4) type.erase(0, 4);
  if (type == "ProtoInstance") return "a PROTO instance";
  return type;
}

// The text between `open` and `close` after `from` in `text`, or nullopt.
std::optional<std::string> between(const std::string& text, std::size_t from, const char* open,
                                   const char* close) {
  const std::size_t start = text.find(open, from);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t begin = start + std::strlen(open);
  const std::size_t end = text.find(close, begin);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(begin, end - begin);
}

// Coin's wording of its common read errors in the words of a world's
// author; other messages keep Coin's text.
std::string plainWording(const std::string& text) {
  auto startsWith = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
  if (startsWith("Not a valid Inventor file")) return std::string(kNoHeader + 1);
  if (startsWith("Premature end of file")) return "the file ends inside a node or a value";
  if (startsWith("Couldn't read value for field")) {
    const auto field = between(text, 0, "\"", "\"");
    const std::size_t of = text.rfind(" of ");
    if (field && of != std::string::npos)
      return "cannot read the value of field \"" + *field + "\" of " +
             plainTypeName(text.substr(of + 4));
  }
  if (startsWith("Unknown field")) {
    const auto field = between(text, 0, "\"", "\"");
    const auto type = between(text, text.find(" in "), "\"", "\"");
    if (field && type) return "unknown field \"" + *field + "\" in " + plainTypeName(*type);
  }
  if (startsWith("Node type")) {
    if (const auto type = between(text, 0, "``", "''"))
      return "unknown node type \"" + *type + "\"";
  }
  if (startsWith("Unknown reference")) {
    if (const auto name = between(text, 0, "\"", "\""))
      return "USE of \"" + *name + "\", a name that no DEF gave";
  }
  return text;
}

// "<file>:<line>: <what>" from one of Coin's messages; `file` names the
// world being read (Coin's own name for it is the normalised path).
std::string plainMessage(const char* coinText, const std::string& file) {
  std::string text = oneLine(coinText);
  std::string line;
  const std::string marker = " Occurred at line ";
  if (const std::size_t at = text.find(marker); at != std::string::npos) {
    std::size_t end = at + marker.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    line = text.substr(at + marker.size(), end - at - marker.size());
    text.erase(at);
  } else if (text.rfind("Occurred at line ", 0) == 0) {
    text.clear();
  }
  text = printable(plainWording(text));
  if (file.empty()) return text;
  return file + (line.empty() ? "" : ":" + line) + ": " + text;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Catches every message Coin posts while it is alive and puts the previous
// handlers back afterwards, so nothing reaches the terminal.
class CapturedMessages {
 public:
  CapturedMessages() {
    saved_[0] = {SoError::getHandlerCallback(), SoError::getHandlerData()};
    saved_[1] = {SoReadError::getHandlerCallback(), SoReadError::getHandlerData()};
    saved_[2] = {SoDebugError::getHandlerCallback(), SoDebugError::getHandlerData()};
    saved_[3] = {SoMemoryError::getHandlerCallback(), SoMemoryError::getHandlerData()};
    SoError::setHandlerCallback(onMessage, this);
    SoReadError::setHandlerCallback(onMessage, this);
    SoDebugError::setHandlerCallback(onMessage, this);
    SoMemoryError::setHandlerCallback(onMessage, this);
  }
  ~CapturedMessages() {
    SoError::setHandlerCallback(saved_[0].callback, saved_[0].data);
    SoReadError::setHandlerCallback(saved_[1].callback, saved_[1].data);
    SoDebugError::setHandlerCallback(saved_[2].callback, saved_[2].data);
    SoMemoryError::setHandlerCallback(saved_[3].callback, saved_[3].data);
  }
  CapturedMessages(const CapturedMessages&) = delete;
  CapturedMessages& operator=(const CapturedMessages&) = delete;

  void add(std::string message) {
    if (kept_.size() < kMaxKeptMessages) kept_.push_back(std::move(message));
  }
  // The name Coin's messages are given while a file is read.
  std::string currentFile;
  // The first messages, at most kMaxKeptMessages of them.
  [[nodiscard]] const std::vector<std::string>& first() const { return kept_; }

 private:
  struct Saved {
    SoErrorCB* callback;
    void* data;
  };
  static void onMessage(const SoError* error, void* data) {
    auto* self = static_cast<CapturedMessages*>(data);
    self->add(plainMessage(error->getDebugString().getString(), self->currentFile));
  }
  Saved saved_[4];
  std::vector<std::string> kept_;
};

// --- local files behind URLs -------------------------------------------------

struct LocalUrl {
  std::string path;      // absolute and normalised
  std::string fragment;  // after '#', without it
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Absolute, without "." and "..", symbolic links resolved: one file has one
// name, which is what the cycle tests compare.
std::string normalisedPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : resolved).string();
}

// Only local files are read: a relative or absolute path, or a file: URL.
// Any other scheme (http:, urn:, ...) yields nothing; the network is
// never asked.
std::optional<LocalUrl> localUrl(const std::string& url, const std::string& folder) {
  std::string rest = url;
  std::string fragment;
  if (const auto hash = rest.find('#'); hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  const auto colon = rest.find(':');
  const auto slash = rest.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    if (rest.compare(0, 5, "file:") != 0) return std::nullopt;
    rest.erase(0, 5);
    if (rest.compare(0, 2, "//") == 0) {
      rest.erase(0, 2);
      if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
      if (rest.empty() || rest[0] != '/') return std::nullopt;  // another host
    }
  }
  // A URL, also a relative one, writes a blank or a '#' in a name as %20 or
  // %23.
  rest = percentDecoded(rest);
  if (rest.empty()) return std::nullopt;
  std::filesystem::path p(rest);
  if (p.is_relative()) p = std::filesystem::path(folder) / p;
  return LocalUrl{normalisedPath(p.string()), fragment};
}

std::string folderOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  return p.parent_path().string();
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// --- the import ----------------------------------------------------------------

// One EXTERNPROTO declaration as written: its interface and its URLs.
struct InterfaceEntry {
  std::string kind;  // eventIn, eventOut, field or exposedField
  std::string type;  // SFVec3f, MFNode, ...
  std::string name;
};

struct ExternDeclaration {
  std::string name;
  std::vector<InterfaceEntry> interface;
  std::vector<std::string> urls;
  bool used = false;
};

struct FileScan {
  bool tooDeep = false;
  // Why the file must not reach Coin, after "<file>:": "<line>: why", or
  // " why" for the file as a whole; empty when it may.
  std::string refusal;
  std::int64_t bytes = 0;      // after decompression
  bool byteOrderMark = false;  // the text starts with a UTF-8 byte-order mark
  std::vector<ExternDeclaration> externs;
  // For the EXTERNPROTOs of other worlds: the nodes an instance of each PROTO
  // defined here copies, the instances of EXTERNPROTOs that the file makes
  // (each a copy of a body the scan of this file does not see), and the
  // copies the file may make in all.
  std::unordered_map<std::string, std::int64_t> protoCosts;
  std::int64_t externInstances = 0;
  std::int64_t copyBudget = 0;
};

// A world file the walk is inside of: the top world or an inlined one.
struct WorldContext {
  std::string path;
  std::string folder;
  int parent = -1;  // index of the world that inlines this one
  int depth = 0;
};

struct PendingNode {
  SoNode* node;
  int world;  // index into ImportSession::worlds
};

struct ImportSession {
  ImportSession() = default;
  ~ImportSession() {
    for (auto& [file, root] : loadedFiles)
      if (root) root->unref();
    for (SoVRMLGroup* root : standIns) root->unref();
  }
  ImportSession(const ImportSession&) = delete;
  ImportSession& operator=(const ImportSession&) = delete;

  CapturedMessages messages;
  // Files read once and kept (with a reference) until the import ends; a
  // file that failed to read is kept as null so it is not read again.
  std::map<std::string, SoVRMLGroup*> loadedFiles;
  std::vector<std::string> readingFiles;  // files Coin is parsing, nested
  std::vector<std::vector<ExternDeclaration>> externsOfReadingFiles;  // one per reading file
  std::vector<SoVRMLGroup*> standIns;  // the worlds holding stand-in PROTOs
  std::vector<WorldContext> worlds;
  std::vector<std::string> notes;
  std::unordered_set<std::string> noteSet;
  std::string topPath;    // normalised
  std::string givenPath;  // as the caller gave it
  // What the scan of each file read found about its PROTOs.
  struct ProtoCosts {
    std::unordered_map<std::string, std::int64_t> costs;
    std::int64_t externInstances = 0;
    std::int64_t copyBudget = 0;
  };
  std::map<std::string, ProtoCosts> protoCosts;

  PpdPtr ppd;
  Solid* solid = nullptr;
  Part* part = nullptr;
  std::vector<Vertex*> pointVertices;  // scratch: the current face set's points
  std::int64_t badFaces = 0;
  std::int64_t halfEdges = 0;
  bool tooLarge = false;
  bool counting = false;  // the counting walk: entities are counted, not made
  std::int64_t countedEntries = 0;
  std::int64_t worldBytes = 0;
  bool tooDeep = false;
  std::string topRefusal;  // why the scan kept the top world from Coin
  int bracketLimit = kMaxBracketDepth;

  SoVRMLGroup* readFile(const std::string& file);
  bool onReadingChain(const std::string& file) const;
  bool onInlineChain(int world, const std::string& file) const;
  void walk(SoVRMLGroup* root);
  void pushInline(SoVRMLInline* node, int world, std::vector<PendingNode>& stack);
  void importFaceSet(SoVRMLShape* shape);
  // Each note once, however often the walks meet its cause.
  void addNote(std::string note) {
    if (noteSet.insert(note).second) notes.push_back(std::move(note));
  }
  // The name a file is given in messages: the top world as the caller named
  // it, others by their normalised path.
  [[nodiscard]] std::string shownName(const std::string& file) const {
    return file == topPath ? givenPath : printable(file);
  }
  [[nodiscard]] std::int64_t walkBudget() const {
    return std::max(kMinWalkBudget, kBudgetPerByte * worldBytes);
  }
  [[nodiscard]] std::int64_t entryBudget() const {
    return std::max(kMinEntryBudget, kBudgetPerByte * worldBytes);
  }
};

// The characters of a world file for the scan below. A plain file is read
// in blocks, a gzip-compressed one through zlib; a bzip2-compressed one
// through SoInput, which undoes the compression as it does for the parser.
class CharSource {
 public:
  explicit CharSource(const std::string& file) {
    plain_ = std::fopen(file.c_str(), "rb");
    if (!plain_) return;
    struct stat info {};
    if (fstat(fileno(plain_), &info) == 0) fileBytes_ = static_cast<std::int64_t>(info.st_size);
    unsigned char magic[3] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, plain_);
    const bool gzip = got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    const bool bzip2 = got >= 3 && magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h';
    std::rewind(plain_);
    if (gzip) {
      std::fclose(plain_);
      plain_ = nullptr;
      gzip_ = gzopen(file.c_str(), "rb");
    } else if (bzip2) {
      std::fclose(plain_);
      plain_ = nullptr;
      bzip2_ = coin_.openFile(file.c_str(), TRUE);
    }
  }
  ~CharSource() {
    if (plain_) std::fclose(plain_);
    if (gzip_) gzclose(gzip_);
  }
  CharSource(const CharSource&) = delete;
  CharSource& operator=(const CharSource&) = delete;

  [[nodiscard]] bool compressed() const { return !plain_; }
  [[nodiscard]] std::int64_t fileBytes() const { return fileBytes_; }

  // Fills `out` with up to `capacity` characters; 0 at the end.
  std::size_t read(char* out, std::size_t capacity) {
    if (plain_) return std::fread(out, 1, capacity, plain_);
    if (gzip_) {
      const int got = gzread(gzip_, out, static_cast<unsigned>(capacity));
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    std::size_t n = 0;
    if (bzip2_)
      while (n < capacity && coin_.get(out[n])) ++n;
    return n;
  }

 private:
  std::FILE* plain_ = nullptr;
  gzFile gzip_ = nullptr;
  SoInput coin_;
  bool bzip2_ = false;
  std::int64_t fileBytes_ = 0;
};

bool startsNumber(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Why a word that starts like a number is no number Coin reads faithfully
// (Coin reads "1e39" as 0), or null. VRML97 numbers are decimal, with
// fraction and exponent, or hexadecimal integers; values are single
// precision floats or 32-bit integers, so a value beyond the float range is
// refused, while one too small for a float is read as 0 like any rounding.
const char* numberProblem(const std::string& w) {
  std::size_t i = 0;
  if (w[i] == '+' || w[i] == '-') ++i;
  if (i + 1 < w.size() && w[i] == '0' && (w[i + 1] == 'x' || w[i + 1] == 'X')) {
    std::size_t digits = 0;
    for (i += 2; i < w.size(); ++i, ++digits)
      if (!std::isxdigit(static_cast<unsigned char>(w[i]))) return "is not a number";
    if (digits == 0) return "is not a number";
    const std::size_t first = w.find_first_not_of('0', w.size() - digits);
    if (first != std::string::npos && w.size() - first > 8) return "is out of range";
    return nullptr;
  }
  auto digitsFrom = [&](std::size_t& at) {
    const std::size_t start = at;
    while (at < w.size() && w[at] >= '0' && w[at] <= '9') ++at;
    return at - start;
  };
  std::size_t mantissaDigits = digitsFrom(i);
  const std::size_t integerDigits = mantissaDigits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    mantissaDigits += digitsFrom(i);
  }
  if (mantissaDigits == 0) return "is not a number";
  bool exponent = false;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    if (digitsFrom(i) == 0) return "is not a number";
    exponent = true;
  }
  if (i != w.size()) return "is not a number";
  // Below 10^38 without an exponent: within the float range for certain.
  if (!exponent && integerDigits <= 38) return nullptr;
  const std::size_t from = w[0] == '+' ? 1 : 0;  // from_chars takes no '+'
  double value = 0.0;
  const auto [end, ec] = std::from_chars(w.data() + from, w.data() + w.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: a mantissa times a power of ten whose sign tells.
    const std::size_t e = w.find_first_of("eE");
    return e != std::string::npos && w[e + 1] == '-' ? nullptr : "is out of range";
  }
  if (ec != std::errc() || end != w.data() + w.size()) return "is not a number";
  return std::fabs(value) > FLT_MAX ? "is out of range" : nullptr;
}

// Follows PROTO definitions and instances through a world's tokens and adds
// up the nodes that Coin's copies of PROTO bodies make (see
// kMinProtoCopyBudget). An instance is a body opened after a word that names
// a PROTO defined before it; it copies that PROTO's body, whose size counts
// the copies its own instances made. Nodes given in a PROTO's interface are
// made once, not per instance.
class ProtoCopies {
 public:
  struct Proto {
    std::int64_t cost = 0;  // nodes one instance copies
    int depth = 0;          // 1 + the deepest PROTO instanced in the body
    std::int64_t externUses = 0;
  };

  void word(const std::string& w, std::int64_t line) {
    abandonHeader();
    if (expect_ == Expect::kProtoName) {
      pendingName_ = w;
      pendingLine_ = line;
      expect_ = Expect::kInterface;
      return;
    }
    if (expect_ == Expect::kExternName) {
      Proto p;
      p.depth = 1;
      if (protos_.try_emplace(w, p).second) externs_.insert(w);
      expect_ = Expect::kNone;
      return;
    }
    if (w == "PROTO") {
      expect_ = Expect::kProtoName;
    } else if (w == "EXTERNPROTO") {
      expect_ = Expect::kExternName;
    } else {
      lastWord_ = w;
      hasLastWord_ = true;
    }
  }
  // A string or a number: neither names a PROTO.
  void value() {
    abandonHeader();
    hasLastWord_ = false;
  }

  // False once the world has gone past its budget or depth; `problem()` then
  // says why, after "<line>: ".
  bool open(char c, std::int64_t line, std::int64_t budget) {
    Frame frame;
    if (c == '[') {
      if (expect_ == Expect::kBody) abandonHeader();
      frame.kind = expect_ == Expect::kInterface ? Frame::kInterface : Frame::kBracket;
      if (frame.kind == Frame::kInterface) {
        frame.name = std::move(pendingName_);
        frame.line = pendingLine_;
      }
      expect_ = Expect::kNone;
    } else if (expect_ == Expect::kBody) {
      frame = std::move(frames_.back());
      frames_.pop_back();
      frame.kind = Frame::kBody;
      frame.proto.depth = 1;
      ++openBodies_[frame.name];
      expect_ = Expect::kNone;
    } else {
      frame.kind = Frame::kNode;
      expect_ = Expect::kNone;
      if (hasLastWord_) {
        // Coin already knows the name of a PROTO whose body it reads and
        // copies such an instance without end.
        if (protos_.count(lastWord_) == 0 && openBodies_.count(lastWord_) > 0) {
          problem_ = std::to_string(line) + ": PROTO " + printable(lastWord_) +
                     " is instanced inside its own body";
          return false;
        }
        if (const auto found = protos_.find(lastWord_); found != protos_.end()) {
          if (!instance(found->second, externs_.count(lastWord_) > 0, line, budget)) return false;
        } else if (Frame* body = innermostBody()) {
          body->proto.cost = saturated(body->proto.cost + 1);
        }
      }
    }
    hasLastWord_ = false;
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    abandonHeader();
    hasLastWord_ = false;
    if (frames_.empty()) return true;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.kind == Frame::kInterface) {
      // Kept until its body opens.
      frame.kind = Frame::kInterfaceDone;
      frames_.push_back(std::move(frame));
      expect_ = Expect::kBody;
      return true;
    }
    if (frame.kind == Frame::kBody) {
      if (--openBodies_[frame.name] == 0) openBodies_.erase(frame.name);
      if (frame.proto.depth > kMaxProtoDepth) {
        problem_ = std::to_string(frame.line) + ": PROTO " + printable(frame.name) +
                   " nests PROTO instances " + std::to_string(frame.proto.depth) +
                   " deep (at most " + std::to_string(kMaxProtoDepth) + " are read)";
        return false;
      }
      // Coin's instances use the first PROTO of a name; a later one with
      // the same name is read but never instanced.
      protos_.try_emplace(frame.name, frame.proto);
    }
    return true;
  }

  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] std::int64_t externInstances() const { return externInstances_; }
  [[nodiscard]] std::unordered_map<std::string, std::int64_t> costs() const {
    std::unordered_map<std::string, std::int64_t> out;
    for (const auto& [name, proto] : protos_) out[name] = proto.cost;
    return out;
  }

 private:
  enum class Expect { kNone, kProtoName, kExternName, kInterface, kBody };
  struct Frame {
    enum Kind { kNode, kBracket, kInterface, kInterfaceDone, kBody } kind = kNode;
    std::string name;  // of the PROTO whose interface or body this is
    std::int64_t line = 0;
    Proto proto;  // a body's size so far
  };

  static std::int64_t saturated(std::int64_t v) {
    constexpr std::int64_t kCap = std::int64_t{1} << 60;
    return std::min(v, kCap);
  }

  // A PROTO header that its interface or body does not follow where it
  // must (Coin refuses the world).
  void abandonHeader() {
    if (expect_ == Expect::kInterface) expect_ = Expect::kNone;
    if (expect_ != Expect::kBody) return;
    frames_.pop_back();  // its kInterfaceDone frame
    expect_ = Expect::kNone;
  }

  Frame* innermostBody() {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) {
      if (f->kind == Frame::kBody) return &*f;
      if (f->kind == Frame::kInterface) return nullptr;  // made once
    }
    return nullptr;
  }

  bool instance(const Proto& p, bool isExtern, std::int64_t line, std::int64_t budget) {
    const std::int64_t uses = saturated(p.externUses + (isExtern ? 1 : 0));
    copies_ = saturated(copies_ + p.cost);
    externInstances_ = saturated(externInstances_ + uses);
    if (Frame* body = innermostBody()) {
      body->proto.cost = saturated(body->proto.cost + 1 + p.cost);
      body->proto.depth = std::max(body->proto.depth, p.depth + 1);
      body->proto.externUses = saturated(body->proto.externUses + uses);
    }
    if (copies_ > budget) {
      problem_ = std::to_string(line) + ": PROTO " + printable(lastWord_) +
                 ": its instances would copy more than " + std::to_string(budget) +
                 " nodes (the limit for a file of this size)";
      return false;
    }
    return true;
  }

  std::unordered_map<std::string, Proto> protos_;
  std::unordered_set<std::string> externs_;
  std::unordered_map<std::string, int> openBodies_;  // PROTOs whose body is being read
  std::vector<Frame> frames_;
  Expect expect_ = Expect::kNone;
  std::string pendingName_;
  std::int64_t pendingLine_ = 0;
  std::string lastWord_;
  bool hasLastWord_ = false;
  std::int64_t copies_ = 0;
  std::int64_t externInstances_ = 0;
  std::string problem_;
};

std::int64_t copyBudget(std::int64_t bytes) {
  return std::max(kMinProtoCopyBudget, kProtoCopiesPerByte * bytes);
}

enum class CharClass : unsigned char { kWord, kBlank, kComment, kQuote, kOpen, kClose };

// VRML97's separators (a comma is a blank) by table: the scan looks at every
// character of the world.
CharClass charClass(char c) {
  static const auto table = [] {
    std::array<CharClass, 256> t{};
    t.fill(CharClass::kWord);
    for (unsigned char b : {' ', '\t', '\n', '\r', ','}) t[b] = CharClass::kBlank;
    t[static_cast<unsigned char>('#')] = CharClass::kComment;
    t[static_cast<unsigned char>('"')] = CharClass::kQuote;
    t[static_cast<unsigned char>('{')] = CharClass::kOpen;
    t[static_cast<unsigned char>('[')] = CharClass::kOpen;
    t[static_cast<unsigned char>('}')] = CharClass::kClose;
    t[static_cast<unsigned char>(']')] = CharClass::kClose;
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

// Follows the node bodies `{ ... }` of a world's tokens and finds a field
// that one body gives twice. Coin's parser destroys the first value of such
// a field while the DEF names inside it stay known, so a later USE of one of
// them hands Coin a freed node; a world like that is refused before Coin
// reads it. Inside a body, at its own level, a word names a field unless it
// is a node type (followed by "{"), the word after DEF, USE or IS, a keyword
// or value word, a number, or part of an interface declaration, ROUTE or
// PROTO header. Bracket contents are skipped; bodies nested in them are
// followed on their own.
class RepeatedFieldScan {
 public:
  // Whether the words of the current level matter: only a body's own do.
  [[nodiscard]] bool wantsWords() const { return !frames_.empty() && frames_.back().body; }

  // Each returns false once a field given twice has been found.
  bool word(const std::string& w, std::int64_t line) {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (!resolvePendingAsField()) return false;
    if (w == "DEF" || w == "USE" || w == "IS" || w == "PROTO" || w == "EXTERNPROTO") {
      skip_ = 1;
    } else if (w == "field" || w == "exposedField" || w == "eventIn" || w == "eventOut") {
      skip_ = 2;  // the type and the name; a field's value follows as usual
    } else if (w == "ROUTE") {
      skip_ = 3;  // from TO to
    } else if (w == "TRUE" || w == "FALSE" || w == "NULL" || startsNumber(w[0])) {
    } else {
      pending_ = w;
      pendingLine_ = line;
      hasPending_ = true;
    }
    return true;
  }
  bool quoted() {
    if (!wantsWords()) return true;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    return resolvePendingAsField();
  }
  bool open(char c) {
    if (wantsWords()) {
      if (c == '{')
        hasPending_ = false;  // a node type name
      else if (!resolvePendingAsField())
        return false;
    }
    skip_ = 0;
    frames_.push_back({c == '{', names_.size(), nullptr});
    return true;
  }
  bool close() {
    if (wantsWords() && !resolvePendingAsField()) return false;
    skip_ = 0;
    if (frames_.empty()) return true;
    names_.resize(frames_.back().namesStart);
    frames_.pop_back();
    return true;
  }
  [[nodiscard]] const std::string& repeated() const { return repeated_; }
  [[nodiscard]] std::int64_t repeatedLine() const { return repeatedLine_; }

 private:
  // Beyond this many names a body looks its names up in a hash set, so that
  // a body of thousands of distinct names costs no more than linear time.
  static constexpr std::size_t kLinearNames = 16;

  struct Frame {
    bool body = false;  // a node body; otherwise a bracket
    std::size_t namesStart = 0;
    std::unique_ptr<std::unordered_set<std::string>> big;
  };

  static bool startsNumber(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  }

  bool resolvePendingAsField() {
    if (!hasPending_) return true;
    hasPending_ = false;
    Frame& frame = frames_.back();
    bool seen = false;
    if (frame.big) {
      seen = !frame.big->insert(pending_).second;
    } else {
      seen = std::find(names_.begin() + static_cast<std::ptrdiff_t>(frame.namesStart), names_.end(),
                       pending_) != names_.end();
      if (!seen) {
        names_.push_back(pending_);
        if (names_.size() - frame.namesStart > kLinearNames) {
          frame.big = std::make_unique<std::unordered_set<std::string>>(
              names_.begin() + static_cast<std::ptrdiff_t>(frame.namesStart), names_.end());
          names_.resize(frame.namesStart);
        }
      }
    }
    if (seen) {
      repeated_ = pending_;
      repeatedLine_ = pendingLine_;
    }
    return !seen;
  }

  std::vector<Frame> frames_;
  std::vector<std::string> names_;  // the names of the bodies on the stack, innermost last
  std::string pending_;             // a word that is a field name unless "{" follows
  std::int64_t pendingLine_ = 0;
  bool hasPending_ = false;
  int skip_ = 0;  // words still to pass over after a keyword
  std::string repeated_;
  std::int64_t repeatedLine_ = 0;
};

// Reads a file's tokens before Coin parses it: to refuse a file without the
// VRML97 header, a compressed file that expands out of all proportion,
// brackets nested deeper than `limit`, numbers Coin would misread
// (numberProblem), PROTO instances that would copy too many nodes
// (ProtoCopies), and a node body that gives a field twice
// (RepeatedFieldScan); and to note every EXTERNPROTO declaration, whose
// interface a stand-in needs when its file cannot be had. A leading UTF-8
// byte-order mark is passed over.
FileScan scanFile(const std::string& file, int limit) {
  FileScan scan;
  RepeatedFieldScan fields;
  ProtoCopies protos;
  std::string word;  // the current word
  std::int64_t line = 1, wordLine = 1;
  bool afterCr = false;  // a "\r\n" ends one line
  auto refuse = [&] {
    if (scan.refusal.empty())
      scan.refusal = std::to_string(fields.repeatedLine()) + ": field \"" +
                     printable(fields.repeated()) + "\" given twice in one node";
  };
  // EXTERNPROTO name [ (kind type field)* ] ( "url" | [ "url"* ] )
  enum class Step { kKeyword, kName, kOpen, kInterface, kType, kField, kUrls, kUrlList };
  Step step = Step::kKeyword;
  ExternDeclaration pending;
  std::string token;
  bool isString = false;
  int depth = 0;
  auto take = [&](const std::string& t, bool quoted) {
    const bool open = !quoted && t == "[";
    const bool close = !quoted && t == "]";
    switch (step) {
      case Step::kKeyword:
        if (!quoted && t == "EXTERNPROTO") {
          pending = {};
          step = Step::kName;
        }
        return;
      case Step::kName:
        pending.name = t;
        step = quoted ? Step::kKeyword : Step::kOpen;
        return;
      case Step::kOpen:
        step = open ? Step::kInterface : Step::kKeyword;
        return;
      case Step::kInterface:
        if (close) {
          step = Step::kUrls;
        } else if (!quoted && !open) {
          pending.interface.push_back({t, "", ""});
          step = Step::kType;
        } else {
          step = Step::kKeyword;
        }
        return;
      case Step::kType:
        pending.interface.back().type = t;
        step = Step::kField;
        return;
      case Step::kField:
        pending.interface.back().name = t;
        step = Step::kInterface;
        return;
      case Step::kUrls:
        if (quoted) {
          pending.urls.push_back(t);
          scan.externs.push_back(pending);
          step = Step::kKeyword;
        } else {
          step = open ? Step::kUrlList : Step::kKeyword;
        }
        return;
      case Step::kUrlList:
        if (quoted) {
          pending.urls.push_back(t);
        } else {
          if (close) scan.externs.push_back(pending);
          step = Step::kKeyword;
        }
        return;
    }
  };
  auto collecting = [&] { return step != Step::kKeyword; };
  bool inWord = false;
  // False with scan.refusal set when the word is refused.
  auto endWord = [&] {
    if (!inWord) return true;
    inWord = false;
    if (startsNumber(word[0])) {
      if (const char* problem = numberProblem(word)) {
        scan.refusal = std::to_string(wordLine) + ": \"" + printable(word) + "\" " + problem;
        return false;
      }
      protos.value();
    } else {
      protos.word(word, wordLine);
    }
    const bool fine = !fields.wantsWords() || fields.word(word, wordLine);
    if (collecting() || word == "EXTERNPROTO") take(word, false);
    word.clear();
    if (!fine) refuse();
    return fine;
  };
  bool inComment = false, escaped = false;
  CharSource source(file);
  const std::int64_t maxBytes = std::max(kMinInflatedBytes, kMaxInflation * source.fileBytes());
  std::vector<char> block(std::size_t{1} << 16);
  bool first = true;
  for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;) {
    scan.bytes += static_cast<std::int64_t>(got);
    if (source.compressed() && scan.bytes > maxBytes) {
      scan.refusal = " decompresses to more than " + std::to_string(kMaxInflation) +
                     " times its size of " + std::to_string(source.fileBytes()) +
                     " bytes (refused as a likely decompression bomb)";
      return scan;
    }
    std::size_t at = 0;
    if (first) {
      first = false;
      scan.byteOrderMark = got >= 3 && std::memcmp(block.data(), "\xef\xbb\xbf", 3) == 0;
      if (scan.byteOrderMark) at = 3;
      const std::size_t headerLength = sizeof kVrmlHeader - 1;
      if (got - at < headerLength ||
          std::memcmp(block.data() + at, kVrmlHeader, headerLength) != 0) {
        scan.refusal = kNoHeader;
        return scan;
      }
    }
    const std::int64_t budget =
        copyBudget(std::max(scan.bytes, source.compressed() ? 0 : source.fileBytes()));
    for (; at < got; ++at) {
      const char c = block[at];
      if (c == '\n') {
        if (!afterCr) ++line;
      } else if (c == '\r') {
        ++line;
      }
      afterCr = c == '\r';
      if (inComment) {
        inComment = c != '\n' && c != '\r';
        continue;
      }
      if (isString) {
        if (escaped) {
          if (collecting()) token += c;
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          if (collecting()) take(token, true);
          token.clear();
          isString = false;
          protos.value();
          if (!fields.quoted()) {
            refuse();
            return scan;
          }
        } else if (collecting()) {
          token += c;
        }
        continue;
      }
      switch (charClass(c)) {
        case CharClass::kWord:
          if (!inWord) wordLine = line;
          inWord = true;
          word += c;
          break;
        case CharClass::kBlank:
        case CharClass::kComment:
        case CharClass::kQuote:
          if (!endWord()) return scan;
          inComment = charClass(c) == CharClass::kComment;
          isString = charClass(c) == CharClass::kQuote;
          break;
        case CharClass::kOpen:
          if (!endWord()) return scan;
          if (++depth > limit) {
            scan.tooDeep = true;
            return scan;
          }
          if (!fields.open(c)) {
            refuse();
            return scan;
          }
          if (!protos.open(c, line, budget)) {
            scan.refusal = protos.problem();
            return scan;
          }
          if (collecting()) take(std::string(1, c), false);
          break;
        case CharClass::kClose:
          if (!endWord()) return scan;
          if (!fields.close()) {
            refuse();
            return scan;
          }
          if (!protos.close()) {
            scan.refusal = protos.problem();
            return scan;
          }
          if (depth > 0) --depth;
          if (collecting()) take(std::string(1, c), false);
          break;
      }
    }
  }
  if (first) {
    scan.refusal = kNoHeader;  // an empty file
    return scan;
  }
  if (!endWord()) return scan;
  scan.protoCosts = protos.costs();
  scan.externInstances = protos.externInstances();
  scan.copyBudget = copyBudget(scan.bytes);
  return scan;
}

// The text of a world after its byte-order mark, for Coin, which takes the
// mark for the start of a bad header; decompressed like the scan's.
bool textAfterMark(const std::string& file, std::string& out) {
  out.clear();
  CharSource source(file);
  std::vector<char> block(std::size_t{1} << 16);
  for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;)
    out.append(block.data(), got);
  if (out.compare(0, 3, "\xef\xbb\xbf") != 0) return false;
  out.erase(0, 3);
  return true;
}

SoVRMLGroup* ImportSession::readFile(const std::string& file) {
  if (auto found = loadedFiles.find(file); found != loadedFiles.end()) return found->second;
  SoInput in;
  SoVRMLGroup* root = nullptr;
  FileScan scan = scanFile(file, bracketLimit);
  worldBytes += scan.bytes;
  std::string text;  // the world without its byte-order mark
  if (scan.tooDeep) {
    tooDeep = true;
    addNote(shownName(file) + ": nested too deeply to be read");
  } else if (!scan.refusal.empty()) {
    if (loadedFiles.empty()) topRefusal = scan.refusal;  // the top world is read first
    addNote(shownName(file) + ":" + scan.refusal);
  } else if (scan.byteOrderMark ? textAfterMark(file, text) : in.openFile(file.c_str(), TRUE)) {
    if (scan.byteOrderMark) in.setBuffer(text.data(), text.size());
    protoCosts[file] = {std::move(scan.protoCosts), scan.externInstances, scan.copyBudget};
    readingFiles.push_back(file);
    externsOfReadingFiles.push_back(std::move(scan.externs));
    const std::string outerName = std::move(messages.currentFile);
    messages.currentFile = shownName(file);
    root = SoDB::readAllVRML(&in);
    messages.currentFile = outerName;
    externsOfReadingFiles.pop_back();
    readingFiles.pop_back();
    // Coin hands the group over with no reference; one is taken at once so
    // that nothing below can release it while the walk runs.
    if (root) root->ref();
  }
  loadedFiles[file] = root;
  return root;
}

bool ImportSession::onReadingChain(const std::string& file) const {
  for (const std::string& f : readingFiles)
    if (f == file) return true;
  return false;
}

bool ImportSession::onInlineChain(int world, const std::string& file) const {
  for (int w = world; w >= 0; w = worlds[static_cast<std::size_t>(w)].parent)
    if (worlds[static_cast<std::size_t>(w)].path == file) return true;
  return false;
}

// Groups whose children the walk visits, by exact type: Coin derives Switch
// and LOD from SoGroup too, and those are not walked. A plain SoGroup is what
// Coin makes of a PROTO instance whose body has several root nodes.
bool isWalkedGroup(SoType type) {
  return type == SoVRMLGroup::getClassTypeId() || type == SoVRMLTransform::getClassTypeId() ||
         type == SoVRMLAnchor::getClassTypeId() || type == SoVRMLBillboard::getClassTypeId() ||
         type == SoVRMLCollision::getClassTypeId() || type == SoGroup::getClassTypeId();
}

void pushChildren(SoNode* node, int world, std::vector<PendingNode>& stack) {
  const SoChildList* children = node->getChildren();
  if (!children) return;
  // Pushed first to last so that the last child is taken first: the walk
  // visits children from the last to the first, each subtree whole.
  for (int i = 0; i < children->getLength(); ++i) stack.push_back({(*children)[i], world});
}

// The walk keeps its own stack so that a world nesting groups thousands
// deep cannot overflow the thread's stack.
void ImportSession::walk(SoVRMLGroup* root) {
  worlds.resize(1);  // the top world; Inlines add theirs as they are met
  std::vector<PendingNode> stack;
  stack.push_back({root, 0});
  std::int64_t steps = 0;
  while (!stack.empty() && !tooLarge) {
    const PendingNode pending = stack.back();
    stack.pop_back();
    if (++steps > walkBudget()) {
      tooLarge = true;
      break;
    }
    SoNode* node = pending.node;
    if (!node) continue;
    const SoType type = node->getTypeId();
    if (type == SoVRMLShape::getClassTypeId()) {
      importFaceSet(static_cast<SoVRMLShape*>(node));
    } else if (type == SoVRMLInline::getClassTypeId()) {
      pushInline(static_cast<SoVRMLInline*>(node), pending.world, stack);
    } else if (isWalkedGroup(type)) {
      pushChildren(node, pending.world, stack);
    }
  }
}

// An Inline's children are the top-level nodes of the first of its URLs
// that names a readable local world, resolved against the folder of the
// world that holds the Inline.
// Why a URL names no local world file, or null when it names one.
const char* notAWorldFile(const std::optional<LocalUrl>& local) {
  if (!local) return "not a local file (only files on this computer are read)";
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(local->path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return "no local file";
  if (status.type() == std::filesystem::file_type::directory) return "a folder, not a file";
  if (status.type() != std::filesystem::file_type::regular) return "not a regular file";
  return nullptr;
}

void ImportSession::pushInline(SoVRMLInline* node, int world, std::vector<PendingNode>& stack) {
  const WorldContext& holder = worlds[static_cast<std::size_t>(world)];
  std::string refused;    // why a file that is there was not loaded
  std::string firstMiss;  // why the first URL names no file
  auto note = [](const std::string& url, const std::string& why) {
    return "Inline \"" + printable(url) + "\" not loaded: " + why;
  };
  for (int i = 0; i < node->url.getNum(); ++i) {
    const std::string url = node->url[i].getString();
    const std::optional<LocalUrl> local = localUrl(url, holder.folder);
    if (const char* miss = notAWorldFile(local)) {
      if (firstMiss.empty()) firstMiss = note(url, miss);
      continue;
    }
    if (onInlineChain(world, local->path)) {
      refused = note(url, "it includes itself");
      continue;
    }
    if (holder.depth + 1 > kMaxNestingDepth) {
      refused = note(url, "Inlines nest more than " + std::to_string(kMaxNestingDepth) +
                              " deep; the deeper levels are left out");
      continue;
    }
    SoVRMLGroup* root = readFile(local->path);
    if (!root) {
      refused = note(url, "it cannot be read");
      continue;
    }
    worlds.push_back({local->path, folderOf(local->path), world, holder.depth + 1});
    stack.push_back({root, static_cast<int>(worlds.size()) - 1});
    return;
  }
  if (refused.empty()) refused = firstMiss;
  // Both walks meet the Inline; it is noted once.
  if (!refused.empty() && !counting) addNote(shownName(holder.path) + ": " + refused);
}

void ImportSession::importFaceSet(SoVRMLShape* shape) {
  if (!ppd && !counting) {
    ppd.reset(createPpd());
    if (!ppd) {
      tooLarge = true;
      return;
    }
    solid = createSolid(ppd.get());
    part = createPart(ppd.get());
    part->solid = solid;
  }
  SoNode* geometry = shape->geometry.getValue();
  if (!geometry || geometry->getTypeId() != SoVRMLIndexedFaceSet::getClassTypeId()) return;
  auto* faceSet = static_cast<SoVRMLIndexedFaceSet*>(geometry);
  SoNode* coord = faceSet->coord.getValue();
  if (!coord || coord->getTypeId() != SoVRMLCoordinate::getClassTypeId()) return;
  const SoMFVec3f& points = static_cast<SoVRMLCoordinate*>(coord)->point;
  const SoMFInt32& coordIndex = faceSet->coordIndex;
  const int pointCount = points.getNum();
  const int indexCount = coordIndex.getNum();
  if (counting) {
    countedEntries += std::int64_t{pointCount} + indexCount;
    if (countedEntries > entryBudget()) tooLarge = true;
    return;
  }
  if (ppd->nextVertexId + std::int64_t{pointCount} > kMaxEntities ||
      ppd->nextFaceId + std::int64_t{indexCount} > kMaxEntities ||
      halfEdges + indexCount > kMaxEntities) {
    tooLarge = true;
    return;
  }

  // Each face set gets vertices of its own, even for a Coordinate node it
  // shares with another face set.
  const SbVec3f* point = points.getValues(0);
  pointVertices.resize(static_cast<std::size_t>(pointCount));
  for (int i = 0; i < pointCount; ++i) {
    Vertex* v = createVertex(ppd.get());
    if (!v) {
      tooLarge = true;  // out of memory
      return;
    }
    v->solid = solid;
    v->position = {point[i][0], point[i][1], point[i][2]};
    pointVertices[static_cast<std::size_t>(i)] = v;
  }

  // A face is the run of values up to a -1 or the end of the list. A run
  // holding a value below -1 or past the last point is skipped whole, so no
  // face refers to a point that is not there.
  const std::int32_t* index = coordIndex.getValues(0);
  int i = 0;
  while (i < indexCount) {
    const int start = i;
    bool bad = false;
    for (; i < indexCount && index[i] != -1; ++i)
      if (index[i] < 0 || index[i] >= pointCount) bad = true;
    if (i > start) {
      if (bad) {
        ++badFaces;
      } else {
        Face* f = createFace(ppd.get());
        if (!f) {
          tooLarge = true;
          return;
        }
        f->solid = solid;
        f->part = part;
        for (int k = start; k < i; ++k) {
          HalfEdge* h = appendHalfEdge(f, ppd.get());
          if (!h) {
            tooLarge = true;
            return;
          }
          h->vertex = pointVertices[static_cast<std::size_t>(index[k])];
        }
        halfEdges += i - start;
      }
    }
    ++i;  // the -1 that closed the run
  }
}

// VRML97's default value of a field of the type, for a PROTO interface.
const char* defaultValue(const std::string& type) {
  if (type.compare(0, 2, "MF") == 0) return "[ ]";
  static const std::pair<const char*, const char*> kDefaults[] = {
      {"SFBool", "FALSE"}, {"SFColor", "0 0 0"}, {"SFFloat", "0"},          {"SFImage", "0 0 0"},
      {"SFInt32", "0"},    {"SFNode", "NULL"},   {"SFRotation", "0 0 1 0"}, {"SFString", "\"\""},
      {"SFTime", "0"},     {"SFVec2f", "0 0"},   {"SFVec3f", "0 0 0"},
  };
  for (const auto& [name, value] : kDefaults)
    if (type == name) return value;
  return nullptr;
}

// An EXTERNPROTO whose file cannot be had (a urn:, a web address, a
// missing file) would make Coin refuse the whole world. A stand-in PROTO
// with the declared interface and an empty body lets the rest of the world
// import; its instances hold no geometry.
SoProto* standInProto(ImportSession& session, const SbString* urls, int numUrls) {
  if (session.externsOfReadingFiles.empty()) return nullptr;
  ExternDeclaration* declaration = nullptr;
  for (ExternDeclaration& d : session.externsOfReadingFiles.back()) {
    if (d.used || static_cast<int>(d.urls.size()) != numUrls) continue;
    bool same = true;
    for (int i = 0; i < numUrls && same; ++i)
      same = d.urls[static_cast<std::size_t>(i)] == urls[i].getString();
    if (same) {
      declaration = &d;
      break;
    }
  }
  if (!declaration) return nullptr;
  declaration->used = true;
  std::string text = "#VRML V2.0 utf8\nPROTO " + declaration->name + " [\n";
  for (const InterfaceEntry& e : declaration->interface) {
    text += e.kind + " " + e.type + " " + e.name;
    if (e.kind == "field" || e.kind == "exposedField") {
      const char* value = defaultValue(e.type);
      if (!value) return nullptr;
      text += std::string(" ") + value;
    }
    text += "\n";
  }
  text += "] { Group { } }\n";
  SoInput in;
  in.setBuffer(text.data(), text.size());
  SoVRMLGroup* root = SoDB::readAllVRML(&in);
  if (!root) return nullptr;
  root->ref();
  session.standIns.push_back(root);
  const SoChildList* children = root->getChildren();
  for (int c = 0; children && c < children->getLength(); ++c) {
    SoNode* child = (*children)[c];
    if (child && child->isOfType(SoProto::getClassTypeId())) {
      session.addNote(session.messages.currentFile + ": EXTERNPROTO " +
                      printable(declaration->name) +
                      " has no local file; its instances are left empty");
      return static_cast<SoProto*>(child);
    }
  }
  return nullptr;
}

// Coin asks for the file behind an EXTERNPROTO. Only local files are read,
// relative to the file being parsed, and a file that is already being parsed
// further up is refused: Coin's own loading recurses without end on that.
SoProto* fetchExternProto(SoInput*, const SbString* urls, int numUrls, void*) {
  ImportSession* session = currentSession;
  if (!session || session->readingFiles.empty()) return nullptr;
  const std::string folder = folderOf(session->readingFiles.back());
  for (int i = 0; i < numUrls; ++i) {
    const std::optional<LocalUrl> local = localUrl(urls[i].getString(), folder);
    if (!local || !isRegularFile(local->path)) continue;
    if (session->onReadingChain(local->path)) continue;
    if (static_cast<int>(session->readingFiles.size()) >= kMaxNestingDepth) continue;
    SoVRMLGroup* root = session->readFile(local->path);
    if (!root) continue;
    const SoChildList* children = root->getChildren();
    for (int c = 0; children && c < children->getLength(); ++c) {
      SoNode* child = (*children)[c];
      if (!child || !child->isOfType(SoProto::getClassTypeId())) continue;
      auto* proto = static_cast<SoProto*>(child);
      const std::string name = proto->getProtoName().getString();
      if (!local->fragment.empty() && local->fragment != name) continue;
      // Each instance of the EXTERNPROTO copies the body the other file's
      // scan measured; the world including it pays for all of them.
      const ImportSession::ProtoCosts& user = session->protoCosts[session->readingFiles.back()];
      const ImportSession::ProtoCosts& lib = session->protoCosts[local->path];
      const auto cost = lib.costs.find(name);
      const std::int64_t each = (cost == lib.costs.end() ? 0 : cost->second) + 1;
      if (user.externInstances > user.copyBudget / each) {
        session->messages.add(session->messages.currentFile + ": instances of EXTERNPROTO \"" +
                              printable(name) + "\" would copy more than " +
                              std::to_string(user.copyBudget) +
                              " nodes (the limit for a file of this size)");
        return nullptr;
      }
      return proto;
    }
  }
  if (SoProto* standIn = standInProto(*session, urls, numUrls)) return standIn;
  // Said before Coin's own message, which names only the line.
  std::string message = session->messages.currentFile + ": no local file for EXTERNPROTO";
  if (numUrls > 0) message += " \"" + printable(urls[0].getString()) + "\"";
  if (numUrls > 1) message += " or its " + std::to_string(numUrls - 1) + " other URLs";
  session->messages.add(message);
  return nullptr;
}

// What the Coin phase hands back: the mesh before the passes that finish it,
// and what the caller is told.
struct ImportOutcome {
  std::string path;
  bool read = false;  // the top world was parsed
  bool tooLarge = false;
  bool tooDeep = false;
  std::string refusal;
  PpdPtr ppd;
  std::int64_t badFaces = 0;
  std::vector<std::string> messages;
  std::vector<std::string> notes;
  std::string failure;  // an exception's text, when one stopped the import
};

// Parsing, walking and releasing the scene: everything that touches Coin.
void importScene(ImportOutcome& outcome, int bracketLimit) {
  initCoinOnce();
  ImportSession session;
  session.bracketLimit = bracketLimit;
  currentSession = &session;
  const std::string topPath = normalisedPath(outcome.path);
  session.topPath = topPath;
  session.givenPath = printable(outcome.path);
  SoVRMLGroup* root = session.readFile(topPath);
  if (root) {
    session.worlds.push_back({topPath, folderOf(topPath), -1, 0});
    session.counting = true;
    session.walk(root);
    session.counting = false;
    if (!session.tooLarge) session.walk(root);
  }
  currentSession = nullptr;
  outcome.read = root != nullptr;
  outcome.tooLarge = session.tooLarge;
  outcome.tooDeep = !root && session.tooDeep;
  if (!root) outcome.refusal = session.topRefusal;
  outcome.badFaces = session.badFaces;
  outcome.messages = session.messages.first();
  outcome.notes = session.notes;
  outcome.ppd = std::move(session.ppd);
}  // the session releases the scenes here, still on the large stack

// No exception may leave the thread (it would end the program) nor the
// library; running out of memory while the scene is walked is reported.
void importSceneCatching(ImportOutcome& outcome, int bracketLimit) {
  try {
    importScene(outcome, bracketLimit);
  } catch (const std::exception& e) {
    outcome.ppd.reset();
    outcome.failure = e.what();
  }
}

void* importSceneOnThread(void* data) {
  importSceneCatching(*static_cast<ImportOutcome*>(data), kMaxBracketDepth);
  return nullptr;
}

void runCoinPhase(ImportOutcome& outcome) {
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, kImportStackBytes) == 0 &&
              pthread_create(&thread, &attr, importSceneOnThread, &outcome) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started)
    pthread_join(thread, nullptr);
  else
    importSceneCatching(outcome, kMaxBracketDepthOnCallerStack);
}

std::string openFailure(const std::string& path) {
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) return path + ": cannot be opened: " + std::strerror(errno);
  std::fclose(probe);
  if (!isRegularFile(path)) return path + ": not a file";
  return {};
}

}  // namespace

PpdPtr importVrml(const std::string& path, std::string* error, std::string* warning) {
  if (error) error->clear();
  if (warning) warning->clear();
  if (const std::string failure = openFailure(path); !failure.empty()) {
    if (error) *error = failure;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(importMutex());
  ImportOutcome outcome;
  outcome.path = path;
  runCoinPhase(outcome);

  const std::string shown = printable(path);
  if (!outcome.failure.empty()) {
    if (error) *error = shown + ": the import failed: " + outcome.failure;
    return nullptr;
  }
  if (!outcome.read) {
    if (error) {
      *error = !outcome.refusal.empty()   ? shown + ":" + outcome.refusal
               : outcome.tooDeep          ? shown + ": the world is nested too deeply to be read"
               : outcome.messages.empty() ? shown + ": not a readable VRML97 world"
                                          : joinLines(outcome.messages);
    }
    return nullptr;
  }
  if (outcome.tooLarge) {
    if (error) *error = shown + ": the world is too large to import";
    return nullptr;
  }
  if (!outcome.ppd) {
    if (error) *error = shown + ": the world holds no Shape that the import reaches";
    return nullptr;
  }

  Ppd* ppd = outcome.ppd.get();
  FinishOptions finish;
  finish.splitPolygons = true;
  finish.anchorAtLastHalfEdge = true;
  finishMesh(ppd, finish);

  if (warning) {
    std::vector<std::string> lines;
    if (outcome.badFaces > 0)
      lines.push_back(shown + ": " + std::to_string(outcome.badFaces) +
                      (outcome.badFaces == 1 ? " face" : " faces") +
                      " with bad coordIndex skipped");
    for (const std::string& note : outcome.notes) lines.push_back(note);
    *warning = joinLines(lines);
  }
  return std::move(outcome.ppd);
}

}  // namespace quorvel
