// The fit figures against distances worked out by hand: a sphere and the
// octahedron inscribed in it, two parallel squares, and the figures' freedom
// from the number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fit/fit.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The six corners of the octahedron inscribed in the unit sphere and its
// eight faces, one per octant, turned outwards.
struct Octant {
  int x, y, z;  // corner numbers: +-x is 0/1, +-y 2/3, +-z 4/5
  double sx, sy, sz;
};
std::vector<Octant> octants() {
  std::vector<Octant> out;
  for (int s = 0; s < 8; ++s) {
    const double sx = (s & 1) ? -1 : 1, sy = (s & 2) ? -1 : 1, sz = (s & 4) ? -1 : 1;
    out.push_back({sx > 0 ? 0 : 1, sy > 0 ? 2 : 3, sz > 0 ? 4 : 5, sx, sy, sz});
  }
  return out;
}

PpdPtr makeOctahedron() {
  std::vector<std::vector<int>> faces;
  for (const Octant& o : octants()) {
    if (o.sx * o.sy * o.sz > 0)
      faces.push_back({o.x, o.y, o.z});
    else
      faces.push_back({o.x, o.z, o.y});
  }
  return test::makeMesh({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                        faces);
}

// The octahedron's faces cut into n * n triangles each and every point pushed
// out onto the unit sphere. With n a multiple of 3 the points above the face
// centres are vertices; the corners keep the bounding box [-1, 1]^3.
PpdPtr makeOctasphere(int n) {
  std::map<std::tuple<int, int, int>, int> numbers;
  std::vector<Vector3> points;
  auto point = [&](const Octant& o, int i, int j) {
    const int k = n - i - j;
    const std::tuple<int, int, int> key(int(o.sx) * i, int(o.sy) * j, int(o.sz) * k);
    auto found = numbers.find(key);
    if (found != numbers.end()) return found->second;
    const double x = o.sx * i, y = o.sy * j, z = o.sz * k;
    const double length = std::sqrt(x * x + y * y + z * z);
    points.push_back({x / length, y / length, z / length});
    numbers.emplace(key, static_cast<int>(points.size()) - 1);
    return static_cast<int>(points.size()) - 1;
  };
  std::vector<std::vector<int>> faces;
  for (const Octant& o : octants()) {
    const bool turned = o.sx * o.sy * o.sz < 0;
    auto add = [&](int a, int b, int c) {
      faces.push_back(turned ? std::vector<int>{a, c, b} : std::vector<int>{a, b, c});
    };
    for (int i = 0; i < n; ++i)
      for (int j = 0; i + j < n; ++j) {
        add(point(o, i, j), point(o, i + 1, j), point(o, i, j + 1));
        if (i + j + 1 < n) add(point(o, i + 1, j), point(o, i + 1, j + 1), point(o, i, j + 1));
      }
  }
  return test::makeMesh(points, faces);
}

// Simpson's rule with n (even) intervals.
template <typename F>
double simpson(const F& f, double a, double b, int n) {
  const double step = (b - a) / n;
  double sum = f(a) + f(b);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * f(a + i * step);
  return sum * step / 3.0;
}

// Squared distance from a point of the first octant to the face x + y + z = 1
// of the octahedron: straight down onto the plane where that lands inside the
// face, else onto the nearest edge (a segment between two unit points).
double squaredDistanceToFace(double x, double y, double z) {
  const double s = x + y + z, t = (s - 1.0) / 3.0;
  if (x - t >= 0 && y - t >= 0 && z - t >= 0) return (s - 1.0) * (s - 1.0) / 3.0;
  const double p[3] = {x, y, z};
  double best = 1e300;
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      // The edge from unit point a to unit point b: a + u (b - a), |b - a|^2 = 2.
      const double u = std::fmin(1.0, std::fmax(0.0, (p[b] - p[a] + 1.0) / 2.0));
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double on = c == a ? 1.0 - u : c == b ? u : 0.0;
        d2 += (p[c] - on) * (p[c] - on);
      }
      best = std::fmin(best, d2);
    }
  return best;
}

struct HandFigures {
  double inputToSurfaceRms, surfaceToInputRms, rms, hausdorff;  // percent of the diagonal
};

