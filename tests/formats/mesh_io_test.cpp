// Mesh files chosen by extension: the known types, case-insensitive
// extensions, and the message for every other type.
#include <gtest/gtest.h>

#include <string>

#include "formats/mesh_io.h"
#include "mesh_compare.h"
#include "test_files.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::testFile;

// Only a dot inside the last path component, and not its first character, starts an extension. So
// "/a.b/mesh" and ".hidden" both give an empty string, while "trailing." gives the bare dot.
TEST(MeshFileExtension, TakesTheLastDotOfTheFileNameInLowerCase) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"mesh.ppd", ".ppd"},       {"MESH.SMF", ".smf"},  {"/a.b/mesh.Ppd", ".ppd"},
      {"/a.b/mesh", ""},          {".hidden", ""},       {"dir/.hidden", ""},
      {"archive.tar.gz", ".gz"},  {"trailing.", "."},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(meshFileExtension(c.path), c.extension) << c.path;
}

TEST(WriteMeshFile, ChoosesTheFormatByExtensionWhateverItsCase) {
  PpdPtr sphere = test::makeSphere(6, 8);
  for (const char* name : {"by_type.ppd", "by_type.PPD", "by_type.smf", "by_type.Smf"}) {
    SCOPED_TRACE(name);
    const std::string path = testFile(name);
    std::string error;
    ASSERT_TRUE(writeMeshFile(path, sphere.get(), WriteOptions{}, &error)) << error;
    const std::string text = test::readFileText(path);
    const bool smf = meshFileExtension(path) == ".smf";
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // opening line without scanning the rest of the text.
    EXPECT_EQ(text.rfind(smf ? "#$SMF 1.0\n" : "header\n", 0), 0u);
    PpdPtr back = readMeshFile(path, &error);
    ASSERT_TRUE(back) << error;
    // Expected coordinates get the loss of the format written: "%g" rounding for both, and for SMF
    // also magnitudes up to 0.000001 turned into 0.
    test::expectSameMesh(sphere.get(), back.get(), smf ? test::roundedSmf : test::roundedG);
  }
}

TEST(WriteMeshFile, EveryFormatNumbersTheCornersByTheVertexList) {
  // The vertices' pool slots run out of list order; every writer must still
  // give each corner its own vertex.
  PpdPtr mesh = test::makeOctahedronOnReusedSlots();
  // Taken once before any writing, as the reference for all seven formats. Positions are compared
  // rather than vertex numbers because STL stores no indices.
  const auto corners = test::cornerPositions(mesh.get());
  for (const char* name : {"slots.ppd", "slots.smf", "slots.wrl", "slots.obj", "slots.ply",
                           "slots.off", "slots.stl"}) {
    SCOPED_TRACE(name);
    const std::string path = testFile(name);
    std::string error;
    ASSERT_TRUE(writeMeshFile(path, mesh.get(), WriteOptions{}, &error)) << error;
    PpdPtr back = readMeshFile(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(test::cornerPositions(back.get()), corners);
  }
}

// The message repeats the extension as typed, so "mesh.XYZ" is reported as .XYZ although
// meshFileExtension gives lower case.
TEST(ReadMeshFile, NamesAnUnsupportedFileType) {
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"mesh.xyz", "unsupported file type: .xyz"},
      {"mesh.XYZ", "unsupported file type: .XYZ"},
      {"mesh", "unsupported file type: (none)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(readMeshFile(c.path, &error));
    EXPECT_EQ(error, c.error);
    PpdPtr sphere = test::makeSphere(4, 5);
    // Without this the message left by the read would satisfy the check on the write.
    error.clear();
    EXPECT_FALSE(writeMeshFile(testFile(c.path), sphere.get(), WriteOptions{}, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(canWriteMeshFile(c.path));
    EXPECT_FALSE(canReadMeshFile(c.path));
  }
}

TEST(ReadMeshFile, PassesTheReadersMessageOn) {
  const std::string path = testFile("broken.smf");
  // One vertex is defined, so corner 1 is valid and corner 2, on the second line, is the first
  // outside 1..1.
  test::writeFileText(path, "v 0 0 0\nf 1 2 3\n");
  std::string error;
  EXPECT_FALSE(readMeshFile(path, &error));
  EXPECT_EQ(error, path + ":2: vertex number 2 is outside 1..1");
}

}  // namespace
}  // namespace quorvel
