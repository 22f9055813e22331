// OBJ, PLY, OFF and STL: round trips, vertex numbering and welding,
// triangulation, refusals with their messages, the writers' refusals, and
// the real files of the shared data.
#include "formats/common_formats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "formats/mesh_io.h"
#include "formats/smf_file.h"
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
  // Two rings compare equal when they hold the same corners in the same cyclic order. Both steps
  // below matter: without the rotation a face could start at another corner, and without the final
  // sort the faces could come in another order.
  std::vector<std::vector<Corner>> faces;
  for (const Face* f : faceList(ppd)) {
    std::vector<Corner> ring;
    const HalfEdge* h = f->firstHalfEdge;
    // The walk is bounded by the face's own corner count rather than by coming back to the first
    // half-edge, so a broken next chain cannot make it run forever.
    for (int i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
      const Vector3& p = h->vertex->position;
      // The grid step is 1e-5, so 1/3 becomes 33333 whether it was stored as a float or a double.
      // Near 1 a float is off by less than 1e-7, far below half a step. Rounding to integers also
      // turns -0 and 0 into the same corner. Coordinates must be finite, as llround has no defined
      // result for a NaN.
      ring.push_back({std::llround(p.x * 1e5), std::llround(p.y * 1e5), std::llround(p.z * 1e5)});
    }
    // For corners a < b < c the rings b c a and c a b both become a b c, while the flipped face
    // becomes a c b. A reader that reverses a face is therefore caught by the comparison.
    std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
    faces.push_back(ring);
  }
  // Faces are sorted but not made unique, so a face that was written or read twice still shows up
  // as a difference.
  std::sort(faces.begin(), faces.end());
  return faces;
}

int boundaryEdgeCount(const Ppd* ppd) {
  // The flag itself is summed, which gives a count of edges as long as it holds 0 or 1.
  int n = 0;
  for (const Edge* e : edgeList(ppd)) n += e->boundary;
  return n;
}

struct FormatCase {
  // Written with its leading dot, since it is appended to a file name as it stands. The test's
  // name drops the dot again.
  const char* extension;
};

class CommonFormatRoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(CommonFormatRoundTrip, GivesBackTheSameSurfaceWithVerticesWelded) {
  // Both inputs have to consist of triangles with no two vertices at one position. Reading cuts
  // polygons into triangles and STL corners are welded by position, so otherwise the counts below
  // would differ even after a correct round trip.
  PpdPtr meshes[] = {test::makeSphere(9, 13), test::makeGrid(7, 0.4)};
  for (PpdPtr& original : meshes) {
    // The extension keeps the four instances on separate files, so they can run side by side.
    // Within one instance the grid is written over the sphere's file.
    const std::string path = outputPath(std::string("common_round_trip") + GetParam().extension);
    std::string error;
    ASSERT_TRUE(writeCommonMesh(path, original.get(), &error)) << error;
    PpdPtr back = readCommonMesh(path, &error);
    ASSERT_NE(back, nullptr) << error;
    // For STL this is the proof of welding: the file lists three corners for each triangle, so an
    // unwelded mesh would come back with three times as many vertices as faces.
    EXPECT_EQ(back->vertexCount, original->vertexCount);
    EXPECT_EQ(back->faceCount, original->faceCount);
    EXPECT_EQ(back->edgeCount, original->edgeCount);
    EXPECT_EQ(boundaryEdgeCount(back.get()), boundaryEdgeCount(original.get()));
    EXPECT_EQ(surfaceOf(back.get()), surfaceOf(original.get()));
    // The tolerance leaves room for coordinates that pass through single precision on the way.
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
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the pointer is moved past the dot: ".obj" gives
                           // "obj".
                           return std::string(info.param.extension + 1);
                         });

TEST(MeshFile, ReadsAndWritesTheCommonFormatsByExtension) {
  PpdPtr tet = test::makeTetrahedron();
  // This goes through the general mesh reader and writer, so it checks that they hand these
  // extensions on, with upper and mixed case among them.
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
  // One face with four corners, so the file has a polygon to keep or to split.
  PpdPtr quad = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  for (const char* ext : {".obj", ".ply", ".off", ".stl"}) {
    const std::string path = outputPath(std::string("common_quad") + ext);
    ASSERT_TRUE(writeCommonMesh(path, quad.get()));
    PpdPtr back = readCommonMesh(path);
    ASSERT_NE(back, nullptr) << ext;
    // Reading triangulates; STL could only hold the two triangles anyway.
    EXPECT_EQ(back->faceCount, 2) << ext;
    // The split must reuse the four corners. For STL the two triangles list six corners, of which
    // the two pairs on the diagonal weld.
    EXPECT_EQ(back->vertexCount, 4) << ext;
    // Four sides and the one diagonal that the two triangles share.
    EXPECT_EQ(back->edgeCount, 5) << ext;
  }
}

