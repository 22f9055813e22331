// Writing and reading view files: fixed "%g" text lines, comments, keys in
// any order with the last occurrence winning, and four-line matrix blocks.
#include "viewer/view_file.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "model/safe_file.h"

namespace quorvel {

namespace {

void writeMatrix(std::FILE* f, const char* key, const double m[16]) {
  // Stored column-major; each line is one row.
  std::fprintf(f, "%s\n", key);
  for (int r = 0; r < 4; ++r) std::fprintf(f, "%g %g %g %g\n", m[r], m[r + 4], m[r + 8], m[r + 12]);
}

// Whitespace-delimited words of a line, as the C library's scanners see them.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::strchr(" \t\r\n\v\f", line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !std::strchr(" \t\r\n\v\f", line[j])) ++j;
    if (j > i) words.emplace_back(line, i, j - i);
    i = j;
  }
  return words;
}

// The value words after the key: a word that is not a number and a word
// that is missing both give 0.
double doubleValue(const std::vector<std::string>& words, std::size_t i) {
  return i < words.size() ? std::strtod(words[i].c_str(), nullptr) : 0.0;
}

int intValue(const std::vector<std::string>& words, std::size_t i) {
  if (i >= words.size()) return 0;
  const long value = std::strtol(words[i].c_str(), nullptr, 10);
  // Clamped rather than overflowing the int.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

Vector3 vectorValue(const std::vector<std::string>& words) {
  return {doubleValue(words, 1), doubleValue(words, 2), doubleValue(words, 3)};
}

bool isCommentOrEmpty(const std::string& line) {
  return line.empty() || line[0] == '!' || line[0] == '#' || line[0] == '%' || line[0] == '*';
}

// A view file is some 25 short lines; anything much larger is no view file,
// and reading it whole (a device, a pipe, a huge file) would exhaust memory.
constexpr long long kMaxViewFileBytes = 1 << 20;

// The whole file as lines without their line ends (a line feed, or a
// carriage return and line feed). Lines may be of any length up to the
// size limit. False on a read error or a file beyond kMaxViewFileBytes
// (it may have grown since it was looked at), so that a half-read file
// never changes the camera.
bool readLines(std::FILE* f, std::vector<std::string>& lines) {
  std::string current;
  bool pending = false;
  char buffer[4096];
  std::size_t n;
  long long total = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    total += static_cast<long long>(n);
    if (total > kMaxViewFileBytes) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (!current.empty() && current.back() == '\r') current.pop_back();
        lines.push_back(std::move(current));
        current.clear();
        pending = false;
      } else {
        current.push_back(buffer[i]);
        pending = true;
      }
    }
  }
  if (std::ferror(f)) return false;
  if (pending) {
    if (!current.empty() && current.back() == '\r') current.pop_back();
    lines.push_back(std::move(current));
  }
  return true;
}

}  // namespace

bool writeViewFile(const std::string& path, const ViewState& view, const double modelview[16],
                   const double projection[16]) {
  SafeFileWriter writer(path);
  if (!writer.isOpen()) return false;
  std::FILE* f = writer.stream();
  std::fprintf(f, "screensize\t%d %d\n", view.screenWidth, view.screenHeight);
  std::fprintf(f, "eye_direction\t%g %g %g\n", view.eyeDirection.x, view.eyeDirection.y,
               view.eyeDirection.z);
  std::fprintf(f, "reference_point\t%g %g %g\n", view.referencePoint.x, view.referencePoint.y,
               view.referencePoint.z);
  std::fprintf(f, "focal_distance\t%g\n", view.focalDistance);
  std::fprintf(f, "view_angle\t%g\n", view.viewAngle);
  std::fprintf(f, "znear_ratio\t%g\n", view.znearRatio);
  std::fprintf(f, "zfar_ratio\t%g\n", view.zfarRatio);
  std::fprintf(f, "aspect\t%g\n", view.aspect);
  std::fprintf(f, "zoom\t%g\n", static_cast<double>(view.zoom));
  std::fprintf(f, "translate\t%g %g %g\n", view.translate.x, view.translate.y, view.translate.z);
  writeMatrix(f, "rmat", view.rmat);
  writeMatrix(f, "mmat", modelview);
  writeMatrix(f, "pmat", projection);
  return writer.commit();
}

