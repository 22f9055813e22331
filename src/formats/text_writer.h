// Buffered output for the mesh writers (text, and the bytes of binary
// records through text()): numbers are formatted with
// std::to_chars into a local buffer that goes to a SafeFileWriter in large
// pieces, so writing a million-face mesh makes no call per number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "model/safe_file.h"
#include "model/vector.h"

namespace quorvel {

// The text of printf's "%g" (six significant digits) for any double,
// infinities and NaNs included; `out` needs room for 32 characters. Returns
// the end of the text. std::to_chars in general format with precision 6 is
// defined to give printf's text, and is several times faster than snprintf.
char* formatG(double value, char* out);

class TextOutput {
 public:
  explicit TextOutput(SafeFileWriter& file) : file_(file) {}
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  ~TextOutput() { flush(); }

  void text(std::string_view s) {
    if (s.size() > kCapacity - used_) {
      flush();
      if (s.size() > kCapacity) {
        file_.write(s.data(), s.size());
        return;
      }
    }
    std::memcpy(buffer_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  void character(char c) {
    if (used_ == kCapacity) flush();
    buffer_[used_++] = c;
  }
  void integer(std::int64_t value);  // "%d"
  void number(double value);         // "%g"
  // The shortest text that reads back as the same double ("0.1", "1e+300").
  void shortest(double value);
  // "x y z\n", each in the shortest form (the OBJ and OFF vertex lines).
  void shortestLine(const Vector3& p) {
    shortest(p.x);
    character(' ');
    shortest(p.y);
    character(' ');
    shortest(p.z);
    character('\n');
  }
  void flush();

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  // Room that one formatted number may take; flushed before it could overflow.
  static constexpr std::size_t kNumberRoom = 32;
  SafeFileWriter& file_;
  std::size_t used_ = 0;
  char buffer_[kCapacity];
};

// "cannot write <path>: <reason of errno code>" (without the reason for 0).
[[nodiscard]] std::string cannotWrite(const std::string& path, int code);

// Opens the writer's temporary file; false with `error` set when that fails.
[[nodiscard]] bool openForWriting(SafeFileWriter& file, const std::string& path, std::string* error);

// Flushes `out` and commits `file`; false with `error` set when any write,
// the flush or the rename failed (the target is then untouched).
[[nodiscard]] bool commitText(TextOutput& out, SafeFileWriter& file, const std::string& path,
                              std::string* error);

}  // namespace quorvel
