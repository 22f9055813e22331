// Point-to-surface distances between two triangle meshes with CGAL's AABB
// tree: the one file of the product that includes CGAL.
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "fit/fit.h"
#include "model/area_sampling.h"
#include "model/triangle_closest.h"

namespace quorvel {

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Queries are cut into blocks of this many points; each block is answered
// by one thread in order, each query starting from the previous answer, so
// what a block yields does not depend on which thread ran it or how many
// there were. Samples of one block lie on neighbouring triangles.
constexpr std::size_t kBlockSize = 2048;

// The triangles of a surface are split into this many cells of neighbouring
// triangles (halving the longest side of the centres' box four times), each
// with its own tree: the trees are built side by side, and a query visits
// them nearest first. A fixed number, so that the order of the triangles, and
// with it the samples, does not depend on the number of threads.
constexpr int kCellSplits = 4;
constexpr int kCells = 1 << kCellSplits;

struct Cell {
  std::size_t begin = 0, end = 0;  // range of the surface's triangles
  Tree tree;
  CGAL::Bbox_3 box;
};

// A mesh as CGAL triangles, cell by cell, without the ones of zero area (they
// add nothing to the surface, and a point-triangle distance expects a
// plane), and for the input the vertices that faces use (its bounding box).
struct Surface {
  std::vector<Triangle> triangles;
  std::vector<Point> vertices;
  std::vector<double> areaBefore;  // running area before each triangle, and the total at the end
  std::vector<Point> samples;
  std::vector<std::unique_ptr<Cell>> cells;

  [[nodiscard]] double area() const { return areaBefore.empty() ? 0.0 : areaBefore.back(); }
};

Point pointOf(const Vector3& p) { return Point(p.x, p.y, p.z); }

// Orders triangles [begin, end) of `order` so that each of the 2^splits
// cells below is a run of neighbours, and notes the cells' ranges.
void splitCells(const std::vector<Point>& centres, std::vector<std::uint32_t>& order,
                std::size_t begin, std::size_t end, int splits, std::vector<std::size_t>& bounds) {
  if (splits == 0) {
    // Within a cell the mesh's own order, which keeps neighbours near each
    // other in the list, and the samples drawn along it too.
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(begin),
              order.begin() + static_cast<std::ptrdiff_t>(end));
    bounds.push_back(end);
    return;
  }
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (std::size_t i = begin; i < end; ++i) {
    const Point& c = centres[order[i]];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
  const std::size_t middle = begin + (end - begin) / 2;
  // Ties broken by triangle number, so that the order is the same everywhere.
  std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(begin),
                   order.begin() + static_cast<std::ptrdiff_t>(middle),
                   order.begin() + static_cast<std::ptrdiff_t>(end),
                   [&](std::uint32_t a, std::uint32_t b) {
                     const double ca = centres[a][axis], cb = centres[b][axis];
                     return ca < cb || (ca == cb && a < b);
                   });
  splitCells(centres, order, begin, middle, splits - 1, bounds);
  splitCells(centres, order, middle, end, splits - 1, bounds);
}

// The mesh's triangles with an area, each face ring fanned from its first
// corner, in face order; and, when asked, the vertices that faces use.
void captureSurface(const Ppd* mesh, bool withVertices, Surface& surface) {
  surface.triangles.clear();
  surface.triangles.reserve(static_cast<std::size_t>(mesh->faceCount));
  for (const Face* f : faceList(mesh)) {
    const HalfEdge* first = f->firstHalfEdge;
    if (!first || f->halfEdgeCount < 3) continue;
    const HalfEdge* h = first->next;
    for (std::int32_t k = 2; k < f->halfEdgeCount; ++k, h = h->next) {
      const Triangle t(pointOf(first->vertex->position), pointOf(h->vertex->position),
                       pointOf(h->next->vertex->position));
      const double squaredArea = t.squared_area();
      if (!(squaredArea > 0.0) || !std::isfinite(squaredArea)) continue;
      surface.triangles.push_back(t);
    }
  }
  if (!withVertices) return;
  // A vertex that no face uses has no half-edge.
  surface.vertices.reserve(static_cast<std::size_t>(mesh->vertexCount));
  for (const Vertex* v : vertexList(mesh))
    if (v->halfEdge) surface.vertices.push_back(pointOf(v->position));
}

