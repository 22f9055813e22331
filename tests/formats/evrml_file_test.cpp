// The extended VRML writer byte for byte, and the marker sniffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/vrml_file.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::makeMesh;
using test::outputPath;
using test::readFileText;
using test::writeFileText;

// The frame every written file shares; only the marker line, the point list
// and the index list differ.
std::string expectedFile(const std::string& marker, const std::string& points,
                         const std::string& indices) {
  // The callers' strings finish their own lists: points and indices carry the closing bracket and
  // the newline, while marker comes without one. An empty list is therefore passed as "]\n", which
  // lands right after "[ ". Each entry after the first must bring its own seven leading tabs,
  // because the frame indents just the line that opens the list.
  return "#VRML V2.0 utf8\n" + marker +
         "\n"
         "\n"
         "DEF Home Viewpoint {\n"
         "    position\t0 0 1.931\n"
         "    description\t\"Home\"\n"
         "}\n"
         "NavigationInfo {\n"
         "    type\t[ \"EXAMINE\", \"ANY\" ]\n"
         "    avatarSize 0\n"
         "}\n"
         "Collision {\n"
         "    collide FALSE\n"
         "    children [\n"
         "\tGroup {\n"
         "\t    children [\n"
         "\t\tDEF Cameras Switch {\n"
         "\t\t    whichChoice\t-1\n"
         "\t\t},\n"
         "\t\tGroup {\n"
         "\t\t    children [\n"
         "\t\t\tShape {\n"
         "\t\t\t    appearance\n"
         "\t\t\t\tAppearance {\n"
         "\t\t\t\t    material\n"
         "\t\t\t\t\tDEF _DefMat Material {\n"
         "\t\t\t\t\t}\n"
         "\t\t\t\t}\n"
         "\t\t\t    geometry\n"
         "\t\t\t\tIndexedFaceSet {\n"
         "\t\t\t\t    coord\n"
         "\t\t\t\t\tCoordinate {\n"
         "\t\t\t\t\t    point\t[ " +
         points +
         "\t\t\t\t\t}\n"
         "\t\t\t\t    solid\tFALSE\n"
         "\t\t\t\t    creaseAngle\t0.5\n"
         "\t\t\t\t    coordIndex\t[ " +
         indices +
         "\t\t\t\t}\n"
         "\t\t\t}\n"
         "\t\t    ]\n"
         "\t\t}\n"
         "\t    ]\n"
         "\t}\n"
         "    ]\n"
         "}\n";
}

// The example of four vertices and two triangles, as the system documents it.
const char kExampleFile[] =
    "#VRML V2.0 utf8\n"
    "#EVRML_POLY\n"
    "\n"
    "DEF Home Viewpoint {\n"
    "    position\t0 0 1.931\n"
    "    description\t\"Home\"\n"
    "}\n"
    "NavigationInfo {\n"
    "    type\t[ \"EXAMINE\", \"ANY\" ]\n"
    "    avatarSize 0\n"
    "}\n"
    "Collision {\n"
    "    collide FALSE\n"
    "    children [\n"
    "\tGroup {\n"
    "\t    children [\n"
    "\t\tDEF Cameras Switch {\n"
    "\t\t    whichChoice\t-1\n"
    "\t\t},\n"
    "\t\tGroup {\n"
    "\t\t    children [\n"
    "\t\t\tShape {\n"
    "\t\t\t    appearance\n"
    "\t\t\t\tAppearance {\n"
    "\t\t\t\t    material\n"
    "\t\t\t\t\tDEF _DefMat Material {\n"
    "\t\t\t\t\t}\n"
    "\t\t\t\t}\n"
    "\t\t\t    geometry\n"
    "\t\t\t\tIndexedFaceSet {\n"
    "\t\t\t\t    coord\n"
    "\t\t\t\t\tCoordinate {\n"
    "\t\t\t\t\t    point\t[ 0 0 0,\n"
    "\t\t\t\t\t\t\t1 0 0,\n"
    "\t\t\t\t\t\t\t1 1 0,\n"
    "\t\t\t\t\t\t\t0 1 0 ]\n"
    "\t\t\t\t\t}\n"
    "\t\t\t\t    solid\tFALSE\n"
    "\t\t\t\t    creaseAngle\t0.5\n"
    "\t\t\t\t    coordIndex\t[ 0, 1, 2, -1,\n"
    "\t\t\t\t\t\t\t0, 2, 3, -1 ]\n"
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\t\t    ]\n"
    "\t\t}\n"
    "\t    ]\n"
    "\t}\n"
    "    ]\n"
    "}\n";

// Builds in memory what kExampleFile holds as text, so a change to either needs the same change in
// the other. The first list gives positions and the second gives faces as zero-based indices into
// it. The two triangles share the diagonal from vertex 0 to vertex 2.
PpdPtr exampleMesh() {
  return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// Compares with the full literal rather than with expectedFile, so the frame built by that helper
// is not the sole reference for the layout.
TEST(WriteEvrml, WritesTheExampleByteForByte) {
  const std::string path = outputPath("evrml_example.wrl");
  PpdPtr ppd = exampleMesh();
  // An assertion rather than an expectation: after a failed write there may be no file, or one
  // left by an earlier run, and comparing it would mislead.
  ASSERT_TRUE(writeEvrml(path, ppd.get(), true));
  EXPECT_EQ(readFileText(path), kExampleFile);
}

TEST(WriteEvrml, WritesTheSubdivisionMarkerWhenThePolygonFlagIsClear) {
  const std::string path = outputPath("evrml_example_subdiv.wrl");
  PpdPtr ppd = exampleMesh();
  ASSERT_TRUE(writeEvrml(path, ppd.get(), false));
  std::string expected = kExampleFile;
  // The 11 is the length of "#EVRML_POLY" and must change with that text. The new marker has 13
  // characters, so the rest of the file moves along by two. If the marker were not in the literal,
  // find would yield npos and replace would throw.
  expected.replace(expected.find("#EVRML_POLY"), 11, "#EVRML_SUBDIV");
  EXPECT_EQ(readFileText(path), expected);
}

TEST(WriteEvrml, OpensAndClosesTheListsOfASingleVertexOnOneLine) {
  // A one-vertex mesh cannot have a real face; a one-corner ring shows how
  // a single entry closes both lists.
  PpdPtr ppd(createPpd());
  Solid* solid = createSolid(ppd.get());
  Part* part = createPart(ppd.get());
  Vertex* v = createVertex(ppd.get());
  v->solid = solid;
  // The three values cover a plain fraction, a whole number written without a decimal point, and a
  // small number that switches to exponent form: 1e-7 comes out as 1e-07, with a two-digit
  // exponent.
  v->position = {0.5, -2, 1e-7};
  Face* f = createFace(ppd.get());
  f->solid = solid;
  f->part = part;
  // The appended half-edge gets its vertex here. As it is the face's one corner, the index list
  // holds 0, the vertex's place in the list, and then the -1 that ends a face.
  appendHalfEdge(f, ppd.get())->vertex = v;
  const std::string path = outputPath("evrml_single_vertex.wrl");
  ASSERT_TRUE(writeEvrml(path, ppd.get(), true));
  EXPECT_EQ(readFileText(path), expectedFile("#EVRML_POLY", "0.5 -2 1e-07 ]\n", "0, -1 ]\n"));
}

TEST(WriteEvrml, ClosesEmptyListsSoTheFileStaysAWorld) {
  PpdPtr empty(createPpd());
  const std::string path = outputPath("evrml_empty.wrl");
  ASSERT_TRUE(writeEvrml(path, empty.get(), false));
  EXPECT_EQ(readFileText(path), expectedFile("#EVRML_SUBDIV", "]\n", "]\n"));

  // Points without faces: the one vertex, which is given no solid, is still written and closes its
  // list on the same line, while the index list closes empty. The path is the one used just above,
  // so this write also replaces an earlier file.
  PpdPtr pointsOnly(createPpd());
  Vertex* v = createVertex(pointsOnly.get());
  v->position = {1, 2, 3};
  ASSERT_TRUE(writeEvrml(path, pointsOnly.get(), true));
  EXPECT_EQ(readFileText(path), expectedFile("#EVRML_POLY", "1 2 3 ]\n", "]\n"));
}

TEST(WriteEvrml, WritesCoordinatesWithSixSignificantDigitsAndPolygonsWhole) {
  // Six significant digits turn 1.23456789 into 1.23457 and 123456789 into 1.23457e+08, and
  // -0.000001 becomes -1e-06. The single face has four corners and must stay one entry, 0, 1, 2,
  // 3, -1, instead of being split into triangles.
  PpdPtr ppd = makeMesh({{1.23456789, -0.000001, 123456789}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                        {{0, 1, 2, 3}});
  const std::string path = outputPath("evrml_digits.wrl");
  ASSERT_TRUE(writeEvrml(path, ppd.get(), true));
  EXPECT_EQ(readFileText(path),
            expectedFile("#EVRML_POLY",
                         "1.23457 -1e-06 1.23457e+08,\n\t\t\t\t\t\t\t1 0 0,\n\t\t\t\t\t\t\t"
                         "1 1 0,\n\t\t\t\t\t\t\t0 1 0 ]\n",
                         "0, 1, 2, 3, -1 ]\n"));
}

// Unlike the PPD and SMF writers, which go solid by solid and leave out
// what belongs to no solid, the extended VRML writer takes every vertex and
// face in list order: here a vertex and a face of no solid come first, and
// the others alternate between two solids (the second solid's first) and
// two parts.
TEST(WriteEvrml, WritesVerticesAndFacesInListOrderWhateverTheirSolidsAndParts) {
  PpdPtr ppd = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                        {{0, 1, 3}, {0, 3, 2}, {1, 4, 5}, {1, 5, 3}});
  Ppd* m = ppd.get();
  Solid* a = m->firstSolid;
  Solid* b = createSolid(m);
  // The test relies on makeMesh having created a first solid and a first part; p1 is dereferenced
  // below.
  Part* p1 = m->firstPart;
  Part* p2 = createPart(m);
  p1->solid = a;
  p2->solid = b;
  // One entry for each of the six vertices, in list order. Grouping by solid would drop vertex 0
  // and put 2 and 4 ahead of 1, 3 and 5, or the reverse, so either grouping would change both the
  // points and the indices expected below.
  Solid* const vertexSolids[] = {nullptr, b, a, b, a, b};
  int k = 0;
  for (Vertex* v : vertexList(m)) v->solid = vertexSolids[k++];
  // Again one entry for each face in list order. Face 1 belongs to b yet uses vertex 0 of no solid
  // and vertex 2 of a, so its expected entry 0, 3, 2 holds only if indices count through the whole
  // vertex list and not within a solid.
  const struct {
    Solid* solid;
    Part* part;
  } faces[] = {{nullptr, nullptr}, {b, p2}, {a, p1}, {b, p2}};
  // The counter served the vertices and must start again, or the faces would read past the end of
  // their four entries.
  k = 0;
  for (Face* f : faceList(m)) {
    f->solid = faces[k].solid;
    f->part = faces[k].part;
    ++k;
  }
  const std::string path = outputPath("evrml_interleaved_solids.wrl");
  ASSERT_TRUE(writeEvrml(path, m, true));
  EXPECT_EQ(readFileText(path),
            expectedFile("#EVRML_POLY",
                         "0 0 0,\n"
                         "\t\t\t\t\t\t\t1 0 0,\n"
                         "\t\t\t\t\t\t\t0 1 0,\n"
                         "\t\t\t\t\t\t\t1 1 0,\n"
                         "\t\t\t\t\t\t\t2 0 0,\n"
                         "\t\t\t\t\t\t\t2 1 0 ]\n",
                         "0, 1, 3, -1,\n"
                         "\t\t\t\t\t\t\t0, 3, 2, -1,\n"
                         "\t\t\t\t\t\t\t1, 4, 5, -1,\n"
                         "\t\t\t\t\t\t\t1, 5, 3, -1 ]\n"));
}

TEST(WriteEvrml, WritesNothingForANullMesh) {
  const std::string path = outputPath("evrml_null.wrl");
  // A file left by an earlier run would make the existence check below fail. Removing a file that
  // is not there is no error.
  std::filesystem::remove(path);
  EXPECT_FALSE(writeEvrml(path, nullptr, true));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The mesh is one that other tests write successfully, so the failure comes from the path. The
// test depends on nothing ever creating that folder in the output directory.
TEST(WriteEvrml, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  PpdPtr ppd = exampleMesh();
  EXPECT_FALSE(writeEvrml(outputPath("no_such_folder/x.wrl"), ppd.get(), true));
}

TEST(WriteEvrml, ReplacesAnExistingFileWhole) {
  const std::string path = outputPath("evrml_replace.wrl");
  // The old content is far longer than the example, so a writer that overwrote in place without
  // truncating would leave a tail of x characters and fail the comparison.
  writeFileText(path, std::string(100000, 'x'));
  PpdPtr ppd = exampleMesh();
  ASSERT_TRUE(writeEvrml(path, ppd.get(), true));
  EXPECT_EQ(readFileText(path), kExampleFile);
}

// The name serves twice, in the output file's name and as the suffix of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct SniffCase {
  const char* name;
  std::string text;
  int code;
};

class SniffVrmlKind : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffVrmlKind, YieldsTheCodeOfTheLastMarkerThatStartsALine) {
  // A file for each case keeps the cases independent, even when they run at the same time.
  const std::string path = outputPath(std::string("sniff_") + GetParam().name + ".wrl");
  writeFileText(path, GetParam().text);
  EXPECT_EQ(sniffVrmlKind(path), GetParam().code);
}

