// The project's own OBJ, PLY and STL writers (every vertex kept, exact
// numbers), the one-line warning for data a reader does not keep, and glTF
// read through Assimp and written by our own writer, hostile files included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/common_formats.h"
#include "formats/mesh_io.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::dataPath;
using test::outputPath;
using test::readFileText;
using test::writeFileText;

// Positions as the single-precision values the readers hold.
std::vector<std::array<float, 3>> floatPositions(const Ppd* ppd) {
  std::vector<std::array<float, 3>> out;
  for (const Vertex* v : vertexList(ppd))
    out.push_back({static_cast<float>(v->position.x), static_cast<float>(v->position.y),
                   static_cast<float>(v->position.z)});
  return out;
}

// Each face as its corners' exact positions, turned so that the smallest
// comes first (keeping the orientation), sorted: the surface whatever the
// vertex numbering.
std::vector<std::vector<std::array<float, 3>>> exactSurface(const Ppd* ppd) {
  const std::vector<std::array<float, 3>> positions = floatPositions(ppd);
  std::vector<std::vector<std::array<float, 3>>> faces;
  for (const std::vector<int>& ring : test::faceCorners(ppd)) {
    std::vector<std::array<float, 3>> corners;
    for (const int k : ring) corners.push_back(positions[k]);
    std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
    faces.push_back(corners);
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

struct RoundTripCase {
  const char* extension;
  bool keepsNumbering;  // vertices in list order and faces by those numbers
};

class SpiderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The spider has 40 vertices that share a position with another: OBJ, PLY
// and glTF keep them all (OBJ and glTF written through Assimp welded them,
// losing 40 vertices and 56 faces);
// STL holds positions only, so there they weld, and the surface is still
// the one the welded mesh has.
TEST_P(SpiderRoundTrip, GivesBackTheMeshItWrote) {
  std::string error;
  PpdPtr spider = readCommonMesh(dataPath("orig/spider.obj"), &error);
  ASSERT_NE(spider, nullptr) << error;
  ASSERT_EQ(spider->vertexCount, 762);
  ASSERT_EQ(spider->faceCount, 1368);
  const std::string path = outputPath(std::string("writers_spider") + GetParam().extension);
  ASSERT_TRUE(writeCommonMesh(path, spider.get(), &error)) << error;
  PpdPtr back = readCommonMesh(path, &error);
  ASSERT_NE(back, nullptr) << error;
  if (GetParam().keepsNumbering) {
    EXPECT_EQ(back->vertexCount, 762);
    EXPECT_EQ(back->faceCount, 1368);
    EXPECT_EQ(floatPositions(back.get()), floatPositions(spider.get()));
    EXPECT_EQ(test::faceCorners(back.get()), test::faceCorners(spider.get()));
  } else {
    EXPECT_EQ(back->vertexCount, 722);
    EXPECT_EQ(back->faceCount, 1312);
    // Written again, the welded mesh comes back exactly (numbered afresh by
    // first appearance).
    const std::string again = outputPath(std::string("writers_spider_again") + GetParam().extension);
    ASSERT_TRUE(writeCommonMesh(again, back.get(), &error)) << error;
    PpdPtr twice = readCommonMesh(again, &error);
    ASSERT_NE(twice, nullptr) << error;
    EXPECT_EQ(twice->vertexCount, back->vertexCount);
    EXPECT_EQ(exactSurface(twice.get()), exactSurface(back.get()));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SpiderRoundTrip,
                         testing::Values(RoundTripCase{".obj", true}, RoundTripCase{".ply", true},
                                         RoundTripCase{".stl", false}, RoundTripCase{".glb", true},
                                         RoundTripCase{".gltf", true}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.extension + 1);
                         });

TEST(WriteObj, WritesEveryVertexInListOrderWithTheShortestExactNumbers) {
  // Two vertices at one position stay two; numbers read back as the same
  // double, not as six digits.
  PpdPtr mesh = test::makeMesh({{0.1, 1.0 / 3.0, -2e-9}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
                               {{0, 1, 2}, {0, 2, 3}});
  const std::string path = outputPath("writers_exact.obj");
  std::string error;
  ASSERT_TRUE(writeCommonMesh(path, mesh.get(), &error)) << error;
  EXPECT_EQ(readFileText(path),
            "v 0.1 0.3333333333333333 -2e-09\nv 1 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\nf 1 3 4\n");
}

TEST(WritePly, WritesBinaryLittleEndianFloatsAndIntCorners) {
  PpdPtr mesh = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  const std::string path = outputPath("writers_quad.ply");
  ASSERT_TRUE(writeCommonMesh(path, mesh.get()));
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\n"
      "property float y\nproperty float z\nelement face 1\n"
      "property list uchar int vertex_index\nend_header\n";
  const std::string text = readFileText(path);
  ASSERT_EQ(text.substr(0, header.size()), header);
  ASSERT_EQ(text.size(), header.size() + 4 * 12 + 1 + 4 * 4);
  float x1;
  std::memcpy(&x1, text.data() + header.size() + 12, 4);  // the machines here are little-endian
  EXPECT_EQ(x1, 1.0f);
  const std::string face = text.substr(header.size() + 48);
  EXPECT_EQ(face, std::string("\x04\0\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 17));
}

TEST(WriteStl, WritesEachTriangleWithItsUnitNormalAndABinaryHeader) {
  PpdPtr mesh = test::makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  const std::string path = outputPath("writers_triangle.stl");
  ASSERT_TRUE(writeCommonMesh(path, mesh.get()));
  const std::string bytes = readFileText(path);
  ASSERT_EQ(bytes.size(), 84u + 50u);
  EXPECT_NE(bytes.substr(0, 5), "solid");  // some readers would take it for text
  std::uint32_t count;
  std::memcpy(&count, bytes.data() + 80, 4);
  EXPECT_EQ(count, 1u);
  float normal[3];
  std::memcpy(normal, bytes.data() + 84, 12);
  EXPECT_EQ(normal[0], 0.0f);
  EXPECT_EQ(normal[1], 0.0f);
  EXPECT_EQ(normal[2], 1.0f);
}

// --- what the readers do not keep ------------------------------------------

struct NotKeptCase {
  const char* name;
  std::string contents;
  std::string warning;  // after "<path>: ", or empty for none
};

std::string binaryStl(std::uint16_t attribute) {
  std::string bytes(80, '\0');
  const std::uint32_t one = 1;
  bytes.append(reinterpret_cast<const char*>(&one), 4);
  const float record[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  bytes.append(reinterpret_cast<const char*>(&attribute), 2);
  return bytes;
}

TEST(ReadCommonMesh, SaysOnceWhatTheFileHoldsThatTheMeshDoesNotKeep) {
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const std::string plyHead = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                              "property float y\nproperty float z\n";
  const std::string plyTail =
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const NotKeptCase cases[] = {
      {"plain.obj", triangle + "f 1 2 3\n", ""},
      {"extras.obj", triangle + "vt 0 0\nvt 1 0\nvn 0 0 1\nf 1/1/1 2/2/1 3/1/1\n",
       "2 texture coordinates and 1 normal are not kept"},
      {"colours.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nvp 0.5\nf 1 2 3\n",
       "3 vertex colours and 1 parameter-space vertex are not kept"},
      {"one.obj", triangle + "vn 0 0 1\nf 1 2 3\n", "1 normal is not kept"},
      {"plain.ply", plyHead + plyTail + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", ""},
      {"extras.ply",
       plyHead + "property float nx\nproperty uchar red\nproperty float s\nproperty float confidence\n" +
           plyTail + "0 0 0 0 9 0 1\n1 0 0 0 9 0 1\n0 1 0 0 9 0 1\n3 0 1 2\n",
       "3 texture coordinates, 3 normals, 3 vertex colours and 3 values of the vertex property "
       "\"confidence\" are not kept"},
      {"others.ply",
       plyHead + "property int a1\nproperty int a2\nproperty int a3\nproperty int a4\n" + plyTail +
           "0 0 0 1 2 3 4\n1 0 0 1 2 3 4\n0 1 0 1 2 3 4\n3 0 1 2\n",
       "3 values of the vertex properties \"a1\", \"a2\", \"a3\" and 1 more are not kept"},
      {"plain.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", ""},
      {"colours.off", "COFF\n3 1 0\n0 0 0 1 0 0 1\n1 0 0 0 1 0 1\n0 1 0 0 0 1 1\n3 0 1 2\n",
       "3 vertex colours are not kept"},
      {"normals.off", "STNOFF\n3 1 0\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n3 0 1 2\n",
       "3 texture coordinates and 3 normals are not kept"},
      {"further.off", "OFF\n3 1 0\n0 0 0 7\n1 0 0\n0 1 0 7\n3 0 1 2\n",
       "further numbers on 2 vertex lines are not kept"},
      {"plain.stl", binaryStl(0), ""},
      {"coloured.stl", binaryStl(0x801F),
       "1 triangle's attribute word (a colour, in some programs) is not kept"},
  };
  for (const NotKeptCase& c : cases) {
    const std::string path = outputPath(std::string("not_kept_") + c.name);
    writeFileText(path, c.contents);
    std::string error, warning = "stale";
    PpdPtr mesh = readCommonMesh(path, &error, &warning);
    ASSERT_NE(mesh, nullptr) << c.name << ": " << error;
    EXPECT_EQ(warning, c.warning.empty() ? "" : path + ": " + c.warning) << c.name;
    // The same note reaches the front ends through readMeshFile.
    std::string noted = "stale";
    PpdPtr again = readMeshFile(path, &error, &noted);
    ASSERT_NE(again, nullptr) << c.name << ": " << error;
    EXPECT_EQ(noted, warning) << c.name;
  }
}

TEST(ReadCommonMesh, TellsTheSpiderObjsTextureCoordinatesAndNormals) {
  std::string error, warning;
  const std::string path = dataPath("orig/spider.obj");
  ASSERT_NE(readMeshFile(path, &error, &warning), nullptr) << error;
  EXPECT_EQ(warning, path + ": 302 texture coordinates and 747 normals are not kept");
}

// --- glTF --------------------------------------------------------------------

// A little-endian buffer of three positions and one triangle, as a data URI.
std::string triangleBufferUri() {
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::uint32_t indices[3] = {0, 1, 2};
  std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
  bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[k])} << 16 |
                            std::uint32_t{static_cast<unsigned char>(bytes[k + 1])} << 8 |
                            static_cast<unsigned char>(bytes[k + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) base64 += kDigits[(n >> shift) & 63];
  }
  return "data:application/octet-stream;base64," + base64;  // 48 bytes: no padding
}

struct GltfParts {
  std::string nodes = R"([{"mesh":0}])";
  std::string sceneNodes = "[0]";
  std::string uri = triangleBufferUri();
  std::string byteLength = "48";
  std::string positionCount = "3";
  std::string indexCount = "3";
};

std::string gltfText(const GltfParts& p) {
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":)" + p.sceneNodes +
         R"(},{"nodes":[0]}],"nodes":)" + p.nodes +
         R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
         R"("buffers":[{"byteLength":)" + p.byteLength + R"(,"uri":")" + p.uri + R"("}],)"
         R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},)"
         R"({"buffer":0,"byteOffset":36,"byteLength":12}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" + p.positionCount +
         R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
         R"({"bufferView":1,"componentType":5125,"count":)" + p.indexCount +
         R"(,"type":"SCALAR"}]})";
}

TEST(ReadGltf, PlacesEveryMeshOfTheDefaultSceneByItsNodesTransforms) {
  // Node 0 moves its mesh by (10, 0, 0); node 1 scales by 2 and holds node
  // 2, which turns a quarter about z and holds the mesh again: the mesh
  // shows twice. Node 3 is only in the second scene and is not read.
  GltfParts parts;
  parts.nodes = R"([{"mesh":0,"translation":[10,0,0]},)"
                R"({"scale":[2,2,2],"children":[2]},)"
                R"({"mesh":0,"rotation":[0,0,0.7071067811865476,0.7071067811865476]},)"
                R"({"mesh":0,"translation":[0,0,50]}])";
  parts.sceneNodes = "[0,1]";
  const std::string path = outputPath("gltf_two_nodes.gltf");
  writeFileText(path, gltfText(parts));
  std::string error;
  PpdPtr mesh = readCommonMesh(path, &error);
  ASSERT_NE(mesh, nullptr) << error;
  EXPECT_EQ(mesh->vertexCount, 6);
  EXPECT_EQ(mesh->faceCount, 2);
  std::vector<std::array<long, 3>> placed;
  for (const Vertex* v : vertexList(mesh.get()))
    placed.push_back({std::lround(v->position.x * 1e4), std::lround(v->position.y * 1e4),
                      std::lround(v->position.z * 1e4)});
  const std::vector<std::array<long, 3>> expected = {
      {100000, 0, 0}, {110000, 0, 0}, {100000, 10000, 0},  // moved by (10, 0, 0)
      {0, 0, 0},      {0, 20000, 0},  {-20000, 0, 0},      // turned, then scaled by 2
  };
  EXPECT_EQ(placed, expected);
}

struct HostileGltf {
  const char* name;
  GltfParts parts;
  std::string says;  // a part of the message
};

TEST(ReadGltf, RefusesHostileFilesWithAMessage) {
  writeFileText(outputPath("gltf_buffer.bin"), std::string(48, '\0'));
  const auto with = [](auto change) {
    GltfParts p;
    change(p);
    return p;
  };
  const HostileGltf cases[] = {
      {"lying_count", with([](GltfParts& p) { p.positionCount = "1000000"; }), "Accessor"},
      {"lying_huge_count", with([](GltfParts& p) { p.positionCount = "4000000000"; }), "Accessor"},
      {"lying_index_count", with([](GltfParts& p) { p.indexCount = "300000000"; }), "Accessor"},
      {"huge_buffer",
       with([](GltfParts& p) {
         p.uri = "gltf_buffer.bin";
         p.byteLength = "1000000000000000";
       }),
       "byteLength"},
      {"huge_data_buffer", with([](GltfParts& p) { p.byteLength = "1000000000000000"; }),
       "buffer"},
      {"uri_outside", with([](GltfParts& p) { p.uri = "../../../../../../etc/passwd"; }),
       "which is no file in its folder"},
      {"uri_device",
       with([](GltfParts& p) {
         p.uri = "/dev/zero";
         p.byteLength = "1000000000000";
       }),
       "which is no file in its folder"},
      {"uri_missing", with([](GltfParts& p) { p.uri = "missing.bin"; }),
       "which is no file in its folder"},
      {"uri_remote", with([](GltfParts& p) { p.uri = "http://example.com/x.bin"; }),
       "which is no file in its folder"},
  };
  for (const HostileGltf& c : cases) {
    const std::string path = outputPath(std::string("gltf_hostile_") + c.name + ".gltf");
    writeFileText(path, gltfText(c.parts));
    std::string error;
    EXPECT_EQ(readCommonMesh(path, &error), nullptr) << c.name;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  // Not glTF at all behind the name: no other importer is asked.
  const struct {
    const char* name;
    std::string contents;
    std::string says;
  } impostors[] = {
      {"gltf_impostor.gltf", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "not a glTF file"},
      {"gltf_impostor.glb", "solid x\nendsolid x\n", "not a binary glTF file"},
      {"gltf_torn.glb", std::string("glTF\x02\0\0\0\xff\xff\xff\x7f", 12) + "JSON", ""},
  };
  for (const auto& c : impostors) {
    const std::string path = outputPath(c.name);
    writeFileText(path, c.contents);
    std::string error;
    EXPECT_EQ(readCommonMesh(path, &error), nullptr) << c.name;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST(WriteGltf, WritesABufferBesideATextFileAndNoneBesideABinaryOne) {
  const std::string folder = outputPath("gltf_written");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  PpdPtr tet = test::makeTetrahedron();
  for (const char* name : {"tet.gltf", "tet.glb"}) {
    std::string error;
    ASSERT_TRUE(writeMeshFile(folder + "/" + name, tet.get(), WriteOptions{}, &error)) << error;
    PpdPtr back = readMeshFile(folder + "/" + name, &error);
    ASSERT_NE(back, nullptr) << name << ": " << error;
    EXPECT_EQ(exactSurface(back.get()), exactSurface(tet.get())) << name;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tet.bin", "tet.glb", "tet.gltf"}));
}

// Two inputs the fuzzer kept: a line loop with indices and no positions,
// on which Assimp's importer reads a null pointer (it runs in a child
// process of its own, whose death refuses the file), and a .glb header that
// claims 1.8 GB for its JSON, which the importer would reserve first.
TEST(ReadGltf, RefusesFilesThatCrashOrExhaustTheImporter) {
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"glb/line_loop_without_positions.glb", ": the glTF importer failed on this file"},
      {"gltf/line_loop_without_positions.gltf", ": the glTF importer failed on this file"},
      {"glb/json_chunk_claims_2gb.glb", ": a binary glTF file whose header claims more than its"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(QUORVEL_SOURCE_DIR) + "/fuzz/regressions/" + c.file;
    std::string error;
    EXPECT_EQ(readCommonMesh(path, &error), nullptr) << c.file;
    EXPECT_EQ(error.rfind(path + c.says, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace quorvel
