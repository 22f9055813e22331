// Per-vertex distances to the mesh a conversion started from: the
// reference's triangles in a bounding-volume tree (split at the median of
// the longest side, a few triangles per leaf), searched nearest first.
#include "viewer/deviation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "model/parallel.h"
#include "model/triangle_closest.h"
#include "viewer/drawing_frame.h"

namespace quorvel {

namespace {

// closestOnTriangleRegion reads `*` as the dot product.
struct Point {
  double x, y, z;
};
Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double operator*(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point toPoint(const Vector3& v) { return {v.x, v.y, v.z}; }

struct Triangle {
  Point a, b, c;
};

// Starts inside out, with lo at +infinity and hi at -infinity, so the first point added sets both
// corners. A box that never got a point is infinitely far from everything.
struct Bounds {
  double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  double hi[3] = {-std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
  void add(const Point& p) {
    const double q[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
      // The stored bound must stay the first argument: std::min and std::max return it when the
      // comparison with a NaN fails, so a NaN coordinate leaves the box as it was.
      lo[i] = std::min(lo[i], q[i]);
      hi[i] = std::max(hi[i], q[i]);
    }
  }
  // Squared distance from p to the box (0 inside).
  [[nodiscard]] double distance2(const Point& p) const {
    const double q[3] = {p.x, p.y, p.z};
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      // At most one side counts per axis: with lo = 0 and hi = 2, q = 5 gives 3 and q = 1 gives 0.
      // The sum is a lower bound for whatever lies in the box, which is what lets nearest2 discard
      // whole subtrees.
      const double d = q[i] < lo[i] ? lo[i] - q[i] : (q[i] > hi[i] ? q[i] - hi[i] : 0.0);
      d2 += d * d;
    }
    return d2;
  }
};

// A node covers triangles [first, first + count) when it is a leaf (count
// > 0); otherwise its children are at `left` and left + 1.
struct Node {
  Bounds bounds;
  // An index into the triangles as split has reordered them, not as the mesh listed them.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t left = 0;
};

// Few enough that a leaf's triangles are tested faster than split further.
constexpr std::uint32_t kLeafTriangles = 4;

// The region tells which corner, edge or face holds the nearest point; that point is rebuilt here
// from r.s and r.t. The result stays squared, since comparing squares gives the same order without
// a root per triangle.
double closestDistance2(const Triangle& t, const Point& p) {
  const TriangleClosest r = closestOnTriangleRegion(p, t.a, t.b, t.c);
  auto along = [](const Point& from, const Point& to, double s) {
    return Point{from.x + s * (to.x - from.x), from.y + s * (to.y - from.y),
                 from.z + s * (to.z - from.z)};
  };
  Point q;
  switch (r.region) {
    case TriangleClosest::kCornerA: q = t.a; break;
    case TriangleClosest::kCornerB: q = t.b; break;
    case TriangleClosest::kCornerC: q = t.c; break;
    case TriangleClosest::kEdgeAB: q = along(t.a, t.b, r.s); break;
    case TriangleClosest::kEdgeAC: q = along(t.a, t.c, r.s); break;
    case TriangleClosest::kEdgeBC: q = along(t.b, t.c, r.s); break;
    default:
      // Inside the face: a plus s of the way along ab plus t of the way along ac. With s = t =
      // 0.25, the corners weigh 0.5, 0.25 and 0.25.
      q = {t.a.x + r.s * (t.b.x - t.a.x) + r.t * (t.c.x - t.a.x),
           t.a.y + r.s * (t.b.y - t.a.y) + r.t * (t.c.y - t.a.y),
           t.a.z + r.s * (t.b.z - t.a.z) + r.t * (t.c.z - t.a.z)};
      break;
  }
  const Point d = p - q;
  return d * d;
}

Point centroid(const Triangle& t) {
  return {(t.a.x + t.b.x + t.c.x) / 3.0, (t.a.y + t.b.y + t.c.y) / 3.0,
          (t.a.z + t.b.z + t.c.z) / 3.0};
}

double axisOf(const Point& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

bool isFinitePoint(const Vector3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

class DeviationReference {
 public:
  std::vector<Triangle> triangles;
  std::vector<Node> nodes;
  double diagonal = 0.0;

  // Reorders the triangles and fills the nodes without a lock, so it has to finish before several
  // threads search; measureDeviation calls it ahead of its parallel loop.
  void build() {
    if (!nodes.empty()) return;
    // Only an estimate: 20 triangles make 15 nodes against 12 reserved. The vector may therefore
    // move while it grows, and split addresses nodes by index instead of holding references.
    nodes.reserve(2 * triangles.size() / kLeafTriangles + 2);
    nodes.emplace_back();
    split(0, 0, static_cast<std::uint32_t>(triangles.size()));
  }

  // Depth-first search with its own stack, starting at the root, so the tree must exist. `best`
  // only shrinks, and each drop prunes more of what is still waiting.
  [[nodiscard]] double nearest2(const Point& p) const {
    double best = std::numeric_limits<double>::infinity();
    std::uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const Node& node = nodes[stack[--top]];
      // Tested on leaving the stack because `best` may have dropped since the node was pushed.
      // With best = 4, a box at squared distance 9 goes with all below it; a tie goes too, as it
      // cannot improve the result.
      if (node.bounds.distance2(p) >= best) continue;
      if (node.count > 0) {
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i)
          best = std::min(best, closestDistance2(triangles[i], p));
        continue;
      }
      // The nearer child is searched first, so the farther one is often pruned.
      const double dl = nodes[node.left].bounds.distance2(p);
      const double dr = nodes[node.left + 1].bounds.distance2(p);
      const std::uint32_t nearChild = dl <= dr ? node.left : node.left + 1;
      const std::uint32_t farChild = dl <= dr ? node.left + 1 : node.left;
      if (top + 2 > 128) continue;  // depth is about log2 of the count: never reached
      // Last in, first out: the nearer child goes on top.
      stack[top++] = farChild;
      stack[top++] = nearChild;
    }
    return best;
  }

 private:
  // Fills the existing node `index` for triangles [first, first + count) and recurses. Each
  // triangle ends up in exactly one leaf, though sibling boxes may overlap.
  void split(std::uint32_t index, std::uint32_t first, std::uint32_t count) {
    Bounds bounds, centres;
    for (std::uint32_t i = first; i < first + count; ++i) {
      bounds.add(triangles[i].a);
      bounds.add(triangles[i].b);
      bounds.add(triangles[i].c);
      centres.add(centroid(triangles[i]));
    }
    nodes[index].bounds = bounds;
    if (count <= kLeafTriangles) {
      nodes[index].first = first;
      nodes[index].count = count;
      return;
    }
    // The axis comes from the spread of the centroids, not of the corners, because centroids are
    // what the partition below compares.
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (centres.hi[i] - centres.lo[i] > centres.hi[axis] - centres.lo[axis]) axis = i;
    // Dividing by count rather than by coordinate leaves neither side empty (5 gives 2 and 3), so
    // the recursion ends even when all centroids coincide.
    const std::uint32_t half = count / 2;
    // A partition is enough: smaller keys land before the middle, and neither half needs sorting.
    std::nth_element(triangles.begin() + first, triangles.begin() + first + half,
                     triangles.begin() + first + count,
                     [axis](const Triangle& s, const Triangle& t) {
                       return axisOf(centroid(s), axis) < axisOf(centroid(t), axis);
                     });
    const auto left = static_cast<std::uint32_t>(nodes.size());
    nodes[index].left = left;
    // Both children are appended before either is split, since the recursion appends nodes of its
    // own and would separate the pair.
    nodes.emplace_back();
    nodes.emplace_back();
    split(left, first, half);
    split(left + 1, first + half, count - half);
  }
};

void DeviationReferenceDeleter::operator()(DeviationReference* reference) const {
  delete reference;
}

DeviationReferencePtr makeDeviationReference(const Ppd* mesh) {
  if (!mesh) return nullptr;
  DeviationReferencePtr reference(new DeviationReference);
  for (const Face* f : faceList(mesh)) {
    forEachDrawnTriangle(f, [&](const Vertex* v0, const Vertex* v1, const Vertex* v2) {
      const Vector3 n = cross(v1->position - v0->position, v2->position - v0->position);
      // Written as a negation so that a NaN product is dropped as well.
      if (!(dot(n, n) > 0.0)) return;  // no area: it adds no surface
      reference->triangles.push_back(
          {toPoint(v0->position), toPoint(v1->position), toPoint(v2->position)});
    });
  }
  if (reference->triangles.empty()) return nullptr;
  // Spans the listed vertices, including those of no kept triangle, so percentages relate to the
  // whole mesh.
  Bounds box;
  for (const Vertex* v : vertexList(mesh)) box.add(toPoint(v->position));
  const Point extent{box.hi[0] - box.lo[0], box.hi[1] - box.lo[1], box.hi[2] - box.lo[2]};
  reference->diagonal = std::sqrt(extent * extent);
  return reference;
}

void buildDeviationTree(DeviationReference& reference) { reference.build(); }

double referenceDiagonal(const DeviationReference& reference) { return reference.diagonal; }

std::size_t referenceTriangles(const DeviationReference& reference) {
  return reference.triangles.size();
}

double distanceToReference(const DeviationReference& reference, const Vector3& p) {
  return std::sqrt(reference.nearest2(toPoint(p)));
}

DeviationField measureDeviation(DeviationReference& reference,
                                const std::vector<Vector3>& positions,
                                const std::atomic<bool>* cancel) {
  reference.build();
  DeviationField field;
  // Zeros stay for freed slots and for those not reached after a cancel. The statistics below
  // would count the latter, which is why measureJob does not mark a cancelled field as measured.
  field.percent.assign(positions.size(), 0.0f);
  // A reference without extent is a point: every distance counts as none.
  const double unit = reference.diagonal > 0.0 ? 100.0 / reference.diagonal : 0.0;
  parallelFor(positions.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Relaxed order suffices because the flag guards no other data. The return ends this range
      // only; the others see the flag themselves.
      if (cancel && cancel->load(std::memory_order_relaxed)) return;
      if (!isFinitePoint(positions[i])) continue;
      field.percent[i] = static_cast<float>(distanceToReference(reference, positions[i]) * unit);
    }
  });
  // A separate copy, because nth_element below reorders it while field.percent must stay in slot
  // order.
  std::vector<float> values;
  values.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (isFinitePoint(positions[i])) values.push_back(field.percent[i]);
  field.measured = values.size();
  // Without a value there is no maximum to dereference, and rank - 1 would wrap around.
  if (values.empty()) return field;
  field.maxPercent = *std::max_element(values.begin(), values.end());
  // Nearest rank: the smallest value that at least 99 % of them do not exceed.
  const std::size_t rank = (values.size() * 99 + 99) / 100;  // ceil(0.99 n), 1 to n
  // 200 values give rank 198, so at most two lie above the result; with fewer than 100 values the
  // rank is the count itself and the percentile equals the maximum.
  std::nth_element(values.begin(), values.begin() + (rank - 1), values.end());
  field.percentile99 = values[rank - 1];
  return field;
}

void deviationColour(double t, float rgb[3]) {
  // Four equal steps: blue, cyan, green, yellow, red.
  static constexpr float kStops[5][3] = {
      {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f},
      {1.0f, 0.0f, 0.0f}};
  if (!(t > 0.0)) t = 0.0;  // NaN too
  if (t > 1.0) t = 1.0;
  // For t = 0.6 this is 2.4: step 2, 0.4 of the way from green to yellow, giving (0.4, 1, 0).
  const double scaled = t * 4.0;
  // Capped so that t = 1 is the end of the last step (f = 1, pure red) and kStops[i + 1] stays in
  // the table.
  const int i = std::min(3, static_cast<int>(scaled));
  const float f = static_cast<float>(scaled - i);
  for (int k = 0; k < 3; ++k) rgb[k] = kStops[i][k] + f * (kStops[i + 1][k] - kStops[i][k]);
}

double deviationScaleTop(double percent) {
  if (!(percent > 0.0) || !std::isfinite(percent)) return 0.0;
  // One unit of the second significant digit: 0.5234 has step 0.01 and becomes 0.53; 123 has step
  // 10 and becomes 130.
  const double step = std::pow(10.0, std::floor(std::log10(percent)) - 1.0);
  // The small subtraction keeps a value that already has two digits from going up a step when the
  // division lands just above a whole number, as 52.0000000001 would.
  double top = std::ceil(percent / step - 1e-9) * step;
  // Restores top >= percent after rounding; otherwise deviationScale could report clipping when
  // the base is the largest value itself.
  if (top < percent) top += step;
  return top;
}

DeviationScale deviationScale(const DeviationField& field) {
  DeviationScale scale;
  const double base = field.percentile99 > 0.0 ? field.percentile99 : field.maxPercent;
  scale.top = deviationScaleTop(base);
  // A percentile of 1.13 gives a top of 1.2; a largest value of 9 then lies beyond it.
  scale.clipped = field.maxPercent > scale.top;
  return scale;
}

std::string deviationLabel(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g %%", percent);
  // %g may choose an exponent for a large value; a plain number reads better.
  if (std::strchr(text, 'e')) std::snprintf(text, sizeof text, "%.0f %%", percent);
  return text;
}

std::string deviationTopLabel(const DeviationScale& scale) {
  const std::string label = deviationLabel(scale.top);
  return scale.clipped ? std::string(kAtLeastSign) + " " + label : label;
}

}  // namespace quorvel
