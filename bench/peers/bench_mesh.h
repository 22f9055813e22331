// What every side-by-side program shares: an SMF file read into plain
// triangle arrays (independent of Quorvel's reader, so a peer sees exactly the
// file's triangles), a full-precision SMF writer, wall time, resident memory,
// and the one machine-readable "RESULT {...}" line that bench/compare parses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TriangleArrays {
  std::vector<double> points;            // x, y, z per vertex
  std::vector<std::uint32_t> triangles;  // three 0-based corners per triangle
  std::size_t polygonsSplit = 0;         // faces of more than three corners, fanned
  std::size_t facesRefused = 0;          // fewer than three corners or a corner out of range

  [[nodiscard]] std::size_t vertexCount() const { return points.size() / 3; }
  [[nodiscard]] std::size_t triangleCount() const { return triangles.size() / 3; }
};

// Reads "v x y z" and "f a b c ..." lines (1-based corners); other lines are
// ignored. False with a reason when the file cannot be read.
[[nodiscard]] bool readSmfTriangles(const std::string& path, TriangleArrays* mesh,
                                    std::string* error);

// Writes "v" lines with 17 significant digits so that the fit tool measures
// the mesh the program made, not a rounded copy of it.
[[nodiscard]] bool writeSmfTriangles(const std::string& path, const TriangleArrays& mesh);

// Number of distinct vertices that the triangles use.
[[nodiscard]] std::size_t usedVertexCount(const TriangleArrays& mesh);

[[nodiscard]] double nowSeconds();            // monotonic clock
[[nodiscard]] std::int64_t peakRssBytes();    // getrusage: the process's high-water mark
[[nodiscard]] std::int64_t currentRssBytes(); // /proc/self/statm: resident now

// Linux lets a process reset its high-water mark (VmHWM); the programs reset
// it once the mesh is loaded, so that the peak of the work itself is known
// even when reading the file peaked higher. The reset also lowers what
// getrusage reports, so the whole run's peak is the larger of the two marks.
void resetPeakRss();
[[nodiscard]] std::int64_t peakRssSinceResetBytes();  // -1 when unavailable

// Collects key/value pairs and prints them as one JSON object after "RESULT ".
class ResultLine {
 public:
  void add(const std::string& key, double value);
  void add(const std::string& key, std::int64_t value);
  void add(const std::string& key, const std::string& value);
  void print() const;

 private:
  std::string body_;
};

}  // namespace bench
