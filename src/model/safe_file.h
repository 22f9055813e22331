// Writes a file so that a failure never leaves a truncated or half-written
// file where a good one stood: the text goes to a temporary file in the same
// folder, which replaces the target only once everything is written.
//
// The target is the file a plain open would write: a symbolic link is
// followed (the file it names is replaced, the link stays), the old file's
// mode (and owner and group, where the process may set them) carry over, and
// a file the process may not open for writing is refused with the reason an
// open gives. The replacement is a new file: other hard links to the old one
// keep the old contents. Temporaries are named ".<name>.quorvel-tmp-<pid>-
// <random>" beside the target; those that a killed process left for the
// same target are removed before a new one is made.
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

  // The errno code of the first step that failed (opening, a write, the
  // flush, the close or the rename); 0 while nothing has failed.
  [[nodiscard]] int errorCode() const { return error_; }
  // "cannot write <path>: <reason>" for that failure; empty while nothing
  // has failed.
  [[nodiscard]] std::string errorText() const;

  // Whether a write to `path` would get as far as its temporary file: the
  // same checks of the target (links followed, a folder, a device or a
  // read-only file refused) and the same temporary in the same folder, made
  // and removed at once. For telling a run that cannot save its result
  // before its work rather than after; false with `error` set to the
  // errorText() of the failure.
  [[nodiscard]] static bool canWrite(const std::string& path, std::string* error);

  // The temporary's file name for a target file name: the target's name is
  // shortened (at a character boundary) so the whole fits in `nameMax`
  // bytes with the suffix.
  [[nodiscard]] static std::string temporaryPrefix(const std::string& name, std::size_t nameMax);

 private:
  bool open();
  void fail(int code);

  std::string path_;    // as the caller gave it, for messages
  std::string target_;  // the file replaced: the path with its links followed
  std::string tempPath_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
  std::string reason_;  // a reason that is no errno code ("not a regular file")
};

// errorText() of the last SafeFileWriter of this thread that failed, for
// callers whose writer gives only true or false (or no reason); empty when
// none failed since the last clearSafeFileError().
[[nodiscard]] std::string lastSafeFileError();
void clearSafeFileError();

}  // namespace quorvel