// Puts the triangles cell by cell and notes the cells and the running area.
void arrangeCells(Surface& surface) {
  const std::vector<Triangle>& triangles = surface.triangles;
  std::vector<Point> centres;
  centres.reserve(triangles.size());
  for (const Triangle& t : triangles) centres.push_back(CGAL::centroid(t[0], t[1], t[2]));
  std::vector<std::uint32_t> order(triangles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::vector<std::size_t> bounds{0};
  if (!triangles.empty()) splitCells(centres, order, 0, order.size(), kCellSplits, bounds);
  std::vector<Triangle> arranged;
  arranged.reserve(triangles.size());
  surface.areaBefore.clear();
  surface.areaBefore.reserve(triangles.size() + 1);
  double area = 0.0;
  for (const std::uint32_t i : order) {
    arranged.push_back(triangles[i]);
    surface.areaBefore.push_back(area);
    area += std::sqrt(triangles[i].squared_area());
  }
  surface.areaBefore.push_back(area);
  surface.triangles = std::move(arranged);
  surface.cells.clear();
  for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
    if (bounds[c] == bounds[c + 1]) continue;
    auto cell = std::make_unique<Cell>();
    cell->begin = bounds[c];
    cell->end = bounds[c + 1];
    surface.cells.push_back(std::move(cell));
  }
}

double bboxDiagonal(const std::vector<Point>& points) {
  if (points.empty()) return 0.0;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = points[0][k];
  for (const Point& p : points) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) sum += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  return std::sqrt(sum);
}

// Jittered stratified sampling by area (model/area_sampling.h).
void drawSamples(Surface& surface, std::int64_t count, std::uint64_t seed) {
  drawAreaSamples(surface.triangles, surface.areaBefore, count, seed, surface.samples);
}

// Builds one cell's tree (the cells of one surface may be built at once).
void buildCell(const Surface& surface, Cell& cell) {
  cell.tree.clear();
  // Queries use the tree's own search loop with the rule below, never its
  // point search structure: none is built.
  cell.tree.do_not_accelerate_distance_queries();
  cell.tree.insert(surface.triangles.begin() + static_cast<std::ptrdiff_t>(cell.begin),
                   surface.triangles.begin() + static_cast<std::ptrdiff_t>(cell.end));
  cell.tree.build();
  cell.box = cell.tree.bbox();
}

double boxDistance(const Point& q, const CGAL::Bbox_3& box) {
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double below = box.min(k) - q[k], above = q[k] - box.max(k);
    if (below > 0.0)
      d2 += below * below;
    else if (above > 0.0)
      d2 += above * above;
  }
  return d2;
}

// The point of triangle abc closest to p (model/triangle_closest.h); several
// times faster than the kernel's general projection.
Point closestOnTriangle(const Point& p, const Triangle& t) {
  const Point& a = t[0];
  const Point& b = t[1];
  const Point& c = t[2];
  const TriangleClosest at = closestOnTriangleRegion(p, a, b, c);
  switch (at.region) {
    case TriangleClosest::kCornerA: return a;
    case TriangleClosest::kCornerB: return b;
    case TriangleClosest::kCornerC: return c;
    case TriangleClosest::kEdgeAB: return a + at.s * (b - a);
    case TriangleClosest::kEdgeAC: return a + at.s * (c - a);
    case TriangleClosest::kEdgeBC: return b + at.s * (c - b);
    case TriangleClosest::kInside: break;
  }
  return a + at.s * (b - a) + at.t * (c - a);
}

// The rule for the tree's search loop that finds the closest point of its
// triangles: nearer boxes first (the tree's own closest-point search takes
// the children in stored order), and only boxes nearer than the best point
// so far. Starts from a point known to lie on the surface, or from nothing.
class NearestPoint {
 public:
  using Priority = double;
  using Node = CGAL::AABB_node<Tree::AABB_traits>;

