// Fast line-oriented reading of text files, shared by the PPD and SMF readers
// (and open to other text formats): the whole file is read into memory at
// once and handed out line by line, numbers are parsed with std::from_chars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// Memory in pages of its own, given back to the system at once when it is
// released. Large buffers are asked for in huge pages where the system
// offers them: filling fresh memory is mostly page faults, and a huge page
// is one fault instead of 512.
class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { release(); }
  void swap(PageBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(mapped_, other.mapped_);
  }

  // At least `bytes` of fresh memory (reading zero) instead of what it held;
  // false, holding none, when memory runs out.
  [[nodiscard]] bool allocate(std::size_t bytes);
  [[nodiscard]] char* data() const { return data_; }
  void release();

 private:
  char* data_ = nullptr;
  std::size_t mapped_ = 0;
};

// The bytes of a whole file. Lines of any length are available whole.
class TextFile {
 public:
  // Reads the file; false with `error` set to "cannot open <path>: <reason>"
  // (or "cannot read ...") when that fails. Only a regular file is read: a
  // device, a pipe or a folder is refused before it is opened for reading.
  [[nodiscard]] bool load(const std::string& path, std::string* error);

  [[nodiscard]] const char* begin() const { return data_.data(); }
  [[nodiscard]] const char* end() const { return data_.data() + size_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  // Gives the bytes back once nothing points into them any more.
  void release() {
    data_.release();
    size_ = 0;
  }

 private:
  PageBuffer data_;
  std::size_t size_ = 0;
};

// Text editors on some systems start a UTF-8 file with these three bytes.
inline constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// `begin` moved past a UTF-8 byte-order mark when the text starts with one.
[[nodiscard]] const char* skipByteOrderMark(const char* begin, const char* end);

// The line ends of every text reader: a newline, a carriage return and
// newline pair, or a carriage return alone (as old Macintosh editors end
// lines). Each ends one line, so line numbers count them all alike.
[[nodiscard]] inline bool isLineEndByte(char c) { return c == '\n' || c == '\r'; }

// Hands out the lines of a text without their line end (see isLineEndByte).
// Lines are numbered from 1.
class LineReader {
 public:
  LineReader(const char* begin, const char* end) : at_(begin), end_(end) {}
  // The file's lines; a leading byte-order mark is no part of the first.
  explicit LineReader(const TextFile& file)
      : LineReader(skipByteOrderMark(file.begin(), file.end()), file.end()) {}

  // False once the text is used up; a last line without a line end counts.
  bool next(std::string_view& line);
  [[nodiscard]] long lineNumber() const { return lineNumber_; }

 private:
  // The next `c` at or after at_ (end_ when there is none), remembered in
  // `cached` so that every byte is searched once however the two kinds of
  // line end mix: a file of carriage returns alone has no newline to find.
  const char* nextOf(char c, const char*& cached);

  const char* at_;
  const char* end_;
  const char* nextNewline_ = nullptr;
  const char* nextReturn_ = nullptr;
  long lineNumber_ = 0;
};

// A run of whole lines of a text, for parsing pieces of one file on several
// threads: it starts at a line's first byte and ends right after a line end
// (never between the carriage return and the newline of a pair) or at the
// end of the text, so a LineReader over it hands out exactly the lines a
// reader of the whole text would, numbered from 1 within it.
struct TextPiece {
  const char* begin;
  const char* end;
};

// The text cut into at most `count` pieces of about equal size, in order.
// Empty text gives no piece.
[[nodiscard]] std::vector<TextPiece> splitAtLines(const char* begin, const char* end,
                                                  std::size_t count);

// The number of lines in a piece, as a LineReader would count them.
[[nodiscard]] long countLines(const TextPiece& piece);

// How many pieces a text of `bytes` is cut into for the reader's threads:
// enough for every thread to get several, none much smaller than a
// megabyte, so a small file is read in one piece on the calling thread.
[[nodiscard]] std::size_t pieceCountFor(std::size_t bytes);

// The comment rule of PPD and SMF: a line whose first character is "!",
// "#", "%" or "*" (an empty line, whose first character is its newline, is
// skipped too).
[[nodiscard]] inline bool isCommentLine(std::string_view line) {
  if (line.empty()) return true;
  const char c = line.front();
  return c == '!' || c == '#' || c == '%' || c == '*';
}

// The word splitter of PPD and SMF. Splits one line into words: only space
// and tab are blanks; a line end (a newline or a carriage return) or the
// end of the text ends the line. Sets `word` to the next word (empty
// when the line holds no more) and returns the start of the word after it,
// or null when the line ends, so the last word arrives together with a null
// result.
[[nodiscard]] const char* nextToken(const char* text, const char* end, std::string_view& word);

// Whole-word numbers: the word must be exactly one number (an optional "+"
// is accepted). Doubles in decimal or exponent notation; "nan" and "inf"
// parse (so the caller can name them) but are not finite.
enum class NumberStatus { kOk, kNotANumber, kOutOfRange };
[[nodiscard]] NumberStatus parseInteger(std::string_view word, std::int64_t& value);
[[nodiscard]] NumberStatus parseDouble(std::string_view word, double& value);

// The running bounding box of the vertex positions a reader has read. A box
// whose diagonal overflows (coordinates near 1e308, or 1e200 and -1e200)
// cannot be measured: the conversion's L2 percentage and the camera would
// turn into infinities and NaNs, so the reader refuses the vertex that
// made it so.
class BoundingBoxWatch {
 public:
  // False when the box with this position added has a diagonal that is not
  // a finite number.
  [[nodiscard]] bool add(double x, double y, double z);
  // The box grown by another's: the box its points and the other's give, in
  // any order (a box is its smallest and largest coordinates). False when
  // its diagonal is not a finite number.
  [[nodiscard]] bool merge(const BoundingBoxWatch& other);

 private:
  bool empty_ = true;
  double lo_[3] = {}, hi_[3] = {};
};

// The refusal text for the position BoundingBoxWatch::add refused.
[[nodiscard]] std::string unmeasurableBoxMessage(double x, double y, double z);

// "<path>: holds no vertices or faces" (or "holds no faces" when it gave
// vertices that no face uses): a file that yields an empty mesh is no mesh
// file, whatever else it holds.
[[nodiscard]] std::string emptyMeshMessage(const std::string& path, bool gaveVertices);

// "<path>:<line>: <what>", the form of every reader error with a line.
[[nodiscard]] std::string lineError(const std::string& path, long line, std::string_view what);

// A word for an error message, cut short when it is very long.
[[nodiscard]] std::string quoteWord(std::string_view word);

}  // namespace quorvel
