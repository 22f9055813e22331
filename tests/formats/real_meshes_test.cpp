// Every real mesh of the shared data: read, sound, copied soundly, written as
// PPD and SMF and read back as the same mesh (positions to six digits,
// identical topology).
#include <gtest/gtest.h>

#include <string>

#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "mesh_compare.h"
#include "test_files.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

class RealMesh : public ::testing::TestWithParam<const char*> {};

TEST_P(RealMesh, ReadsSoundlyAndComesBackUnchangedFromBothFormats) {
  const std::string name = GetParam();
  std::string error;
  PpdPtr mesh = readSmf(test::dataPath("meshes/" + name + ".smf"), &error);
  ASSERT_TRUE(mesh) << error;
  EXPECT_GT(mesh->faceCount, 0);
  EXPECT_GT(mesh->bboxDiagonal, 0.0);
  EXPECT_MESH_SOUND(mesh.get());
  {
    PpdPtr copy(copyPpd(mesh.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->faceCount, mesh->faceCount);
    EXPECT_MESH_SOUND(copy.get());
  }

  const std::string ppdPath = test::testFile("real_" + name + ".ppd");
  ASSERT_TRUE(writePpd(ppdPath, mesh.get(), &error)) << error;
  // Meshes with edges of more than two faces make the reader warn; the
  // warnings are not what this test looks at.
  ::testing::internal::CaptureStdout();
  PpdPtr fromPpd = readPpd(ppdPath, &error);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fromPpd) << error;
  test::expectSameMesh(mesh.get(), fromPpd.get(), test::roundedG);
  fromPpd.reset();

  const std::string smfPath = test::testFile("real_" + name + ".smf");
  ASSERT_TRUE(writeSmf(smfPath, mesh.get(), &error)) << error;
  PpdPtr fromSmf = readSmf(smfPath, &error);
  ASSERT_TRUE(fromSmf) << error;
  test::expectSameMesh(mesh.get(), fromSmf.get(), test::roundedSmf);
}

INSTANTIATE_TEST_SUITE_P(SharedData, RealMesh,
                         ::testing::Values("teapot", "bunny", "mushroom", "spider", "elephant",
                                           "fandisk", "lion-head", "mannequin-devil", "dragon_res4",
                                           "bunny00", "snowden", "dragon_res2", "dragon"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace quorvel