TEST(WriteCommonMesh, WritesOffWithFullPrecision) {
  // The values need care in text: 1/3 takes sixteen digits to read back as the same double, and
  // -2e-9 would vanish in fixed notation with six decimals. The exact comparison below also pins
  // whole numbers to the short form, 1 and not 1.0. The last number of the count line is OFF's
  // edge count, written as 0.
  PpdPtr ppd = test::makeMesh({{0.1, 1.0 / 3.0, -2e-9}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const std::string path = outputPath("common_precise.off");
  ASSERT_TRUE(writeCommonMesh(path, ppd.get()));
  EXPECT_EQ(readFileText(path),
            "OFF\n3 1 0\n0.1 0.3333333333333333 -2e-09\n1 0 0\n0 1 0\n3 0 1 2\n");
}

TEST(WriteCommonMesh, WritesNoMaterialFileBesideAnObj) {
  const std::string folder = outputPath("common_obj_alone");
  // The listing below is compared as a whole, so anything left from an earlier run has to go
  // first.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  PpdPtr ppd = test::makeTetrahedron();
  ASSERT_TRUE(writeCommonMesh(folder + "/tet.obj", ppd.get()));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tet.obj"});
  // A reference to a material library would point at a file that is not there, so the text must
  // not name one either.
  EXPECT_EQ(readFileText(folder + "/tet.obj").find("mtllib"), std::string::npos);
}

TEST(WriteCommonMesh, LeavesAGoodFileAloneWhenItCannotWrite) {
  PpdPtr ppd = test::makeTetrahedron();
  std::string error;
  EXPECT_FALSE(writeCommonMesh(outputPath("no_such_folder/x.stl"), ppd.get(), &error));
  EXPECT_FALSE(error.empty());
  // The error argument is left out here, so the refusal of a null mesh has to work without a place
  // for the message.
  EXPECT_FALSE(writeCommonMesh(outputPath("common_null.obj"), nullptr));
  EXPECT_FALSE(writeCommonMesh(outputPath("common_wrong.xyz"), ppd.get(), &error));
  EXPECT_FALSE(error.empty());

  const std::string path = outputPath("common_replaced.ply");
  // The old content is far longer than a tetrahedron needs, so the writer has to replace the file
  // and not just overwrite its beginning.
  writeFileText(path, std::string(50000, 'x'));
  ASSERT_TRUE(writeCommonMesh(path, ppd.get()));
  PpdPtr back = readCommonMesh(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->vertexCount, 4);
}

struct UnwritableCase {
  const char* name;
  PpdPtr mesh;
  std::vector<const char*> extensions;
  // The text expected after "cannot write <path>: ".
  std::string reason;
};

TEST(WriteCommonMesh, RefusesMeshesItsReadersWouldRefuseAndSaysWhy) {
  // A triangle whose third vertex sits where the second is: STL holds
  // positions, so it would be written with a repeated corner.
  const std::vector<Vector3> sliver = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  // The reasons count vertices from 1, so the NaN at index 1 is reported as vertex 2 and the 1e300
  // at index 2 as vertex 3. 1e300 is a finite double but lies beyond the largest float, about
  // 3.4e38, so it needs a reason of its own. The sliver is tied to STL because the other formats
  // refer to vertices by number.
  UnwritableCase cases[] = {
      {"empty", PpdPtr(createPpd()), {".obj", ".ply", ".off", ".stl"}, "the mesh has no faces"},
      {"nan",
       test::makeMesh({{0, 0, 0}, {1, std::nan(""), 0}, {0, 1, 0}}, {{0, 1, 2}}),
       {".obj", ".ply", ".off", ".stl"},
       "vertex 2 has a coordinate that is not a finite number"},
      {"huge",
       test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1e300, 0}}, {{0, 1, 2}}),
       {".obj", ".ply", ".off", ".stl"},
       "vertex 3 has a coordinate beyond single precision, which the file cannot hold"},
      {"sliver",
       test::makeMesh(sliver, {{0, 1, 2}}),
       {".stl"},
       "every face has two corners at one position, so the file would hold no faces"},
  };
  for (UnwritableCase& c : cases) {
    for (const char* ext : c.extensions) {
      const std::string path = outputPath(std::string("common_unwritable_") + c.name + ext);
      // A file already at the target shows whether a refusal touches it. The writer has to find
      // the fault before it replaces anything, or the comparison at the end of the loop fails.
      writeFileText(path, "a good file\n");
      std::string error;
      EXPECT_FALSE(writeCommonMesh(path, c.mesh.get(), &error)) << c.name << ext;
      EXPECT_EQ(error, "cannot write " + path + ": " + c.reason) << c.name << ext;
      EXPECT_EQ(readFileText(path), "a good file\n") << c.name << ext;
    }
  }
  // OBJ, PLY and OFF number vertices, so the sliver is written and reads back.
  for (const char* ext : {".obj", ".ply", ".off"}) {
    const std::string path = outputPath(std::string("common_sliver") + ext);
    PpdPtr mesh = test::makeMesh(sliver, {{0, 1, 2}});
    std::string error;
    ASSERT_TRUE(writeCommonMesh(path, mesh.get(), &error)) << ext << ": " << error;
    PpdPtr back = readCommonMesh(path, &error);
    ASSERT_NE(back, nullptr) << ext << ": " << error;
    // Three vertices, though two share a position: merging them here would leave the only face
    // with a repeated corner.
    EXPECT_EQ(back->vertexCount, 3) << ext;
  }
}

