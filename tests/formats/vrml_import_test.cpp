// The VRML97 import: the walk rules over small worlds written here, the
// coordIndex rules, Inline and gzip, refusals, round trips through the
// writer, and the real worlds of the shared data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/mesh_io.h"
#include "formats/vrml_file.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::dataPath;
using test::faceCorners;
using test::outputPath;
using test::writeFileText;

const std::string kHeader = "#VRML V2.0 utf8\n";

// A Shape holding one triangle whose three points all lie at z = tag, so the
// order of faces and vertices after the import reads as a row of tags.
std::string tri(int tag) {
  // tri(7) has the points 0 0 7, 1 0 7 and 0 1 7, so one triangle puts its tag once in the face
  // row and three times in the vertex row. The text ends in a newline, which matters wherever a
  // case expects a line number.
  const std::string z = std::to_string(tag);
  return "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 " + z + ", 1 0 " + z +
         ", 0 1 " + z + " ] } coordIndex [ 0 1 2 -1 ] } }\n";
}

std::string faceSet(const std::string& points, const std::string& indices) {
  // Both lists go into the world as they are, so a case can pass indices that are negative, too
  // large or too few.
  return "Shape { geometry IndexedFaceSet { coord Coordinate { point [ " + points +
         " ] } coordIndex [ " + indices + " ] } }\n";
}

std::string faceTags(const Ppd* ppd) {
  std::string out;
  for (const Face* f : faceList(ppd)) {
    if (!out.empty()) out += ' ';
    std::ostringstream s;
    // The z of the first corner stands for the whole face, which is exact for the flat triangles
    // of tri. The stream writes 3.0 as "3", where std::to_string would give "3.000000".
    s << f->firstHalfEdge->vertex->position.z;
    out += s.str();
  }
  return out;
}

std::string vertexTags(const Ppd* ppd) {
  std::string out;
  for (const Vertex* v : vertexList(ppd)) {
    if (!out.empty()) out += ' ';
    std::ostringstream s;
    s << v->position.z;
    out += s.str();
  }
  return out;
}

// Writes the files of one case into a folder of its own; the first file is
// the world that is imported.
std::string writeWorlds(const std::string& caseName,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string folder = outputPath("vrml_worlds/" + caseName);
  // The folder is emptied first, so that a file left by an earlier run cannot satisfy an Inline
  // that a case expects to fail. Two cases must therefore not share a name, or one would delete
  // the worlds of the other.
  std::filesystem::remove_all(folder);
  for (const auto& [name, text] : files) {
    const std::filesystem::path p = std::filesystem::path(folder) / name;
    // A name may hold a folder, as "sub/part.wrl" does, so the folder is made for each file and
    // not once.
    std::filesystem::create_directories(p.parent_path());
    writeFileText(p.string(), text);
  }
  // The list must not be empty, since its first entry names the world to import.
  return (std::filesystem::path(folder) / files.front().first).string();
}

// A null result and an empty mesh are different outcomes: yieldsMesh false expects null and leaves
// the tags unread, while yieldsMesh true with empty tags expects a mesh without faces.
struct WalkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  bool yieldsMesh;
  std::string faces;     // tags of the faces in list order
  std::string vertices;  // tags of the vertices in list order
};

class ImportVrmlWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ImportVrmlWalk, MergesTheFaceSetsTheWalkReachesInWalkOrder) {
  const WalkCase& c = GetParam();
  const std::string path = writeWorlds(c.name, c.files);
  std::string error, warning;
  PpdPtr ppd = importVrml(path, &error, &warning);
  // A null result must come with a reason in error, so a caller can tell the user why there is no
  // mesh.
  if (!c.yieldsMesh) {
    EXPECT_EQ(ppd, nullptr);
    EXPECT_FALSE(error.empty());
    return;
  }
  ASSERT_NE(ppd, nullptr) << error;
  // Faces and vertices are compared separately, because a merge could put the faces in the right
  // order and still append the vertices in another.
  EXPECT_EQ(faceTags(ppd.get()), c.faces);
  EXPECT_EQ(vertexTags(ppd.get()), c.vertices);
  // However many face sets a world of these cases brings, and even with none, the mesh has one
  // solid holding one part.
  EXPECT_EQ(ppd->solidCount, 1);
  EXPECT_EQ(ppd->partCount, 1);
  EXPECT_EQ(ppd->firstPart->solid, ppd->firstSolid);
  EXPECT_EQ(ppd->kind, kKindNotSet);  // the open commands store the sniffed code
  EXPECT_MESH_SOUND(ppd.get());
}

// Two holds two shapes in its body. With the last child walked first, a Group of One and Two gives
// Two's 9 and 8 and then One's 7. The header is not part of this text and has to be put before it.
const std::string kProtos =
    "PROTO One [ ] { " + tri(7) + " }\n" + "PROTO Two [ ] { " + tri(8) + tri(9) + " }\n";

// Each level uses the one below twice: 2^levels copies of one triangle from a
// file of a few kilobytes.
std::string doublingWorld(int levels) {
  // The definitions stand inside a Switch, which the walk does not enter, so only the USE on the
  // last line brings triangles. Three levels give 8 triangles, and thirty would give 1073741824.
  std::string text = kHeader + "Switch { choice [\nDEF L0 Group { children [ " + tri(1) + " ] }\n";
  for (int i = 1; i <= levels; ++i)
    text += "DEF L" + std::to_string(i) + " Group { children [ USE L" + std::to_string(i - 1) +
            " USE L" + std::to_string(i - 1) + " ] }\n";
  return text + "] }\nUSE L" + std::to_string(levels) + "\n";
}

// PROTO Pk uses Pk-1 twice, P0 is one triangle, and the world is one Pk:
// 2^levels triangles from a file of a few lines.
std::string protoDoublingWorld(int levels) {
  std::string text = kHeader + "PROTO P0 [ ] { " + tri(1) + " }\n";
  for (int k = 1; k <= levels; ++k)
    text += "PROTO P" + std::to_string(k) + " [ ] { Group { children [ P" + std::to_string(k - 1) +
            " { } P" + std::to_string(k - 1) + " { } ] } }\n";
  return text + "P" + std::to_string(levels) + " { }\n";
}

// PROTO Pk uses Pk-1 once: the instance nests length + 1 PROTOs deep.
std::string protoChainWorld(int length, bool grouped = true) {
  // Length 99 gives P0 to P99, which is 100 deep and the deepest chain that is read; length 100 is
  // refused. With grouped false a body holds nothing but the instance of the PROTO below, without
  // a Group around it.
  std::string text = kHeader + "PROTO P0 [ ] { " + tri(1) + " }\n";
  for (int k = 1; k <= length; ++k) {
    const std::string inner = "P" + std::to_string(k - 1) + " { }";
    text += "PROTO P" + std::to_string(k) + " [ ] { " +
            (grouped ? "Group { children [ " + inner + " ] }" : inner) + " }\n";
  }
  return text + "P" + std::to_string(length) + " { }\n";
}

std::string nested(int depth, const std::string& inner) {
  std::string text;
  // The text is built by loops, so a depth of 10000 costs no stack here and puts the load on the
  // importer alone. Each level adds an opening line before inner and a closing line after it.
  for (int i = 0; i < depth; ++i) text += "Group { children [\n";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "] }\n";
  return text;
}

