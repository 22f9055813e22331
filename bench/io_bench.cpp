// Read and write speed of the PPD and SMF files: a generated torus of about
// one million triangles and the Stanford dragon of the shared data, each
// written and read in both formats. Prints MB/s and triangles/s per step.
//
// "parse" is the readers' own share: loading, splitting and number parsing
// without building the mesh.
//
//   io_bench [--repeat N] [--triangles N] [--keep DIR] [--threads N]
//   io_bench --read FILE [--threads N]
//
// --read reads one .smf or .ppd file once and prints its size, the time,
// and the memory of the loaded mesh: resident after loading and the peak
// while loading (also what `/usr/bin/time -v io_bench --read FILE` gives),
// in bytes per face.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "formats/text_reader.h"
#include "model/mesh.h"
#include "model/parallel.h"
#include "model/topology.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

// A closed torus of about `triangles` triangles whose coordinates carry a
// deterministic ripple, so that they print with the full six digits as
// scanned data does.
PpdPtr makeTorus(long triangles) {
  const int tube = std::max(3, static_cast<int>(std::sqrt(triangles / 4.0)));
  const int around = std::max(3, static_cast<int>(triangles / (2L * tube)));
  PpdPtr ppd(createPpd());
  Ppd* mesh = ppd.get();
  Solid* solid = createSolid(mesh);
  Part* part = createPart(mesh);
  std::vector<Vertex*> grid;
  grid.reserve(std::size_t(around) * std::size_t(tube));
  for (int i = 0; i < around; ++i) {
    const double theta = 2.0 * std::numbers::pi * i / around;
    for (int j = 0; j < tube; ++j) {
      const double phi = 2.0 * std::numbers::pi * j / tube;
      const double r = 0.3 + 0.01 * std::sin(37.0 * theta + 11.0 * phi);
      Vertex* v = createVertex(mesh);
      v->solid = solid;
      v->position = {(1.0 + r * std::cos(phi)) * std::cos(theta),
                     (1.0 + r * std::cos(phi)) * std::sin(theta), r * std::sin(phi)};
      grid.push_back(v);
    }
  }
  auto at = [&](int i, int j) {
    return grid[std::size_t((i % around) * tube + (j % tube))];
  };
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      Vertex* const tris[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                  {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
      for (const auto& corners : tris) {
        Face* f = createFace(mesh);
        f->solid = solid;
        f->part = part;
        for (Vertex* c : corners) appendHalfEdge(f, mesh)->vertex = c;
      }
    }
  finishMesh(mesh);
  return ppd;
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double fileMegabytes(const std::string& path) {
  return static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void report(const char* mesh, const char* step, double megabytes, long triangles,
            const std::vector<double>& times) {
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double best = sorted.front();
  const double median = sorted[sorted.size() / 2];
  std::printf("%-8s %-10s %8.1f MB %9.3f s best %9.3f s median %8.1f MB/s %7.2f Mtri/s\n", mesh,
              step, megabytes, best, median, megabytes / median, triangles / median / 1e6);
}

// The readers' own share of a read: loading the file, splitting its lines
// into words and parsing every number, without building a mesh. What a read
// takes beyond this is the building of the mesh records and their topology.
double parseOnly(const std::string& path) {
  const auto t0 = Clock::now();
  TextFile file;
  if (!file.load(path, nullptr)) return 0;
  LineReader lines(file);
  std::string_view line;
  double sum = 0;
  std::int64_t total = 0;
  while (lines.next(line)) {
    if (isCommentLine(line)) continue;
    const char* end = line.data() + line.size();
    std::string_view word;
    const char* rest = nextToken(line.data(), end, word);

    while (rest) {
      rest = nextToken(rest, end, word);
      double d = 0;
      std::int64_t i = 0;
      if (parseInteger(word, i) == NumberStatus::kOk)
        total += i;
      else if (parseDouble(word, d) == NumberStatus::kOk)
        sum += d;
    }

  }
  const double t = seconds(t0, Clock::now());
  // Keeps the work from being optimised away.
  if (sum == 0.123456789 && total == 42) std::printf(" ");
  return t;
}

// Writes and reads `mesh` in both formats, `repeat` times each.
bool benchMesh(const char* name, Ppd* mesh, const std::string& dir, int repeat) {
  const long triangles = mesh->faceCount;
  struct Format {
    const char* ext;
    bool (*write)(const std::string&, const Ppd*);
    PpdPtr (*read)(const std::string&, std::string*);
  };
  const Format formats[] = {{"smf", &writeSmf, &readSmf}, {"ppd", &writePpd, &readPpd}};
  for (const Format& format : formats) {
    const std::string path = dir + "/" + name + "." + format.ext;
    std::vector<double> writes, reads;
    for (int r = 0; r < repeat; ++r) {
      const auto t0 = Clock::now();
      if (!format.write(path, mesh)) {
        std::fprintf(stderr, "io_bench: cannot write %s\n", path.c_str());
        return false;
      }
      writes.push_back(seconds(t0, Clock::now()));
    }
    for (int r = 0; r < repeat; ++r) {
      std::string error;
      const auto t0 = Clock::now();
      PpdPtr back = format.read(path, &error);
      reads.push_back(seconds(t0, Clock::now()));
      if (!back || back->faceCount != mesh->faceCount) {
        std::fprintf(stderr, "io_bench: reading %s failed: %s\n", path.c_str(), error.c_str());
        return false;
      }
    }
    std::vector<double> parses;
    for (int r = 0; r < repeat; ++r) parses.push_back(parseOnly(path));
    const double mb = fileMegabytes(path);
    std::string step = std::string("write ") + format.ext;
    report(name, step.c_str(), mb, triangles, writes);
    step = std::string("read ") + format.ext;
    report(name, step.c_str(), mb, triangles, reads);
    step = std::string("parse ") + format.ext;
    report(name, step.c_str(), mb, triangles, parses);
  }
  return true;
}

// One read of one file, for measuring the memory of the loaded mesh.
// Resident bytes now (/proc/self/statm) and the high-water mark (getrusage).
long long residentBytes() {
  long long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}
long long peakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

int readOnce(const std::string& path) {
  const bool ppd = path.size() > 4 && path.compare(path.size() - 4, 4, ".ppd") == 0;
  std::string error;
  const auto t0 = Clock::now();
  PpdPtr mesh = ppd ? readPpd(path, &error) : readSmf(path, &error);
  const double t = seconds(t0, Clock::now());
  if (!mesh) {
    std::fprintf(stderr, "io_bench: %s\n", error.c_str());
    return 1;
  }
  const double mb = fileMegabytes(path);
  std::printf("%s: %d vertices, %d faces, %.1f MB read in %.3f s (%.1f MB/s)\n", path.c_str(),
              mesh->vertexCount, mesh->faceCount, mb, t, mb / t);
  const double faces = mesh->faceCount > 0 ? mesh->faceCount : 1;
  const long long resident = residentBytes(), peak = peakBytes();
  std::printf("memory: resident after loading %.1f MB (%.0f B/face), peak %.1f MB (%.0f B/face)\n",
              resident / 1e6, resident / faces, peak / 1e6, peak / faces);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  long triangles = 1000000;
  std::string keep, readPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--triangles") == 0) triangles = std::max(8L, std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    if (std::strcmp(argv[i], "--threads") == 0) setThreadCount(std::max(0, std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--read") == 0) readPath = argv[i + 1];
  }
  if (!readPath.empty()) return readOnce(readPath);
  std::string dir = keep;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-io-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("io_bench: mkdtemp");
      return 1;
    }
    dir = pattern;
  }
  bool ok = true;
  {
    PpdPtr torus = makeTorus(triangles);
    std::printf("torus: %d vertices, %d triangles\n", torus->vertexCount, torus->faceCount);
    ok = benchMesh("torus", torus.get(), dir, repeat) && ok;
  }
  const std::string dragonPath = std::string(QUORVEL_SOURCE_DIR) + "/../shared/data/meshes/dragon.smf";
  if (std::filesystem::exists(dragonPath)) {
    std::string error;
    const auto t0 = Clock::now();
    PpdPtr dragon = readSmf(dragonPath, &error);
    const double t = seconds(t0, Clock::now());
    if (dragon) {
      std::printf("dragon: %d vertices, %d triangles (shared data, first read %.3f s)\n",
                  dragon->vertexCount, dragon->faceCount, t);
      ok = benchMesh("dragon", dragon.get(), dir, repeat) && ok;
    } else {
      std::fprintf(stderr, "io_bench: %s\n", error.c_str());
      ok = false;
    }
  }
  if (keep.empty()) std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
