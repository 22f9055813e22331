// Vertex clustering of a drawn triangle list into a stand-in of at most a
// given number of triangles: a grid over the box, one representative per
// occupied cell, and the triangles whose three cells differ. Fast (a few
// linear passes and one sort per grid tried) and needs no connectivity, so
// it works on the arrays the view already holds.
#include "viewer/stand_in.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel {

namespace {

constexpr std::uint32_t kNoCell = std::numeric_limits<std::uint32_t>::max();
// Three cell numbers of a triangle are packed into one 64-bit key, 21 bits
// each; a grid with more occupied cells is too fine for a stand-in anyway.
constexpr int kCellBits = 21;
constexpr std::uint32_t kMaxCells = 1u << kCellBits;
constexpr int kMaxGridSteps = 6;
// A surface crosses about 1.5 cells per cell face of its area (the mean of
// |nx| + |ny| + |nz|), and a closed surface has about two triangles per
// vertex: the first grid aims at this share of the limit.
constexpr double kTrianglesPerCellArea = 3.0;
constexpr double kFirstAim = 0.7;

struct Bounds {
  double lo[3] = {0, 0, 0};
  double longest = 0;
};

bool finite3(const float* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

Bounds boundsOf(const std::vector<float>& positions) {
  double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                  std::numeric_limits<double>::max()};
  double hi[3] = {-lo[0], -lo[1], -lo[2]};
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    const float* p = &positions[i];
    if (!finite3(p)) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], static_cast<double>(p[k]));
      hi[k] = std::max(hi[k], static_cast<double>(p[k]));
    }
  }
  Bounds b;
  if (lo[0] > hi[0]) return b;  // nothing finite
  for (int k = 0; k < 3; ++k) {
    b.lo[k] = lo[k];
    b.longest = std::max(b.longest, hi[k] - lo[k]);
  }
  return b;
}

double surfaceArea(const std::vector<float>& t) {
  double area = 0;
  for (std::size_t i = 0; i + 8 < t.size(); i += 9) {
    const double u[3] = {t[i + 3] - t[i], t[i + 4] - t[i + 1], t[i + 5] - t[i + 2]};
    const double v[3] = {t[i + 6] - t[i], t[i + 7] - t[i + 1], t[i + 8] - t[i + 2]};
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double a = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (std::isfinite(a)) area += a;
  }
  return area;
}

// Cells along the box's longest side for a first guess at the limit.
int firstGridSize(const Bounds& b, double area, std::size_t maxTriangles) {
  if (b.longest <= 0) return 1;
  const double aim = kFirstAim * static_cast<double>(maxTriangles);
  double n = std::cbrt(aim);  // no area: a volume's worth of cells
  if (area > 0) n = b.longest / std::sqrt(kTrianglesPerCellArea * area / aim);
  return static_cast<int>(std::clamp(std::ceil(n), 1.0, 1.0e6));
}

// Open addressing from a cell's grid key to its number (numbers are given
// in the order cells are first seen).
class CellTable {
 public:
  void reset(std::size_t expected) {
    std::size_t capacity = 1024;
    while (capacity < 2 * expected) capacity *= 2;
    keys_.assign(capacity, kEmpty);
    numbers_.assign(capacity, 0);
    size_ = 0;
  }
  std::uint32_t insert(std::uint64_t key) {
    if (2 * (size_ + 1) > keys_.size()) grow();
    std::size_t slot = slotOf(key);
    while (keys_[slot] != kEmpty) {
      if (keys_[slot] == key) return numbers_[slot];
      slot = (slot + 1) & (keys_.size() - 1);
    }
    keys_[slot] = key;
    numbers_[slot] = static_cast<std::uint32_t>(size_);
    return static_cast<std::uint32_t>(size_++);
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kEmpty = ~0ull;
  [[nodiscard]] std::size_t slotOf(std::uint64_t key) const {
    // Fibonacci hashing: neighbouring cells land far apart.
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> 20) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::uint32_t> numbers = std::move(numbers_);
    keys_.assign(keys.size() * 2, kEmpty);
    numbers_.assign(keys.size() * 2, 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kEmpty) continue;
      std::size_t slot = slotOf(keys[i]);
      while (keys_[slot] != kEmpty) slot = (slot + 1) & (keys_.size() - 1);
      keys_[slot] = keys[i];
      numbers_[slot] = numbers[i];
    }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> numbers_;
  std::size_t size_ = 0;
};

struct Grid {
  double lo[3] = {0, 0, 0};
  double cellsPerUnit = 1;
  int n = 1;

