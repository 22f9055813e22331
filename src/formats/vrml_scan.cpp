// The scan of a VRML97 world's characters before Coin parses them
// (vrml_scan.h): one pass that checks the header, the inflation of a
// compressed file, the nesting, the numbers, the copies PROTO instances make
// and the fields of each node body, and notes the EXTERNPROTO declarations.
#include "formats/vrml_scan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace quorvel::vrml_scan {

namespace {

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

// Follows EXTERNPROTO declarations through a world's tokens and keeps each
// one that is written whole:
//   EXTERNPROTO name [ (kind type field)* ] ( "url" | [ "url"* ] )
class ExternDeclarationScan {
 public:
  // Whether a declaration is under way; otherwise only the word EXTERNPROTO
  // matters.
  [[nodiscard]] bool collecting() const { return step_ != Step::kKeyword; }

  void take(const std::string& t, bool quoted) {
    const bool open = !quoted && t == "[";
    const bool close = !quoted && t == "]";
    switch (step_) {
      case Step::kKeyword:
        if (!quoted && t == "EXTERNPROTO") {
          pending_ = {};
          step_ = Step::kName;
        }
        return;
      case Step::kName:
        pending_.name = t;
        step_ = quoted ? Step::kKeyword : Step::kOpen;
        return;
      case Step::kOpen:
        step_ = open ? Step::kInterface : Step::kKeyword;
        return;
      case Step::kInterface:
        if (close) {
          step_ = Step::kUrls;
        } else if (!quoted && !open) {
          pending_.interface.push_back({t, "", ""});
          step_ = Step::kType;
        } else {
          step_ = Step::kKeyword;
        }
        return;
      case Step::kType:
        pending_.interface.back().type = t;
        step_ = Step::kField;
        return;
      case Step::kField:
        pending_.interface.back().name = t;
        step_ = Step::kInterface;
        return;
      case Step::kUrls:
        if (quoted) {
          pending_.urls.push_back(t);
          found_.push_back(pending_);
          step_ = Step::kKeyword;
        } else {
          step_ = open ? Step::kUrlList : Step::kKeyword;
        }
        return;
      case Step::kUrlList:
        if (quoted) {
          pending_.urls.push_back(t);
        } else {
          if (close) found_.push_back(pending_);
          step_ = Step::kKeyword;
        }
        return;
    }
  }

  // The declarations kept so far, handed over once.
  [[nodiscard]] std::vector<ExternDeclaration> takeFound() { return std::move(found_); }

 private:
  enum class Step { kKeyword, kName, kOpen, kInterface, kType, kField, kUrls, kUrlList };
  Step step_ = Step::kKeyword;
  ExternDeclaration pending_;
  std::vector<ExternDeclaration> found_;
};

// One pass over a world's characters: they are split into words, strings,
// brackets and comments here, and each token goes to the followers that
// check it (numberProblem, ProtoCopies, RepeatedFieldScan) and to the
// EXTERNPROTO declarations. Every stage returns false once the file is
// refused; the refusal then stands in the result.
class WorldScan {
 public:
  WorldScan(WorldText& text, int bracketLimit) : text_(text), bracketLimit_(bracketLimit) {}

  // Block by block until the text ends or the file is refused.
  bool readBlocks() {
    const std::int64_t maxBytes = std::max(kMinInflatedBytes, kMaxInflation * text_.fileBytes());
    std::vector<char> block(std::size_t{1} << 16);
    for (std::size_t got; (got = text_.read(block.data(), block.size())) > 0;) {
      if (!countBytes(got, maxBytes)) return false;
      std::size_t at = 0;
      if (first_ && !readHeader(block.data(), got, at)) return false;
      // The copies a world may make grow with what has been read of it, or
      // with its size on disk when that is the whole text.
      const std::int64_t budget =
          copyBudget(std::max(scan_.bytes, text_.compressed() ? 0 : text_.fileBytes()));
      if (!scanChars(block.data() + at, got - at, budget)) return false;
    }
    return true;
  }

  // The text has ended: an empty file has no header; the last word ends.
  bool endOfText() {
    if (first_) {
      scan_.refusal = kNoHeader;  // an empty file
      return false;
    }
    return endWord();
  }

  // What the EXTERNPROTOs of other worlds need from a file that passed.
  void keepProtoCosts() {
    scan_.protoCosts = protos_.costs();
    scan_.externInstances = protos_.externInstances();
    scan_.copyBudget = copyBudget(scan_.bytes);
  }

  [[nodiscard]] FileScan result() {
    scan_.externs = externs_.takeFound();
    return std::move(scan_);
  }

 private:
  // The characters decompressed so far, against the inflation allowed.
  bool countBytes(std::size_t got, std::int64_t maxBytes) {
    scan_.bytes += static_cast<std::int64_t>(got);
    if (text_.compressed() && scan_.bytes > maxBytes) {
      scan_.refusal = " decompresses to more than " + std::to_string(kMaxInflation) +
                      " times its size of " + std::to_string(text_.fileBytes()) +
                      " bytes (refused as a likely decompression bomb)";
      return false;
    }
    return true;
  }

