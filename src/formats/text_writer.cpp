// Number formatting and buffering for the mesh writers.
#include "formats/text_writer.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quorvel {

// Appends formatted numbers to a fixed buffer, passes the filled part to the file writer, and
// turns open or commit failures into messages. The number methods share one fill count, which
// flush resets to zero. Write results are not looked at here, so failures surface at commit.
char* formatG(double value, char* out) {
  return std::to_chars(out, out + 32, value, std::chars_format::general, 6).ptr;
}

void TextOutput::integer(std::int64_t value) {
  // With 65504 bytes used, 32 remain and nothing is flushed; at 65505 the buffer empties first.
  // The longest 64-bit integer takes 20 characters, so the conversion cannot run out of room.
  if (kCapacity - used_ < kNumberRoom) flush();
  used_ = static_cast<std::size_t>(
      std::to_chars(buffer_ + used_, buffer_ + kCapacity, value).ptr - buffer_);
}

void TextOutput::number(double value) {
  if (kCapacity - used_ < kNumberRoom) flush();
  used_ = static_cast<std::size_t>(formatG(value, buffer_ + used_) - buffer_);
}

void TextOutput::shortest(double value) {
  if (kCapacity - used_ < kNumberRoom) flush();
  used_ = static_cast<std::size_t>(
      std::to_chars(buffer_ + used_, buffer_ + kCapacity, value).ptr - buffer_);
}

void TextOutput::flush() {
  if (used_ == 0) return;
  file_.write(buffer_, used_);
  used_ = 0;
}

std::string cannotWrite(const std::string& path, int code) {
  std::string text = "cannot write " + path;
  if (code != 0) {
    text += ": ";
    text += std::strerror(code);
  }
  return text;
}

namespace {

// The writer's own reason ("cannot write <path>: No space left on device").
std::string failureText(const SafeFileWriter& file, const std::string& path) {
  const std::string text = file.errorText();
  // EIO gives the message a reason when the writer has none.
  return text.empty() ? cannotWrite(path, EIO) : text;
}

}  // namespace

bool openForWriting(SafeFileWriter& file, const std::string& path, std::string* error) {
  if (file.isOpen()) return true;
  if (error) *error = failureText(file, path);
  return false;
}

bool commitText(TextOutput& out, SafeFileWriter& file, const std::string& path,
                std::string* error) {
  // Must precede the commit, or the buffered tail would be missing from the file.
  out.flush();
  if (file.commit()) return true;
  if (error) *error = failureText(file, path);
  return false;
}

}  // namespace quorvel
