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

#include <algorithm>
#include <array>
#include <cerrno>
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
  // The first messages, at most kMaxKeptMessages of them.
  [[nodiscard]] const std::vector<std::string>& first() const { return kept_; }

 private:
  struct Saved {
    SoErrorCB* callback;
    void* data;
  };
  static void onMessage(const SoError* error, void* data) {
    static_cast<CapturedMessages*>(data)->add(oneLine(error->getDebugString().getString()));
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

// Only local files are read: a plain relative or absolute path, or a file:
// URL. Any other scheme (http:, urn:, ...) yields nothing; the network is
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
    rest = percentDecoded(rest);
  }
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
  std::string refusal;     // "<line>: why" the file must not reach Coin; empty when it may
  std::int64_t bytes = 0;  // after decompression
  std::vector<ExternDeclaration> externs;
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
  void addNote(std::string note) {
    if (notes.size() < kMaxKeptMessages) notes.push_back(std::move(note));
  }
  [[nodiscard]] std::int64_t walkBudget() const {
    return std::max(kMinWalkBudget, kBudgetPerByte * worldBytes);
  }
  [[nodiscard]] std::int64_t entryBudget() const {
    return std::max(kMinEntryBudget, kBudgetPerByte * worldBytes);
  }
};

// The characters of a world file for the scan below. A plain file is read
// in blocks; a compressed one (gzip or bzip2 magic) through SoInput, which
// undoes the compression as it does for the parser, at a slower pace.
class CharSource {
 public:
  explicit CharSource(const std::string& file) {
    plain_ = std::fopen(file.c_str(), "rb");
    if (!plain_) return;
    unsigned char magic[3] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, plain_);
    const bool gzip = got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    const bool bzip2 = got >= 3 && magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h';
    std::rewind(plain_);
    if (gzip || bzip2) {
      std::fclose(plain_);
      plain_ = nullptr;
      compressed_ = coin_.openFile(file.c_str(), TRUE);
    }
  }
  ~CharSource() {
    if (plain_) std::fclose(plain_);
  }
  CharSource(const CharSource&) = delete;
  CharSource& operator=(const CharSource&) = delete;

  // Fills `out` with up to `capacity` characters; 0 at the end.
  std::size_t read(char* out, std::size_t capacity) {
    if (plain_) return std::fread(out, 1, capacity, plain_);
    std::size_t n = 0;
    if (compressed_)
      while (n < capacity && coin_.get(out[n])) ++n;
    return n;
  }

 private:
  std::FILE* plain_ = nullptr;
  SoInput coin_;
  bool compressed_ = false;
};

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

// Reads a file's tokens before Coin parses it: to refuse brackets nested
// deeper than `limit`, and to note every EXTERNPROTO declaration, whose
// interface a stand-in needs when its file cannot be had; and to refuse a
// node body that gives a field twice (RepeatedFieldScan).
FileScan scanFile(const std::string& file, int limit) {
  FileScan scan;
  RepeatedFieldScan fields;
  std::string word;  // the current word, collected only where `fields` wants words
  std::int64_t line = 1, wordLine = 1;
  bool afterCr = false;  // a "\r\n" ends one line
  auto refuse = [&] {
    scan.refusal = std::to_string(fields.repeatedLine()) + ": field \"" + fields.repeated() +
                   "\" given twice in one node";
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
  // Outside a declaration only the word "EXTERNPROTO" matters: it is matched
  // letter by letter instead of collecting every word of the file.
  constexpr char kKeyword[] = "EXTERNPROTO";
  constexpr int kKeywordLength = sizeof kKeyword - 1;
  bool inWord = false;
  int matched = 0;  // letters of kKeyword the current word matches so far; -1 none
  auto collecting = [&] { return step != Step::kKeyword; };
  auto endWord = [&] {
    if (!inWord) return true;
    const bool fine = !fields.wantsWords() || fields.word(word, wordLine);
    word.clear();
    if (collecting())
      take(token, false);
    else if (matched == kKeywordLength)
      take(kKeyword, false);
    token.clear();
    inWord = false;
    matched = 0;
    return fine;
  };
  bool inComment = false, escaped = false;
  CharSource source(file);
  std::vector<char> block(std::size_t{1} << 16);
  for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;) {
    scan.bytes += static_cast<std::int64_t>(got);
    for (std::size_t at = 0; at < got; ++at) {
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
          if (fields.wantsWords()) word += c;
          if (collecting())
            token += c;
          else if (matched >= 0)
            matched = matched < kKeywordLength && c == kKeyword[matched] ? matched + 1 : -1;
          break;
        case CharClass::kBlank:
        case CharClass::kComment:
        case CharClass::kQuote:
          if (!endWord()) {
            refuse();
            return scan;
          }
          inComment = charClass(c) == CharClass::kComment;
          isString = charClass(c) == CharClass::kQuote;
          break;
        case CharClass::kOpen:
          if (!endWord()) {
            refuse();
            return scan;
          }
          if (++depth > limit) {
            scan.tooDeep = true;
            return scan;
          }
          if (!fields.open(c)) {
            refuse();
            return scan;
          }
          if (collecting()) take(std::string(1, c), false);
          break;
        case CharClass::kClose:
          if (!endWord() || !fields.close()) {
            refuse();
            return scan;
          }
          if (depth > 0) --depth;
          if (collecting()) take(std::string(1, c), false);
          break;
      }
    }
  }
  if (!endWord()) refuse();
  return scan;
}

