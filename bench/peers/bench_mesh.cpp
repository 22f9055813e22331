// Plain SMF triangle arrays and the measuring helpers of the side-by-side
// programs.
#include "bench_mesh.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

// The carriage return counts as blank so that lines ending in CR LF parse like the others. The
// newline is absent because the reader has already cut the text at it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* skipBlanks(const char* p, const char* end) {
  while (p < end && isBlank(*p)) ++p;
  return p;
}

// One number from [p, end); advances p. '+' is accepted as SMF writers emit it.
template <typename T>
bool parseNumber(const char*& p, const char* end, T* value) {
  // std::from_chars skips neither blanks nor a leading '+', so both are stepped over here. On
  // failure *value keeps its old contents.
  p = skipBlanks(p, end);
  if (p < end && *p == '+') ++p;
  auto [next, ec] = std::from_chars(p, end, *value);
  if (ec != std::errc()) return false;
  p = next;
  return true;
}

}  // namespace

bool readSmfTriangles(const std::string& path, TriangleArrays* mesh, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  std::string text;
  char block[1 << 16];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  std::fclose(file);

  *mesh = TriangleArrays{};
  std::vector<std::int64_t> corners;
  // Faces are collected first and checked after the whole file is read, because a face line may
  // come before the vertices it names. "f 1 2 3" is stored as 1, 2, 3, -1.
  std::vector<std::int64_t> faceCorners;  // all face lines, -1 ends a face
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (!lineEnd) lineEnd = end;
    const char* q = skipBlanks(p, lineEnd);
    // The letter must be followed by a blank, so "vn" and "vt" lines are not taken for vertices.
    // The length test comes first and keeps q[1] inside the line.
    if (q + 1 < lineEnd && isBlank(q[1]) && q[0] == 'v') {
      ++q;
      double xyz[3] = {0, 0, 0};
      // A missing or unreadable coordinate ends the loop and leaves the rest at 0, so "v 1 2"
      // becomes (1, 2, 0). The point is added anyway, which keeps the numbering of later vertices
      // intact.
      for (double& c : xyz) {
        if (!parseNumber(q, lineEnd, &c)) break;
      }
      mesh->points.insert(mesh->points.end(), xyz, xyz + 3);
    } else if (q + 1 < lineEnd && isBlank(q[1]) && q[0] == 'f') {
      ++q;
      std::int64_t k;
      while (parseNumber(q, lineEnd, &k)) faceCorners.push_back(k);
      faceCorners.push_back(-1);
    }
    p = lineEnd + 1;
  }

  const std::int64_t n = static_cast<std::int64_t>(mesh->vertexCount());
  for (std::size_t i = 0; i < faceCorners.size(); ++i) {
    if (faceCorners[i] != -1) {
      corners.push_back(faceCorners[i]);
      continue;
    }
    bool valid = corners.size() >= 3;
    // One corner outside 1..n refuses the whole face. The test also ensures that subtracting 1
    // below cannot go negative before the unsigned cast.
    for (std::int64_t c : corners) valid = valid && c >= 1 && c <= n;
    if (!valid) {
      ++mesh->facesRefused;
    } else {
      if (corners.size() > 3) ++mesh->polygonsSplit;
      // Fans the polygon around its first corner: "f 5 6 7 8" gives the 0-based triangles (4, 5,
      // 6) and (4, 6, 7).
      for (std::size_t j = 1; j + 1 < corners.size(); ++j) {
        mesh->triangles.push_back(static_cast<std::uint32_t>(corners[0] - 1));
        mesh->triangles.push_back(static_cast<std::uint32_t>(corners[j] - 1));
        mesh->triangles.push_back(static_cast<std::uint32_t>(corners[j + 1] - 1));
      }
    }
    corners.clear();
  }
  return true;
}

bool writeSmfTriangles(const std::string& path, const TriangleArrays& mesh) {
  // The text goes to a temporary name and is renamed once complete, so a failed write leaves an
  // existing file at `path` untouched.
  const std::string temp = path + ".part";
  std::FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) return false;
  std::fprintf(file, "#$SMF 1.0\n");
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    std::fprintf(file, "v %.17g %.17g %.17g\n", mesh.points[3 * i], mesh.points[3 * i + 1],
                 mesh.points[3 * i + 2]);
  }
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    std::fprintf(file, "f %u %u %u\n", mesh.triangles[3 * t] + 1, mesh.triangles[3 * t + 1] + 1,
                 mesh.triangles[3 * t + 2] + 1);
  }
  // The error flag must be read while the file is open. fclose can fail as well, when it flushes
  // the last buffer, and it stands first in the condition so that the file is closed in either
  // case.
  const bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !ok) {
    std::remove(temp.c_str());
    return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

std::size_t usedVertexCount(const TriangleArrays& mesh) {
  std::vector<bool> used(mesh.vertexCount(), false);
  std::size_t count = 0;
  for (std::uint32_t c : mesh.triangles) {
    // Indexes without a range check, so corners must be below vertexCount(); readSmfTriangles
    // keeps that rule for the arrays it fills.
    if (!used[c]) {
      used[c] = true;
      ++count;
    }
  }
  return count;
}

// The starting point of this clock is arbitrary, so only the difference of two calls has a
// meaning.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t peakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

std::int64_t currentRssBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return -1;
  long pages = 0, resident = 0;
  const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
  std::fclose(file);
  if (read != 2) return -1;
  // The second field of statm counts pages: 1,000 resident pages of 4,096 bytes are 4,096,000
  // bytes.
  return static_cast<std::int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

void resetPeakRss() {
  if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
    // Writing 5 asks the kernel to set VmHWM back to the current resident size. If the file cannot
    // be opened, the old mark stays.
    std::fputs("5", file);
    std::fclose(file);
  }
}

std::int64_t peakRssSinceResetBytes() {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (!file) return -1;
  char line[256];
  std::int64_t kib = -1;
  while (std::fgets(line, sizeof line, file)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      // strtoll skips the padding after the label and stops before the "kB" unit, so a line with
      // 2048 kB returns 2,097,152 bytes.
      kib = std::strtoll(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return kib < 0 ? -1 : kib * 1024;
}

void ResultLine::add(const std::string& key, double value) {
  char text[64];
  // JSON has no notation for infinity or NaN, so such values are written as null.
  if (std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%.9g", value);
  } else {
    std::snprintf(text, sizeof text, "null");
  }
  body_ += (body_.empty() ? "" : ", ") + ("\"" + key + "\": ") + text;
}

void ResultLine::add(const std::string& key, std::int64_t value) {
  body_ += (body_.empty() ? "" : ", ") + ("\"" + key + "\": ") + std::to_string(value);
}

void ResultLine::add(const std::string& key, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    // Quotes and backslashes get a backslash in front, and a newline becomes a space so that the
    // result stays on one line. Keys are not escaped in any of the overloads and must be plain
    // text.
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += (c == '\n' ? ' ' : c);
  }
  body_ += (body_.empty() ? "" : ", ") + ("\"" + key + "\": \"") + escaped + "\"";
}

void ResultLine::print() const {
  std::printf("RESULT {%s}\n", body_.c_str());
  std::fflush(stdout);
}

}  // namespace bench