// The unit sphere against its inscribed octahedron, by hand. The diagonal is
// that of [-1, 1]^3, 2 sqrt 3. The face in the first octant lies at distance
// h = 1/sqrt 3 from the centre; it is an equilateral triangle of side sqrt 2,
// area sqrt(3)/2 and inradius d = 1/sqrt 6.
// - Octahedron to sphere: a face point q is 1 - |q| from the sphere, with
//   |q|^2 = h^2 + rho^2 (rho: distance to the face centre in the face). The
//   mean of |q|^2 over the face is h^2 + d^2 ... = 1/3 + 1/6 = 1/2 (the polar
//   moment of an equilateral triangle of side a is a^2/12 per area); the mean
//   of |q| comes from six right triangles around the centre, each
//   int_0^{pi/3} ((h^2 + d^2 / cos^2 t)^{3/2} - h^3) / 3 dt; so the mean
//   square distance is 1 - 2 mean|q| + 1/2.
// - Sphere to octahedron: the mean over the octant of the squared distance to
//   the face, integrated over the sphere's angles.
// - Both maxima: the point above (and at) the face centre, 1 - h.
HandFigures sphereAgainstOctahedron() {
  const double h = 1.0 / std::sqrt(3.0), d = 1.0 / std::sqrt(6.0);
  const double sixth = simpson(
      [&](double t) {
        return (std::pow(h * h + d * d / (std::cos(t) * std::cos(t)), 1.5) - h * h * h) / 3.0;
      },
      0.0, kPi / 3.0, 2000);
  const double meanLength = 6.0 * sixth / (std::sqrt(3.0) / 2.0);
  const double backward = 1.0 - 2.0 * meanLength + 0.5;
  const int n = 800;
  double sum = 0.0, weight = 0.0;
  for (int i = 0; i < n; ++i) {
    const double polar = (i + 0.5) * (kPi / 2) / n;
    for (int j = 0; j < n; ++j) {
      const double azimuth = (j + 0.5) * (kPi / 2) / n;
      const double w = std::sin(polar);
      sum += w * squaredDistanceToFace(std::sin(polar) * std::cos(azimuth),
                                       std::sin(polar) * std::sin(azimuth), std::cos(polar));
      weight += w;
    }
  }
  const double forward = sum / weight;
  const double percent = 100.0 / (2.0 * std::sqrt(3.0));
  return {std::sqrt(forward) * percent, std::sqrt(backward) * percent,
          std::sqrt(0.5 * (forward + backward)) * percent, (1.0 - h) * percent};
}

FitResult measure(const Ppd* input, const Ppd* surface, const FitSettings& settings) {
  std::string error;
  FitReferencePtr reference = makeFitReference(input, settings, &error);
  EXPECT_TRUE(reference) << error;
  FitResult result;
  if (reference) {
    EXPECT_TRUE(measureFit(*reference, surface, &result, &error)) << error;
  }
  return result;
}