  // The first block: a byte-order mark is passed over (`at` moves past it),
  // then the header must follow.
  bool readHeader(const char* block, std::size_t got, std::size_t& at) {
    first_ = false;
    scan_.byteOrderMark = got >= 3 && std::memcmp(block, "\xef\xbb\xbf", 3) == 0;
    if (scan_.byteOrderMark) at = 3;
    const std::size_t headerLength = sizeof kVrmlHeader - 1;
    if (got - at < headerLength || std::memcmp(block + at, kVrmlHeader, headerLength) != 0) {
      scan_.refusal = kNoHeader;
      return false;
    }
    return true;
  }

  bool scanChars(const char* chars, std::size_t count, std::int64_t budget) {
    for (std::size_t at = 0; at < count; ++at) {
      const char c = chars[at];
      countLine(c);
      if (inComment_) {
        inComment_ = c != '\n' && c != '\r';
        continue;
      }
      if (inString_) {
        if (!stringChar(c)) return false;
        continue;
      }
      if (!tokenChar(c, budget)) return false;
    }
    return true;
  }

  // A "\r\n" ends one line.
  void countLine(char c) {
    if (c == '\n') {
      if (!afterCr_) ++line_;
    } else if (c == '\r') {
      ++line_;
    }
    afterCr_ = c == '\r';
  }

  // Inside a string only a declaration being collected keeps the
  // characters; the closing quote ends the string as one token.
  bool stringChar(char c) {
    if (escaped_) {
      if (externs_.collecting()) string_ += c;
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      if (externs_.collecting()) externs_.take(string_, true);
      string_.clear();
      inString_ = false;
      protos_.value();
      if (!fields_.quoted()) return refuseRepeatedField();
    } else if (externs_.collecting()) {
      string_ += c;
    }
    return true;
  }

  bool tokenChar(char c, std::int64_t budget) {
    switch (charClass(c)) {
      case CharClass::kWord:
        if (!inWord_) wordLine_ = line_;
        inWord_ = true;
        word_ += c;
        return true;
      case CharClass::kBlank:
      case CharClass::kComment:
      case CharClass::kQuote:
        if (!endWord()) return false;
        inComment_ = charClass(c) == CharClass::kComment;
        inString_ = charClass(c) == CharClass::kQuote;
        return true;
      case CharClass::kOpen:
        return endWord() && openBracket(c, budget);
      case CharClass::kClose:
        return endWord() && closeBracket(c);
    }
    return true;
  }

  // The word under way, if any, goes to every follower.
  bool endWord() {
    if (!inWord_) return true;
    inWord_ = false;
    if (startsNumber(word_[0])) {
      if (const char* problem = numberProblem(word_)) {
        scan_.refusal = std::to_string(wordLine_) + ": \"" + printable(word_) + "\" " + problem;
        return false;
      }
      protos_.value();
    } else {
      protos_.word(word_, wordLine_);
    }
    const bool fine = !fields_.wantsWords() || fields_.word(word_, wordLine_);
    if (externs_.collecting() || word_ == "EXTERNPROTO") externs_.take(word_, false);
    word_.clear();
    if (!fine) return refuseRepeatedField();
    return true;
  }

  bool openBracket(char c, std::int64_t budget) {
    if (++depth_ > bracketLimit_) {
      scan_.tooDeep = true;
      return false;
    }
    if (!fields_.open(c)) return refuseRepeatedField();
    if (!protos_.open(c, line_, budget)) {
      scan_.refusal = protos_.problem();
      return false;
    }
    if (externs_.collecting()) externs_.take(std::string(1, c), false);
    return true;
  }

  bool closeBracket(char c) {
    if (!fields_.close()) return refuseRepeatedField();
    if (!protos_.close()) {
      scan_.refusal = protos_.problem();
      return false;
    }
    if (depth_ > 0) --depth_;
    if (externs_.collecting()) externs_.take(std::string(1, c), false);
    return true;
  }

  bool refuseRepeatedField() {
    if (scan_.refusal.empty())
      scan_.refusal = std::to_string(fields_.repeatedLine()) + ": field \"" +
                      printable(fields_.repeated()) + "\" given twice in one node";
    return false;
  }

  WorldText& text_;
  const int bracketLimit_;
  FileScan scan_;
  RepeatedFieldScan fields_;
  ProtoCopies protos_;
  ExternDeclarationScan externs_;
  bool first_ = true;  // no block read yet
  std::int64_t line_ = 1;
  bool afterCr_ = false;
  std::string word_;  // the current word
  bool inWord_ = false;
  std::int64_t wordLine_ = 1;
  std::string string_;  // the current string, while a declaration is collected
  bool inString_ = false;
  bool escaped_ = false;
  bool inComment_ = false;
  int depth_ = 0;
};

}  // namespace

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

FileScan scanWorldText(WorldText& text, int bracketLimit) {
  WorldScan scan(text, bracketLimit);
  if (scan.readBlocks() && scan.endOfText()) scan.keepProtoCosts();
  return scan.result();
}

}  // namespace quorvel::vrml_scan