  [[nodiscard]] std::uint64_t key(const float* p) const {
    std::uint64_t k = 0;
    for (int i = 0; i < 3; ++i) {
      const double c = std::floor((p[i] - lo[i]) * cellsPerUnit);
      const auto cell = static_cast<std::uint64_t>(std::clamp(c, 0.0, static_cast<double>(n - 1)));
      k |= cell << (21 * i);
    }
    return k;
  }
};

Grid gridOf(const Bounds& b, int n) {
  Grid g;
  g.n = n;
  for (int k = 0; k < 3; ++k) g.lo[k] = b.lo[k];
  g.cellsPerUnit = b.longest > 0 ? n / b.longest : 1.0;
  return g;
}

bool cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

// One grid tried: every corner's cell and the distinct surviving triangles
// (their cell numbers, first the smallest, turning order kept), sorted.
struct Clustering {
  CellTable cells;
  std::vector<std::uint32_t> cornerCells;
  std::vector<std::uint64_t> triangles;
  bool tooFine = false;
};

void cluster(const std::vector<float>& t, const Grid& grid, std::size_t expectedCells,
             Clustering& out, const std::atomic<bool>* cancel) {
  const std::size_t corners = t.size() / 3;
  out.cells.reset(expectedCells);
  out.cornerCells.assign(corners, kNoCell);
  out.triangles.clear();
  out.tooFine = false;
  for (std::size_t c = 0; c < corners; ++c) {
    const float* p = &t[3 * c];
    if (finite3(p)) out.cornerCells[c] = out.cells.insert(grid.key(p));
    if ((c & 0xffff) == 0 && cancelled(cancel)) return;
  }
  if (out.cells.size() >= kMaxCells) {
    out.tooFine = true;
    return;
  }
  for (std::size_t c = 0; c + 2 < corners; c += 3) {
    std::uint32_t a = out.cornerCells[c], b = out.cornerCells[c + 1], d = out.cornerCells[c + 2];
    if (a == kNoCell || b == kNoCell || d == kNoCell || a == b || b == d || a == d) continue;
    // Rotate the smallest first: the same triangle from any starting corner
    // gives one key, while the opposite turning order (the other side of a
    // thin sheet) stays apart.
    while (a > b || a > d) {
      const std::uint32_t first = a;
      a = b;
      b = d;
      d = first;
    }
    out.triangles.push_back(a | (static_cast<std::uint64_t>(b) << kCellBits) |
                            (static_cast<std::uint64_t>(d) << (2 * kCellBits)));
  }
  std::sort(out.triangles.begin(), out.triangles.end());
  out.triangles.erase(std::unique(out.triangles.begin(), out.triangles.end()),
                      out.triangles.end());
}

// Tries grids until one leaves at most maxTriangles, and not far fewer
// while a finer grid may still fit. `out` ends as the clustering on `chosen`.
// False when cancelled.
bool chooseGrid(const std::vector<float>& t, const Bounds& b, std::size_t maxTriangles,
                Clustering& out, Grid& chosen, const std::atomic<bool>* cancel) {
  const auto fits = [&] { return !out.tooFine && out.triangles.size() <= maxTriangles; };
  const auto tryGrid = [&](int n) {
    cluster(t, gridOf(b, n), maxTriangles, out, cancel);
    chosen = gridOf(b, n);
    return !cancelled(cancel);
  };
  int n = firstGridSize(b, surfaceArea(t), maxTriangles);
  int fitting = 0;                                 // the finest grid tried that fits
  int tooMany = std::numeric_limits<int>::max();  // the coarsest that does not
  for (int step = 0; step < kMaxGridSteps; ++step) {
    if (!tryGrid(n)) return false;
    const double kept = static_cast<double>(std::max<std::size_t>(out.triangles.size(), 1));
    int next;
    if (fits()) {
      fitting = n;
      if (kept * 10 >= maxTriangles * 4.0) return true;
      // Far below the limit: a finer grid keeps more of the shape.
      next = std::min(static_cast<int>(n * std::sqrt(0.8 * maxTriangles / kept)), tooMany - 1);
      next = std::min(next, 1 << 20);
      if (next <= n) return true;
    } else {
      tooMany = n;
      next = out.tooFine ? n / 2 : static_cast<int>(n * std::sqrt(0.9 * maxTriangles / kept));
      next = std::min(next, n - 1);
      if (fitting && next <= fitting) return tryGrid(fitting);
      next = std::max(next, 1);
      if (next == n) return true;  // one cell, nothing coarser
    }
    n = next;
  }
  if (fits()) return true;
  if (fitting) return tryGrid(fitting);
  while (!fits() && n > 1) {
    n = std::max(1, n / 2);
    if (!tryGrid(n)) return false;
  }
  return true;
}

void pushPoint(std::vector<float>& out, const float* p) { out.insert(out.end(), p, p + 3); }

std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

}  // namespace

