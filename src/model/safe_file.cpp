// Temporary-file-and-rename writing: the target's links, mode and owner, the
// temporary's name, and the cleaning up after killed writers.
#include "model/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvel {

namespace {

thread_local std::string lastError;

// Symbolic links a path may pass through before it counts as a loop, as
// the kernel's own limit for one lookup.
constexpr int kMaxLinkHops = 40;

// What every temporary's name holds after the shortened target name.
constexpr char kTemporaryMark[] = ".quorvel-tmp-";
// Room for the process id ("-" and up to ten digits) and mkstemp's
// "-XXXXXX"; reserved whatever the id, so that every process makes the same
// prefix for a target and finds the temporaries of the others.
constexpr std::size_t kTemporaryTail = 1 + 10 + 7;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write to `path` lands in, as open() would find it: symbolic
// links followed, also a last one that names no file yet (open with
// O_CREAT creates the file it names). False with `code` set on a loop or
// an unreadable link.
bool followLinks(const std::string& path, std::string& target, int& code) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      // Missing (a new file, or a folder that does not exist: making the
      // temporary says so) or not a link: this is the file.
      target = current;
      return true;
    }
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size() - 1);
    if (n < 0) {
      code = errno;
      return false;
    }
    const std::string to(link.data(), static_cast<std::size_t>(n));
    current = !to.empty() && to[0] == '/' ? to : folderOf(current) + "/" + to;
  }
  code = ELOOP;
  return false;
}

// Removes the temporaries that processes no longer running left for this
// target (a writer killed before it could clean up).
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name + prefix.size(), &end, 10);
    if (end == name + prefix.size() || *end != '-' || pid <= 0 || pid == self) continue;
    // EPERM means a process of another user runs under that id: keep it.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    (void)::unlinkat(::dirfd(dir.get()), name, 0);
  }
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string SafeFileWriter::temporaryPrefix(const std::string& name, std::size_t nameMax) {
  const std::size_t fixed = 1 + (sizeof kTemporaryMark - 1) + kTemporaryTail;
  std::size_t keep = nameMax > fixed ? std::min(name.size(), nameMax - fixed) : 0;
  // Never cut a UTF-8 character in two: back off over continuation bytes.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  std::string prefix(1, '.');
  prefix.append(name, 0, keep);
  prefix.append(kTemporaryMark);
  return prefix;
}

SafeFileWriter::SafeFileWriter(std::string path) : path_(std::move(path)) {
  if (!open()) lastError = errorText();
}

bool SafeFileWriter::open() {
  int code = 0;
  if (!followLinks(path_, target_, code)) {
    fail(code);
    return false;
  }
  // The old file decides mode and owner, and must be writable the way a
  // plain open for writing would find it (root may write a 0444 file).
  struct stat old {};
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  if (exists) {
    if (S_ISDIR(old.st_mode)) {
      fail(EISDIR);
      return false;
    }
    if (!S_ISREG(old.st_mode)) {
      // A device or a pipe would be replaced by a regular file.
      reason_ = "not a regular file";
      fail(EINVAL);
      return false;
    }
    const int probe = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
      fail(errno);
      return false;
    }
    ::close(probe);
  }

  const std::string folder = folderOf(target_);
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::string prefix =
      temporaryPrefix(nameOf(target_), nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255);
  removeStaleTemporaries(folder, prefix);
  std::string name = folder + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    fail(errno);
    return false;
  }
  tempPath_.assign(buffer.data());
  if (exists) {
    // Owner first: changing it may clear set-id bits that the mode restores.
    // Without the right to give the file away, keep at least the group.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
  } else {
    // mkstemp creates 0600; a new mesh file gets the usual permissions.
    (void)::fchmod(fd, 0666 & ~currentUmask());
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    fail(errno);
    ::close(fd);
    ::unlink(tempPath_.c_str());
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  return true;
}

bool SafeFileWriter::canWrite(const std::string& path, std::string* error) {
  const SafeFileWriter probe(path);
  if (probe.isOpen()) return true;  // the probe's temporary goes with it
  if (error) *error = probe.errorText();
  return false;
}

SafeFileWriter::~SafeFileWriter() {
  if (file_) {
    std::fclose(file_);
    ::unlink(tempPath_.c_str());
  }
}

void SafeFileWriter::fail(int code) {
  if (error_ != 0) return;  // the first failure is the reason
  error_ = code != 0 ? code : EIO;
  lastError = errorText();
}

std::string SafeFileWriter::errorText() const {
  if (error_ == 0) return {};
  return "cannot write " + path_ + ": " + (reason_.empty() ? std::strerror(error_) : reason_);
}

void SafeFileWriter::write(const char* data, std::size_t size) {
  if (!file_ || size == 0 || error_ != 0) return;
  errno = 0;
  if (std::fwrite(data, 1, size, file_) != size) fail(errno);
}

bool SafeFileWriter::commit() {
  if (!file_) {
    if (error_ == 0) fail(EBADF);
    return false;
  }
  errno = 0;
  if (std::fflush(file_) != 0) fail(errno);
  if (std::ferror(file_)) fail(EIO);
  errno = 0;
  if (std::fclose(file_) != 0) fail(errno);
  file_ = nullptr;
  if (error_ == 0 && std::rename(tempPath_.c_str(), target_.c_str()) == 0) return true;
  fail(errno);
  ::unlink(tempPath_.c_str());
  return false;
}

std::string lastSafeFileError() { return lastError; }

void clearSafeFileError() { lastError.clear(); }

}  // namespace quorvel
