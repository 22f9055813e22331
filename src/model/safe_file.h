// Writes a file so that a failure never leaves a truncated or half-written
// file where a good one stood: the text goes to a temporary file in the same
// folder, which replaces the target only once everything is written.
#pragma once

#include <cstdio>
#include <string>

namespace quorvel {

class SafeFileWriter {
 public:
  explicit SafeFileWriter(std::string path);
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;
  ~SafeFileWriter();  // discards the temporary file unless commit() succeeded

  [[nodiscard]] bool isOpen() const { return file_ != nullptr; }
  // Buffered stream for the caller's writes; null when opening failed.
  [[nodiscard]] std::FILE* stream() const { return file_; }
  void write(const char* data, std::size_t size);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Flushes, closes and renames over the target. False on any failure, in
  // which case the target is untouched.
  [[nodiscard]] bool commit();

 private:
  std::string path_;
  std::string tempPath_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace quorvel