TEST(FitDistance, SphereAgainstItsInscribedOctahedronMatchesTheHandComputation) {
  PpdPtr sphere = makeOctasphere(48);
  PpdPtr octahedron = makeOctahedron();
  FitSettings settings;
  settings.samplesPerSide = 400000;
  const FitResult fit = measure(sphere.get(), octahedron.get(), settings);
  const HandFigures hand = sphereAgainstOctahedron();
  // The tessellated sphere lies inside the round one by up to the largest
  // sag of its faces (4.3e-4 of the radius), and the samples estimate the
  // mean square to about 0.1 %: half a percent covers both.
  double sag = 0.0;
  for (const Face* f : faceList(sphere)) {
    const Vector3& p = f->firstHalfEdge->vertex->position;
    const Vector3 n = faceNormal(f);
    sag = std::fmax(sag, 1.0 - std::fabs(n.x * p.x + n.y * p.y + n.z * p.z));
  }
  ASSERT_LT(sag, 5e-4);
  const double sagPercent = 100.0 * sag / (2.0 * std::sqrt(3.0));
  EXPECT_NEAR(fit.bboxDiagonal, 2.0 * std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(fit.inputToSurface.rms, hand.inputToSurfaceRms, 0.005 * hand.inputToSurfaceRms);
  EXPECT_NEAR(fit.surfaceToInput.rms, hand.surfaceToInputRms, 0.005 * hand.surfaceToInputRms);
  EXPECT_NEAR(fit.rms, hand.rms, 0.005 * hand.rms);
  // Both maxima lie above and at the face centres, where the distance peaks
  // smoothly: the samples come within a hair of it, less the sag of the
  // sphere's faces there.
  EXPECT_LE(fit.inputToSurface.max, hand.hausdorff + 1e-9);
  EXPECT_GE(fit.inputToSurface.max, hand.hausdorff - sagPercent - 1e-3);
  EXPECT_LE(fit.surfaceToInput.max, hand.hausdorff);
  EXPECT_GE(fit.surfaceToInput.max, hand.hausdorff - sagPercent - 1e-3);
  EXPECT_DOUBLE_EQ(fit.hausdorff, std::fmax(fit.inputToSurface.max, fit.surfaceToInput.max));
  EXPECT_EQ(fit.inputToSurface.samples, 400000);
  EXPECT_EQ(fit.surfaceToInput.samples, 400000);
  EXPECT_EQ(fit.inputTriangles, 8 * 48 * 48);
  EXPECT_EQ(fit.surfaceTriangles, 8);
}

TEST(FitDistance, LoopSurfaceTakesTheLevelsAlreadyRefined) {
  PpdPtr octahedron = makeOctahedron();
  EXPECT_EQ(loopSurface(octahedron.get(), 0), octahedron.get());
  Ppd* one = refineLevel(octahedron.get(), 1);
  ASSERT_TRUE(one);
  Ppd* three = loopSurface(octahedron.get(), 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(octahedron->child, one);
  EXPECT_EQ(three->parent->parent, one);
  EXPECT_EQ(three->faceCount, 8 * 64);
  EXPECT_EQ(loopSurface(octahedron.get(), 3), three);
}

// Two unit squares one above the other at a gap g: every point of one is
// exactly g from the other, so both RMS and both maxima are g.
TEST(FitDistance, ParallelSquaresAreTheirGapApart) {
  const double gaps[] = {0.0, 0.01, 0.25};
  for (const double gap : gaps) {
    PpdPtr below = test::makeGrid(6);
    PpdPtr above = test::makeGrid(3);
    for (Vertex* v : vertexList(above)) v->position.z = gap;
    FitSettings settings;
    settings.samplesPerSide = 5000;
    const FitResult fit = measure(below.get(), above.get(), settings);
    const double expected = 100.0 * gap / std::sqrt(2.0);
    EXPECT_NEAR(fit.rms, expected, 1e-12) << gap;
    EXPECT_NEAR(fit.hausdorff, expected, 1e-12) << gap;
    EXPECT_NEAR(fit.inputToSurface.rms, expected, 1e-12) << gap;
    EXPECT_NEAR(fit.surfaceToInput.max, expected, 1e-12) << gap;
  }
}

TEST(FitDistance, GivesTheSameFiguresForAnyNumberOfThreads) {
  PpdPtr sphere = test::makeSphere(24, 32);
  PpdPtr coarse = test::makeSphere(6, 8);
  FitSettings settings;
  settings.samplesPerSide = 50000;
  settings.threads = 1;
  const FitResult one = measure(sphere.get(), loopSurface(coarse.get(), 2), settings);
  for (const int threads : {2, 3, 8}) {
    settings.threads = threads;
    const FitResult many = measure(sphere.get(), loopSurface(coarse.get(), 2), settings);
    EXPECT_EQ(many.threads, threads);
    EXPECT_EQ(many.rms, one.rms) << threads;
    EXPECT_EQ(many.hausdorff, one.hausdorff) << threads;
    EXPECT_EQ(many.inputToSurface.rms, one.inputToSurface.rms) << threads;
    EXPECT_EQ(many.surfaceToInput.rms, one.surfaceToInput.rms) << threads;
  }
  // Another seed samples other points: close figures, not the same ones.
  settings.seed = 7;
  const FitResult other = measure(sphere.get(), loopSurface(coarse.get(), 2), settings);
  EXPECT_NE(other.rms, one.rms);
  EXPECT_NEAR(other.rms, one.rms, 0.02 * one.rms);
}

TEST(FitDistance, RefusesMeshesWithoutArea) {
  // Three points on a line: a face without area.
  PpdPtr flat = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  PpdPtr good = test::makeGrid(2);
  std::string error;
  EXPECT_FALSE(makeFitReference(flat.get(), FitSettings{}, &error));
  EXPECT_NE(error.find("no triangle with an area"), std::string::npos) << error;

  FitReferencePtr reference = makeFitReference(good.get(), FitSettings{}, &error);
  ASSERT_TRUE(reference) << error;
  FitResult result;
  error.clear();
  EXPECT_FALSE(measureFit(*reference, flat.get(), &result, &error));
  EXPECT_NE(error.find("no triangle with an area"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvel
