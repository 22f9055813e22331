// The public interface as a program that links only libquorvel sees it:
// mesh values in and out, every failure a status with its text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "quorvel/quorvel.h"

namespace {

// A closed UV sphere of rings × segments quads split into triangles, with
// poles.
quorvel::Mesh sphere(int rings, int segments) {
  quorvel::Mesh m;
  const double pi = std::acos(-1.0);
  m.positions = {0.0, 0.0, 1.0};
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double t = pi * r / rings, p = 2 * pi * s / segments;
      m.positions.insert(m.positions.end(),
                         {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)});
    }
  m.positions.insert(m.positions.end(), {0.0, 0.0, -1.0});
  const auto ring = [&](int r, int s) {
    return static_cast<std::uint32_t>(1 + (r - 1) * segments + (s % segments));
  };
  const auto south = static_cast<std::uint32_t>(m.vertexCount() - 1);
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

TEST(Api, ConvertsToEachKindOfTarget) {
  const quorvel::Mesh input = sphere(24, 32);  // 738 vertices, 1472 faces
  struct Case {
    const char* name;
    quorvel::ConvertOptions options;
    std::size_t vertices, faces;  // at most (0: not checked)
  };
  quorvel::ConvertOptions vertices, faces, ratio, l2;
  vertices.vertices = 100;
  faces.faces = 300;
  ratio.ratio = 0.25;
  l2.l2Percent = 0.5;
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

TEST(Api, RefusesWhatItCannotTakeWithAStatusAndItsText) {
  quorvel::Mesh good = sphere(6, 8);
  quorvel::Mesh badIndex = good;
  badIndex.indices[5] = 9999;
  quorvel::Mesh ragged = good;
  ragged.positions.pop_back();
  quorvel::Mesh shortFace = good;
  shortFace.faceSizes.assign(good.faceCount(), 3);
  shortFace.faceSizes[0] = 2;
  quorvel::ConvertOptions none, two, badRatio, ok;
  two.vertices = 10;
  two.faces = 10;
  badRatio.ratio = 1.5;
  ok.vertices = 10;
  struct Case {
    const char* name;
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
    EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
  }
  quorvel::Mesh out;
  const quorvel::Status missing = quorvel::read(tempPath("no such file.obj"), out);
  EXPECT_EQ(missing.code, quorvel::StatusCode::kReadFailed);
  EXPECT_NE(missing.message.find("no such file.obj"), std::string::npos) << missing.message;
  const quorvel::Status unknown = quorvel::write(tempPath("mesh.xyz"), good);
  EXPECT_EQ(unknown.code, quorvel::StatusCode::kWriteFailed);
  EXPECT_NE(unknown.message.find("unsupported file type"), std::string::npos) << unknown.message;
}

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
  EXPECT_EQ(back.indices, mesh.indices);
  ASSERT_EQ(back.positions.size(), mesh.positions.size());
  for (std::size_t i = 0; i < mesh.positions.size(); ++i)
    EXPECT_NEAR(back.positions[i], mesh.positions[i], 1e-6);
  std::remove(path.c_str());

  for (int levels = 0; levels <= 3; ++levels) {
    quorvel::Mesh fine;
    ASSERT_TRUE(quorvel::refine(mesh, levels, fine).ok());
    EXPECT_EQ(fine.faceCount(), mesh.faceCount() << (2 * levels));
  }
  quorvel::Mesh fine;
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
  EXPECT_GT(fit.rmsPercent, 0.0);
  EXPECT_LT(fit.rmsPercent, 1.0);
  EXPECT_GE(fit.hausdorffPercent, fit.rmsPercent);
  EXPECT_EQ(fit.surfaceFaces, control.faceCount() * 64);

  // A cube of six quads: refined, every quad is two triangles first.
  quorvel::Mesh cube;
  cube.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  cube.indices = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  cube.faceSizes.assign(6, 4);
  quorvel::Mesh refined;
  ASSERT_TRUE(quorvel::refine(cube, 1, refined).ok());
  EXPECT_EQ(refined.faceCount(), 48u);
}

}  // namespace