  explicit NearestPoint(const Point& query)
      : closest_(query), bound_(std::numeric_limits<double>::infinity()) {}
  NearestPoint(const Point& query, const Point& start)
      : closest_(start), bound_(CGAL::squared_distance(query, start)) {}

  [[nodiscard]] bool go_further() const { return true; }

  void intersection(const Point& query, const Primitive& primitive) {
    const Point p = closestOnTriangle(query, primitive.datum());
    const double d2 = CGAL::squared_distance(query, p);
    if (d2 < bound_) {
      bound_ = d2;
      closest_ = p;
    }
  }

  [[nodiscard]] bool do_intersect(const Point& query, const Node& node) const {
    return boxDistance(query, node.bbox()) < bound_;
  }

  [[nodiscard]] std::pair<bool, Priority> do_intersect_with_priority(const Point& query,
                                                                     const Node& node) const {
    const double d2 = boxDistance(query, node.bbox());
    return {d2 < bound_, -d2};
  }

  [[nodiscard]] const Point& closest() const { return closest_; }
  [[nodiscard]] double squaredDistance() const { return bound_; }

 private:
  Point closest_;
  double bound_;
};

// Finds the closest point of `to` for `query`, visiting the cells nearest
// first (ties by cell number) and only while a cell can hold a closer point.
void searchCells(const Surface& to, const Point& query, NearestPoint& search) {
  std::pair<double, std::size_t> order[kCells];
  std::size_t n = 0;
  for (std::size_t c = 0; c < to.cells.size(); ++c) {
    const double d2 = boxDistance(query, to.cells[c]->box);
    if (d2 < search.squaredDistance()) order[n++] = {d2, c};
  }
  std::sort(order, order + n);
  for (std::size_t k = 0; k < n && order[k].first < search.squaredDistance(); ++k)
    to.cells[order[k].second]->tree.traversal_with_priority(query, search);
}

