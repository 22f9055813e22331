// Whole-file reading, line and word splitting and whole-word number parsing.
#include "formats/text_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "model/parallel.h"

namespace quorvel {

namespace {

std::string systemError(const char* what, const std::string& path, int code) {
  std::string text = what;
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(code);
  return text;
}

// "cannot open <path>: not a regular file (a pipe)", or the folder's reason.
std::string notRegularFile(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return systemError("cannot open", path, EISDIR);
  const char* what = S_ISFIFO(mode)                   ? " (a pipe)"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? " (a device)"
                     : S_ISSOCK(mode)                 ? " (a socket)"
                                                      : "";
  return "cannot open " + path + ": not a regular file" + what;
}

// Reads bytes [0, size) of the file into `buffer`, parts of it on several
// threads. Returns how many bytes from the start were read without a gap:
// fewer than `size` when the file turned out shorter. `error` gets the
// system's code when a read fails.
std::size_t readInParts(int fd, char* buffer, std::size_t size, int& error) {
  constexpr std::size_t kPart = std::size_t(1) << 20;
  const std::size_t parts = (size + kPart - 1) / kPart;
  std::vector<std::size_t> got(parts, 0);
  std::atomic<int> failure{0};
  parallelFor(parts, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t first = k * kPart, want = std::min(kPart, size - first);
      while (got[k] < want) {
        const ssize_t n =
            ::pread(fd, buffer + first + got[k], want - got[k], static_cast<off_t>(first + got[k]));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure.store(errno);
        if (n <= 0) break;
        got[k] += static_cast<std::size_t>(n);
      }
    }
  });
  error = failure.load();
  std::size_t used = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    used += got[k];
    if (got[k] < std::min(kPart, size - k * kPart)) break;
  }
  return used;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool PageBuffer::allocate(std::size_t bytes) {
  release();
  // Below a huge page the system's own pages do; above, whole huge pages.
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  const std::size_t page = bytes >= kHugePage ? kHugePage : 4096;
  const std::size_t mapped = (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
#if defined(MADV_HUGEPAGE)
  if (page == kHugePage) (void)::madvise(p, mapped, MADV_HUGEPAGE);
#endif
  data_ = static_cast<char*>(p);
  mapped_ = mapped;
  return true;
}

void PageBuffer::release() {
  if (data_) ::munmap(data_, mapped_);
  data_ = nullptr;
  mapped_ = 0;
}

bool TextFile::load(const std::string& path, std::string* error) {
  data_.release();
  size_ = 0;
  // Only a regular file is a mesh file. A device (/dev/zero) or a pipe
  // would be read until memory runs out, and opening a FIFO blocks until a
  // writer comes, so the type is looked at before the file is opened.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (error) *error = systemError("cannot open", path, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    if (error) *error = notRegularFile(path, info.st_mode);
    return false;
  }
  // O_NONBLOCK: should the name be swapped for a FIFO after the look, the
  // open does not wait for a writer; the type is checked again below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = systemError("cannot open", path, errno);
    return false;
  }
  FdCloser closer{fd};
  if (::fstat(fd, &info) != 0) {
    if (error) *error = systemError("cannot read", path, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    if (error) *error = notRegularFile(path, info.st_mode);
    return false;
  }
  // Read in one piece of its known size, in parts on all cores (the first
  // touch of a fresh buffer's pages is a good part of the time); a file
  // that grows while it is read grows the buffer as it goes, one that
  // shrinks is read on from where it was found shorter.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  PageBuffer buffer;
  if (!buffer.allocate(capacity)) {
    if (error) *error = systemError("cannot read", path, ENOMEM);
    return false;
  }
  int readError = 0;
  std::size_t used =
      readInParts(fd, buffer.data(), static_cast<std::size_t>(info.st_size), readError);
  if (readError != 0) {
    if (error) *error = systemError("cannot read", path, readError);
    return false;
  }
  for (;;) {
    if (used == capacity) {
      const std::size_t grown = capacity * 2;
      PageBuffer bigger;
      if (!bigger.allocate(grown)) {
        if (error) *error = systemError("cannot read", path, ENOMEM);
        return false;
      }
      std::memcpy(bigger.data(), buffer.data(), used);
      buffer.swap(bigger);
      capacity = grown;
      continue;
    }
    const ssize_t got =
        ::pread(fd, buffer.data() + used, capacity - used, static_cast<off_t>(used));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (error) *error = systemError("cannot read", path, errno);
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  data_.swap(buffer);
  size_ = used;
  return true;
}

const char* skipByteOrderMark(const char* begin, const char* end) {
  if (end - begin >= 3 && std::memcmp(begin, kUtf8ByteOrderMark, 3) == 0) return begin + 3;
  return begin;
}

const char* LineReader::nextOf(char c, const char*& cached) {
  if (cached == nullptr || cached < at_) {
    const auto* found =
        static_cast<const char*>(std::memchr(at_, c, static_cast<std::size_t>(end_ - at_)));
    cached = found ? found : end_;
  }
  return cached;
}

bool LineReader::next(std::string_view& line) {
  if (at_ >= end_) return false;
  ++lineNumber_;
  const char* start = at_;
  const char* newline = nextOf('\n', nextNewline_);
  const char* carriageReturn = nextOf('\r', nextReturn_);
  const char* stop = std::min(newline, carriageReturn);
  at_ = stop == end_ ? end_ : stop + 1;
  // A carriage return right before a newline ends the line with it.
  if (stop == carriageReturn && at_ == newline && newline != end_) ++at_;
  line = std::string_view(start, static_cast<std::size_t>(stop - start));
  return true;
}

namespace {

// Right after the line end of the line that `p` is in (or at the end).
const char* pastLineEnd(const char* p, const char* end) {
  while (p < end && !isLineEndByte(*p)) ++p;
  if (p == end) return end;
  if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
  return p + 1;
}

}  // namespace

std::vector<TextPiece> splitAtLines(const char* begin, const char* end, std::size_t count) {
  std::vector<TextPiece> pieces;
  if (begin >= end) return pieces;
  if (count == 0) count = 1;
  const auto size = static_cast<std::size_t>(end - begin);
  const char* at = begin;
  for (std::size_t k = 1; k <= count && at < end; ++k) {
    const char* stop = k == count ? end : begin + size / count * k;
    if (stop <= at) continue;
    // The piece ends after the line end of the line that the byte before
    // `stop` is in, the newline of a pair included.
    if (stop < end) stop = pastLineEnd(stop - 1, end);
    pieces.push_back(TextPiece{at, stop});
    at = stop;
  }
  return pieces;
}

long countLines(const TextPiece& piece) {
  LineReader lines(piece.begin, piece.end);
  std::string_view line;
  while (lines.next(line)) {
  }
  return lines.lineNumber();
}

std::size_t pieceCountFor(std::size_t bytes) {
  constexpr std::size_t kSmallestPiece = std::size_t(1) << 20;
  const std::size_t wanted = 4 * static_cast<std::size_t>(threadCount());
  return std::max<std::size_t>(1, std::min(wanted, bytes / kSmallestPiece));
}

const char* nextToken(const char* text, const char* end, std::string_view& word) {
  auto lineEnds = [end](const char* p) { return p >= end || isLineEndByte(*p); };
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  const char* p = text;
  while (p < end && isBlank(*p)) ++p;
  if (lineEnds(p)) {
    word = std::string_view(p, 0);
    return nullptr;
  }
  const char* start = p;
  // Every byte above the space character belongs to a word, so one
  // comparison passes most of them; the few below it are looked at closely
  // (only blanks and line ends end a word).
  for (;; ++p) {
    while (p < end && static_cast<unsigned char>(*p) > ' ') ++p;
    if (p >= end || isBlank(*p) || isLineEndByte(*p)) break;
  }
  word = std::string_view(start, static_cast<std::size_t>(p - start));
  while (p < end && isBlank(*p)) ++p;
  return lineEnds(p) ? nullptr : p;
}

NumberStatus parseInteger(std::string_view word, std::int64_t& value) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return NumberStatus::kNotANumber;
  // Up to 18 digits cannot overflow: the common case without from_chars.
  if (last - first <= 18) {
    std::int64_t n = 0;
    const char* p = first;
    while (p != last && static_cast<unsigned char>(*p - '0') < 10) n = 10 * n + (*p++ - '0');
    if (p == last) {
      value = n;
      return NumberStatus::kOk;
    }
  }
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) return NumberStatus::kOutOfRange;
  if (ec != std::errc() || ptr != last) return NumberStatus::kNotANumber;
  return NumberStatus::kOk;
}