bool writeViewFileFromContext(const std::string& path, const ViewState& view) {
  double modelview[16];
  double projection[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  return writeViewFile(path, view, modelview, projection);
}

namespace {

std::string notRegularFile(const std::string& path, mode_t mode) {
  const char* what = S_ISFIFO(mode)                  ? " (a FIFO)"
                     : S_ISDIR(mode)                 ? " (a folder)"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? " (a device)"
                     : S_ISSOCK(mode)                ? " (a socket)"
                                                     : "";
  return "cannot open " + path + ": not a regular file" + what;
}

// Only a regular file of at most kMaxViewFileBytes is read. Its type is
// looked at before it is opened, since opening a FIFO waits for a writer;
// the open does not wait (should the name be swapped for a FIFO after the
// look) and the type is checked again on what was opened.
std::FILE* openSmallRegularFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = notRegularFile(path, st.st_mode);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  const bool looked = ::fstat(fd, &st) == 0;
  if (looked && !S_ISREG(st.st_mode) && error) *error = notRegularFile(path, st.st_mode);
  if (!looked || !S_ISREG(st.st_mode) || st.st_size > kMaxViewFileBytes) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

// The camera is built in a copy and handed over only when the whole file
// has been read, so a failure part way leaves it as it was.
bool readViewFileInto(const std::string& path, ViewState& result, std::string* error) {
  // Closed on every way out, a bad_alloc from readLines included.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openSmallRegularFile(path, error),
                                                          &std::fclose);
  if (!f) return false;
  std::vector<std::string> lines;
  if (!readLines(f.get(), lines)) return false;
  // Some editors start a UTF-8 file with a byte-order mark; it would
  // otherwise be glued to the first key.
  if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);

  ViewState view = result;
  // Whatever the file does not give takes its default, not its old value.
  resetCamera(view);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (isCommentOrEmpty(line)) continue;
    const std::vector<std::string> words = splitWords(line);
    if (words.empty()) continue;
    const std::string& key = words[0];
    if (key == "zoom") {
      view.zoom = static_cast<float>(doubleValue(words, 1));
    } else if (key == "screensize") {
      view.screenWidth = intValue(words, 1);
      view.screenHeight = intValue(words, 2);
    } else if (key == "eye_direction") {
      view.eyeDirection = vectorValue(words);  // deliberately not normalised
    } else if (key == "reference_point") {
      view.referencePoint = vectorValue(words);
    } else if (key == "focal_distance") {
      view.focalDistance = doubleValue(words, 1);
    } else if (key == "view_angle") {
      view.viewAngle = doubleValue(words, 1);
    } else if (key == "znear_ratio") {
      view.znearRatio = doubleValue(words, 1);
    } else if (key == "zfar_ratio") {
      view.zfarRatio = doubleValue(words, 1);
    } else if (key == "aspect") {
      view.aspect = doubleValue(words, 1);
    } else if (key == "translate") {
      view.translate = vectorValue(words);
    } else if (key == "rmat" || key == "mmat" || key == "pmat") {
      // A matrix key takes the next four lines whatever they hold; past the
      // end of the file each missing row repeats the last line read.
      double m[16];
      for (int r = 0; r < 4; ++r) {
        if (i + 1 < lines.size()) ++i;
        const std::vector<std::string> row = splitWords(lines[i]);
        for (int c = 0; c < 4; ++c) m[c * 4 + r] = doubleValue(row, static_cast<std::size_t>(c));
      }
      if (key == "rmat") {
        for (int k = 0; k < 16; ++k) view.rmat[k] = m[k];
        view.axisX = {m[0], m[4], m[8]};
        view.axisY = {m[1], m[5], m[9]};
        view.axisZ = {m[2], m[6], m[10]};
        view.pendingAngleX = view.pendingAngleY = 0.0;
      }
    }
  }
  result = view;
  return true;
}

}  // namespace

bool readViewFile(const std::string& path, ViewState& view, std::string* error) {
  if (error) error->clear();
  // Running out of memory is a file that cannot be read, never an
  // exception out of the reader.
  try {
    return readViewFileInto(path, view, error);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace quorvel
