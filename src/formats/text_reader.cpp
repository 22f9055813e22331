// Whole-file reading, line splitting and whole-word number parsing.
#include "formats/text_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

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

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool TextFile::load(const std::string& path, std::string* error) {
  data_.reset();
  size_ = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = systemError("cannot open", path, errno);
    return false;
  }
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    if (error) *error = systemError("cannot read", path, errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    if (error) *error = systemError("cannot open", path, EISDIR);
    return false;
  }
  // A regular file is read in one piece of its known size; anything else
  // (a pipe, a device) grows the buffer as it goes.
  std::size_t capacity =
      S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : std::size_t(1) << 16;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
  std::size_t used = 0;
  for (;;) {
    if (!buffer) {
      if (error) *error = systemError("cannot read", path, ENOMEM);
      return false;
    }
    if (used == capacity) {
      const std::size_t grown = capacity * 2;
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
      if (bigger) std::memcpy(bigger.get(), buffer.get(), used);
      buffer = std::move(bigger);
      capacity = grown;
      continue;
    }
    const ssize_t got = ::read(fd, buffer.get() + used, capacity - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (error) *error = systemError("cannot read", path, errno);
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  data_ = std::move(buffer);
  size_ = used;
  return true;
}

bool LineReader::next(std::string_view& line) {
  if (at_ >= end_) return false;
  ++lineNumber_;
  const char* start = at_;
  const auto* newline =
      static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end_ - start)));
  const char* stop;
  if (newline) {
    stop = newline;
    at_ = newline + 1;
    if (stop > start && stop[-1] == '\r') --stop;
  } else {
    stop = end_;
    at_ = end_;
  }
  line = std::string_view(start, static_cast<std::size_t>(stop - start));
  return true;
}

NumberStatus parseInteger(std::string_view word, std::int64_t& value) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return NumberStatus::kNotANumber;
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