SoVRMLGroup* ImportSession::readFile(const std::string& file) {
  if (auto found = loadedFiles.find(file); found != loadedFiles.end()) return found->second;
  SoInput in;
  SoVRMLGroup* root = nullptr;
  FileScan scan = scanFile(file, bracketLimit);
  worldBytes += scan.bytes;
  if (scan.tooDeep) {
    tooDeep = true;
    addNote(file + ": nested too deeply to be read");
  } else if (!scan.refusal.empty()) {
    if (loadedFiles.empty()) topRefusal = scan.refusal;  // the top world is read first
    addNote(file + ":" + scan.refusal);
  } else if (in.openFile(file.c_str(), TRUE)) {
    readingFiles.push_back(file);
    externsOfReadingFiles.push_back(std::move(scan.externs));
    root = SoDB::readAllVRML(&in);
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
void ImportSession::pushInline(SoVRMLInline* node, int world, std::vector<PendingNode>& stack) {
  const WorldContext& holder = worlds[static_cast<std::size_t>(world)];
  std::string refused;
  for (int i = 0; i < node->url.getNum(); ++i) {
    const std::string url = node->url[i].getString();
    const std::optional<LocalUrl> local = localUrl(url, holder.folder);
    if (!local || !isRegularFile(local->path)) continue;
    if (onInlineChain(world, local->path)) {
      refused = "Inline \"" + url + "\" not loaded: it includes itself";
      continue;
    }
    if (holder.depth + 1 > kMaxNestingDepth) {
      refused = "Inline \"" + url + "\" not loaded: nested too deep";
      continue;
    }
    SoVRMLGroup* root = readFile(local->path);
    if (!root) {
      refused = "Inline \"" + url + "\" not loaded: it cannot be read";
      continue;
    }
    worlds.push_back({local->path, folderOf(local->path), world, holder.depth + 1});
    stack.push_back({root, static_cast<int>(worlds.size()) - 1});
    return;
  }
  if (refused.empty() && node->url.getNum() > 0)
    refused = std::string("Inline \"") + node->url[0].getString() + "\" not loaded: no local file";
  // Both walks meet the Inline; it is noted once.
  if (!refused.empty() && !counting) addNote(refused);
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
        computeFaceNormal(f);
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
      session.addNote("EXTERNPROTO " + declaration->name +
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
      if (local->fragment.empty() || local->fragment == proto->getProtoName().getString())
        return proto;
    }
  }
  if (SoProto* standIn = standInProto(*session, urls, numUrls)) return standIn;
  // Said before Coin's own message, which names only the line.
  std::string message = "no local file for EXTERNPROTO";
  if (numUrls > 0) message += std::string(" \"") + urls[0].getString() + "\"";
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

  if (!outcome.failure.empty()) {
    if (error) *error = path + ": the import failed: " + outcome.failure;
    return nullptr;
  }
  if (!outcome.read) {
    if (error) {
      *error = !outcome.refusal.empty()   ? path + ":" + outcome.refusal
               : outcome.tooDeep          ? path + ": the world is nested too deeply to be read"
               : outcome.messages.empty() ? path + ": not a readable VRML97 world"
                                          : joinLines(outcome.messages);
    }
    return nullptr;
  }
  if (outcome.tooLarge) {
    if (error) *error = path + ": the world is too large to import";
    return nullptr;
  }
  if (!outcome.ppd) {
    if (error) *error = path + ": the world holds no Shape that the import reaches";
    return nullptr;
  }

  Ppd* ppd = outcome.ppd.get();
  triangulatePolygons(ppd);
  buildEdges(ppd);
  removeIsolatedVertices(ppd);
  clearEdgeLinks(ppd);
  markBoundary(ppd);
  anchorBoundaryVertices(ppd);
  computeBboxDiagonal(ppd);

  if (warning) {
    std::vector<std::string> lines;
    if (outcome.badFaces > 0)
      lines.push_back(std::to_string(outcome.badFaces) + " faces with bad coordIndex skipped");
    for (const std::string& note : outcome.notes) lines.push_back(note);
    *warning = joinLines(lines);
  }
  return std::move(outcome.ppd);
}

}  // namespace quorvel
