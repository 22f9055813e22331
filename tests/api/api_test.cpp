// The public interface as a program that links only libquorvel sees it:
// mesh values in and out, every failure a status with its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <cstdio>
#include <string>
#include <utility>

#include "quorvel/quorvel.h"

namespace {

// A closed UV sphere of rings × segments quads split into triangles, with
// poles.
quorvel::Mesh sphere(int rings, int segments) {
  quorvel::Mesh m;
  const double pi = std::acos(-1.0);
  // The north pole is vertex 0, the rings follow from top to bottom and the south pole comes last.
  // The index arithmetic below depends on this order.
  m.positions = {0.0, 0.0, 1.0};
  // The rings stop short of both poles, where a whole ring would fall on one point. sphere(6, 8)
  // thus has 5 * 8 + 2 = 42 vertices.
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double t = pi * r / rings, p = 2 * pi * s / segments;
      m.positions.insert(m.positions.end(),
                         {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)});
    }
  m.positions.insert(m.positions.end(), {0.0, 0.0, -1.0});
  // Vertex number of segment s on ring r, where the leading 1 skips the north pole. The modulo
  // brings the last segment back to the first, so the surface closes without a doubled seam: with
  // 8 segments, ring(2, 8) is ring(2, 0) = 9.
  const auto ring = [&](int r, int s) {
    return static_cast<std::uint32_t>(1 + (r - 1) * segments + (s % segments));
  };
  const auto south = static_cast<std::uint32_t>(m.vertexCount() - 1);
  // A segment gives one triangle at either pole and two for each band between rings, wound
  // counter-clockwise seen from outside. sphere(6, 8) has 8 * (2 + 2 * 4) = 80 faces.
  for (int s = 0; s < segments; ++s) {
    m.indices.insert(m.indices.end(), {0u, ring(1, s), ring(1, s + 1)});
    for (int r = 1; r + 1 < rings; ++r) {
      m.indices.insert(m.indices.end(), {ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
      m.indices.insert(m.indices.end(), {ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
    }
    m.indices.insert(m.indices.end(), {ring(rings - 1, s), south, ring(rings - 1, s + 1)});
  }
  return m;
}

std::string tempPath(const std::string& name) {
  return std::string(QUORVEL_TEST_OUTPUT) + "/api_" + name;
}

TEST(Api, GivesTheVersionItWasBuiltAs) {
  EXPECT_STREQ(quorvel::version(), QUORVEL_VERSION_STRING);
}

// Reduces one sphere by each kind of target in turn. The report is compared with the output mesh
// itself, so wrong counts in the report fail here even when the conversion is right.
TEST(Api, ConvertsToEachKindOfTarget) {
  const quorvel::Mesh input = sphere(24, 32);  // 738 vertices, 1472 faces
  struct Case {
    const char* name;
    quorvel::ConvertOptions options;
    std::size_t vertices, faces;  // at most (0: not checked)
  };
  // Each of these gets a single target, because convert refuses options with none and options with
  // two.
  quorvel::ConvertOptions vertices, faces, ratio, l2;
  vertices.vertices = 100;
  faces.faces = 300;
  ratio.ratio = 0.25;
  l2.l2Percent = 0.5;
  // On a closed triangle mesh of genus 0 one limit gives the other: 100 vertices make 2 * 100 - 4
  // = 196 faces, and 300 faces make (300 + 4) / 2 = 152 vertices. A quarter of 738 vertices is
  // 184.5, hence 185. The l2 target sets an error and no count, so both of its limits are 0.
  const Case cases[] = {{"vertices", vertices, 100, 196},
                        {"faces", faces, 152, 300},
                        {"ratio", ratio, 185, 0},
                        {"l2", l2, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel::Mesh output;
    quorvel::ConvertReport report;
    const quorvel::Status status = quorvel::convert(input, c.options, output, &report);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(report.verticesBefore, input.vertexCount());
    EXPECT_EQ(report.verticesAfter, output.vertexCount());
    EXPECT_EQ(report.facesAfter, output.faceCount());
    EXPECT_TRUE(report.reachedTarget);
    // The l2 case has no count limits, so this line is what shows that its conversion removed
    // anything.
    EXPECT_LT(output.vertexCount(), input.vertexCount());
    if (c.vertices) {
      EXPECT_LE(output.vertexCount(), c.vertices);
    }
    if (c.faces) {
      EXPECT_LE(output.faceCount(), c.faces);
    }
    // A closed triangle mesh of genus 0 stays one: F = 2V - 4.
    EXPECT_EQ(output.faceCount(), 2 * output.vertexCount() - 4);
    EXPECT_TRUE(output.faceSizes.empty());
  }
}

// Each mesh is a copy of one good sphere with a single thing broken, and the good mesh is paired
// with the bad options, so a refusal can be traced to one cause.
TEST(Api, RefusesWhatItCannotTakeWithAStatusAndItsText) {
  quorvel::Mesh good = sphere(6, 8);
  quorvel::Mesh badIndex = good;
  // The sphere has vertices 0 to 41, so 9999 is out of range.
  badIndex.indices[5] = 9999;
  quorvel::Mesh ragged = good;
  ragged.positions.pop_back();
  quorvel::Mesh shortFace = good;
  // Spelling out the sizes as all threes describes the same triangles; then one entry drops to 2.
  // The sizes now add up to 239 for 240 indices as well, but the expected text is the one about
  // the short face.
  shortFace.faceSizes.assign(good.faceCount(), 3);
  shortFace.faceSizes[0] = 2;
  quorvel::ConvertOptions none, two, badRatio, ok;
  two.vertices = 10;
  two.faces = 10;
  badRatio.ratio = 1.5;
  ok.vertices = 10;
  struct Case {
    const char* name;
    // The table holds references, so the meshes and options above have to outlive it.
    const quorvel::Mesh& mesh;
    const quorvel::ConvertOptions& options;
    const char* says;
  };
  const Case cases[] = {
      {"an index past the vertices", badIndex, ok, "names vertex 9999 of"},
      {"positions not in threes", ragged, ok, "not three per vertex"},
      {"a face of two corners", shortFace, ok, "fewer than three corners"},
      {"no target", good, none, "needs a target"},
      {"two targets", good, two, "one target"},
      {"a ratio above 1", good, badRatio, "ratio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel::Mesh out;
    const quorvel::Status status = quorvel::convert(c.mesh, c.options, out);
    EXPECT_EQ(status.code, quorvel::StatusCode::kInvalidArgument);
    // Looks for a fragment, so the rest of the wording may change without breaking the test. The
    // whole message is printed on failure.
    EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
  }
  // File errors have status codes of their own, apart from kInvalidArgument, and the read error
  // must name the file.
  quorvel::Mesh out;
  const quorvel::Status missing = quorvel::read(tempPath("no such file.obj"), out);
  EXPECT_EQ(missing.code, quorvel::StatusCode::kReadFailed);
  EXPECT_NE(missing.message.find("no such file.obj"), std::string::npos) << missing.message;
  const quorvel::Status unknown = quorvel::write(tempPath("mesh.xyz"), good);
  EXPECT_EQ(unknown.code, quorvel::StatusCode::kWriteFailed);
  EXPECT_NE(unknown.message.find("unsupported file type"), std::string::npos) << unknown.message;
}

// Returning false from the callback asks convert to stop. The count must then stay at 1, so
// convert may not call back again after that answer.
TEST(Api, CancelsWhenTheProgressCallbackSaysStop) {
  quorvel::ConvertOptions options;
  options.vertices = 50;
  int calls = 0;
  double last = 0.0;
  options.progress = [&](double fraction) {
    ++calls;
    last = fraction;
    return false;
  };
  quorvel::Mesh out;
  // This sphere has 39 * 64 + 2 = 2498 vertices to bring down to 50, which leaves work to do when
  // the first progress call comes. The strict bounds on the fraction below rely on that.
  const quorvel::Status status = quorvel::convert(sphere(40, 64), options, out);
  EXPECT_EQ(status.code, quorvel::StatusCode::kCancelled);
  EXPECT_EQ(calls, 1);
  EXPECT_GT(last, 0.0);
  EXPECT_LT(last, 1.0);
}

TEST(Api, WritesAndReadsBackTheSameMeshAndRefinesIt) {
  const quorvel::Mesh mesh = sphere(6, 8);
  const std::string path = tempPath("sphere.ppd");
  ASSERT_TRUE(quorvel::write(path, mesh).ok());
  quorvel::Mesh back;
  const quorvel::Status read = quorvel::read(path, back);
  ASSERT_TRUE(read.ok()) << read.message;
  // Indices must come back exactly and in the same order, while the coordinates may be rounded on
  // their way through the file and are compared within 1e-6.
  EXPECT_EQ(back.indices, mesh.indices);
  ASSERT_EQ(back.positions.size(), mesh.positions.size());
  for (std::size_t i = 0; i < mesh.positions.size(); ++i)
    EXPECT_NEAR(back.positions[i], mesh.positions[i], 1e-6);
  std::remove(path.c_str());

  for (int levels = 0; levels <= 3; ++levels) {
    quorvel::Mesh fine;
    ASSERT_TRUE(quorvel::refine(mesh, levels, fine).ok());
    // A level splits each triangle into four, and shifting by twice the level multiplies by that
    // power of four: 80 faces become 80, 320, 1280 and 5120.
    EXPECT_EQ(fine.faceCount(), mesh.faceCount() << (2 * levels));
  }
  quorvel::Mesh fine;
  // Three levels are accepted in the loop above; the fourth has to be refused.
  EXPECT_EQ(quorvel::refine(mesh, 4, fine).code, quorvel::StatusCode::kInvalidArgument);
}

TEST(Api, MeasuresHowWellTheSurfaceFitsAndTakesPolygons) {
  const quorvel::Mesh dense = sphere(40, 64);
  quorvel::Mesh control;
  quorvel::ConvertOptions options;
  options.vertices = 200;
  ASSERT_TRUE(quorvel::convert(dense, options, control).ok());
  quorvel::FitReport fit;
  const quorvel::Status status = quorvel::measureFit(dense, control, 3, fit, 20000);
  ASSERT_TRUE(status.ok()) << status.message;
  // The 200-vertex control mesh cannot reproduce the dense sphere exactly, so a zero error would
  // mean that nothing was measured. The largest deviation can never be below the root mean square.
  EXPECT_GT(fit.rmsPercent, 0.0);
  EXPECT_LT(fit.rmsPercent, 1.0);
  EXPECT_GE(fit.hausdorffPercent, fit.rmsPercent);
  // Three levels turn each control face into 4 * 4 * 4 = 64.
  EXPECT_EQ(fit.surfaceFaces, control.faceCount() * 64);

  // A cube of six quads: refined, every quad is two triangles first.
  quorvel::Mesh cube;
  cube.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  cube.indices = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  // Cuts the 24 indices into six runs of four. Without sizes they would be read as eight
  // triangles.
  cube.faceSizes.assign(6, 4);
  quorvel::Mesh refined;
  ASSERT_TRUE(quorvel::refine(cube, 1, refined).ok());
  // Six quads make 12 triangles, and one level makes four of each: 48.
  EXPECT_EQ(refined.faceCount(), 48u);
}

// A cube of side 2 whose faces are n x n grids of quads split in two, all
// vertices shared along the cube's edges.
quorvel::Mesh gridCube(int n) {
  quorvel::Mesh m;
  // keys[i] belongs to vertex i: a new point is appended to keys and to positions together, so the
  // place in this list is also the vertex number.
  std::vector<std::array<long, 3>> keys;
  auto vertex = [&](double x, double y, double z) {
    // Multiplied by n, grid coordinates become whole numbers, so a point reached from two cube
    // faces gets the same key despite rounding errors. With n = 6, -1 + 2 * 1 / 6 is about -0.667
    // and gives -4.
    const std::array<long, 3> key{std::lround(x * n), std::lround(y * n), std::lround(z * n)};
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return static_cast<std::uint32_t>(i);
    keys.push_back(key);
    m.positions.insert(m.positions.end(), {x, y, z});
    return static_cast<std::uint32_t>(keys.size() - 1);
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = -1; side <= 1; side += 2)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          std::uint32_t q[4];
          // The offsets walk round the cell: (0, 0), (1, 0), (1, 1), (0, 1).
          const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
          for (int k = 0; k < 4; ++k) {
            double p[3];
            p[axis] = side;
            // At the far end of the grid this is exactly 1.0, and the tests below that compare
            // coordinates with 1.0 rely on it. Taking the other two axes in cyclic order makes q
            // run counter-clockwise seen from the positive side.
            p[(axis + 1) % 3] = -1.0 + 2.0 * (i + di[k]) / n;
            p[(axis + 2) % 3] = -1.0 + 2.0 * (j + dj[k]) / n;
            q[k] = vertex(p[0], p[1], p[2]);
          }
          if (side > 0) {
            m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
          } else {
            // Seen from the negative side the same walk runs clockwise, so both triangles are
            // reversed to face outward.
            m.indices.insert(m.indices.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
          }
        }
  return m;
}

TEST(Api, KeepsTheCornersOfACubeWithAFeatureAngleAndMovesToTheLimit) {
  const quorvel::Mesh cube = gridCube(6);
  quorvel::ConvertOptions options;
  options.vertices = 30;
  // The cube's faces meet at 90 degrees, well above this angle, so its edges count as features.
  // Without that, reducing 218 vertices to 30 could move or drop the corners.
  options.featureAngle = 40.0;
  quorvel::Mesh control;
  const quorvel::Status status = quorvel::convert(cube, options, control);
  ASSERT_TRUE(status.ok()) << status.message;
  int corners = 0;
  for (std::size_t i = 0; i < control.vertexCount(); ++i) {
    const double* p = &control.positions[3 * i];
    if (std::fabs(std::fabs(p[0]) - 1) < 1e-12 && std::fabs(std::fabs(p[1]) - 1) < 1e-12 &&
        std::fabs(std::fabs(p[2]) - 1) < 1e-12)
      ++corners;
  }
  EXPECT_EQ(corners, 8);
  options.featureAngle = 180.0;
  EXPECT_EQ(quorvel::convert(cube, options, control).code, quorvel::StatusCode::kInvalidArgument);

  // The limit of a closed surface lies inside its control polygon's hull:
  // every limit point of the cube is nearer the centre than its corner.
  quorvel::Mesh plain, limit;
  ASSERT_TRUE(quorvel::refine(cube, 0, plain).ok());
  // Zero levels add no vertices, so vertex i of both results is the same vertex and can be
  // compared in place. gridCube lists no creases or corners, so the smooth rules apply.
  ASSERT_TRUE(quorvel::refine(cube, 0, limit, 0, true).ok());
  ASSERT_EQ(limit.positions.size(), plain.positions.size());
  bool moved = false;
  for (std::size_t i = 0; i < plain.vertexCount(); ++i) {
    double a = 0, b = 0;
    for (int k = 0; k < 3; ++k) {
      a += plain.positions[3 * i + k] * plain.positions[3 * i + k];
      b += limit.positions[3 * i + k] * limit.positions[3 * i + k];
    }
    EXPECT_LE(b, a + 1e-12);
    // A vertex amid a flat face may stay where it is. No vertex may move outward, but a clear move
    // inward is asked of just one.
    moved = moved || b < a - 1e-6;
  }
  EXPECT_TRUE(moved);
}

// The largest coordinate of each vertex, in magnitude: 1 for a point on
// the surface of the cube [-1, 1]^3.
std::vector<double> cubeNorms(const quorvel::Mesh& m) {
  std::vector<double> out;
  for (std::size_t i = 0; i < m.vertexCount(); ++i) {
    const double* p = &m.positions[3 * i];
    out.push_back(std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}));
  }
  return out;
}

// One control mesh serves the checks on its lists, the refinement with and without them and both
// fits, so a difference between paired results comes from the lists alone.
TEST(Api, AConvertedCubeRefinedByItsCreasesAndCornersStaysACube) {
  quorvel::ConvertOptions options;
  options.vertices = 30;
  options.featureAngle = 40.0;
  quorvel::Mesh control;
  const quorvel::Status converted = quorvel::convert(gridCube(6), options, control);
  ASSERT_TRUE(converted.ok()) << converted.message;
  // The control mesh lists its twelve edge lines as creases, and its eight
  // corners.
  ASSERT_FALSE(control.creases.empty());
  // Creases are stored as pairs of vertex numbers, two entries to an edge.
  EXPECT_EQ(control.creases.size() % 2, 0u);
  ASSERT_EQ(control.corners.size(), 8u);
  for (const std::uint32_t v : control.corners)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::fabs(control.positions[3 * v + k]), 1.0);
  for (const std::uint32_t v : control.creases) {
    int extremes = 0;
    // Each comparison adds 1 or 0. A point on a cube edge has two coordinates at 1 or -1 and a
    // corner has three, while a point inside a face has one and fails.
    for (int k = 0; k < 3; ++k) extremes += std::fabs(control.positions[3 * v + k]) == 1.0;
    EXPECT_GE(extremes, 2) << "crease end " << v << " off the cube's edges";
  }

  // Refined, every vertex lies on the cube: the faces stay flat, the edges
  // straight, the corners where they were; and the refined mesh lists its
  // creases (each control crease split in two) and the same corners.
  quorvel::Mesh fine;
  const quorvel::Status refined = quorvel::refine(control, 3, fine);
  ASSERT_TRUE(refined.ok()) << refined.message;
  for (const double norm : cubeNorms(fine)) EXPECT_NEAR(norm, 1.0, 1e-9);
  // A level cuts each crease in two, so three levels multiply the list by 8, where the face count
  // grows by 64.
  EXPECT_EQ(fine.creases.size(), control.creases.size() << 3);
  EXPECT_EQ(fine.corners.size(), 8u);
  int cornersLeft = 0;
  for (std::size_t i = 0; i < fine.vertexCount(); ++i) {
    const double* p = &fine.positions[3 * i];
    cornersLeft += std::fabs(p[0]) == 1.0 && std::fabs(p[1]) == 1.0 && std::fabs(p[2]) == 1.0;
  }
  EXPECT_EQ(cornersLeft, 8);

  // Without its lists the same control mesh refines by the smooth rules
  // and shrinks inside the cube.
  quorvel::Mesh bare = control, smooth;
  bare.creases.clear();
  bare.corners.clear();
  ASSERT_TRUE(quorvel::refine(bare, 3, smooth).ok());
  double least = 1.0;
  for (const double norm : cubeNorms(smooth)) least = std::min(least, norm);
  EXPECT_LT(least, 0.99);

  // The fit follows the lists too: the creased surface is the cube itself.
  quorvel::FitReport creased, rounded;
  ASSERT_TRUE(quorvel::measureFit(gridCube(6), control, 3, creased, 20000).ok());
  ASSERT_TRUE(quorvel::measureFit(gridCube(6), bare, 3, rounded, 20000).ok());
  EXPECT_LT(creased.rmsPercent, 1e-6);
  // The added 0.01 keeps this a real test even when the creased error comes out as exactly 0.
  EXPECT_GT(rounded.rmsPercent, 100 * creased.rmsPercent + 0.01);

  // Without a feature angle the result has no lists.
  options.featureAngle = 0.0;
  quorvel::Mesh plain;
  ASSERT_TRUE(quorvel::convert(gridCube(6), options, plain).ok());
  EXPECT_TRUE(plain.creases.empty());
  EXPECT_TRUE(plain.corners.empty());
}

TEST(Api, KeepsCreasesAndCornersThroughAnObjFile) {
  quorvel::ConvertOptions options;
  options.vertices = 30;
  options.featureAngle = 40.0;
  quorvel::Mesh control;
  ASSERT_TRUE(quorvel::convert(gridCube(6), options, control).ok());
  const std::string path = tempPath("creased cube.obj");
  ASSERT_TRUE(quorvel::write(path, control).ok());
  quorvel::Mesh back;
  const quorvel::Status read = quorvel::read(path, back);
  ASSERT_TRUE(read.ok()) << read.message;
  std::remove(path.c_str());
  // Equal indices mean that the vertices kept their numbers, which is what lets creases and
  // corners be compared by number below.
  EXPECT_EQ(back.indices, control.indices);
  // The same edges and corners, each edge maybe the other way round.
  const auto edges = [](const quorvel::Mesh& m) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    // Writing i + 1 < size handles an empty list too, where size - 1 would wrap round. With the
    // smaller number first, 7-2 and 2-7 become the same pair, and sorting removes the order of the
    // list.
    for (std::size_t i = 0; i + 1 < m.creases.size(); i += 2)
      out.emplace_back(std::min(m.creases[i], m.creases[i + 1]),
                       std::max(m.creases[i], m.creases[i + 1]));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(edges(back), edges(control));
  std::vector<std::uint32_t> a = back.corners, b = control.corners;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

TEST(Api, RefusesCreasesAndCornersThatNameNoEdgeOrVertex) {
  // Triangle 0 1 2 and triangle 0 2 3: 1 and 3 share no edge.
  quorvel::Mesh square;
  square.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  square.indices = {0, 1, 2, 0, 2, 3};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> creases, corners;
    const char* says;
  };
  // Each row breaks one rule in otherwise good lists. The check is made by refine, so a mesh put
  // together by hand is refused there as well.
  const Case cases[] = {
      {"an odd count", {0, 2, 1}, {}, "not two per edge"},
      {"a crease past the vertices", {0, 7}, {}, "a crease names vertex 7 of 4"},
      {"a corner past the vertices", {}, {9}, "a corner names vertex 9 of 4"},
      {"two vertices without an edge", {1, 3}, {}, "which no edge of the mesh joins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel::Mesh mesh = square, out;
    mesh.creases = c.creases;
    mesh.corners = c.corners;
    const quorvel::Status status = quorvel::refine(mesh, 1, out);
    EXPECT_EQ(status.code, quorvel::StatusCode::kInvalidArgument);
    EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
  }
  // The diagonal is an interior edge: a crease; a crease on the boundary is
  // taken and adds nothing.
  quorvel::Mesh mesh = square, out;
  mesh.creases = {0, 2, 0, 1};
  mesh.corners = {1};
  const quorvel::Status status = quorvel::refine(mesh, 1, out);
  ASSERT_TRUE(status.ok()) << status.message;
  // Had the boundary crease 0-1 been carried along, there would be eight entries.
  EXPECT_EQ(out.creases.size(), 4u);  // the diagonal, split in two
  EXPECT_EQ(out.corners.size(), 1u);
}

}  // namespace
