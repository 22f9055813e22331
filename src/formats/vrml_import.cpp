// The import of any VRML97 world as one merged mesh. Coin3D parses the world;
// this is the only file in the project that includes Coin headers. Each file
// is scanned before Coin sees it (vrml_scan.cpp).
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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/vrml_file.h"
#include "formats/vrml_scan.h"
#include "model/topology.h"

namespace quorvel {

namespace {

using vrml_scan::ExternDeclaration;
using vrml_scan::FileScan;
using vrml_scan::InterfaceEntry;
using vrml_scan::kNoHeader;
using vrml_scan::printable;
using vrml_scan::scanWorldText;
using vrml_scan::WorldText;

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
  bool outOfMemory = false;  // what made it too large: a record could not be made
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

// The characters of a world file for the scan (vrml_scan.h). A plain file
// is read in blocks, a gzip-compressed one through zlib; a bzip2-compressed
// one through SoInput, which undoes the compression as it does for the
// parser.
class CharSource final : public WorldText {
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

  [[nodiscard]] bool compressed() const override { return !plain_; }
  [[nodiscard]] std::int64_t fileBytes() const override { return fileBytes_; }

  std::size_t read(char* out, std::size_t capacity) override {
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

// The scan of one world file, read through a CharSource.
FileScan scanFile(const std::string& file, int bracketLimit) {
  CharSource source(file);
  return scanWorldText(source, bracketLimit);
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
    solid = ppd ? createSolid(ppd.get()) : nullptr;
    part = solid ? createPart(ppd.get()) : nullptr;
    if (!part) {
      tooLarge = outOfMemory = true;
      return;
    }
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
      tooLarge = outOfMemory = true;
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
          tooLarge = outOfMemory = true;
          return;
        }
        f->solid = solid;
        f->part = part;
        for (int k = start; k < i; ++k) {
          HalfEdge* h = appendHalfEdge(f, ppd.get());
          if (!h) {
            tooLarge = outOfMemory = true;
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
  bool outOfMemory = false;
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
  outcome.outOfMemory = session.outOfMemory;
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
  // The type before the open: opening a FIFO waits for a writer, for ever.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
    return path + ": not a file";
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
    if (error)
      *error =
          shown + (outcome.outOfMemory ? ": out of memory" : ": the world is too large to import");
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