TEST(WriteCommonMesh, SaysWhyTheFileCannotBeWritten) {
  PpdPtr tet = test::makeTetrahedron();
  const std::string path = outputPath("no_such_folder/x.ply");
  std::string error;
  EXPECT_FALSE(writeCommonMesh(path, tet.get(), &error));
  // The reason is the system's own text for a missing folder, so the comparison depends on the
  // platform's wording.
  EXPECT_EQ(error, "cannot write " + path + ": No such file or directory");
  EXPECT_FALSE(writeCommonMesh(outputPath("x.off"), nullptr, &error));
  // The same string is passed again and compared exactly, so a new message has to replace the old
  // one rather than be added to it.
  EXPECT_EQ(error, "cannot write " + outputPath("x.off") + ": no mesh");
}

TEST(WriteCommonMesh, SplitsFacesOfMoreCornersThanAPlyFaceCanCount) {
  // A PLY face's corner count is one byte: a 300-gon once came back as 44.
  std::vector<Vector3> points;
  std::vector<int> ring;
  for (int i = 0; i < 300; ++i) {
    // The corners lie evenly on the unit circle, which makes the polygon convex and free of
    // repeated points, so no triangle of the split has to be dropped.
    const double t = 6.283185307179586 * i / 300;
    points.push_back({std::cos(t), std::sin(t), 0});
    ring.push_back(i);
  }
  PpdPtr polygon = test::makeMesh(points, {ring});
  const std::string path = outputPath("common_300_corners.ply");
  std::string error;
  ASSERT_TRUE(writeCommonMesh(path, polygon.get(), &error)) << error;
  PpdPtr back = readCommonMesh(path, &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(back->vertexCount, 300);
  // A polygon of n corners splits into n - 2 triangles, here 300 - 2.
  EXPECT_EQ(back->faceCount, 298);
  // The cuts run inside the polygon and have a triangle on both sides, so just the 300 original
  // sides stay on the boundary. A cut whose two sides were not joined again would add to this
  // number.
  EXPECT_EQ(boundaryEdgeCount(back.get()), 300);
}

TEST(IsCommonMeshExtension, KnowsTheFourFormatsInAnyCase) {
  for (const char* yes : {"a.obj", "a.PLY", "dir.x/a.Off", "/p/a.stl"})
    EXPECT_TRUE(isCommonMeshExtension(yes)) << yes;
  // The near misses are a bare name without a dot, a dot in the folder part only, an extension
  // with one letter too many, and an empty path. Mesh formats that other readers handle are
  // refused as well.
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

// The counts are those after splitting into triangles and after dropping degenerate faces and
// unused vertices. They can be checked against each other: where no edge has more than two
// triangles, 3 * faces = 2 * edges - boundaryEdges. For the cube 3 * 12 = 2 * 18 - 0, for the
// pentagon 3 * 3 = 2 * 7 - 5.
struct ReadCase {
  // Serves as the end of the file name, so its extension picks the reader, and as the source of
  // the test's name.
  const char* name;
  const char* text;
  int vertices;
  int faces;
  int edges;
  int boundaryEdges;
};

class ReadCommonMesh : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCommonMesh, BuildsOneTriangleMesh) {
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
  // Checked face by face, because a mesh could reach the expected face total with a polygon left
  // in it.
  for (const Face* f : faceList(ppd)) EXPECT_EQ(f->halfEdgeCount, 3);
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
        // Indexed formats keep their own numbering: vertices that share a
        // position stay apart, and only a repeated index degenerates a face.
        ReadCase{"duplicate_points.obj",
                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 4 6 5\n", 6, 2,
                 6, 6},
        ReadCase{"repeated_corner.obj",
                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 1 2 2\nf 2 4 3\n", 4, 2, 5, 4},
        // Split texture coordinates and normals never split a vertex; the
        // corner forms and numbers counted back from the last vertex agree.
        ReadCase{"split_normals.obj",
                 "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                 "vn 0 0 1\nvn 0 0 -1\nf 1/1/1 2/2/1 3/3/1\nf -4/4/2 -2//1 -1/2\n",
                 4, 2, 5, 4},
        ReadCase{"duplicate_points.off",
                 "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 0 0\n3 0 1 2\n3 3 2 1\n", 4, 2, 5, 4},
        ReadCase{"concave_quad.off", "OFF\n4 1 0\n0 0 0\n2 0 0\n0.5 0.5 0\n0 2 0\n4 0 1 2 3\n", 4,
                 2, 5, 4},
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
      // The extension stays in the name, with its dot turned into an underscore. duplicate_points
      // exists as .obj and as .off, and GoogleTest needs distinct names: duplicate_points_obj and
      // duplicate_points_off.
      for (const char* p = info.param.name; *p; ++p) name += *p == '.' ? '_' : *p;
      return name;
    });

struct BrokenCase {
  const char* name;
  std::string text;
};

TEST(ReadCommonMeshFile, RefusesBrokenFilesWithAMessage) {
  // The header promises three vertices and one face, and each case that uses it supplies a body
  // that breaks the promise: one stops inside the third vertex, the other refers to vertex 9.
  const std::string plyHead =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  // The cases with a billion elements have a header that promises far more than the file holds. In
  // the binary PLY a vertex takes three floats, 12 bytes, so the 36 zero bytes are enough for
  // three vertices. The refusal has to come from weighing the counts against the data, not from
  // trying to make room for them.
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
    // The 2 stands for the colon and space after the path, so at least one character of an actual
    // reason must follow.
    EXPECT_GT(error.size(), path.size() + 2) << c.name << ": " << error;
  }
  std::string error;
  EXPECT_EQ(readCommonMesh(outputPath("common_missing.obj"), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// Each file holds a unit square as two triangles; what is read must be the
// same whatever the format and whatever form the numbers take.
struct SquareCase {
  const char* name;
  std::string text;
};

TEST(ReadCommonMeshFile, ReadsEveryTextFormatWithAByteOrderMarkAndNumberForms) {
  // The three bytes of the UTF-8 byte order mark. Unless the reader skips them, they become part
  // of the first word, and "ply", "OFF" or "solid" is no longer recognised.
  const std::string bom = "\xEF\xBB\xBF";
  // The second facet's normal is NaN, and the file must still be read: a normal does not place any
  // corner. The same value as a coordinate is refused in the tests further down.
  const std::string stlFacets =
      "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 1 1 0\n"
      " endloop\nendfacet\nfacet normal -nan -nan -nan\n outer loop\n  vertex 0 0 0\n"
      "  vertex 1 1 0\n  vertex 0 1 0\n endloop\nendfacet\n";
  // The weight divides the position: "2 0 0 2" in forms.obj and in nOFF.off means (1, 0, 0). 1e-50
  // becomes 0 in single precision, which is the coordinate the square needs there. In forms.off
  // the count line leaves out the edge count, and the numbers after a face's three indices are not
  // corners.
  const SquareCase cases[] = {
      {"bom.obj", bom + "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n"},
      {"bom.ply", bom + "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                        "property float y\nproperty float z\nelement face 2\n"
                        "property list uchar int vertex_indices\nend_header\n"
                        "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n"},
      {"bom.off", bom + "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n"},
      {"bom.stl", bom + "solid square\n" + stlFacets + "endsolid square\n"},
      // Signs, exponents, a weight, a colour, a value too small for a float,
      // comments, a continued line and upper-case STL keywords.
      {"forms.obj",
       "# square\nv +0 0 0.0e0\nv 2 0 0 2\nv 1. 1 -0 0.5 0.5 0.5\nv 1e-50 1E0 0 # top\n"
       "f 1 2 \\\n 3\nf 1 3 4\n"},
      {"forms.off",
       "# square\nOFF # keyword\n\n4 2\n0 0 0\n1 0 0 # a\n1 1 0\n.0 1 0\n"
       "3 0 1 2 0.5 0.5 0.5\n3 0 2 3\n"},
      {"forms.stl",
       "SOLID\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\n"
       "VERTEX 1 1 0\nENDLOOP\nENDFACET\n" +
           stlFacets.substr(stlFacets.find("facet normal -nan"))},
      {"nOFF.off", "4nOFF\n3\n4 2 0\n0 0 0 1\n2 0 0 2\n1 1 0 1\n0 1 0 1\n3 0 1 2\n3 0 2 3\n"},
      // Text, though a zero byte sits in its name: the size, not a zero
      // byte, makes a file binary (this one was "a binary STL file of
      // 1886351212 triangles").
      {"zero_in_name.stl",
       "solid sq" + std::string(1, '\0') + "uare\n" + stlFacets + "endsolid square\n"},
  };
  // The diagonal has to run from corner 0 to corner 2 as in the files. The comparison is made
  // triangle by triangle, so the same square cut the other way would count as different.
  PpdPtr square =
      test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  for (const SquareCase& c : cases) {
    const std::string path = outputPath(std::string("common_square_") + c.name);
    writeFileText(path, c.text);
    std::string error;
    PpdPtr ppd = readCommonMesh(path, &error);
    ASSERT_NE(ppd, nullptr) << c.name << ": " << error;
    EXPECT_EQ(ppd->vertexCount, 4) << c.name;
    EXPECT_EQ(surfaceOf(ppd.get()), surfaceOf(square.get())) << c.name;
    EXPECT_MESH_SOUND(ppd.get());
  }
}

TEST(ReadCommonMeshFile, KeepsTheSpiderObjAsItsSmfCopyHoldsIt) {
  // The file has 762 vertices, many sharing positions, split normals and
  // texture coordinates; welding once made it 722 vertices and 1312 faces.
  std::string error;
  PpdPtr obj = readCommonMesh(dataPath("orig/spider.obj"), &error);
  ASSERT_NE(obj, nullptr) << error;
  PpdPtr smf = readSmf(dataPath("meshes/spider.smf"), &error);
  ASSERT_NE(smf, nullptr) << error;
  ASSERT_EQ(obj->vertexCount, 762);
  ASSERT_EQ(obj->faceCount, 1368);
  // These stop the test on a mismatch because the walks below pair vertices and faces by their
  // place in the lists. With unequal counts the vertex walk would end early without a word.
  ASSERT_EQ(smf->vertexCount, obj->vertexCount);
  ASSERT_EQ(smf->faceCount, obj->faceCount);
  int number = 0;
  for (const Vertex *a = firstVertex(obj), *b = firstVertex(smf); a && b;
       a = nextVertex(obj, a), b = nextVertex(smf, b)) {
    // OBJ positions are read in single precision, SMF ones in double.
    ASSERT_EQ(a->position.x, static_cast<float>(b->position.x)) << "vertex " << number;
    ASSERT_EQ(a->position.y, static_cast<float>(b->position.y)) << "vertex " << number;
    ASSERT_EQ(a->position.z, static_cast<float>(b->position.z)) << "vertex " << number;
    ++number;
  }
  // Face by face the same corners, as numbers in the vertex lists.
  const std::vector<std::vector<int>> objFaces = test::faceCorners(obj.get());
  const std::vector<std::vector<int>> smfFaces = test::faceCorners(smf.get());
  // The bound comes from the first list and is used to index the second, which relies on the equal
  // face counts asserted above.
  for (std::size_t face = 0; face < objFaces.size(); ++face)
    ASSERT_EQ(objFaces[face], smfFaces[face]) << "face " << face;
  EXPECT_EQ(obj->edgeCount, smf->edgeCount);
  EXPECT_EQ(boundaryEdgeCount(obj.get()), boundaryEdgeCount(smf.get()));
  EXPECT_MESH_SOUND(obj.get());
}

TEST(ReadCommonMeshFile, WeldsOnlyStlCornersThatShareAPosition) {
  // Two facets share an edge by position; -0 and 0 are one position; a facet
  // whose corners weld into two is dropped.
  const std::string path = outputPath("common_welded.stl");
  writeFileText(
      path,
      "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n"
      "endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex -0 0 0\nvertex 1 1 0\n"
      "vertex 0 1 0\nendloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
      "vertex 1 1 0\nvertex 1.0 1 0\nendloop\nendfacet\nendsolid s\n");
  std::string error;
  PpdPtr ppd = readCommonMesh(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  // The nine listed corners come down to four positions, with "1" and "1.0" matching by value
  // rather than by spelling.
  EXPECT_EQ(ppd->vertexCount, 4);
  EXPECT_EQ(ppd->faceCount, 2);
  // Four sides and the shared diagonal. If -0 and 0 were kept apart, the diagonal would be split
  // in two and there would be six edges.
  EXPECT_EQ(ppd->edgeCount, 5);
  EXPECT_EQ(boundaryEdgeCount(ppd.get()), 4);
}

// Builds a binary STL in memory: an 80-byte header, a 4-byte count and 50 bytes for each triangle,
// so 84 + 50 * n bytes in all. A negative `declared` writes the true count, and another value
// makes the header claim a number of triangles that the data does not hold.
std::string binaryStl(const std::vector<std::array<float, 9>>& triangles, int declared = -1) {
  std::string s(80, ' ');
  // Five characters replace five, so the header keeps its 80 bytes.
  s.replace(0, 5, "solid");  // as many writers do
  const std::uint32_t count = declared < 0 ? static_cast<std::uint32_t>(triangles.size())
                                           : static_cast<std::uint32_t>(declared);
  // The bytes are copied as they lie in memory. STL stores numbers in little-endian order, so this
  // helper presumes a little-endian machine, for the count as well as for the floats below.
  s.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : triangles) {
    const float normal[3] = {0, 0, 1};
    s.append(reinterpret_cast<const char*>(normal), sizeof normal);
    s.append(reinterpret_cast<const char*>(t.data()), 36);
    // The two attribute bytes that close each record, after 12 bytes of normal and 36 of corners.
    s.append(2, '\0');
  }
  return s;
}

TEST(ReadCommonMeshFile, ReadsABinaryStlWhoseHeaderStartsWithSolid) {
  const std::string path = outputPath("common_binary.stl");
  // The file is 84 + 2 * 50 = 184 bytes long, which is just what its count asks for. That match
  // has to outweigh the word "solid" at the start, or the reader would look for text facets.
  writeFileText(path, binaryStl({{0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0, 0, 1, 0}}));
  std::string error;
  PpdPtr ppd = readCommonMesh(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->vertexCount, 4);
  EXPECT_EQ(ppd->faceCount, 2);
}

struct RefusedFile {
  const char* name;
  std::string text;
  // It begins with a colon and a line number where a line can be blamed, and with a colon and a
  // space where the fault concerns the file as a whole or a binary one.
  std::string message;  // what follows the path
};

TEST(ReadCommonMeshFile, RefusesMalformedNumbersAndReferencesWithFileAndLine) {
  const std::string objHead = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const std::string offHead = "OFF\n3 1 0\n";
  const std::string stlHead =
      "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n";
  // It is placed as the y of the third corner. The corners start at byte 84 + 12 = 96, and seven
  // floats of 4 bytes come before it, which gives the byte 124 named in the message.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Positive and negative OBJ numbers are judged differently. In vertex_beyond.obj the message
  // counts 4 vertices, including the one after the face, so that check needs the whole file. A
  // negative number counts back from the face's own line, so -4 fails with three vertices before
  // it. The billion triangles need 84 + 50 * 1000000000 = 50000000084 bytes, a sum that does not
  // fit in 32 bits.
  const RefusedFile cases[] = {
      // C-style and locale-style numbers that Assimp once read as 0 or 1.5.
      {"hex.obj", "v 0x1p3 0 0\n", ":1: coordinate \"0x1p3\" is not a number"},
      {"comma.obj", objHead + "v 1,5 0 0\nf 1 2 3\n", ":4: coordinate \"1,5\" is not a number"},
      {"nan.obj", "v 0 nan 0\n", ":1: coordinate \"nan\" is not a finite number"},
      {"huge.obj", "\xEF\xBB\xBFv 0 0 1e39\n",
       ":1: coordinate \"1e39\" is out of range for a single-precision float"},
      {"two_numbers.obj", "v 0 0\n",
       ":1: a vertex needs three coordinates (and may add a weight or a colour), this one has 2 "
       "numbers"},
      {"zero_weight.obj", "v 1 1 1 0\n", ":1: the vertex has a weight of 0"},
      {"vertex_zero.obj", objHead + "f 1 2 0\n",
       ":4: face corner \"0\" refers to no vertex (numbers count from 1, or back from -1)"},
      {"vertex_beyond.obj", objHead + "f 1 2 3\n\nf 1 2 9/1/1\nv 1 1 1\n",
       ":6: face refers to vertex 9, but the file has 4 vertices"},
      {"vertex_before_first.obj", objHead + "f -1 -2 -4\n",
       ":4: face corner \"-4\" refers to vertex -4, but only 3 vertices come before it"},
      {"bad_corner.obj", objHead + "f 1 2/x 3\n",
       ":4: the texture coordinate number of face corner \"2/x\" is not a whole number"},
      {"real_corner.obj", objHead + "f 1 2 3.0\n",
       ":4: the vertex number of face corner \"3.0\" is not a whole number"},
      {"too_many_slashes.obj", objHead + "f 1 2 3/1/1/1\n",
       ":4: face corner \"3/1/1/1\" has more than three numbers"},
      {"two_corners.obj", objHead + "f 1 2\n",
       ":4: a face needs at least three corners, this one has 2"},
      {"binary_word.obj", "v 0 \x01\xfe\x7f 0\n", ":1: coordinate \"???\" is not a number"},
      {"nothing.obj", "# a comment\ng group\n", ": holds no faces"},
      {"comma.off", offHead + "0 0 0\n1,5 0 0\n0 1 0\n3 0 1 2\n",
       ":4: coordinate \"1,5\" is not a number"},
      {"hex.off", offHead + "0 0 0\n0x1p3 0 0\n0 1 0\n3 0 1 2\n",
       ":4: coordinate \"0x1p3\" is not a number"},
      {"inf.off", offHead + "0 0 0\n1 0 0\n0 1 -inf\n3 0 1 2\n",
       ":5: coordinate \"-inf\" is not a finite number"},
      {"index_beyond.off", offHead + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
       ":6: face refers to vertex \"3\", but the file has 3 vertices (numbered from 0)"},
      {"negative_index.off", offHead + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n",
       ":6: face refers to vertex \"-1\", but the file has 3 vertices (numbered from 0)"},
      {"short_face.off", offHead + "0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n",
       ":6: the face has 4 corners but lists 3 vertex numbers"},
      {"short_vertex.off", offHead + "0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       ":3: a vertex needs 3 numbers, this one has 2"},
      {"torn.off", offHead + "0 0 0\n1 0 0\n0 1 0\n", ":5: the file ends after 0 of 1 faces"},
      {"garbled_count.off", "OFF\n3 1x 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       ":2: the face count \"1x\" is not a whole number"},
      {"not_off.off", "COFX\n3 1 0\n",
       ":1: not an OFF file (it starts with \"COFX\", not with \"OFF\")"},
      {"binary.off", "OFF BINARY\n", ":1: binary OFF files are not supported"},
      {"comma.stl", stlHead + "vertex 0 1,5 0\nendloop\nendfacet\nendsolid\n",
       ":6: coordinate \"1,5\" is not a number"},
      {"hex_normal.stl", "solid s\nfacet normal 0x1 0 1\n",
       ":2: normal component \"0x1\" is not a number"},
      {"four_corners.stl", stlHead + "vertex 0 1 0\nvertex 1 1 0\nendloop\nendfacet\n",
       ":7: a facet has more than three corners"},
      {"two_corners.stl", stlHead + "endloop\nendfacet\n",
       ":6: a facet needs three corners, this one has 2"},
      {"no_endloop.stl", stlHead + "vertex 0 1 0\nendfacet\n",
       ":7: expected \"vertex\" or \"endloop\", found \"endfacet\""},
      {"torn.stl", stlHead + "vertex 0 1", ":6: the file ends inside a facet"},
      // A stray zero byte in text is told where it is.
      {"stray_zero.stl",
       stlHead + "vertex 0 1 0\nendloop\nendfacet\n" + std::string(1, '\0') + "\nendsolid\n",
       ":9: expected \"facet\" or \"endsolid\", found \"?\""},
      {"binary_nan.stl", binaryStl({{0, 0, 0, 1, 0, 0, 0, nan, 0}}),
       ": triangle 0 has a coordinate that is not a finite number (byte 124)"},
      {"binary_torn.stl", binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 2),
       ": a binary STL file of 2 triangles takes 184 bytes, but this one has 134"},
      {"binary_billion.stl", binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 1000000000),
       ": a binary STL file of 1000000000 triangles takes 50000000084 bytes, but this one has 134"},
      {"short.stl", "abc",
       ": not an STL file (it does not start with \"solid\" and is too short to be binary)"},
  };
  for (const RefusedFile& c : cases) {
    const std::string path = outputPath(std::string("common_refused_") + c.name);
    writeFileText(path, c.text);
    std::string error;
    PpdPtr ppd = readCommonMesh(path, &error);
    EXPECT_EQ(ppd, nullptr) << c.name;
    // The message is compared in full, so a change of wording in a reader has to be made here too.
    EXPECT_EQ(error, path + c.message) << c.name;
    for (char ch : error) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(ch))) << c.name;
  }
}

