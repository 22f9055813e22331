// Temporary-file-and-rename writing.
#include "model/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorvel {

SafeFileWriter::SafeFileWriter(std::string path) : path_(std::move(path)) {
  tempPath_ = path_ + ".tmpXXXXXX";
  std::vector<char> name(tempPath_.begin(), tempPath_.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return;
  tempPath_.assign(name.data());
  // mkstemp creates 0600; a saved mesh gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    unlink(tempPath_.c_str());
    return;
  }
  setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

SafeFileWriter::~SafeFileWriter() {
  if (file_) {
    std::fclose(file_);
    unlink(tempPath_.c_str());
  }
}

void SafeFileWriter::write(const char* data, std::size_t size) {
  if (!file_ || size == 0) return;
  if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

bool SafeFileWriter::commit() {
  if (!file_) return false;
  bool ok = !failed_ && !std::ferror(file_) && std::fflush(file_) == 0;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (ok && std::rename(tempPath_.c_str(), path_.c_str()) == 0) return true;
  unlink(tempPath_.c_str());
  return false;
}

}  // namespace quorvel