// The cases fix what counts as a marker: the whole first word of a line, after optional blanks, in
// exact case. Thus "#EVRML_POLYGON" does not match although it begins with a marker, and in "#
// #EVRML_POLY" the first word is the lone "#". When both markers occur, the later one decides. In
// the last case the marker starts at byte 70016, after a 16-byte header line and 70000 newlines.
INSTANTIATE_TEST_SUITE_P(
    Cases, SniffVrmlKind,
    testing::Values(
        SniffCase{"plain", "#VRML V2.0 utf8\nGroup {}\n", kSniffPlainVrml},
        SniffCase{"empty", "", kSniffPlainVrml},
        SniffCase{"poly", "#VRML V2.0 utf8\n#EVRML_POLY\n", kSniffEvrmlPolygon},
        SniffCase{"subdiv", "#VRML V2.0 utf8\n#EVRML_SUBDIV\n\nGroup {}\n", kSniffEvrmlSubdivision},
        SniffCase{"both_later_wins", "#VRML V2.0 utf8\n#EVRML_SUBDIV\n#EVRML_POLY\n",
                  kSniffEvrmlPolygon},
        SniffCase{"both_other_order", "#EVRML_POLY\nGroup {}\n  #EVRML_SUBDIV trailing words\n",
                  kSniffEvrmlSubdivision},
        SniffCase{"leading_blanks", "#VRML V2.0 utf8\n \t #EVRML_SUBDIV\n", kSniffEvrmlSubdivision},
        SniffCase{"not_first_word", "#VRML V2.0 utf8\nGroup { } #EVRML_POLY\n", kSniffPlainVrml},
        SniffCase{"second_word", "# #EVRML_POLY\n", kSniffPlainVrml},
        SniffCase{"longer_word", "#EVRML_POLYGON\n#EVRML_SUBDIVX\n", kSniffPlainVrml},
        SniffCase{"prefix_only", "#EVRML_POL\n#EVRML\n", kSniffPlainVrml},
        SniffCase{"case_matters", "#evrml_poly\n", kSniffPlainVrml},
        SniffCase{"no_final_newline", "#VRML V2.0 utf8\n#EVRML_SUBDIV", kSniffEvrmlSubdivision},
        SniffCase{"crlf", "#VRML V2.0 utf8\r\n#EVRML_POLY\r\n", kSniffEvrmlPolygon},
        // A carriage return alone ends a line too (old Macintosh files).
        SniffCase{"carriage_returns", "#VRML V2.0 utf8\r#EVRML_SUBDIV\rGroup {}\r",
                  kSniffEvrmlSubdivision},
        SniffCase{"carriage_return_before_marker", "Group { }\r \t#EVRML_POLY", kSniffEvrmlPolygon},
        // A UTF-8 byte-order mark is no part of the first line's first word.
        SniffCase{"byte_order_mark_before_marker", "\xef\xbb\xbf#EVRML_POLY\nGroup {}\n",
                  kSniffEvrmlPolygon},
        SniffCase{"byte_order_mark_later_is_text", "#VRML V2.0 utf8\n\xef\xbb\xbf#EVRML_POLY\n",
                  kSniffPlainVrml},
        // A line far longer than any line buffer is one line: the marker
        // text at its far end is not the first word of a line.
        SniffCase{"long_line", "#VRML V2.0 utf8\n" + std::string(5000, 'a') + " #EVRML_POLY\n",
                  kSniffPlainVrml},
        SniffCase{"marker_after_long_line",
                  "#VRML V2.0 utf8\n#" + std::string(100000, 'b') + "\n#EVRML_SUBDIV\n",
                  kSniffEvrmlSubdivision},
        SniffCase{"marker_past_first_block",
                  "#VRML V2.0 utf8\n" + std::string(70000, '\n') + "#EVRML_POLY\n",
                  kSniffEvrmlPolygon}),
    [](const testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

TEST(SniffVrmlKindFile, YieldsZeroForAFileThatCannotBeOpened) {
  // Unreadable is a result of its own: a file that opens but is empty counts as plain VRML, as the
  // "empty" case above shows.
  EXPECT_EQ(sniffVrmlKind(outputPath("no_such_file.wrl")), kSniffUnreadable);
  // On some systems a folder can be opened for reading and only the read itself fails, so a check
  // on opening alone may not catch this.
  EXPECT_EQ(sniffVrmlKind(QUORVEL_TEST_OUTPUT), kSniffUnreadable);  // a folder
}

TEST(SniffVrmlKindFile, ReadsTheMarkerTheWriterWrote) {
  PpdPtr ppd = exampleMesh();
  const std::string path = outputPath("sniff_written.wrl");
  ASSERT_TRUE(writeEvrml(path, ppd.get(), true));
  EXPECT_EQ(sniffVrmlKind(path), kSniffEvrmlPolygon);
  // The mesh and the path stay the same; the flag alone changes the answer.
  ASSERT_TRUE(writeEvrml(path, ppd.get(), false));
  EXPECT_EQ(sniffVrmlKind(path), kSniffEvrmlSubdivision);
}

}  // namespace
}  // namespace quorvel
