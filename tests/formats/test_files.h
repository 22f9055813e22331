// A file path of its own for each test of the PPD and SMF group: a folder per
// test below the test-output folder, so tests running side by side (and other
// groups' tests) never write the same file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_mesh.h"

namespace quorvel::test {

inline std::string testFile(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string folder = std::string("ppd_smf.") + info->test_suite_name() + "." + info->name();
  for (char& c : folder)
    if (c == '/') c = '_';
  const std::string dir = outputPath(folder);
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

}  // namespace quorvel::test