// Runs `work(block)` for blocks 0 .. blocks-1 on up to `threads` threads
// (fewer when the system gives no more). The first exception of any block
// is thrown again here once every thread has ended.
template <typename Work>
void forEachBlock(std::size_t blocks, int threads, const Work& work) {
  std::atomic<std::size_t> nextBlock{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  auto run = [&] {
    try {
      for (std::size_t b = nextBlock++; b < blocks && !failed; b = nextBlock++) work(b);
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(threads), blocks);
  try {
    for (std::size_t i = 1; i < helpers; ++i) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // The threads started so far and this one share the blocks.
  }
  run();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

struct SquaredDistances {
  double sampleSum = 0.0;  // over the samples
  double max = 0.0;
};

// Squared distances from the samples of `from` to `to`'s trees.
// Block sums are added in block order, so the sum is the same for any number
// of threads.
SquaredDistances measureDirection(const Surface& from, const Surface& to, int threads) {
  const std::vector<Point>& samples = from.samples;
  const std::size_t blocks = (samples.size() + kBlockSize - 1) / kBlockSize;
  std::vector<double> sums(blocks, 0.0), maxima(blocks, 0.0);
  forEachBlock(blocks, threads, [&](std::size_t block) {
    const std::size_t begin = block * kBlockSize;
    const std::size_t end = std::min(samples.size(), begin + kBlockSize);
    double sum = 0.0, max = 0.0;
    NearestPoint first(samples[begin]);
    searchCells(to, samples[begin], first);
    Point hint = first.closest();
    for (std::size_t i = begin; i < end; ++i) {
      NearestPoint search(samples[i], hint);
      searchCells(to, samples[i], search);
      hint = search.closest();
      const double d2 = search.squaredDistance();
      sum += d2;
      max = std::max(max, d2);
    }
    sums[block] = sum;
    maxima[block] = max;
  });
  SquaredDistances result;
  for (double s : sums) result.sampleSum += s;
  for (double m : maxima) result.max = std::max(result.max, m);
  return result;
}

int threadCount(int asked) {
  if (asked > 0) return asked;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// The seed of the surface's samples differs from the input's, so that a
// surface that is a copy of the input is not sampled at the same places.
constexpr std::uint64_t kSurfaceSeedOffset = 0x9E3779B97F4A7C15ull;

}  // namespace

class FitReference {
 public:
  FitSettings settings;
  Surface input;
  double diagonal = 0.0;
  bool prepared = false;
};

void FitReferenceDeleter::operator()(FitReference* reference) const { delete reference; }

FitReferencePtr makeFitReference(const Ppd* input, const FitSettings& settings,
                                 std::string* error) {
  try {
    FitReferencePtr reference(new FitReference);
    reference->settings = settings;
    captureSurface(input, true, reference->input);
    reference->diagonal = bboxDiagonal(reference->input.vertices);
    if (reference->input.triangles.empty() || !(reference->diagonal > 0.0)) {
      if (error) *error = "the input has no triangle with an area";
      return nullptr;
    }
    return reference;
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory while copying the input for the fit";
  } catch (const std::exception& e) {
    if (error) *error = std::string("fit: ") + e.what();
  }
  return nullptr;
}

bool measureFit(FitReference& reference, const Ppd* surfaceMesh, FitResult* result,
                std::string* error) {
  const Clock::time_point start = Clock::now();
  try {
    const FitSettings& settings = reference.settings;
    const int threads = threadCount(settings.threads);
    Surface surface;
    captureSurface(surfaceMesh, false, surface);
    if (surface.triangles.empty()) {
      if (error) *error = "the surface to measure has no triangle with an area";
      return false;
    }
    // The cells and samples of both surfaces, then every cell's tree, the
    // input's only once, side by side.
    const Clock::time_point prepareStart = Clock::now();
    const bool buildInput = !reference.prepared;
    std::vector<std::function<void()>> sides;
    if (buildInput) {
      sides.emplace_back([&] {
        arrangeCells(reference.input);
        drawSamples(reference.input, settings.samplesPerSide, settings.seed);
      });
    }
    sides.emplace_back([&] {
      arrangeCells(surface);
      drawSamples(surface, settings.samplesPerSide, settings.seed + kSurfaceSeedOffset);
    });
    forEachBlock(sides.size(), threads, [&](std::size_t t) { sides[t](); });
    std::vector<std::function<void()>> tasks;
    for (Surface* side : {&reference.input, &surface}) {
      if (side == &reference.input && !buildInput) continue;
      for (auto& cell : side->cells) {
        Cell* c = cell.get();
        tasks.emplace_back([side, c] { buildCell(*side, *c); });
      }
    }
    forEachBlock(tasks.size(), threads, [&](std::size_t t) { tasks[t](); });
    const double prepareSeconds = secondsSince(prepareStart);
    reference.prepared = true;

    const SquaredDistances forward = measureDirection(reference.input, surface, threads);
    const SquaredDistances backward = measureDirection(surface, reference.input, threads);
    const double percent = 100.0 / reference.diagonal;
    const auto direction = [&](const SquaredDistances& d, const Surface& from) {
      FitDirection out;
      out.samples = static_cast<std::int64_t>(from.samples.size());
      out.rms = out.samples > 0 ? std::sqrt(d.sampleSum / static_cast<double>(out.samples)) * percent
                                : 0.0;
      out.max = std::sqrt(d.max) * percent;
      return out;
    };
    FitResult r;
    r.inputToSurface = direction(forward, reference.input);
    r.surfaceToInput = direction(backward, surface);
    const double pooled = static_cast<double>(r.inputToSurface.samples + r.surfaceToInput.samples);
    r.rms = pooled > 0 ? std::sqrt((forward.sampleSum + backward.sampleSum) / pooled) * percent : 0.0;
    r.hausdorff = std::max(r.inputToSurface.max, r.surfaceToInput.max);
    r.bboxDiagonal = reference.diagonal;
    r.inputTriangles = static_cast<std::int64_t>(reference.input.triangles.size());
    r.surfaceTriangles = static_cast<std::int64_t>(surface.triangles.size());
    r.threads = threads;
    r.inputPrepared = buildInput;
    r.prepareSeconds = prepareSeconds;
    r.measureSeconds = secondsSince(start);
    *result = r;
    return true;
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory while measuring the fit";
  } catch (const std::exception& e) {
    if (error) *error = std::string("fit: ") + e.what();
  }
  return false;
}

}  // namespace quorvel
