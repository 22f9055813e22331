// Sharp features in OBJ files: the writer's crease and corner tags, and the
// reader that takes them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "formats/common_formats.h"
#include "formats/mesh_io.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::outputPath;
using test::readFileText;

// Two triangles on the diagonal 1-3, which is a crease; vertex 4 a corner.
PpdPtr taggedPair() {
  // The two triangles share the edge between the second and third points, (1,0,0) and (0,1,0), and
  // run it in opposite directions. In the file, where vertices count from 1, that edge is 2 3.
  PpdPtr mesh = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {{0, 1, 2}, {2, 1, 3}});
  for (Edge* e : edgeList(mesh.get())) {
    Vertex *a, *b;
    edgeEnds(e, a, b);
    // Both orders of the ends are tried, so the result does not hang on which end edgeEnds gives
    // first. The positions alone also match the outer edge from (1,1,1) to (0,1,0); the boundary
    // check below rules that one out.
    const bool diagonal = (a->position.x == 1 && b->position.y == 1 && b->position.x == 0) ||
                          (b->position.x == 1 && a->position.y == 1 && a->position.x == 0);
    if (diagonal && e->boundary == 0) e->crease = 1;
  }
  int k = 0;
  // Picks the fourth vertex in list order, (1,1,1), which the corner tag then names as 4.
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
  // The mesh's corners count from 0 and the file's from 1, so {2, 1, 3} is written as "f 3 2 4".
  const std::string faces = "f 1 2 3\nf 3 2 4\n";
  ASSERT_NE(text.find(faces), std::string::npos) << text;
  // Takes everything up to the end of the file, so an extra line after the tags fails the
  // comparison as well as a missing one.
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
  // This searches the whole text, so any word ending in "t" before a space, even in a comment
  // line, would fail it too.
  EXPECT_EQ(readFileText(path).find("t "), std::string::npos);
}

// The crease edges by their ends' positions and the corners' positions.
struct Tags {
  std::vector<std::array<double, 6>> creases;
  std::vector<std::array<double, 3>> corners;
  // Compares member by member, with exact doubles and in vector order, which is why tagsOf sorts
  // both lists.
  bool operator==(const Tags&) const = default;
};

Tags tagsOf(const Ppd* mesh) {
  Tags tags;
  for (const Edge* e : edgeList(mesh)) {
    if (!e->crease) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    // Puts the ends in a fixed order, so the crease of taggedPair is held as 0 1 0 1 0 0 from
    // either side. Comparing x and y is enough because no two points in these meshes share both.
    if (b->position.x < a->position.x || (b->position.x == a->position.x && b->position.y < a->position.y))
      std::swap(a, b);
    tags.creases.push_back({a->position.x, a->position.y, a->position.z, b->position.x,
                            b->position.y, b->position.z});
  }
  for (const Vertex* v : vertexList(mesh))
    if (v->corner) tags.corners.push_back({v->position.x, v->position.y, v->position.z});
  std::sort(tags.creases.begin(), tags.creases.end());
  std::sort(tags.corners.begin(), tags.corners.end());
  return tags;
}

TEST(ReadObj, ReadsBackTheCreaseAndCornerTagsItsWriterWrote) {
  PpdPtr mesh = taggedPair();
  const std::string path = outputPath("tags_read.obj");
  std::string error, warning;
  ASSERT_TRUE(writeCommonMesh(path, mesh.get(), &error)) << error;
  PpdPtr read = readMeshFile(path, &error, &warning);
  ASSERT_NE(read, nullptr) << error;
  EXPECT_EQ(warning, "");
  // Without this check, two meshes that had both lost their creases would compare equal below.
  EXPECT_EQ(tagsOf(read.get()).creases.size(), 1u);
  EXPECT_EQ(tagsOf(read.get()), tagsOf(mesh.get()));
}

// Semi-sharp and other tags are told as not kept; a tag that is no edge of
// the mesh (or on its boundary) is left out; a malformed one is refused with
// its line.
TEST(ReadObj, TellsWhatTagsItDoesNotKeepAndRefusesMalformedOnes) {
  const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\nf 1 2 3\nf 3 2 4\n";
  struct Case {
    const char* name;
    std::string tags;
    // Checked only for files that are read; a refused case leaves the loop before them.
    std::size_t creases, corners;
    // A warning is compared after the path and ": ", an error right after the path, so the errors
    // here start with ":7: ".
    std::string says;  // the warning, or the error for a refused file
    bool refused;
  };
  // Sharpness 10 and 12 count as sharp, as does a crease giving none, while 2.5 and 0.5 do not.
  // The corner's -1 counts back from the last vertex, so it means vertex 4. Edge 1 2 lies on the
  // boundary and 1 4 is in neither triangle; both are dropped without a warning.
  const Case cases[] = {
      {"sharp", "t crease 2/1/0 2 3 10\nt corner 1/1/0 -1 12\n", 1, 1, "", false},
      {"no sharpness given", "t crease 2/0/0 3 2\n", 1, 0, "", false},
      {"semi-sharp", "t crease 2/1/0 2 3 2.5\nt corner 1/1/0 4 0.5\n", 0, 0,
       "2 semi-sharp crease or corner tags are not kept", false},
      {"other tags", "t hole 1/0/0 1\nt interpolateboundary 1/0/0 1\n", 0, 0,
       "2 other tags are not kept", false},
      {"a boundary edge and no edge", "t crease 2/1/0 1 2 10\nt crease 2/1/0 1 4 10\n", 0, 0, "",
       false},
      {"vertex past the end", "t crease 2/1/0 2 9 10\n", 0, 0,
       ":7: the crease tag refers to vertex 9, but the file has 4 before it", true},
      {"counts that do not fit", "t crease 1/1/0 2 10\n", 0, 0,
       ":7: the crease tag needs \"2/1/0 a b sharpness\"", true},
      {"a sharpness that is no number", "t corner 1/1/0 4 sharp\n", 0, 0,
       ":7: the corner tag's sharpness \"sharp\" is not a number of 0 or more", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = outputPath("tags_case.obj");
    test::writeFileText(path, faces + c.tags);
    std::string error, warning;
    PpdPtr read = readMeshFile(path, &error, &warning);
    if (c.refused) {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(error, path + c.says);
      continue;
    }
    ASSERT_NE(read, nullptr) << error;
    const Tags tags = tagsOf(read.get());
    EXPECT_EQ(tags.creases.size(), c.creases);
    EXPECT_EQ(tags.corners.size(), c.corners);
    // An accepted file with nothing to tell must leave the warning wholly empty, without even the
    // path.
    EXPECT_EQ(warning, c.says.empty() ? "" : path + ": " + c.says);
  }
}

}  // namespace
}  // namespace quorvel