// The walk takes the last child first and finishes a nested group before going on: children 1, a
// group of 2 and 3, and 4 give "4 3 2 1". A Shape that is reached yields a mesh even without
// faces; a world where none is reached yields null. In the case of the relative Inline both
// inner.wrl files exist, and the tag 6 instead of 99 shows that the URL is resolved from the
// folder of the including file. Case names become test names, so they hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Worlds, ImportVrmlWalk,
    testing::Values(
        WalkCase{"group_last_child_first",
                 {{"w.wrl", kHeader + "Group { children [ " + tri(1) + tri(2) + " ] }"}},
                 true, "2 1", "2 2 2 1 1 1"},
        WalkCase{"top_level_last_first", {{"w.wrl", kHeader + tri(1) + tri(2) + tri(3)}}, true,
                 "3 2 1", "3 3 3 2 2 2 1 1 1"},
        WalkCase{"nested_subtree_whole",
                 {{"w.wrl", kHeader + "Group { children [ " + tri(1) + "Group { children [ " +
                                tri(2) + tri(3) + " ] } " + tri(4) + " ] }"}},
                 true, "4 3 2 1", "4 4 4 3 3 3 2 2 2 1 1 1"},
        // A translation and a scale would move the tags if they were applied.
        WalkCase{"transform_not_applied",
                 {{"w.wrl", kHeader + "Transform { translation 0 0 10 scale 3 3 3 children [ " +
                                tri(1) + " ] }"}},
                 true, "1", "1 1 1"},
        WalkCase{"anchor_billboard_collision_walked",
                 {{"w.wrl", kHeader + "Anchor { children [ " + tri(1) + " ] }\n" +
                                "Billboard { children [ " + tri(2) + " ] }\n" +
                                "Collision { collide FALSE children [ " + tri(3) + " ] }"}},
                 true, "3 2 1", "3 3 3 2 2 2 1 1 1"},
        WalkCase{"switch_not_walked",
                 {{"w.wrl", kHeader + "Switch { whichChoice 0 choice [ " + tri(1) + " ] }\n" +
                                tri(2)}},
                 true, "2", "2 2 2"},
        WalkCase{"lod_not_walked",
                 {{"w.wrl", kHeader + "LOD { level [ " + tri(1) + tri(3) + " ] }\n" + tri(2)}},
                 true, "2", "2 2 2"},
        WalkCase{"only_switch_gives_null",
                 {{"w.wrl", kHeader + "Switch { whichChoice 0 choice [ " + tri(1) + " ] }"}},
                 false, "", ""},
        WalkCase{"box_only_gives_empty_mesh",
                 {{"w.wrl", kHeader + "Shape { geometry Box { } }"}}, true, "", ""},
        WalkCase{"shape_without_geometry_gives_empty_mesh", {{"w.wrl", kHeader + "Shape { }"}},
                 true, "", ""},
        WalkCase{"face_set_without_coord_gives_empty_mesh",
                 {{"w.wrl", kHeader + "Shape { geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }"}},
                 true, "", ""},
        WalkCase{"no_shape_gives_null",
                 {{"w.wrl", kHeader + "Group { children [ Transform { } ] }\nViewpoint { }"}},
                 false, "", ""},
        WalkCase{"header_only_gives_null", {{"w.wrl", kHeader}}, false, "", ""},
        WalkCase{"def_use_imported_twice",
                 {{"w.wrl", kHeader + "DEF T Transform { children [ " + tri(1) + " ] }\n" +
                                tri(2) + "USE T\n"}},
                 true, "1 2 1", "1 1 1 2 2 2 1 1 1"},
        WalkCase{"shared_coordinate_gives_own_vertices",
                 {{"w.wrl", kHeader +
                                "Shape { geometry IndexedFaceSet { coord DEF C Coordinate { "
                                "point [ 0 0 5, 1 0 5, 0 1 5 ] } coordIndex [ 0 1 2 ] } }\n"
                                "Shape { geometry IndexedFaceSet { coord USE C "
                                "coordIndex [ 2 1 0 ] } }\n"}},
                 true, "5 5", "5 5 5 5 5 5"},
        // Definitions are not part of the scene; instances are their bodies.
        WalkCase{"proto_definition_alone_gives_null", {{"w.wrl", kHeader + kProtos}}, false, "",
                 ""},
        WalkCase{"proto_instances_expanded",
                 {{"w.wrl", kHeader + kProtos + "Group { children [ One { } Two { } ] }"}}, true,
                 "9 8 7", "9 9 9 8 8 8 7 7 7"},
        WalkCase{"proto_fields_reach_the_body",
                 {{"w.wrl", kHeader +
                                "PROTO Tri [ field MFVec3f pts [ 0 0 0, 1 0 0, 0 1 0 ]\n"
                                "  field MFInt32 idx [ 0 1 2 ] ] {\n"
                                "  Shape { geometry IndexedFaceSet { coord Coordinate { point IS pts }"
                                " coordIndex IS idx } } }\n"
                                "Tri { pts [ 5 5 5, 6 5 5, 5 6 5, 7 7 7 ] idx [ 0 1 2 -1 1 3 2 ] }\n"
                                "Tri { }\n"}},
                 true, "0 5 5", "0 0 0 5 5 5 7"},
        WalkCase{"inline_loads_local_file",
                 {{"w.wrl", kHeader + tri(1) + "Inline { url \"part.wrl\" }\n" + tri(2)},
                  {"part.wrl", kHeader + tri(3) + tri(4)}},
                 true, "2 4 3 1", "2 2 2 4 4 4 3 3 3 1 1 1"},
        WalkCase{"inline_tries_urls_in_order",
                 {{"w.wrl", kHeader + "Inline { url [ \"http://example.invalid/x.wrl\" "
                                      "\"urn:web3d:x\" \"missing.wrl\" \"a.wrl\" \"b.wrl\" ] }"},
                  {"a.wrl", kHeader + tri(3)},
                  {"b.wrl", kHeader + tri(4)}},
                 true, "3", "3 3 3"},
        WalkCase{"inline_relative_to_including_world",
                 {{"w.wrl", kHeader + "Inline { url \"sub/part.wrl\" }"},
                  {"sub/part.wrl", kHeader + "Inline { url \"inner.wrl\" }\n" + tri(5)},
                  {"sub/inner.wrl", kHeader + tri(6)},
                  {"inner.wrl", kHeader + tri(99)}},
                 true, "5 6", "5 5 5 6 6 6"},
        WalkCase{"inline_file_url",
                 {{"w.wrl", kHeader + "Inline { url \"file:part%20one.wrl\" }"},
                  {"part one.wrl", kHeader + tri(3)}},
                 true, "3", "3 3 3"},
        WalkCase{"inline_twice_imported_twice",
                 {{"w.wrl", kHeader + "Inline { url \"part.wrl\" }\nInline { url \"part.wrl\" }"},
                  {"part.wrl", kHeader + tri(3)}},
                 true, "3 3", "3 3 3 3 3 3"},
        WalkCase{"inline_of_itself_refused",
                 {{"w.wrl", kHeader + "Inline { url \"w.wrl\" }\n" + tri(1)}}, true, "1",
                 "1 1 1"},
        WalkCase{"inline_cycle_refused",
                 {{"a.wrl", kHeader + "Inline { url \"b.wrl\" }\n" + tri(1)},
                  {"b.wrl", kHeader + "Inline { url \"./a.wrl\" }\n" + tri(2)}},
                 true, "1 2", "1 1 1 2 2 2"},
        WalkCase{"inline_missing_only_gives_null",
                 {{"w.wrl", kHeader + "Inline { url \"missing.wrl\" }"}}, false, "", ""},
        WalkCase{"inline_inside_switch_not_loaded",
                 {{"w.wrl", kHeader + "Switch { choice [ Inline { url \"part.wrl\" } ] }\n" +
                                tri(1)},
                  {"part.wrl", kHeader + tri(3)}},
                 true, "1", "1 1 1"},
        WalkCase{"extern_proto_local_file",
                 {{"w.wrl", kHeader + "EXTERNPROTO One [ ] [ \"lib.wrl#One\" ]\nOne { }\n"},
                  {"lib.wrl", kHeader + kProtos}},
                 true, "7", "7 7 7"},
        // Coin's own loading recursed without end on this one; refused, it
        // gets an empty stand-in.
        WalkCase{"extern_proto_of_itself_refused",
                 {{"w.wrl", kHeader + "EXTERNPROTO One [ ] [ \"w.wrl#One\" ]\nOne { }\n" + tri(1)}},
                 true, "1", "1 1 1"},
        // Without a stand-in Coin refuses the whole world.
        WalkCase{"extern_proto_unavailable_left_empty",
                 {{"w.wrl", kHeader +
                                "EXTERNPROTO Nurbs [ exposedField SFInt32 uDimension\n"
                                "  field SFBool ccw eventIn MFNode addChildren\n"
                                "  exposedField MFNode children field SFRotation r ]\n"
                                "[ \"urn:web3d:vrml97:node:Nurbs\", \"http://example.invalid/N.wrl\","
                                " \"missing.wrl\" ]\n"
                                "Shape { geometry Nurbs { uDimension 3 ccw TRUE } }\n" + tri(1) +
                                "Nurbs { children [ " + tri(2) + " ] }\n"}},
                 true, "1", "1 1 1"},
        WalkCase{"inline_relative_url_percent_decoded",
                 {{"w.wrl", kHeader + "Inline { url \"sub%20folder/part%231.wrl\" }"},
                  {"sub folder/part#1.wrl", kHeader + tri(3)}},
                 true, "3", "3 3 3"},
        WalkCase{"proto_doubling_imports_every_copy",
                 {{"w.wrl", protoDoublingWorld(3)}}, true, "1 1 1 1 1 1 1 1",
                 "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"},
        WalkCase{"proto_chain_at_the_depth_limit", {{"w.wrl", protoChainWorld(99)}}, true, "1",
                 "1 1 1"},
        // Coin's instances use the first PROTO of a name, so redefining one
        // with two instances of itself doubles nothing.
        WalkCase{"proto_redefined_instances_the_first",
                 {{"w.wrl", [] {
                    std::string text = kHeader + "PROTO P [ ] { " + tri(1) + " }\n";
                    // If each of the 25 definitions instanced the one before it, the last would
                    // stand for 2^25 triangles, over 33 million. The single triangle expected
                    // shows that the instance at the end uses the first P.
                    for (int i = 0; i < 25; ++i)
                      text += "PROTO P [ ] { Group { children [ P { } P { } ] } }\n";
                    return text + "P { }\n";
                  }()}},
                 true, "1", "1 1 1"},
        // Coin loses a little memory on each of these (see fuzz/lsan.supp).
        WalkCase{"proto_chain_of_bare_instances_at_the_depth_limit",
                 {{"w.wrl", protoChainWorld(99, false)}}, true, "1", "1 1 1"},
        WalkCase{"use_doubling_imports_every_copy", {{"w.wrl", doublingWorld(3)}}, true,
                 "1 1 1 1 1 1 1 1", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"},
        // A billion copies: refused before any of them is made.
        WalkCase{"use_doubling_bomb_refused", {{"w.wrl", doublingWorld(30)}}, false, "", ""},
        WalkCase{"deep_nesting",
                 {{"w.wrl", kHeader + nested(10000, tri(1)) + tri(2)}}, true, "2 1",
                 "2 2 2 1 1 1"}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// The corners in faces are vertex numbers of the finished mesh, which differ from the indices in
// the text once unused points are gone. The warning is written without the path, which the test
// puts before it.
struct IndexCase {
  const char* name;
  std::string points;
  std::string indices;
  std::vector<std::vector<int>> faces;  // corners after the import
  std::string warning;
};

class ImportVrmlCoordIndex : public testing::TestWithParam<IndexCase> {};

TEST_P(ImportVrmlCoordIndex, BuildsFacesFromTheRunsBetweenMinusOnes) {
  const IndexCase& c = GetParam();
  // The prefix keeps these folders apart from those of the walk cases, because writeWorlds empties
  // the folder it is given.
  const std::string path =
      writeWorlds(std::string("index_") + c.name, {{"w.wrl", kHeader + faceSet(c.points, c.indices)}});
  std::string error, warning;
  PpdPtr ppd = importVrml(path, &error, &warning);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(faceCorners(ppd.get()), c.faces);
  // A case without a warning demands an empty string, so lists that merely have short runs or
  // doubled -1 must not cause a message.
  EXPECT_EQ(warning, c.warning.empty() ? "" : path + ": " + c.warning);
  EXPECT_MESH_SOUND(ppd.get());
}

// Four points allow the indices 0 to 3. A case that needs index 4 to be valid adds a fifth point
// to the text.
const std::string kSquare = "0 0 0, 1 0 0, 1 1 0, 0 1 0";

// A polygon is cut as a fan from its first corner: 0 1 2 3 gives 0 1 2 and 0 2 3. When point 3 of
// five is unused, the old index 4 becomes vertex 3. Only -1 ends a run; -2 or -7 spoils the face
// it stands in, and the next face is still read. 2147483647 is the largest 32-bit value, so adding
// one to it before comparing it with the number of points would overflow.
INSTANTIATE_TEST_SUITE_P(
    Lists, ImportVrmlCoordIndex,
    testing::Values(
        IndexCase{"quad_gives_two_triangles", kSquare, "0 1 2 3 -1", {{0, 1, 2}, {0, 2, 3}}, ""},
        IndexCase{
            "final_minus_one_optional", kSquare, "0 1 2 -1 2 1 3", {{0, 1, 2}, {2, 1, 3}}, ""},
        IndexCase{"minus_one_pairs_make_no_face",
                  kSquare,
                  "-1 -1 0 1 2 -1 -1 -1 0 2 3 -1 -1",
                  {{0, 1, 2}, {0, 2, 3}},
                  ""},
        // Triangles stay first; the quad's triangles go to the end.
        IndexCase{"polygons_split_after_triangles",
                  kSquare + ", 2 2 0",
                  "0 1 2 3 -1 1 4 2 -1",
                  {{1, 4, 2}, {0, 1, 2}, {0, 2, 3}},
                  ""},
        IndexCase{"short_faces_dropped", kSquare, "0 1 -1 2 -1 0 1 2", {{0, 1, 2}}, ""},
        // Point 3 is unused and removed, so the numbers close up.
        IndexCase{"unused_points_removed",
                  "0 0 0, 1 0 0, 1 1 0, 5 5 5, 0 1 0",
                  "0 1 2 -1 0 2 4",
                  {{0, 1, 2}, {0, 2, 3}},
                  ""},
        IndexCase{"index_past_last_point_skips_face",
                  kSquare,
                  "0 1 2 -1 0 2 4 -1 0 2 3",
                  {{0, 1, 2}, {0, 2, 3}},
                  "1 face with bad coordIndex skipped"},
        IndexCase{"index_below_minus_one_skips_face",
                  kSquare,
                  "0 1 2 -1 0 -2 3 -1 0 2 3 -1 3 2 -7",
                  {{0, 1, 2}, {0, 2, 3}},
                  "2 faces with bad coordIndex skipped"},
        IndexCase{"huge_index_skips_face",
                  kSquare,
                  "0 1 2 -1 0 2147483647 3",
                  {{0, 1, 2}},
                  "1 face with bad coordIndex skipped"}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

TEST(ImportVrml, ReportsAParseErrorWithoutPrintingIt) {
  const std::string path = writeWorlds(
      "parse_error",
      {{"w.wrl", kHeader + "Group { children [\n" +
                     "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 ] }"
                     " coordIndex [ 0 1 2 ] } }\n"}});
  std::string error;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  PpdPtr ppd = importVrml(path, &error);
  // Both captures are ended before the first check, because a failure message printed during a
  // capture would land in the captured text and not in the log.
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string printedErr = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ppd, nullptr);
  // The file and line first, then what could not be read, in the world's words.
  EXPECT_EQ(error.rfind(path + ":3: cannot read the value of field \"point\" of Coordinate\n", 0),
            0u)
      << error;
  // A tab in the message would be layout carried over from the parser's own text.
  EXPECT_EQ(error.find('\t'), std::string::npos) << error;
  EXPECT_TRUE(printed.empty()) << printed;
  EXPECT_TRUE(printedErr.empty()) << printedErr;
}

TEST(ImportVrml, RefusesTextThatIsNoWorld) {
  const std::string path = writeWorlds("not_vrml", {{"w.wrl", "just some words\n"}});
  std::string error;
  testing::internal::CaptureStderr();
  PpdPtr ppd = importVrml(path, &error);
  EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(ppd, nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(ImportVrml, RefusesAMissingFileNamingIt) {
  // No test writes a file of this name; one that did would turn this case into a different one.
  const std::string path = outputPath("vrml_worlds/no_such_world.wrl");
  std::string error;
  EXPECT_EQ(importVrml(path, &error), nullptr);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(importVrml(QUORVEL_TEST_OUTPUT, &error), nullptr);  // a folder
  EXPECT_FALSE(error.empty());
}

// A FIFO named like a world is refused at once, by the import and by the
// marker sniffer: opening it would wait for a writer that never comes. Each
// call runs on a thread with a bound, and a call that waits is let go by
// opening the FIFO's other end, so that a regression fails instead of
// hanging the run.
TEST(ImportVrml, RefusesAFifoWithoutWaiting) {
  std::filesystem::create_directories(outputPath("vrml_worlds"));
  // The suffix decides how a file is opened, so the refusal has to hold for the plain, the
  // compressed and the upper-case spelling alike.
  for (const char* name : {"pipe.wrl", "pipe.wrz", "PIPE.WRL"}) {
    SCOPED_TRACE(name);
    const std::string fifo = outputPath(std::string("vrml_worlds/") + name);
    // A pipe left by an aborted run would make mkfifo fail.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    auto bounded = [&](auto call) {
      // The future of std::async waits for its thread when destroyed. Returning false without
      // first releasing a blocked call would therefore hang right here, at the end of the lambda.
      auto done = std::async(std::launch::async, call);
      if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
      // Opening the write end lets a reader blocked in open go on, and closing it at once gives
      // that reader an end of file, so the call can return and done.wait comes to an end.
      const int writer = ::open(fifo.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
      done.wait();
      return false;
    };
    std::string error;
    EXPECT_TRUE(bounded([&] { EXPECT_EQ(importVrml(fifo, &error), nullptr); }))
        << "the import waited on the FIFO";
    // The import wrote error on another thread. bounded has waited for that thread by now, so
    // reading the string here is no race.
    EXPECT_EQ(error, fifo + ": not a file");
    EXPECT_TRUE(bounded([&] { EXPECT_EQ(sniffVrmlKind(fifo), kSniffUnreadable); }))
        << "the sniffer waited on the FIFO";
    std::filesystem::remove(fifo);
  }
}

// Coin's parser frees the first value of a field given twice while the DEF
// names inside it stay usable, so such a world is refused before Coin sees it.
struct RepeatedFieldCase {
  const char* name;
  std::string world;
  const char* message;  // follows "<path>:"
};

class ImportVrmlRepeatedField : public testing::TestWithParam<RepeatedFieldCase> {};

TEST_P(ImportVrmlRepeatedField, RefusesANodeGivingAFieldTwice) {
  const std::string path =
      writeWorlds(std::string("twice_") + GetParam().name, {{"w.wrl", kHeader + GetParam().world}});
  std::string error;
  EXPECT_EQ(importVrml(path, &error), nullptr);
  EXPECT_EQ(error, path + ":" + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, ImportVrmlRepeatedField,
    testing::Values(
        RepeatedFieldCase{"appearance_then_use_of_its_material",
                          "Shape { appearance Appearance { material DEF M Material {} } "
                          "appearance USE M }\n",
                          "2: field \"appearance\" given twice in one node"},
        RepeatedFieldCase{"in_a_body_nested_in_brackets",
                          "Group { children [\n" + tri(1) +
                              "Shape { geometry IndexedFaceSet {\n"
                              "  coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
                              "  coordIndex [ 0 1 2 ]\n  coordIndex [ 2 1 0 ] } }\n] }\n",
                          "7: field \"coordIndex\" given twice in one node"},
        RepeatedFieldCase{"value_word_field",
                          "Shape { geometry IndexedFaceSet { solid FALSE ccw TRUE solid TRUE "
                          "coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ] "
                          "} }\n",
                          "2: field \"solid\" given twice in one node"},
        RepeatedFieldCase{"last_word_of_a_body",
                          "Transform { children [ ] translation 1 0 0\r\n children }\n",
                          "3: field \"children\" given twice in one node"}),
    [](const testing::TestParamInfo<RepeatedFieldCase>& info) {
      return std::string(info.param.name);
    });

// These worlds look like repeats but are valid, so it is enough to count the faces of the mesh
// that comes back.
struct SameWordCase {
  const char* name;
  std::string world;
  int faces;
};

class ImportVrmlSameWord : public testing::TestWithParam<SameWordCase> {};

TEST_P(ImportVrmlSameWord, ReadsABodyWhoseRepeatedWordsAreNoFields) {
  const std::string path = writeWorlds(std::string("same_word_") + GetParam().name,
                                       {{"w.wrl", kHeader + GetParam().world}});
  std::string error;
  PpdPtr ppd = importVrml(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->faceCount, GetParam().faces);
}

// Names are counted per body: the words field and SFInt32 in a Script declare different fields,
// ROUTE is a statement, and the two translations belong to two Transforms, one inside the other.
// The Group with DEF A, USE A and a second triangle gives 3 faces, because the USE is imported as
// a copy of its own.
INSTANTIATE_TEST_SUITE_P(
    Worlds, ImportVrmlSameWord,
    testing::Values(
        SameWordCase{"script_declaring_fields_of_one_type",
                     "DEF S Script {\n  field SFInt32 a 1\n  field SFInt32 b 2\n"
                     "  eventIn SFBool go\n  eventOut SFBool gone\n"
                     "  field SFNode n NULL\n  field SFNode m NULL\n"
                     "  url \"javascript: function go(v) { }\"\n}\n" +
                         tri(1),
                     1},
        SameWordCase{"routes_inside_a_body",
                     "DEF T Transform {\n  children [ " + tri(1) +
                         "  ]\n"
                         "  ROUTE T.translation_changed TO T.set_translation\n"
                         "  ROUTE T.rotation_changed TO T.set_rotation\n}\n",
                     1},
        SameWordCase{"one_node_type_twice_and_def_use",
                     "Group { children [ DEF A " + tri(1) + " USE A " + tri(2) + " ] }\n", 3},
        SameWordCase{"fields_repeated_only_in_sibling_and_nested_bodies",
                     "Transform { translation 1 0 0 children [ Transform { translation 2 0 0 "
                     "children [ " +
                         tri(1) + " ] } ] }\n" + tri(2),
                     2}),
    [](const testing::TestParamInfo<SameWordCase>& info) { return std::string(info.param.name); });

// The note is searched for inside the warning, so a case need not spell out the path or any other
// note that comes with it.
struct NoteCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  const char* note;  // part of the warning
};

class ImportVrmlNotes : public testing::TestWithParam<NoteCase> {};

TEST_P(ImportVrmlNotes, TellWhatWasLeftOut) {
  const std::string path = writeWorlds(std::string("note_") + GetParam().name, GetParam().files);
  std::string error, warning;
  PpdPtr ppd = importVrml(path, &error, &warning);
  // A part left out must not cost the rest of the world: the mesh is demanded before the warning
  // is looked at.
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_NE(warning.find(GetParam().note), std::string::npos) << warning;
}

// l0.wrl inlines l1.wrl, which inlines l2.wrl, ... down to l<depth>.wrl;
// each holds one triangle tagged with its level.
std::vector<std::pair<std::string, std::string>> inlineChain(int depth) {
  std::vector<std::pair<std::string, std::string>> files;
  // The loop includes depth itself, so inlineChain(40) gives 41 files, and the last one has no
  // Inline. l0.wrl comes first in the list and is therefore the world that gets imported.
  for (int i = 0; i <= depth; ++i) {
    std::string text = kHeader + tri(i);
    if (i < depth) text += "Inline { url \"l" + std::to_string(i + 1) + ".wrl\" }\n";
    files.push_back({"l" + std::to_string(i) + ".wrl", text});
  }
  return files;
}

// The only address is a urn, which names no local file, so the instance has nothing to expand. The
// constant holds two lines of text, which shifts the line numbers of anything placed behind it.
const std::string kUnavailableProto =
    "EXTERNPROTO Nurbs [ exposedField SFInt32 u ] \"urn:web3d:vrml97:node:Nurbs\"\nNurbs { u 2 }\n";

INSTANTIATE_TEST_SUITE_P(
    Worlds, ImportVrmlNotes,
    testing::Values(
        NoteCase{"inline_of_itself",
                 {{"w.wrl", kHeader + "Inline { url \"w.wrl\" }\n" + tri(1)}},
                 "Inline \"w.wrl\" not loaded: it includes itself"},
        NoteCase{"inline_missing",
                 {{"w.wrl", kHeader + "Inline { url \"gone.wrl\" }\n" + tri(1)}},
                 "Inline \"gone.wrl\" not loaded: no local file"},
        NoteCase{"inline_unparsable",
                 {{"w.wrl", kHeader + "Inline { url \"bad.wrl\" }\n" + tri(1)},
                  {"bad.wrl", kHeader + "Group { children [ "}},
                 "Inline \"bad.wrl\" not loaded: it cannot be read"},
        NoteCase{"inline_giving_a_field_twice",
                 {{"w.wrl", kHeader + "Inline { url \"bad.wrl\" }\n" + tri(1)},
                  {"bad.wrl", kHeader + "Shape { appearance NULL\nappearance NULL }"}},
                 "bad.wrl:3: field \"appearance\" given twice in one node"},
        NoteCase{"extern_proto_without_file",
                 {{"w.wrl", kHeader + kUnavailableProto + tri(1)}},
                 "EXTERNPROTO Nurbs has no local file"},
        // Read during the counting walk, still told after the real one.
        NoteCase{"extern_proto_in_inlined_world",
                 {{"w.wrl", kHeader + "Inline { url \"part.wrl\" }\n"},
                  {"part.wrl", kHeader + kUnavailableProto + tri(1)}},
                 "EXTERNPROTO Nurbs has no local file"},
        NoteCase{"inline_of_a_folder",
                 {{"w.wrl", kHeader + "Inline { url \"sub\" }\n" + tri(1)}, {"sub/x.wrl", kHeader}},
                 "w.wrl: Inline \"sub\" not loaded: a folder, not a file"},
        NoteCase{"inline_of_a_device",
                 {{"w.wrl", kHeader + "Inline { url \"/dev/null\" }\n" + tri(1)}},
                 "w.wrl: Inline \"/dev/null\" not loaded: not a regular file"},
        NoteCase{
            "inline_of_a_web_address",
            {{"w.wrl", kHeader + "Inline { url \"http://example.invalid/x.wrl\" }\n" + tri(1)}},
            "w.wrl: Inline \"http://example.invalid/x.wrl\" not loaded: not a local file"},
        NoteCase{"inline_chain_deeper_than_the_limit", inlineChain(40),
                 "Inline \"l33.wrl\" not loaded: Inlines nest more than 32 deep"},
        NoteCase{"bad_coord_index",
                 {{"w.wrl", kHeader + faceSet("0 0 0, 1 0 0, 0 1 0", "0 1 2 -1 0 1 3 -1 0 1 7")}},
                 "2 faces with bad coordIndex skipped"}),
    [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// A note met many times through DEF/USE is told once.
TEST(ImportVrml, TellsEachNoteOnce) {
  // The missing Inline sits in L0 beside the triangle, so every copy of the triangle brings a copy
  // of the note. The Switch keeps the definitions out of the walk, and the USE at the end is the
  // only way in.
  std::string text = kHeader + "Switch { choice [\nDEF L0 Group { children [ " + tri(1) +
                     "Inline { url \"gone.wrl\" } ] }\n";
  for (int i = 1; i <= 10; ++i)
    text += "DEF L" + std::to_string(i) + " Group { children [ USE L" + std::to_string(i - 1) +
            " USE L" + std::to_string(i - 1) + " ] }\n";
  text += "] }\nUSE L10\n";
  const std::string path = writeWorlds("note_once", {{"w.wrl", text}});
  std::string error, warning;
  PpdPtr ppd = importVrml(path, &error, &warning);
  ASSERT_NE(ppd, nullptr) << error;
  // Ten doublings make 2^10 = 1024 triangles, which proves that L0 was reached 1024 times. The
  // warning below is compared whole, so a second telling of the note would fail.
  EXPECT_EQ(ppd->faceCount, 1024);
  EXPECT_EQ(warning, path + ": Inline \"gone.wrl\" not loaded: no local file");
}

// Worlds refused before Coin sees them, or refused by Coin, with the file,
// the line where known, and plain words.
struct RefusalCase {
  // The message starts with the colon that follows the path and, where a line is known, goes on
  // with its number. It need not be the whole error, as the test compares the beginning.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string message;  // how the error starts after the world's path
};

class ImportVrmlRefusal : public testing::TestWithParam<RefusalCase> {};

bool allPrintable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // A message may have several lines, so the newline passes; a tab, the delete byte and
    // everything from 0x80 up do not. The casts are needed because such high bytes are negative
    // where char is signed and would compare as less than 0x20.
    return c == '\n' ||
           (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
  });
}

TEST_P(ImportVrmlRefusal, NamesTheFileTheLineAndTheReason) {
  const std::string path = writeWorlds(std::string("refused_") + GetParam().name, GetParam().files);
  std::string error;
  EXPECT_EQ(importVrml(path, &error), nullptr);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix: the
  // path first, then the expected words.
  EXPECT_EQ(error.rfind(path + GetParam().message, 0), 0u) << error;
  EXPECT_TRUE(allPrintable(error)) << error;
}

// This is an unfinished piece of a world with brackets and braces still open. pointWorld closes
// them, and on its own the text cannot be read.
const std::string kPoint = "Shape { geometry IndexedFaceSet { coord Coordinate { point [ ";

std::string pointWorld(const std::string& x) {
  return kHeader + "\n" + kPoint + x + " 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ] } }\n";
}

// Each Pk uses Pk-1 twice through an EXTERNPROTO E of lib.wrl, whose PROTO
// P13 copies some 50000 nodes: neither file is large alone, together they
// make about a hundred instances of it.
std::vector<std::pair<std::string, std::string>> externProtoBomb() {
  // Thirteen doublings of one triangle make P13 stand for 8192 triangles, a size that lib.wrl may
  // have on its own.
  std::string lib = kHeader + "PROTO P0 [ ] { " + tri(1) + " }\n";
  for (int k = 1; k <= 13; ++k)
    lib += "PROTO P" + std::to_string(k) + " [ ] { Group { children [ P" + std::to_string(k - 1) +
           " { } P" + std::to_string(k - 1) + " { } ] } }\n";
  // Q5 contains 2^5 = 32 instances of E, each a whole P13. The load shows only when the copies are
  // counted across both files, and the error names the PROTO of the library, not E.
  std::string top = kHeader + "EXTERNPROTO E [ ] \"lib.wrl#P13\"\nPROTO Q0 [ ] { E { } }\n";
  for (int k = 1; k <= 5; ++k)
    top += "PROTO Q" + std::to_string(k) + " [ ] { Group { children [ Q" + std::to_string(k - 1) +
           " { } Q" + std::to_string(k - 1) + " { } ] } }\n";
  // w.wrl has to come first, because writeWorlds returns the path of the first file.
  return {{"w.wrl", top + "Q5 { }\n"}, {"lib.wrl", lib}};
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, ImportVrmlRefusal,
    testing::Values(
        RefusalCase{"proto_doubling_bomb",
                    {{"w.wrl", protoDoublingWorld(19)}},
                    ":19: PROTO P15: its instances would copy more than 524288 nodes"},
        RefusalCase{"proto_doubling_bomb_40_deep",
                    {{"w.wrl", protoDoublingWorld(40)}},
                    ":19: PROTO P15: its instances would copy more than 524288 nodes"},
        RefusalCase{"proto_chain_past_the_depth_limit",
                    {{"w.wrl", protoChainWorld(100)}},
                    ":103: PROTO P100 nests PROTO instances 101 deep (at most 100 are read)"},
        RefusalCase{"proto_chain_of_bare_instances",
                    {{"w.wrl", protoChainWorld(3000, false)}},
                    ":103: PROTO P100 nests PROTO instances 101 deep"},
        // Coin copied P1 into itself without end once P2 instanced it.
        RefusalCase{"proto_instanced_in_its_own_body",
                    {{"w.wrl", kHeader + "PROTO P0 [ ] { Shape { } }\nPROTO P1 [ ] { P1 { } }\n"
                                         "PROTO P2 [ ] { P1 { } }\nP2 { }\n"}},
                    ":3: PROTO P1 is instanced inside its own body"},
        RefusalCase{"proto_instanced_deep_in_its_own_body",
                    {{"w.wrl", kHeader + "PROTO P [ ] { Group { children [\n"
                                         "Transform { children [ P { } ] } ] } }\nP { }\n"}},
                    ":3: PROTO P is instanced inside its own body"},
        RefusalCase{"extern_proto_instances_multiplied", externProtoBomb(),
                    ": instances of EXTERNPROTO \"P13\" would copy more than 524288 nodes"},
        RefusalCase{
            "number_beyond_float", {{"w.wrl", pointWorld("1e39")}}, ":3: \"1e39\" is out of range"},
        RefusalCase{"number_beyond_double",
                    {{"w.wrl", pointWorld("1e400")}},
                    ":3: \"1e400\" is out of range"},
        RefusalCase{"negative_number_beyond_float",
                    {{"w.wrl", pointWorld("-1e39")}},
                    ":3: \"-1e39\" is out of range"},
        RefusalCase{"long_number_beyond_float",
                    {{"w.wrl", pointWorld("9" + std::string(40, '0'))}},
                    ":3: \"9" + std::string(40, '0') + "\" is out of range"},
        RefusalCase{"hexadecimal_beyond_32_bits",
                    {{"w.wrl", pointWorld("0x100000000")}},
                    ":3: \"0x100000000\" is out of range"},
        RefusalCase{
            "two_points", {{"w.wrl", pointWorld("1.2.3")}}, ":3: \"1.2.3\" is not a number"},
        RefusalCase{"exponent_without_digits",
                    {{"w.wrl", pointWorld("1e+")}},
                    ":3: \"1e+\" is not a number"},
        RefusalCase{"sign_alone", {{"w.wrl", pointWorld("-")}}, ":3: \"-\" is not a number"},
        RefusalCase{"infinity", {{"w.wrl", pointWorld("-inf")}}, ":3: \"-inf\" is not a number"},
        RefusalCase{
            "hexadecimal_float", {{"w.wrl", pointWorld("0x1p3")}}, ":3: \"0x1p3\" is not a number"},
        RefusalCase{"number_in_a_proto_default",
                    {{"w.wrl", kHeader +
                                   "PROTO A [ field SFFloat f 3e38\n field SFFloat g 4e38 ] "
                                   "{ Group { } }\n" +
                                   tri(1)}},
                    ":3: \"4e38\" is out of range"},
        RefusalCase{"no_header",
                    {{"w.wrl", "just some words\n"}},
                    ": not a VRML97 world (no \"#VRML V2.0 utf8\" header)"},
        RefusalCase{
            "empty_file", {{"w.wrl", ""}}, ": not a VRML97 world (no \"#VRML V2.0 utf8\" header)"},
        RefusalCase{"inventor_file",
                    {{"w.wrl", "#Inventor V2.1 ascii\nSeparator { }\n"}},
                    ": not a VRML97 world (no \"#VRML V2.0 utf8\" header)"},
        RefusalCase{"vrml1_world",
                    {{"w.wrl", "#VRML V1.0 ascii\nSeparator { }\n"}},
                    ": not a VRML97 world (no \"#VRML V2.0 utf8\" header)"},
        RefusalCase{"field_name_of_binary_bytes",
                    {{"w.wrl", kHeader + "Shape { geometry IndexedFaceSet {\n\xff\xfe"
                                         "ab 3 } }\n"}},
                    ":3: unknown field \"\\xff\\xfeab\" in IndexedFaceSet"},
        RefusalCase{"unknown_node_type",
                    {{"w.wrl", kHeader + "\nFoo { }\n"}},
                    ":3: unknown node type \"Foo\""},
        RefusalCase{"use_of_an_undefined_name",
                    {{"w.wrl", kHeader + "USE Nope\n"}},
                    ":2: USE of \"Nope\", a name that no DEF gave"},
        RefusalCase{"end_inside_a_node",
                    {{"w.wrl", kHeader + "Group { children [\n"}},
                    ":3: the file ends inside a node or a value"},
        RefusalCase{
            "unknown_field_of_a_proto_instance",
            {{"w.wrl", kHeader + "PROTO A [ field SFInt32 x 0 ] { Group { } }\nA { y 3 }\n"}},
            ":3: unknown field \"y\" in a PROTO instance"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Numbers that are valid VRML97 read as their value; one too small for a
// float reads as 0, as any rounding does.
struct NumberCase {
  const char* name;
  std::string text;
  double value;
};

class ImportVrmlNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ImportVrmlNumber, ReadsAValidNumberAsItsValue) {
  const std::string path = writeWorlds(std::string("number_") + GetParam().name,
                                       {{"w.wrl", pointWorld(GetParam().text)}});
  std::string error;
  PpdPtr ppd = importVrml(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  // The expected value goes through float and back because the coordinates of a world are single
  // precision. -2.5e-3 has no exact float, so comparing with the plain double would fail. The
  // first vertex is point 0, the one whose x is the text under test.
  EXPECT_DOUBLE_EQ(firstVertex(ppd)->position.x,
                   static_cast<double>(static_cast<float>(GetParam().value)));
}

// 3.4e38 lies just below the largest float, about 3.4028e38, and must still be read, while 1e39 is
// refused above. 1e-400 is too small even for a double and must become 0 rather than an error.
INSTANTIATE_TEST_SUITE_P(Numbers, ImportVrmlNumber,
                         testing::Values(NumberCase{"integer", "7", 7.0},
                                         NumberCase{"plus_and_fraction_only", "+.5", 0.5},
                                         NumberCase{"point_last", "5.", 5.0},
                                         NumberCase{"exponent", "-2.5E-3", -2.5e-3},
                                         NumberCase{"largest_float", "3.4e38", 3.4e38},
                                         NumberCase{"below_the_float_range", "1e-50", 0.0},
                                         NumberCase{"below_the_double_range", "1e-400", 0.0}),
                         [](const testing::TestParamInfo<NumberCase>& info) {
                           return std::string(info.param.name);
                         });

std::string writeGzip(const std::string& name, const std::string& text) {
  const std::string path = outputPath("vrml_worlds/" + name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  gzFile gz = gzopen(path.c_str(), "wb9");
  // EXPECT is used and not ASSERT, because ASSERT returns without a value and so does not compile
  // in a function that returns a string.
  EXPECT_NE(gz, nullptr);
  EXPECT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  // gzclose writes out what is still buffered, so the file is complete only after it. The size of
  // the file must not be asked before this helper has returned.
  EXPECT_EQ(gzclose(gz), Z_OK);
  return path;
}

// These three bytes are the mark U+FEFF in UTF-8.
const std::string kByteOrderMark = "\xef\xbb\xbf";

TEST(ImportVrml, PassesOverAByteOrderMark) {
  const std::string world = kHeader + "\n" + tri(1) + tri(2) + "Inline { url \"part.wrl\" }\n";
  const std::string path = writeWorlds(
      "byte_order_mark",
      {{"w.wrl", kByteOrderMark + world}, {"part.wrl", kByteOrderMark + kHeader + tri(3)}});
  // The compressed world goes into the folder that writeWorlds has just emptied and filled, so it
  // must be written afterwards. It needs to be there for its Inline to find part.wrl beside it.
  const std::string gzipped = writeGzip("byte_order_mark/w.wrl.gz", kByteOrderMark + world);
  for (const std::string& p : {path, gzipped}) {
    std::string error, warning;
    PpdPtr ppd = importVrml(p, &error, &warning);
    ASSERT_NE(ppd, nullptr) << p << ": " << error;
    // The Inline is the last node and is walked first, hence "3 2 1". Its file starts with a mark
    // as well, so this also covers the reading of inlined worlds.
    EXPECT_EQ(faceTags(ppd.get()), "3 2 1") << p;
    EXPECT_EQ(warning, "") << p;
  }
  // Lines count from the first line after the mark.
  const std::string bad =
      writeWorlds("byte_order_mark_line", {{"w.wrl", kByteOrderMark + kHeader + "\nFoo { }\n"}});
  std::string error;
  EXPECT_EQ(importVrml(bad, &error), nullptr);
  EXPECT_EQ(error, bad + ":3: unknown node type \"Foo\"");
}

TEST(ImportVrml, RefusesACompressedWorldThatInflatesTooFar) {
  // Blanks compress a thousandfold: behind a valid header they pass every
  // other test.
  const std::string blanks =
      writeGzip("inflating.wrl.gz", kHeader + std::string(std::size_t{20} << 20, ' ') + tri(1));
  // The message names the compressed size, which depends on how well zlib packs the blanks, so it
  // is read from the file and not written down here.
  const std::string size = std::to_string(std::filesystem::file_size(blanks));
  std::string error;
  EXPECT_EQ(importVrml(blanks, &error), nullptr);
  EXPECT_EQ(error, blanks + ": decompresses to more than 200 times its size of " + size +
                       " bytes (refused as a likely decompression bomb)");
  // Zeros without a header are refused on the first block.
  const std::string zeros = writeGzip("zeros.wrl.gz", std::string(std::size_t{1} << 20, '\0'));
  // The message is the one for a missing header although this file would also inflate too far: the
  // header is looked at before the whole text is unpacked.
  EXPECT_EQ(importVrml(zeros, &error), nullptr);
  EXPECT_EQ(error, zeros + ": not a VRML97 world (no \"#VRML V2.0 utf8\" header)");
  // A world that inflates less is read, and so is one that inflates more
  // but to less than a megabyte.
  std::string text = kHeader;
  for (int i = 0; i < 2000; ++i) text += tri(i);
  const std::string fine = writeGzip("fine.wrl.gz", text);
  // This secures the premise of the case: with a ratio of 200 or more, the import below would not
  // show that ordinary worlds pass.
  ASSERT_LT(text.size(), 200 * std::filesystem::file_size(fine));
  EXPECT_NE(importVrml(fine, &error), nullptr) << error;
  // 900 << 10 is 921600 blanks, and with the header and the triangle the text stays below the
  // 1048576 bytes of a megabyte. The ratio is asserted to be above 200, so the world can pass only
  // because it is small.
  const std::string smallText = kHeader + std::string(std::size_t{900} << 10, ' ') + tri(1);
  const std::string small = writeGzip("small.wrl.gz", smallText);
  ASSERT_GT(smallText.size(), 200 * std::filesystem::file_size(small));
  EXPECT_NE(importVrml(small, &error), nullptr) << error;
}

TEST(ImportVrml, OpensAGzipCompressedWorldLikeAPlainOne) {
  const std::string text = kHeader + tri(1) + tri(2);
  const std::string path = outputPath("vrml_worlds/compressed.wrl.gz");
  // This test may run alone or first, before another one has made the folder, and gzopen creates
  // no folders.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
  std::string error;
  PpdPtr ppd = importVrml(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  // The order is that of a plain world, last shape first, so the compressed text went through the
  // same walk.
  EXPECT_EQ(faceTags(ppd.get()), "2 1");
}

TEST(ImportVrml, BuildsTheTopologyOfAClosedFaceSet) {
  // An octahedron as one face set: closed, so nothing is a boundary.
  const std::string path = writeWorlds(
      "octahedron",
      {{"w.wrl", kHeader + faceSet("1 0 0, -1 0 0, 0 1 0, 0 -1 0, 0 0 1, 0 0 -1",
                                   "0 2 4 -1 2 1 4 -1 1 3 4 -1 3 0 4 -1 "
                                   "2 0 5 -1 1 2 5 -1 3 1 5 -1 0 3 5 -1")}});
  std::string error;
  PpdPtr ppd = importVrml(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->vertexCount, 6);
  EXPECT_EQ(ppd->faceCount, 8);
  // Eight triangles have 24 sides and each edge of a closed surface joins two of them, which
  // leaves 12 edges. 6 - 12 + 8 = 2, as it must be for a closed surface without holes. Two edges
  // left unjoined would raise the count and show up as boundary.
  EXPECT_EQ(ppd->edgeCount, 12);
  for (const Edge* e : edgeList(ppd)) EXPECT_EQ(e->boundary, 0);
  for (const Vertex* v : vertexList(ppd)) {
    EXPECT_EQ(v->boundary, 0);
    EXPECT_EQ(edgeLinkCount(ppd.get(), v), 0);  // the links are cleared after the walk
  }
  // The points reach from -1 to 1 on each axis, so the diagonal is the root of 4 + 4 + 4.
  EXPECT_DOUBLE_EQ(ppd->bboxDiagonal, std::sqrt(12.0));
  EXPECT_MESH_SOUND(ppd.get());
}

TEST(ImportVrml, WidensSinglePrecisionPoints) {
  const std::string path =
      writeWorlds("precision", {{"w.wrl", kHeader + faceSet("0.1 0 0, 1 0 0, 0 1 0", "0 1 2")}});
  // The import is called with the path alone; places for the error and the warning are optional.
  PpdPtr ppd = importVrml(path);
  ASSERT_NE(ppd, nullptr);
  // The float nearest to 0.1 is about 0.1000000015 as a double. The comparison is exact, so a
  // reader that parsed the text again in double precision would fail here.
  EXPECT_EQ(firstVertex(ppd)->position.x, static_cast<double>(0.1f));
}

// --- round trips through the writer ------------------------------------------

struct RoundTripCase {
  const char* name;
  PpdPtr (*make)();
  bool polygonMarker;
};

class ImportVrmlRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ImportVrmlRoundTrip, GivesBackTheWrittenVerticesAndFaces) {
  PpdPtr original = GetParam().make();
  const std::string path = outputPath(std::string("vrml_round_trip_") + GetParam().name + ".wrl");
  ASSERT_TRUE(writeEvrml(path, original.get(), GetParam().polygonMarker));
  // The marker is read back from the written file, so both values of polygonMarker must lead to
  // different codes.
  EXPECT_EQ(sniffVrmlKind(path),
            GetParam().polygonMarker ? kSniffEvrmlPolygon : kSniffEvrmlSubdivision);
  std::string error;
  PpdPtr back = importVrml(path, &error);
  ASSERT_NE(back, nullptr) << error;
  ASSERT_EQ(back->vertexCount, original->vertexCount);
  ASSERT_EQ(back->faceCount, original->faceCount);
  // Both lists are walked in step, which compares the vertices by position in the list. The counts
  // were asserted equal before, so neither list can end early and hide vertices that were not
  // compared.
  for (const Vertex *a = firstVertex(original), *b = firstVertex(back); a && b;
       a = nextVertex(original, a), b = nextVertex(back, b)) {
    // "%g" keeps six significant digits; single precision keeps more.
    const double tolerance = 1e-5 * std::max(1.0, vecLength(a->position));
    // Six significant digits move a coordinate by at most 5e-6 of its size, which is within the
    // tolerance. A point at distance 30 is allowed 3e-4, and one nearer than 1 is allowed 1e-5.
    EXPECT_NEAR(a->position.x, b->position.x, tolerance);
    EXPECT_NEAR(a->position.y, b->position.y, tolerance);
    EXPECT_NEAR(a->position.z, b->position.z, tolerance);
  }
  // The corners are compared as vertex numbers in order, so a face that came back turned round or
  // starting at another corner would fail even with the positions all right.
  EXPECT_EQ(faceCorners(back.get()), faceCorners(original.get()));
  EXPECT_EQ(back->edgeCount, original->edgeCount);
  EXPECT_MESH_SOUND(back.get());
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ImportVrmlRoundTrip,
    testing::Values(RoundTripCase{"tetrahedron", [] { return test::makeTetrahedron(); }, true},
                    RoundTripCase{"grid", [] { return test::makeGrid(12, 0.3); }, false},
                    RoundTripCase{"sphere", [] { return test::makeSphere(10, 14); }, true}),
    [](const testing::TestParamInfo<RoundTripCase>& info) {
      return std::string(info.param.name);
    });

TEST(ReadMeshFile, StoresTheSniffedMarkerCodeAsTheKindOfAWorld) {
  PpdPtr tet = test::makeTetrahedron();
  // Both rounds write to the same path, so the second one also shows that the kind comes from the
  // file as it is now.
  for (const bool polygon : {true, false}) {
    const std::string path = outputPath("mesh_io_kind.wrl");
    WriteOptions options;
    options.vrmlPolygonMarker = polygon;
    std::string error;
    ASSERT_TRUE(writeMeshFile(path, tet.get(), options, &error)) << error;
    PpdPtr back = readMeshFile(path, &error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(back->kind, polygon ? kKindEvrmlPolygon : kKindSubdivisionSurface);
    EXPECT_EQ(back->vertexCount, 4);
  }
  const std::string plain = writeWorlds("mesh_io_plain", {{"w.wrl", kHeader + tri(1)}});
  PpdPtr world = readMeshFile(plain);
  ASSERT_NE(world, nullptr);
  // A world without either marker is still a world and gets the general kind.
  EXPECT_EQ(world->kind, kKindVrml);
}

TEST(ReadMeshFile, ReadsAGzipCompressedWorldByItsWrzName) {
  const std::string text = kHeader + tri(1);
  const std::string path = outputPath("vrml_worlds/compressed.wrz");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
  std::string error;
  PpdPtr ppd = readMeshFile(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->faceCount, 1);
  EXPECT_EQ(ppd->kind, kKindVrml);
  // The suffix .wrz works for reading only: canWriteMeshFile has to say no, so that a caller does
  // not offer to save under such a name.
  EXPECT_FALSE(canWriteMeshFile(path));
}

// --- the real worlds -------------------------------------------------------------

struct RealWorld {
  const char* file;
  bool hasFaces;
};

class ImportVrmlRealWorld : public testing::TestWithParam<RealWorld> {};

TEST_P(ImportVrmlRealWorld, ImportsCleanlyOrIsRefusedWithAReason) {
  const std::string path = dataPath(std::string("wrl/") + GetParam().file);
  std::string error, warning;
  // Only the error stream is captured, since the line with the counts at the end of the test goes
  // to the standard output. The capture ends before the first check, so that failures reach the
  // log.
  testing::internal::CaptureStderr();
  PpdPtr ppd = importVrml(path, &error, &warning);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(printed.empty()) << printed;
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->faceCount > 0, GetParam().hasFaces);
  // Larger polygons have been cut by the import, so no face with four or more corners may remain
  // in the mesh.
  for (const Face* f : faceList(ppd)) EXPECT_EQ(f->halfEdgeCount, 3);
  EXPECT_MESH_SOUND(ppd.get());
  int boundaryEdges = 0;
  // The boundary mark is added up as a number, so the sum is the count of boundary edges as long
  // as a marked edge holds 1 and not some other value.
  for (const Edge* e : edgeList(ppd)) boundaryEdges += e->boundary;
  std::printf("%s: %d vertices, %d faces, %d edges (%d boundary), diagonal %g%s%s\n",
              GetParam().file, ppd->vertexCount, ppd->faceCount, ppd->edgeCount, boundaryEdges,
              ppd->bboxDiagonal, warning.empty() ? "" : "; ", warning.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, ImportVrmlRealWorld,
    testing::Values(RealWorld{"Wuson.wrl", true}, RealWorld{"MotionCaptureROM.wrl", true},
                    RealWorld{"R_0603_1608Metric.wrl", true},
                    RealWorld{"SOIC-8_3.9x4.9mm_P1.27mm.wrl", true},
                    RealWorld{"LQFP-100_14x14mm_P0.5mm.wrl", true},
                    RealWorld{"kicad-demos_ecc83.wrl", true},
                    RealWorld{"freecad_kuka_kr16.wrl", true},
                    // Shapes of spheres and of EXTERNPROTO nodes whose files
                    // (urn:, http: and missing ones) are not here: an empty
                    // mesh.
                    RealWorld{"whitedune_dune.wrl", false}),
    [](const testing::TestParamInfo<RealWorld>& info) {
      std::string name;
      // The name stops at the first dot, so "SOIC-8_3.9x4.9mm_P1.27mm.wrl" becomes "SOIC_8_3". Two
      // files that agree up to their first dot would get the same test name, which the test
      // library refuses. The cast is needed because std::isalnum is undefined for negative values.
      for (const char* p = info.param.file; *p && *p != '.'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace quorvel
