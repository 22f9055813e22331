// Sharp features in OBJ files: the writer's crease and corner tags, and what
// the reader says of them.
#include <gtest/gtest.h>

#include <string>

#include "formats/common_formats.h"
#include "formats/mesh_io.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::outputPath;
using test::readFileText;

// Two triangles on the diagonal 1-3, which is a crease; vertex 4 a corner.
PpdPtr taggedPair() {
  PpdPtr mesh = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {{0, 1, 2}, {2, 1, 3}});
  for (Edge* e : edgeList(mesh.get())) {
    Vertex *a, *b;
    edgeEnds(e, a, b);
    const bool diagonal = (a->position.x == 1 && b->position.y == 1 && b->position.x == 0) ||
                          (b->position.x == 1 && a->position.y == 1 && a->position.x == 0);
    if (diagonal && e->boundary == 0) e->crease = 1;
  }
  int k = 0;
  for (Vertex* v : vertexList(mesh.get()))
    if (k++ == 3) v->corner = 1;
  return mesh;
}

TEST(WriteObj, WritesCreaseAndCornerTagsAfterTheFaces) {
  PpdPtr mesh = taggedPair();
  const std::string path = outputPath("tags.obj");
  std::string error;
  ASSERT_TRUE(writeCommonMesh(path, mesh.get(), &error)) << error;
  const std::string text = readFileText(path);
  const std::string faces = "f 1 2 3\nf 3 2 4\n";
  ASSERT_NE(text.find(faces), std::string::npos) << text;
  const std::string tags = text.substr(text.find(faces) + faces.size());
  // The crease's two ends in either order, then the corner.
  EXPECT_TRUE(tags == "t crease 2/1/0 2 3 10\nt corner 1/1/0 4 10\n" ||
              tags == "t crease 2/1/0 3 2 10\nt corner 1/1/0 4 10\n")
      << tags;
}

TEST(WriteObj, WritesNoTagsForAMeshWithoutFeatures) {
  PpdPtr mesh = taggedPair();
  for (Edge* e : edgeList(mesh.get())) e->crease = 0;
  for (Vertex* v : vertexList(mesh.get())) v->corner = 0;
  const std::string path = outputPath("no_tags.obj");
  std::string error;
  ASSERT_TRUE(writeCommonMesh(path, mesh.get(), &error)) << error;
  EXPECT_EQ(readFileText(path).find("t "), std::string::npos);
}

// The mesh read from an OBJ file holds no tags yet: the reader counts them
// in its warning of what is not kept.
TEST(ReadObj, SaysItsCreaseAndCornerTagsAreNotKept) {
  PpdPtr mesh = taggedPair();
  const std::string path = outputPath("tags_read.obj");
  std::string error, warning;
  ASSERT_TRUE(writeCommonMesh(path, mesh.get(), &error)) << error;
  PpdPtr read = readMeshFile(path, &error, &warning);
  ASSERT_NE(read, nullptr) << error;
  EXPECT_NE(warning.find("1 crease tag and 1 corner tag are not kept"), std::string::npos)
      << warning;
}

}  // namespace
}  // namespace quorvel
