// The real-world corpus run: every mesh and world in ../shared/data is read,
// converted to 1000 vertices and to 1 % of its vertices, the 1 % control
// mesh refined three Loop levels, and the finest level written to every
// format and read back, with checkPpd clean after every step. One test per
// file, so the files run in parallel; each prints one line with its counts
// and times.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "formats/mesh_io.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const char* const kFormats[] = {".ppd", ".smf", ".wrl", ".obj", ".ply", ".off", ".stl"};

// meshes/*.smf, orig/* (the meshes, not the copyright notes) and wrl/*.wrl.
std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  const struct {
    const char* folder;
    std::vector<std::string> extensions;
  } sets[] = {{"meshes", {".smf"}}, {"orig", {".off", ".obj", ".ply", ".stl"}}, {"wrl", {".wrl"}}};
  for (const auto& set : sets) {
    std::error_code ec;
    const fs::path dir = test::dataPath(set.folder);
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (std::find(set.extensions.begin(), set.extensions.end(), ext) != set.extensions.end())
        found.push_back(std::string(set.folder) + "/" + entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

class Stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string joined(const std::vector<std::string>& problems) {
  std::string s;
  for (const std::string& p : problems) s += p + "\n";
  return s;
}

// The step a fault appeared in is named in the failure.
#define EXPECT_SOUND_AFTER(ppd, step)                                     \
  do {                                                                    \
    const auto problems_ = checkPpd(ppd);                                 \
    EXPECT_TRUE(problems_.empty()) << "after " << (step) << ":\n" << joined(problems_); \
  } while (0)

bool allTriangles(const Ppd* ppd) {
  for (const Face* f : faceList(ppd))
    if (f->halfEdgeCount != 3) return false;
  return true;
}

// What a mesh looks like after a round trip through a format that stores
// single-precision positions and welds identical ones (OBJ, PLY, OFF, STL):
// faces with two corners on one float position vanish, and so do vertices
// that only such faces used. A refined scan with duplicated seams has such
// faces (spider.smf loses 56 of 15040 at level 3).
struct WeldedCounts {
  int vertices = 0;
  int faces = 0;
};

WeldedCounts countAfterFloatWelding(const Ppd* ppd) {
  using Key = std::array<float, 3>;
  auto keyOf = [](const Vertex* v) {
    Key k{static_cast<float>(v->position.x), static_cast<float>(v->position.y),
          static_cast<float>(v->position.z)};
    for (float& c : k)
      if (c == 0.0f) c = 0.0f;  // -0 and 0 weld
    return k;
  };
  std::set<Key> used;
  WeldedCounts counts;
  for (const Face* f : faceList(ppd)) {
    std::vector<Key> corners;
    const HalfEdge* he = f->firstHalfEdge;
    for (int i = 0; i < f->halfEdgeCount; ++i, he = he->next) corners.push_back(keyOf(he->vertex));
    std::set<Key> distinct(corners.begin(), corners.end());
    if (distinct.size() != corners.size()) continue;
    ++counts.faces;
    used.insert(distinct.begin(), distinct.end());
  }
  counts.vertices = static_cast<int>(used.size());
  return counts;
}

PpdPtr convertedCopy(Ppd* mesh, int target) {
  PpdPtr copy(copyPpd(mesh));
  if (!copy) return copy;
  ConvertParams params;
  resetConvertParams(params);
  (void)convertToVertexCount(copy.get(), target, params);
  return copy;
}

std::string baseName(const std::string& relative) { return fs::path(relative).filename().string(); }

class CorpusRun : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusRun, ReadsConvertsRefinesAndWritesEveryFormatSoundly) {
  const std::string relative = GetParam();
  const std::string path = test::dataPath(relative);
  char line[512];

  Stopwatch readClock;
  std::string error;
  PpdPtr mesh = readMeshFile(path, &error);
  ASSERT_TRUE(mesh) << relative << ": " << error;
  const double readSeconds = readClock.seconds();
  EXPECT_SOUND_AFTER(mesh.get(), "reading");
  if (mesh->faceCount == 0) {
    // whitedune's world holds shapes but no indexed face set.
    std::printf("corpus %-32s V %7d F %7d  read %.2fs  (no faces: nothing to convert)\n",
                relative.c_str(), mesh->vertexCount, mesh->faceCount, readSeconds);
    return;
  }
  ASSERT_TRUE(allTriangles(mesh.get())) << relative << ": the reader left polygons";

  Stopwatch thousandClock;
  PpdPtr thousand = convertedCopy(mesh.get(), 1000);
  ASSERT_TRUE(thousand);
  const double thousandSeconds = thousandClock.seconds();
  EXPECT_SOUND_AFTER(thousand.get(), "converting to 1000 vertices");

  Stopwatch percentClock;
  const int onePercent = std::max(1, mesh->vertexCount / 100);
  PpdPtr coarse = convertedCopy(mesh.get(), onePercent);
  ASSERT_TRUE(coarse);
  const double percentSeconds = percentClock.seconds();
  EXPECT_SOUND_AFTER(coarse.get(), "converting to 1 % of the vertices");

  Stopwatch refineClock;
  Ppd* finest = coarse.get();
  for (int level = 1; level <= kMaxSubdivisionLevel; ++level) {
    finest = refineLevel(finest, 1);
    ASSERT_TRUE(finest);
    EXPECT_EQ(finest->level, level);
    EXPECT_SOUND_AFTER(finest, "refining to level " + std::to_string(level));
  }
  const double refineSeconds = refineClock.seconds();

  Stopwatch writeClock;
  const WeldedCounts welded = countAfterFloatWelding(finest);
  const std::string stem = test::outputPath("corpus_" + baseName(relative));
  for (const char* ext : kFormats) {
    const std::string written = stem + ext;
    WriteOptions options;
    options.vrmlPolygonMarker = false;
    ASSERT_TRUE(writeMeshFile(written, finest, options, &error)) << written << ": " << error;
    PpdPtr back = readMeshFile(written, &error);
    ASSERT_TRUE(back) << written << ": " << error;
    EXPECT_SOUND_AFTER(back.get(), std::string("writing and reading back ") + ext);
    const std::string e = ext;
    if (e != ".stl") {
      EXPECT_EQ(back->faceCount, finest->faceCount) << ext;
      EXPECT_EQ(back->vertexCount, finest->vertexCount) << ext;
    } else {
      // STL holds positions, not vertices: vertices at one single-precision
      // position are one when read back, and a triangle left with two
      // corners on one of them is dropped.
      EXPECT_EQ(back->faceCount, welded.faces) << ext;
      EXPECT_EQ(back->vertexCount, welded.vertices) << ext;
    }
    fs::remove(written);  // a refined dragon in seven formats is a few hundred MB
  }
  const double writeSeconds = writeClock.seconds();

  std::snprintf(line, sizeof line,
                "corpus %-32s V %7d F %7d  read %.2fs | to 1000: V %5d %.2fs | to 1%%: V %5d "
                "%.2fs | level 3: F %7d %.2fs | 7 formats %.2fs",
                relative.c_str(), mesh->vertexCount, mesh->faceCount, readSeconds,
                thousand->vertexCount, thousandSeconds, coarse->vertexCount, percentSeconds,
                finest->faceCount, refineSeconds, writeSeconds);
  std::printf("%s\n", line);
}

INSTANTIATE_TEST_SUITE_P(Data, CorpusRun, ::testing::ValuesIn(corpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace quorvel