StandInArrays makeStandIn(const std::vector<float>& trianglePositions,
                          const std::vector<float>* patchEdges, std::size_t maxTriangles,
                          const std::atomic<bool>* cancel) {
  StandInArrays out;
  const std::vector<float>& t = trianglePositions;
  const Bounds bounds = boundsOf(t);
  Clustering c;
  Grid grid;
  if (!chooseGrid(t, bounds, std::max<std::size_t>(maxTriangles, 1), c, grid, cancel)) return out;

  // Patch-edge ends in cells that no triangle reaches get cells of their own.
  const std::size_t triangleCells = c.cells.size();
  std::vector<std::uint32_t> patchCells;
  if (patchEdges) {
    patchCells.assign(patchEdges->size() / 3, kNoCell);
    for (std::size_t i = 0; i < patchCells.size(); ++i) {
      const float* p = &(*patchEdges)[3 * i];
      if (finite3(p)) patchCells[i] = c.cells.insert(grid.key(p));
    }
  }

  // Each cell's representative: the mean of its triangle corners, or of its
  // patch-edge ends when it has no corner.
  std::vector<double> sums(3 * c.cells.size(), 0.0);
  std::vector<std::uint32_t> counts(c.cells.size(), 0);
  auto add = [&](std::uint32_t cell, const float* p) {
    for (int k = 0; k < 3; ++k) sums[3 * cell + k] += p[k];
    ++counts[cell];
  };
  for (std::size_t i = 0; i < c.cornerCells.size(); ++i)
    if (c.cornerCells[i] != kNoCell) add(c.cornerCells[i], &t[3 * i]);
  for (std::size_t i = 0; i < patchCells.size(); ++i)
    if (patchCells[i] != kNoCell && patchCells[i] >= triangleCells)
      add(patchCells[i], &(*patchEdges)[3 * i]);
  std::vector<float> representative(3 * c.cells.size(), 0.0f);
  for (std::size_t cell = 0; cell < c.cells.size(); ++cell)
    for (int k = 0; k < 3; ++k)
      if (counts[cell])
        representative[3 * cell + k] = static_cast<float>(sums[3 * cell + k] / counts[cell]);
  if (cancelled(cancel)) return out;

  constexpr std::uint64_t kCellMask = (1ull << kCellBits) - 1;
  std::vector<std::uint64_t> edges;
  out.trianglePositions.reserve(c.triangles.size() * 9);
  out.triangleNormals.reserve(c.triangles.size() * 9);
  for (std::uint64_t key : c.triangles) {
    const std::uint32_t cell[3] = {static_cast<std::uint32_t>(key & kCellMask),
                                   static_cast<std::uint32_t>((key >> kCellBits) & kCellMask),
                                   static_cast<std::uint32_t>(key >> (2 * kCellBits))};
    const float* p[3] = {&representative[3 * cell[0]], &representative[3 * cell[1]],
                         &representative[3 * cell[2]]};
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Three representatives in a line make no face to light.
    if (!(length > 0) || !std::isfinite(length)) continue;
    const float normal[3] = {static_cast<float>(n[0] / length), static_cast<float>(n[1] / length),
                             static_cast<float>(n[2] / length)};
    for (int k = 0; k < 3; ++k) {
      pushPoint(out.trianglePositions, p[k]);
      pushPoint(out.triangleNormals, normal);
      edges.push_back(edgeKey(cell[k], cell[(k + 1) % 3]));
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  out.edgePositions.reserve(edges.size() * 6);
  for (std::uint64_t e : edges) {
    pushPoint(out.edgePositions, &representative[3 * (e >> 32)]);
    pushPoint(out.edgePositions, &representative[3 * (e & 0xffffffffu)]);
  }
  out.pointPositions.reserve(triangleCells * 3);
  for (std::size_t cell = 0; cell < triangleCells; ++cell)
    pushPoint(out.pointPositions, &representative[3 * cell]);

  std::vector<std::uint64_t> patch;
  for (std::size_t i = 0; i + 1 < patchCells.size(); i += 2) {
    const std::uint32_t a = patchCells[i], b = patchCells[i + 1];
    if (a == kNoCell || b == kNoCell || a == b) continue;
    patch.push_back(edgeKey(a, b));
  }
  std::sort(patch.begin(), patch.end());
  patch.erase(std::unique(patch.begin(), patch.end()), patch.end());
  out.patchEdgePositions.reserve(patch.size() * 6);
  for (std::uint64_t e : patch) {
    pushPoint(out.patchEdgePositions, &representative[3 * (e >> 32)]);
    pushPoint(out.patchEdgePositions, &representative[3 * (e & 0xffffffffu)]);
  }
  return out;
}

}  // namespace quorvel