NumberStatus parseDouble(std::string_view word, double& value) {
  const char* first = word.data();
  const char* last = first + word.size();
  // from_chars takes no "+" sign; a "-" after a "+" is not a number.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return NumberStatus::kNotANumber;
  }
  if (first == last) return NumberStatus::kNotANumber;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return NumberStatus::kOutOfRange;
  if (ec != std::errc() || ptr != last) return NumberStatus::kNotANumber;
  return NumberStatus::kOk;
}

bool BoundingBoxWatch::add(double x, double y, double z) {
  const double p[3] = {x, y, z};
  if (empty_) {
    for (int i = 0; i < 3; ++i) lo_[i] = hi_[i] = p[i];
    empty_ = false;
  }
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    lo_[i] = std::fmin(lo_[i], p[i]);
    hi_[i] = std::fmax(hi_[i], p[i]);
    const double d = hi_[i] - lo_[i];
    sum += d * d;
  }
  // The same sum of squares that the bounding-box diagonal takes later.
  return std::isfinite(sum);
}

bool BoundingBoxWatch::merge(const BoundingBoxWatch& other) {
  if (other.empty_) return true;
  if (empty_) {
    *this = other;
  } else {
    for (int i = 0; i < 3; ++i) {
      lo_[i] = std::fmin(lo_[i], other.lo_[i]);
      hi_[i] = std::fmax(hi_[i], other.hi_[i]);
    }
  }
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = hi_[i] - lo_[i];
    sum += d * d;
  }
  return std::isfinite(sum);
}

std::string unmeasurableBoxMessage(double x, double y, double z) {
  char text[160];
  std::snprintf(text, sizeof text,
                "vertex (%g, %g, %g) puts the bounding box beyond measure (its diagonal is "
                "not a finite number)",
                x, y, z);
  return text;
}

std::string emptyMeshMessage(const std::string& path, bool gaveVertices) {
  return path + (gaveVertices ? ": holds no faces" : ": holds no vertices or faces");
}

std::string lineError(const std::string& path, long line, std::string_view what) {
  std::string text = path;
  text += ':';
  text += std::to_string(line);
  text += ": ";
  text += what;
  return text;
}

std::string quoteWord(std::string_view word) {
  constexpr std::size_t kLongest = 40;
  std::string text = "\"";
  if (word.size() > kLongest) {
    text.append(word.substr(0, kLongest));
    text += "...";
  } else {
    text.append(word);
  }
  text += '"';
  return text;
}

}  // namespace quorvel
