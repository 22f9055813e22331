// OBJ, PLY, OFF and STL: round trips, welding, triangulation, refusals and
// the real files of the shared data.
#include "formats/common_formats.h"
#include "formats/mesh_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_mesh.h"

namespace quorvel {
namespace {

using test::dataPath;
using test::outputPath;
using test::readFileText;
using test::writeFileText;

using Corner = std::array<long long, 3>;

// The faces as rings of corner positions on a fine grid, each ring turned so
// that its smallest corner comes first (keeping the orientation), sorted:
// two meshes with the same surface compare equal whatever their vertex and
// face order.
std::vector<std::vector<Corner>> surfaceOf(const Ppd* ppd) {
  std::vector<std::vector<Corner>> faces;
  for (const Face* f = ppd->firstFace; f; f = f->next) {
    std::vector<Corner> ring;
    const HalfEdge* h = f->firstHalfEdge;
    for (int i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
      const Vector3& p = h->vertex->position;
      ring.push_back({std::llround(p.x * 1e5), std::llround(p.y * 1e5), std::llround(p.z * 1e5)});
    }
    std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
    faces.push_back(ring);
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

int boundaryEdgeCount(const Ppd* ppd) {
  int n = 0;
  for (const Edge* e = ppd->firstEdge; e; e = e->next) n += e->boundary;
  return n;
}

struct FormatCase {
  const char* extension;
};

class CommonFormatRoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(CommonFormatRoundTrip, GivesBackTheSameSurfaceWithVerticesWelded) {
  PpdPtr meshes[] = {test::makeSphere(9, 13), test::makeGrid(7, 0.4)};
  for (PpdPtr& original : meshes) {
    const std::string path = outputPath(std::string("common_round_trip") + GetParam().extension);
    std::string error;
    ASSERT_TRUE(writeCommonMesh(path, original.get(), &error)) << error;
    PpdPtr back = readCommonMesh(path, &error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(back->vertexCount, original->vertexCount);
    EXPECT_EQ(back->faceCount, original->faceCount);
    EXPECT_EQ(back->edgeCount, original->edgeCount);
    EXPECT_EQ(boundaryEdgeCount(back.get()), boundaryEdgeCount(original.get()));
    EXPECT_EQ(surfaceOf(back.get()), surfaceOf(original.get()));
    EXPECT_NEAR(back->bboxDiagonal, original->bboxDiagonal, 1e-6);
    EXPECT_EQ(back->solidCount, 1);
    EXPECT_EQ(back->partCount, 1);
    EXPECT_MESH_SOUND(back.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CommonFormatRoundTrip,
                         testing::Values(FormatCase{".obj"}, FormatCase{".ply"}, FormatCase{".off"},
                                         FormatCase{".stl"}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.extension + 1);
                         });

TEST(MeshFile, ReadsAndWritesTheCommonFormatsByExtension) {
  PpdPtr tet = test::makeTetrahedron();
  for (const char* name : {"mesh_io.obj", "mesh_io.PLY", "mesh_io.off", "mesh_io.Stl"}) {
    const std::string path = outputPath(name);
    std::string error;
    ASSERT_TRUE(writeMeshFile(path, tet.get(), WriteOptions{}, &error)) << name << ": " << error;
    PpdPtr back = readMeshFile(path, &error);
    ASSERT_NE(back, nullptr) << name << ": " << error;
    EXPECT_EQ(surfaceOf(back.get()), surfaceOf(tet.get())) << name;
  }
}

TEST(WriteCommonMesh, KeepsPolygonsWhereTheFormatCanHoldThem) {
  PpdPtr quad = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  for (const char* ext : {".obj", ".ply", ".off", ".stl"}) {
    const std::string path = outputPath(std::string("common_quad") + ext);
    ASSERT_TRUE(writeCommonMesh(path, quad.get()));
    PpdPtr back = readCommonMesh(path);
    ASSERT_NE(back, nullptr) << ext;
    // Reading triangulates; STL could only hold the two triangles anyway.
    EXPECT_EQ(back->faceCount, 2) << ext;
    EXPECT_EQ(back->vertexCount, 4) << ext;
    EXPECT_EQ(back->edgeCount, 5) << ext;
  }
}

TEST(WriteCommonMesh, WritesOffWithFullPrecision) {
  PpdPtr ppd = test::makeMesh({{0.1, 1.0 / 3.0, -2e-9}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const std::string path = outputPath("common_precise.off");
  ASSERT_TRUE(writeCommonMesh(path, ppd.get()));
  EXPECT_EQ(readFileText(path),
            "OFF\n3 1 0\n0.1 0.3333333333333333 -2e-09\n1 0 0\n0 1 0\n3 0 1 2\n");
}

TEST(WriteCommonMesh, WritesNoMaterialFileBesideAnObj) {
  const std::string folder = outputPath("common_obj_alone");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  PpdPtr ppd = test::makeTetrahedron();
  ASSERT_TRUE(writeCommonMesh(folder + "/tet.obj", ppd.get()));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tet.obj"});
  EXPECT_EQ(readFileText(folder + "/tet.obj").find("mtllib"), std::string::npos);
}

TEST(WriteCommonMesh, LeavesAGoodFileAloneWhenItCannotWrite) {
  PpdPtr ppd = test::makeTetrahedron();
  std::string error;
  EXPECT_FALSE(writeCommonMesh(outputPath("no_such_folder/x.stl"), ppd.get(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(writeCommonMesh(outputPath("common_null.obj"), nullptr));
  EXPECT_FALSE(writeCommonMesh(outputPath("common_wrong.xyz"), ppd.get(), &error));
  EXPECT_FALSE(error.empty());

  const std::string path = outputPath("common_replaced.ply");
  writeFileText(path, std::string(50000, 'x'));
  ASSERT_TRUE(writeCommonMesh(path, ppd.get()));
  PpdPtr back = readCommonMesh(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->vertexCount, 4);
}

TEST(IsCommonMeshExtension, KnowsTheFourFormatsInAnyCase) {
  for (const char* yes : {"a.obj", "a.PLY", "dir.x/a.Off", "/p/a.stl"})
    EXPECT_TRUE(isCommonMeshExtension(yes)) << yes;
  for (const char* no : {"a.wrl", "a.smf", "a.ppd", "obj", "dir.obj/a", "a.stlx", ""})
    EXPECT_FALSE(isCommonMeshExtension(no)) << no;
}

// A closed tetrahedron as STL: every triangle lists its own three corners.
const char kTetrahedronStl[] =
    "solid tet\n"
    "facet normal 0 0 -1\n outer loop\n  vertex 0 0 0\n  vertex 0 1 0\n  vertex 1 0 0\n"
    " endloop\nendfacet\n"
    "facet normal 0 -1 0\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 0 1\n"
    " endloop\nendfacet\n"
    "facet normal -1 0 0\n outer loop\n  vertex 0 0 0\n  vertex 0 0 1\n  vertex 0 1 0\n"
    " endloop\nendfacet\n"
    "facet normal 1 1 1\n outer loop\n  vertex 1 0 0\n  vertex 0 1 0\n  vertex 0 0 1\n"
    " endloop\nendfacet\n"
    "endsolid tet\n";

struct ReadCase {
  const char* name;
  const char* text;
  int vertices;
  int faces;
  int edges;
  int boundaryEdges;
};

class ReadCommonMesh : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCommonMesh, BuildsOneWeldedTriangleMesh) {
  const ReadCase& c = GetParam();
  const std::string path = outputPath(std::string("common_read_") + c.name);
  writeFileText(path, c.text);
  std::string error;
  PpdPtr ppd = readCommonMesh(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->vertexCount, c.vertices);
  EXPECT_EQ(ppd->faceCount, c.faces);
  EXPECT_EQ(ppd->edgeCount, c.edges);
  EXPECT_EQ(boundaryEdgeCount(ppd.get()), c.boundaryEdges);
  for (const Face* f = ppd->firstFace; f; f = f->next) EXPECT_EQ(f->halfEdgeCount, 3);
  EXPECT_MESH_SOUND(ppd.get());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadCommonMesh,
    testing::Values(
        ReadCase{"tetrahedron.stl", kTetrahedronStl, 4, 4, 6, 0},
        // Two groups with their own materials share the cube's corners; the
        // importer splits them into two meshes, which are welded again.
        ReadCase{"cube_groups.obj",
                 "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                 "g bottom\nusemtl red\nf 1 4 3 2\nf 1 2 6 5\nf 2 3 7 6\n"
                 "g top\nusemtl blue\nf 3 4 8 7\nf 4 1 5 8\nf 5 6 7 8\n",
                 8, 12, 18, 0},
        ReadCase{"unused_vertex.obj", "v 0 0 0\nv 1 0 0\nv 9 9 9\nv 0 1 0\nf 1 2 4\n", 3, 1, 3, 3},
        ReadCase{"duplicate_points.obj",
                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 4 6 5\n", 4, 2,
                 5, 4},
        ReadCase{"degenerate_after_welding.obj",
                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\nf 1 2 4\n", 3, 1, 3, 3},
        ReadCase{"pentagon.off",
                 "OFF\n5 1 0\n0 0 0\n1 0 0\n1.5 1 0\n0.5 1.5 0\n-0.5 1 0\n5 0 1 2 3 4\n", 5, 3, 7,
                 5},
        ReadCase{"square.ply",
                 "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                 "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                 "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n",
                 4, 2, 5, 4}),
    [](const testing::TestParamInfo<ReadCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += *p == '.' ? '_' : *p;
      return name;
    });

struct BrokenCase {
  const char* name;
  std::string text;
};

TEST(ReadCommonMeshFile, RefusesBrokenFilesWithAMessage) {
  const std::string plyHead =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const BrokenCase cases[] = {
      // Assimp's PLY loader never returned from this one.
      {"common_broken_header.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"},
      // ... and stopped the program on an assertion for this one.
      {"common_torn_data.ply", plyHead + "0 0 0\n1 0 0\n0 "},
      {"common_bad_index.ply", plyHead + "0 0 0\n1 0 0\n0 1 0\n3 0 1 9\n"},
      {"common_billion_vertices.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\nproperty float x\n"
       "property float y\nproperty float z\nend_header\n" +
           std::string(36, '\0')},
      {"common_billion_vertices.off", "OFF\n1000000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"common_billion_faces.off", "OFF\n3 1000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
      {"common_broken.off", "OFF\n3 1 0\n0 0 0\n"},
      {"common_broken.stl", "solid x\nfacet normal 0 0 1\n outer loop\n  vertex 0 0\n"},
      {"common_broken.obj", "\x01\x02\x03 not an obj at all \xff\xfe"},
      // Nothing usable in it: refused, not opened as an empty model.
      {"common_garbage.off", "OFF\n# cu 1\n1 1 1\n0 1 1\n4 0 3 2 16\n4 3 1 0\n"},
  };
  for (const BrokenCase& c : cases) {
    const std::string path = outputPath(c.name);
    writeFileText(path, c.text);
    std::string error;
    PpdPtr ppd = readCommonMesh(path, &error);
    EXPECT_EQ(ppd, nullptr) << c.name;
    EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    EXPECT_GT(error.size(), path.size() + 2) << c.name << ": " << error;
  }
  std::string error;
  EXPECT_EQ(readCommonMesh(outputPath("common_missing.obj"), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(ReadCommonMeshFile, ReadsAPlyWhoseHeaderCountsFitItsSize) {
  // The smallest text a header's counts allow is still accepted.
  const std::string path = outputPath("common_tight.ply");
  writeFileText(path,
                "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2");
  std::string error;
  PpdPtr ppd = readCommonMesh(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->faceCount, 1);
}

struct RealFile {
  const char* file;
  int vertices;  // -1: only printed
  int faces;
};

class ReadCommonMeshRealFile : public testing::TestWithParam<RealFile> {};

TEST_P(ReadCommonMeshRealFile, ReadsCleanly) {
  std::string error;
  PpdPtr ppd = readCommonMesh(dataPath(std::string("orig/") + GetParam().file), &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_MESH_SOUND(ppd.get());
  if (GetParam().vertices >= 0) {
    EXPECT_EQ(ppd->vertexCount, GetParam().vertices);
    EXPECT_EQ(ppd->faceCount, GetParam().faces);
  }
  std::printf("%s: %d vertices, %d faces, %d edges (%d boundary), diagonal %g\n", GetParam().file,
              ppd->vertexCount, ppd->faceCount, ppd->edgeCount, boundaryEdgeCount(ppd.get()),
              ppd->bboxDiagonal);
}

// Counts of the closed meshes are those of the same models in SMF form.
INSTANTIATE_TEST_SUITE_P(
    SharedData, ReadCommonMeshRealFile,
    testing::Values(RealFile{"bunny00.off", 37706, 75408}, RealFile{"fandisk.off", 6475, 12946},
                    RealFile{"elephant.off", 2775, 5558}, RealFile{"mushroom.off", 226, 448},
                    RealFile{"spider.obj", -1, -1}, RealFile{"dragon_res4.ply", -1, -1}),
    [](const testing::TestParamInfo<RealFile>& info) {
      std::string name;
      for (const char* p = info.param.file; *p && *p != '.'; ++p) name += *p;
      return name;
    });

TEST(ReadCommonMeshRealFiles, CoverEveryObjPlyAndOffFileOfTheSharedData) {
  // The table above must name every such file, so a new one is not missed.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("orig")))
    if (isCommonMeshExtension(entry.path().string()))
      found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"bunny00.off", "dragon_res4.ply", "elephant.off",
                                             "fandisk.off", "mushroom.off", "spider.obj"}));
}

}  // namespace
}  // namespace quorvel