TEST(ReadCommonMeshFile, RefusesFoldersAndPipesWithoutOpeningThem) {
  const std::string folder = outputPath("common_folder.obj");
  std::filesystem::create_directories(folder);
  const std::string fifo = outputPath("common_fifo.off");
  // mkfifo fails when the name already exists, so a pipe left by an interrupted run has to be
  // removed first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Opening a pipe for reading normally waits until someone opens it for writing. A reader that
  // opened the path before looking at its type would hang here instead of failing.
  for (const std::string& path : {folder, fifo, std::string("/dev/zero.stl")}) {
    std::string error;
    EXPECT_EQ(readCommonMesh(path, &error), nullptr) << path;
    // rfind from position 0 tests whether the message starts with the path. The reason may differ
    // between these paths, and just the folder's is pinned below.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  }
  std::string error;
  EXPECT_EQ(readCommonMesh(folder, &error), nullptr);
  EXPECT_EQ(error, folder + ": not a file");
  std::filesystem::remove(fifo);
}

TEST(ReadCommonMeshFile, ReadsAPlyWhoseHeaderCountsFitItsSize) {
  // The smallest text a header's counts allow is still accepted.
  const std::string path = outputPath("common_tight.ply");
  // The text stops right after the last index, without a line end. A size check that counted a
  // line end for every element would find the file one byte too short and refuse it.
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
  // With -1 neither count is compared, so the test checks that the file is read and that the mesh
  // is sound. The counts of spider.obj are asserted in the test against its SMF copy.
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
    // A closed triangle mesh in one piece and without handles has 2 * vertices - 4 faces, which
    // helps to check a new entry: 2 * 226 - 4 = 448 for the mushroom. The elephant's figures do
    // not follow this formula.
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
      // The name ends at the first dot, so two files that differ only in their extension would get
      // the same test name, which GoogleTest does not accept.
      for (const char* p = info.param.file; *p && *p != '.'; ++p) name += *p;
      return name;
    });

TEST(ReadCommonMeshRealFiles, CoverEveryObjPlyAndOffFileOfTheSharedData) {
  // The table above must name every such file, so a new one is not missed.
  std::vector<std::string> found;
  // This looks at the folder itself and not at folders below it. The extension check also accepts
  // .stl, so an STL file put here would make the comparison fail as well.
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("orig")))
    if (isCommonMeshExtension(entry.path().string()))
      found.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  // The expected list has to be kept in the same order.
  std::sort(found.begin(), found.end());
  // A new file in the folder needs an entry here and one in the table above. This test compares
  // against its own list and does not look at the table.
  EXPECT_EQ(found, (std::vector<std::string>{"bunny00.off", "dragon_res4.ply", "elephant.off",
                                             "fandisk.off", "mushroom.off", "spider.obj"}));
}

}  // namespace
}  // namespace quorvel
