// quorvel-convert --feature-angle, run as a program: the values it takes and
// the sharp edges it keeps through the conversion and the refinement.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "formats/mesh_io.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error together
};

ToolRun convert(const std::string& args) {
  ToolRun r;
  const std::string command = std::string(QUORVEL_CONVERT_PROGRAM) + " " + args + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// A 4 x 4 grid cube, written for the runs.
std::string cubeFile() {
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
  const int n = 4;
  auto at = [&](int i, int j, int k) {
    points.push_back({2.0 * i / n - 1, 2.0 * j / n - 1, 2.0 * k / n - 1});
    return static_cast<int>(points.size()) - 1;
  };
  // Each face its own grid, welded by the reader's numbering below.
  std::vector<int> index((n + 1) * (n + 1) * (n + 1), -1);
  auto point = [&](int i, int j, int k) {
    int& slot = index[(i * (n + 1) + j) * (n + 1) + k];
    if (slot < 0) slot = at(i, j, k);
    return slot;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side <= n; side += n)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          auto corner = [&](int da, int db) {
            int c[3];
            c[axis] = side;
            c[(axis + 1) % 3] = a + da;
            c[(axis + 2) % 3] = b + db;
            return point(c[0], c[1], c[2]);
          };
          const int p = corner(0, 0), q = corner(1, 0), r = corner(1, 1), s = corner(0, 1);
          // Outward: the normal of (p, q, r) along the side's direction.
          const Vector3 &P = points[p], &Q = points[q], &R = points[r];
          const double u[3] = {Q.x - P.x, Q.y - P.y, Q.z - P.z};
          const double w[3] = {R.x - P.x, R.y - P.y, R.z - P.z};
          const double normal[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                    u[0] * w[1] - u[1] * w[0]};
          const bool flip = (normal[axis] > 0) != (side == n);
          faces.push_back(flip ? std::vector<int>{p, r, q} : std::vector<int>{p, q, r});
          faces.push_back(flip ? std::vector<int>{p, s, r} : std::vector<int>{p, r, s});
        }
  PpdPtr mesh = test::makeMesh(points, faces);
  const std::string path = test::outputPath("feature_cube.smf");
  std::string error;
  EXPECT_TRUE(writeMeshFile(path, mesh.get(), WriteOptions{}, &error)) << error;
  return path;
}

TEST(QuorvelConvertFeatureAngle, RefusesAnglesOutsideZeroToOneEighty) {
  const std::string in = cubeFile();
  const std::string out = test::outputPath("feature_refused.ppd");
  for (const char* value : {"0", "180", "-5", "200", "abc", "1e400", "0x10", " 30"}) {
    const ToolRun r = convert("'" + in + "' '" + out + "' --vertices 20 --feature-angle '" + value + "'");
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_NE(r.output.find("--feature-angle needs a number above 0 and below 180, not"),
              std::string::npos)
        << value << ": " << r.output;
  }
}

// The converted and refined cube stays in the box's faces with the option
// and rounds off without it.
TEST(QuorvelConvertFeatureAngle, KeepsTheCubesEdgesThroughConversionAndRefinement) {
  const std::string in = cubeFile();
  for (const bool sharp : {true, false}) {
    const std::string out = test::outputPath(sharp ? "feature_sharp.obj" : "feature_smooth.obj");
    const ToolRun r = convert("'" + in + "' '" + out + "' --vertices 30 --levels 3" +
                          (sharp ? " --feature-angle 40" : ""));
    ASSERT_EQ(r.status, 0) << r.output;
    std::string error;
    PpdPtr mesh = readMeshFile(out, &error);
    ASSERT_NE(mesh, nullptr) << error;
    double inside = 1;  // the smallest largest coordinate over the vertices
    for (const Vertex* v : vertexList(mesh.get()))
      inside = std::min(inside, std::max({std::fabs(v->position.x), std::fabs(v->position.y),
                                          std::fabs(v->position.z)}));
    if (sharp)
      EXPECT_NEAR(inside, 1.0, 1e-6);
    else
      EXPECT_LT(inside, 0.99);
  }
}

// The tags live on in an OBJ control mesh, whose later refinement keeps the
// cube; any other type says what it did not keep.
TEST(QuorvelConvertFeatureAngle, KeepsItsTagsInObjAndTellsWhatOtherTypesDrop) {
  const std::string in = cubeFile();
  const std::string control = test::outputPath("feature_control.obj");
  ToolRun r = convert("'" + in + "' '" + control + "' --vertices 30 --feature-angle 40");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("warning:"), std::string::npos) << r.output;
  const std::string refined = test::outputPath("feature_refined.obj");
  r = convert("'" + control + "' '" + refined + "' --levels 2");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string error;
  PpdPtr mesh = readMeshFile(refined, &error);
  ASSERT_NE(mesh, nullptr) << error;
  for (const Vertex* v : vertexList(mesh.get()))
    EXPECT_NEAR(std::max({std::fabs(v->position.x), std::fabs(v->position.y), std::fabs(v->position.z)}),
                1.0, 1e-6);
  const std::string ppd = test::outputPath("feature_control.ppd");
  r = convert("'" + in + "' '" + ppd + "' --vertices 30 --feature-angle 40");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("warning: " + ppd + ": "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" corners are not kept (only .obj files hold them)"), std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace quorvel
