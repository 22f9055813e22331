// The SMF writer's exact text, the reader on well-formed files, round trips,
// and the refusal of malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/smf_file.h"
#include "model/parallel.h"
#include "mesh_compare.h"
#include "test_files.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::testFile;
using test::readFileText;
using test::writeFileText;

// Holds the SMF writer to exact file text and the SMF reader to small texts kept in the code.
// Reader tests mostly go through readText, which writes a text into the running test's own folder,
// reads it and hands back mesh, error and path together, so the expected message can be built from
// the path. Writer tests build a mesh, often the square below, change it and compare the bytes of
// the file. One table of malformed texts serves two suites: as small files, and behind a long
// comment prefix on one thread and on eight.
PpdPtr makeSquare() {
  // Both triangles run counter-clockwise seen from +z and share the diagonal from corner 0 to
  // corner 2, so the mesh has five edges: four sides and the diagonal.
  return test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// Face lines count vertices from 1, so face {0, 2, 3} reads "1 3 4", and a blank follows each
// number, the last one included. The header line is 10 bytes long with its newline; the
// byte-order-mark test cuts exactly that many off, so a change of the header must change it too.
const std::string kSquareText =
    "#$SMF 1.0\n"
    "v 0 0 0\n"
    "v 1 0 0\n"
    "v 1 1 0\n"
    "v 0 1 0\n"
    "f 1 2 3 \n"
    "f 1 3 4 \n";

// What one read gave. The mesh is null when the reader refused the file, and the error is then
// compared with a text that starts with the path, which is why the path is kept.
struct ReadResult {
  PpdPtr ppd;
  std::string error;
  std::string path;
};

// A second call with the same name in one test overwrites the file. Meshes read earlier are not
// affected, since they are compared in memory.
ReadResult readText(const std::string& name, const std::string& text) {
  ReadResult r;
  r.path = testFile(name);
  writeFileText(r.path, text);
  r.ppd = readSmf(r.path, &r.error);
  return r;
}

TEST(WriteSmf, WritesTheExampleExactly) {
  PpdPtr square = makeSquare();
  const std::string path = testFile("square.smf");
  ASSERT_TRUE(writeSmf(path, square.get()));
  EXPECT_EQ(readFileText(path), kSquareText);
}

// A coordinate of magnitude up to and including 0.000001 becomes "0", and negative zero loses its
// sign. Anything larger is written with six significant digits: -0.0000011 stays "-1.1e-06", and
// 123456789 becomes "1.23457e+08".
TEST(WriteSmf, WritesCoordinatesWithinAMillionthOfZeroAsZero) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0000005, "0"},  {-0.000001, "0"}, {0.000001, "0"},       {-0.0, "0"},
      {0.000002, "2e-06"}, {-0.0000011, "-1.1e-06"}, {123456789.0, "1.23457e+08"},
      {1e6, "1e+06"},   {0.1, "0.1"},
  };
  for (const auto& c : cases) {
    // The value goes into x of the first vertex alone, so a single word of the expected file
    // varies from case to case.
    PpdPtr mesh = test::makeMesh({{c.value, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const std::string path = testFile("zero_rule.smf");
    ASSERT_TRUE(writeSmf(path, mesh.get()));
    EXPECT_EQ(readFileText(path),
              std::string("#$SMF 1.0\nv ") + c.text + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 \n")
        << c.text;
  }
}

TEST(WriteSmf, NumbersVerticesSolidBySolidAndFacesPartByPart) {
  PpdPtr square = makeSquare();
  Ppd* m = square.get();
  // The new solid and the new part come after those that makeMesh set up, and the writer walks
  // both lists in that order.
  Solid* second = createSolid(m);
  Part* part2 = createPart(m);
  firstVertex(m)->solid = second;   // vertex 0 is written last, as number 4
  firstFace(m)->part = part2;       // face 0 comes after face 1
  const std::string path = testFile("order.smf");
  ASSERT_TRUE(writeSmf(path, m));
  // The first solid keeps vertices 1, 2 and 3, which get the numbers 1 to 3, and vertex 0 follows
  // as 4. Face {0, 2, 3} therefore reads "4 2 3" and comes first, while face {0, 1, 2} reads "4 1
  // 2" and follows with the second part.
  EXPECT_EQ(readFileText(path),
            "#$SMF 1.0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 0\nf 4 2 3 \nf 4 1 2 \n");
}

TEST(WriteSmf, RefusesAFaceUsingAVertexOfNoSolidAndKeepsTheOldFile) {
  PpdPtr square = makeSquare();
  // The last vertex is corner 3, which only the second triangle uses. The message counts faces
  // from 1 and so names face 2.
  lastVertex(square)->solid = nullptr;
  const std::string path = testFile("orphan.smf");
  writeFileText(path, "previous content");
  std::string error;
  EXPECT_FALSE(writeSmf(path, square.get(), &error));
  EXPECT_EQ(error, "cannot write " + path + ": face 2 uses a vertex that belongs to no solid");
  // The refusal must leave the target as it was, so the mesh has to be checked before the existing
  // file is replaced.
  EXPECT_EQ(readFileText(path), "previous content");
}

TEST(WriteSmf, FailsWhenTheFolderDoesNotExist) {
  PpdPtr square = makeSquare();
  std::string error;
  EXPECT_FALSE(writeSmf("/nonexistent-folder/x.smf", square.get(), &error));
  EXPECT_EQ(error, "cannot write /nonexistent-folder/x.smf: No such file or directory");
  // The error argument may be left out; the failure still shows in the return value.
  EXPECT_FALSE(writeSmf("/nonexistent-folder/x.smf", square.get()));
}

TEST(ReadSmf, ReadsTheExampleIntoOneSolidAndOnePart) {
  ReadResult r = readText("example.smf", kSquareText);
  ASSERT_TRUE(r.ppd) << r.error;
  Ppd* m = r.ppd.get();
  EXPECT_EQ(m->solidCount, 1);
  EXPECT_EQ(m->partCount, 1);
  EXPECT_EQ(m->firstPart->solid, nullptr);
  EXPECT_EQ(m->vertexCount, 4);
  EXPECT_EQ(m->faceCount, 2);
  // Two triangles have six sides, and the shared diagonal counts once, which leaves five edges.
  EXPECT_EQ(m->edgeCount, 5);
  EXPECT_DOUBLE_EQ(m->bboxDiagonal, std::sqrt(2.0));
  int links = 0;
  for (const Vertex* v : vertexList(m)) {
    EXPECT_EQ(v->solid, m->firstSolid);
    links += edgeLinkCount(m, v);
  }
  EXPECT_EQ(links, 0);  // the edge links exist only while the reader links the faces
  // Looked at apart from the vertices: the pool itself must hold no slots after reading, not
  // merely have no link hanging on a vertex.
  EXPECT_EQ(m->linkPool.slotCount(), 0u);
  for (const Face* f : faceList(m)) {
    EXPECT_EQ(f->solid, m->firstSolid);
    EXPECT_EQ(f->part, m->firstPart);
  }
  EXPECT_MESH_SOUND(m);
}

TEST(ReadSmf, ReadsVertexLinesAfterTheFacesThatUseThemAsTheSortedFile) {
  ReadResult sorted = readText("sorted.smf", kSquareText);
  // The first face names vertices that no line has given yet. The range of vertex numbers can
  // therefore be judged only against the count of the whole file, not against the vertices read so
  // far.
  ReadResult late = readText("late_vertices.smf",
                             "f 1 2 3\nv 0 0 0\nv 1 0 0\nf 1 3 4\nv 1 1 0\nv 0 1 0\n");
  ASSERT_TRUE(sorted.ppd && late.ppd) << late.error;
  // The identity function compares the positions exactly, without the rounding that the round
  // trips need.
  test::expectSameMesh(sorted.ppd.get(), late.ppd.get(), [](double x) { return x; });
}

TEST(ReadSmf, IgnoresBlankLinesCommentsAndOtherCommands) {
  ReadResult plain = readText("plain.smf", kSquareText);
  // Only the whole words "v" and "f" count, so "vn" adds no vertex and "t" no face. A fourth
  // number on a vertex line is ignored, and one line ends in a carriage return and newline.
  ReadResult noisy = readText("noisy.smf",
                              "#$SMF 1.0\n   \n\t\nbegin\nv 0 0 0\nvn 0 0 1\nv 1 0 0\n"
                              "c 1 0 0\nbind c vertex\n! note\n% note\n* note\nv 1 1 0\r\n"
                              "v 0 1 0 1\nt 1 2\nf 1 2 3\n\nf 1 3 4 \nend\n");
  ASSERT_TRUE(noisy.ppd) << noisy.error;
  test::expectSameMesh(plain.ppd.get(), noisy.ppd.get(), [](double x) { return x; });
}

TEST(ReadSmf, KeepsAFourSidedFace) {
  ReadResult r = readText("quad.smf", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  ASSERT_TRUE(r.ppd) << r.error;
  ASSERT_EQ(r.ppd->faceCount, 1);
  // The face stays one loop of four half-edges. Split into triangles, it would give two faces and
  // five edges.
  EXPECT_EQ(firstFace(r.ppd)->halfEdgeCount, 4);
  EXPECT_EQ(r.ppd->edgeCount, 4);
}

TEST(ReadSmf, DropsAnUnusedVertexAndWritesTheRestWithoutGaps) {
  ReadResult r = readText("unused.smf", "v 9 9 9\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 4\n");
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.ppd->vertexCount, 3);
  const std::string path = testFile("unused_written.smf");
  ASSERT_TRUE(writeSmf(path, r.ppd.get()));
  // The unused first vertex is gone, so the face that read "2 3 4" is written as "1 2 3".
  EXPECT_EQ(readFileText(path), "#$SMF 1.0\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 \n");
}

// A file that yields no face is no SMF file: opening it must not replace a
// model by an empty one.
TEST(ReadSmf, RefusesAFileThatYieldsNoFace) {
  // Nothing usable at all and vertices without faces get different reasons. The binary text is
  // given its length of 16 because it holds zero bytes, at which a plain C string would end. In
  // the PPD text the words are "vertex" and "face", which are not the commands "v" and "f".
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "holds no vertices or faces"},
      {"header_only", "#$SMF 1.0\n", "holds no vertices or faces"},
      {"blank_lines", "\n\n  \n", "holds no vertices or faces"},
      {"garbage_text", "Lorem ipsum\ndolor sit amet\n", "holds no vertices or faces"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "holds no vertices or faces"},
      {"ppd_text", "header\n\tvertex\t3\n\tface\t1\nend\n", "holds no vertices or faces"},
      {"vertices_only", "v 0 0 0\nv 1 0 0\n", "holds no faces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = readText(std::string(c.name) + ".smf", c.text);
    EXPECT_FALSE(r.ppd);
    // No line number stands in this message, because the fault belongs to the file as a whole.
    EXPECT_EQ(r.error, r.path + ": " + c.reason);
  }
}

// A byte-order mark glued to the first "v" made it another word, so the
// first vertex was dropped and every face shifted by one.
TEST(ReadSmf, SkipsALeadingByteOrderMark) {
  // Cutting off the header puts the mark directly before the first "v". With the header in place
  // the mark would touch only a line that is ignored anyway, and the test would show nothing.
  ReadResult r = readText("bom.smf", std::string("\xEF\xBB\xBF") + kSquareText.substr(10));
  ASSERT_TRUE(r.ppd) << r.error;
  ReadResult plain = readText("plain.smf", kSquareText);
  ASSERT_TRUE(plain.ppd) << plain.error;
  test::expectSameMesh(plain.ppd.get(), r.ppd.get(), [](double x) { return x; });
}

// What the reader would refuse is never written.
TEST(WriteSmf, RefusesCoordinatesTheReaderWouldRefuse) {
  // The corner 1e200 is finite itself, but its square, 1e400, is beyond the range of a double, so
  // the diagonal of the box would be infinite.
  const struct {
    const char* name;
    Vector3 corner;
    const char* reason;
  } cases[] = {
      {"nan", {std::nan(""), 0, 0}, "vertex 2: a coordinate is not a finite number"},
      {"infinite", {0, -HUGE_VAL, 0}, "vertex 2: a coordinate is not a finite number"},
      {"beyond_measure", {1e200, 0, 0},
       "vertex 2: vertex (1e+200, 0, 0) puts the bounding box beyond measure (its diagonal is "
       "not a finite number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr square = makeSquare();
    // This is the second vertex in writing order, hence "vertex 2" in each of the messages.
    nextVertex(square, firstVertex(square))->position = c.corner;
    const std::string path = testFile(std::string(c.name) + ".smf");
    writeFileText(path, "previous content");
    std::string error;
    EXPECT_FALSE(writeSmf(path, square.get(), &error));
    EXPECT_EQ(error, "cannot write " + path + ": " + c.reason);
    EXPECT_EQ(readFileText(path), "previous content");
  }
}

TEST(WriteSmf, RefusesAMeshWithoutFacesToWriteAndKeepsTheOldFile) {
  PpdPtr empty(createPpd());
  const std::string path = testFile("empty.smf");
  writeFileText(path, "previous content");
  std::string error;
  // Written out, this mesh would be a header without vertices or faces, which the reader refuses.
  EXPECT_FALSE(writeSmf(path, empty.get(), &error));
  EXPECT_EQ(error, "cannot write " + path + ": the mesh has no faces");
  EXPECT_EQ(readFileText(path), "previous content");
}

TEST(ReadSmf, AcceptsNonManifoldEdgesSilently) {
  // The edge between vertices 1 and 2 carries three faces, and the first and the third run along
  // it in the same direction. The mesh must still come out sound, with all three faces kept.
  ReadResult r = readText("fin.smf",
                          "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n");
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.ppd->faceCount, 3);
  EXPECT_MESH_SOUND(r.ppd.get());
}

TEST(ReadSmf, RefusesAFileThatCannotBeOpened) {
  std::string error;
  EXPECT_FALSE(readSmf("/nonexistent-folder/mesh.smf", &error));
  EXPECT_EQ(error, "cannot open /nonexistent-folder/mesh.smf: No such file or directory");
}

TEST(SmfRoundTrip, GivesBackTheSameMeshEntityByEntity) {
  struct Case {
    const char* name;
    PpdPtr mesh;
  };
  // In the last mesh 1e-7, -3e-7 and -5e-7 are written as 0 while 2e-6 survives. What comes back
  // is not the exact input, so the comparison goes through roundedSmf.
  Case cases[] = {
      {"sphere", test::makeSphere(10, 13)},
      {"grid", test::makeGrid(7, 0.21)},
      {"tiny_coordinates", test::makeMesh({{1e-7, -3e-7, 0}, {1, 2e-6, 0}, {0, 1, -5e-7}, {1, 1, 1}},
                                          {{0, 1, 2}, {1, 3, 2}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testFile(std::string("round_trip_") + c.name + ".smf");
    ASSERT_TRUE(writeSmf(path, c.mesh.get()));
    std::string error;
    PpdPtr back = readSmf(path, &error);
    ASSERT_TRUE(back) << error;
    test::expectSameMesh(c.mesh.get(), back.get(), test::roundedSmf);
    EXPECT_MESH_SOUND(back.get());
  }
}

// One text the reader must refuse. The line counts from 1, and the message is the part after
// "path:line: ".
struct MalformedCase {
  const char* name;
  const char* text;
  long line;
  const char* message;
};

// Vertex numbers are judged against the count of the whole file, and one too long for 64 bits is
// still reported as outside the range, not as no number. In the box case across vertices, 1e154
// squared still fits a double, but the extent from -1e154 to 1e154 is 2e154, whose square, 4e308,
// does not; so the third line is named, where the box grows too large, and not the first.
const MalformedCase kMalformed[] = {
    {"VertexNumberBeyondCount", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", 4,
     "vertex number 4 is outside 1..3"},
    {"VertexNumberZero", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", 4,
     "vertex number 0 is outside 1..3"},
    {"RelativeVertexNumber", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -1\n", 4,
     "vertex number -1 is outside 1..3"},
    {"VertexNumberHuge", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 123456789012345678901234\n", 4,
     "vertex number 123456789012345678901234 is outside 1..3"},
    {"FaceWithoutVertices", "v 0 0 0\nf\n", 2,
     "face line holds 0 vertex numbers; a face needs at least three"},
    {"FaceOfTwoVertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2\n", 5,
     "face line holds 2 vertex numbers; a face needs at least three"},
    {"FaceWordNotANumber", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 three\n", 4,
     "vertex number \"three\" is not a number"},
    {"ObjStyleFaceCorner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/2 3/3\n", 4,
     "vertex number \"1/1\" is not a number"},
    {"VertexOfTwoCoordinates", "# comment\nv 0 0\n", 2, "vertex line needs three coordinates"},
    {"VertexWithoutCoordinates", "v\n", 1, "vertex line needs three coordinates"},
    {"CoordinateNotANumber", "v 0 x 0\n", 1, "coordinate \"x\" is not a number"},
    {"CoordinateNan", "v 0 0 0\nv nan 0 0\n", 2, "coordinate \"nan\" is not finite"},
    {"CoordinateInfinite", "v 0 0 inf\n", 1, "coordinate \"inf\" is not finite"},
    {"CoordinateOverflow", "v 0 0 1e400\n", 1, "coordinate \"1e400\" is out of range"},
    // The box of these cannot be measured: its diagonal would be inf and
    // every L2 percentage NaN.
    {"BoundingBoxBeyondMeasure", "v 0 0 0\nv 1e308 0 0\nv 0 1 0\nf 1 2 3\n", 2,
     "vertex (1e+308, 0, 0) puts the bounding box beyond measure (its diagonal is not a finite "
     "number)"},
    {"BoundingBoxBeyondMeasureAcrossVertices", "v 0 0 -1e154\nv 1 0 0\nv 0 1 1e154\nf 1 2 3\n", 3,
     "vertex (0, 1, 1e+154) puts the bounding box beyond measure (its diagonal is not a finite "
     "number)"},
    {"LongWordIsCutShortInTheMessage",
     "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", 4,
     "vertex number \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is not a number"},
};

class ReadSmfMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ReadSmfMalformed, RefusesTheFileNamingItsLineAndTheFault) {
  const MalformedCase& c = GetParam();
  ReadResult r = readText(std::string("malformed_") + c.name + ".smf", c.text);
  EXPECT_FALSE(r.ppd);
  EXPECT_EQ(r.error, r.path + ":" + std::to_string(c.line) + ": " + c.message);
}

// The case name becomes part of the test name. GoogleTest takes only letters, digits and
// underscores there and wants no name twice, which new entries of the table must respect.
INSTANTIATE_TEST_SUITE_P(Files, ReadSmfMalformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of several megabytes is read in pieces on several threads; what it
// gives, and the first bad line it names, must not depend on where the
// pieces are cut or how many threads read them.
class ReadSmfInPieces : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test early, so a thread count set here does not carry
  // over into later tests.
  void TearDown() override { setThreadCount(0); }

  // About three megabytes of comment lines: they move every line number
  // without changing the vertex numbering.
  static constexpr int kCommentLines = 40000;
  static std::string commentPrefix() {
    std::string text;
    for (int i = 0; i < kCommentLines; ++i)
      text += "# a comment line long enough that the prefix fills several pieces\n";
    return text;
  }

  // A strip of 2 * n triangles over a grid of 2 x (n + 1) vertices.
  static std::string strip(int n) {
    std::string text;
    for (int i = 0; i <= n; ++i)
      text += "v " + std::to_string(i) + " 0 0.125\nv " + std::to_string(i) + " 1 0.25\n";
    for (int i = 0; i < n; ++i) {
      // Column i holds vertex 2i + 1 at y = 0 and 2i + 2 at y = 1. For i = 0 the faces are "1 3 2"
      // and "2 3 4": they run along their shared edge in opposite directions, as neighbouring
      // columns do too, so the strip is consistently oriented.
      const int a = 2 * i + 1, b = a + 1, c = a + 2, d = a + 3;
      text += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b) +
              "\nf " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
    }
    return text;
  }
};

TEST_F(ReadSmfInPieces, GivesTheSameMeshOnOneThreadAndOnMany) {
  const std::string text = strip(60000);
  // Guards the test itself: a text too short to be cut into pieces would make both reads alike and
  // the comparison empty.
  ASSERT_GT(text.size(), std::size_t(3) << 20);
  setThreadCount(1);
  ReadResult one = readText("pieces_one.smf", text);
  setThreadCount(8);
  ReadResult many = readText("pieces_many.smf", text);
  ASSERT_TRUE(one.ppd && many.ppd) << one.error << many.error;
  EXPECT_EQ(many.ppd->faceCount, 120000);
  EXPECT_EQ(many.ppd->edgeCount, 4 * 60000 + 1);  // along both sides, across and diagonal
  test::expectSameMesh(one.ppd.get(), many.ppd.get(), [](double x) { return x; });
  EXPECT_MESH_SOUND(many.ppd.get());
}

TEST_F(ReadSmfInPieces, NamesTheSameLineAsLineByLineReadingWhereverTheFaultLies) {
  const std::string prefix = commentPrefix();
  for (const MalformedCase& c : kMalformed) {
    // One thread and eight must name the same line, though with eight a later piece may be
    // finished before an earlier one.
    for (int threads : {1, 8}) {
      setThreadCount(threads);
      ReadResult r = readText("pieces_malformed.smf", prefix + c.text);
      EXPECT_FALSE(r.ppd) << c.name;
      EXPECT_EQ(r.error, r.path + ":" + std::to_string(c.line + kCommentLines) + ": " + c.message)
          << c.name << " on " << threads << " threads";
    }
  }
}

TEST_F(ReadSmfInPieces, NamesTheFirstOfSeveralBadLinesInDifferentPieces) {
  const std::string prefix = commentPrefix();
  const std::string body = strip(30000);
  const int bodyLines = 2 * 30001 + 2 * 30000;
  // Each text holds two faults far apart, and the one on the earlier line must win, whichever kind
  // it is. Faults of single words and faults of the bounding box therefore have to be put into one
  // order by line.
  const struct {
    const char* name;
    std::string text;
    long line;
    std::string message;
  } cases[] = {
      // A bad vertex line early, a face beyond the vertices late.
      {"ParseFaultFirst", "v 0 zero 0\n" + prefix + body + "f 1 2 999999\n", 1,
       "coordinate \"zero\" is not a number"},
      // A vertex that the box cannot hold, before a bad line in a later piece.
      {"BoxBeforeParseFault", body + "v 1e308 0 0\n" + prefix + "v 0 0 x\n", bodyLines + 1,
       "vertex (1e+308, 0, 0) puts the bounding box beyond measure (its diagonal is not a finite "
       "number)"},
      // A bad line before the vertex that the box cannot hold: the box never
      // gets that vertex.
      {"ParseFaultBeforeBox", body + "v 0 0 x\n" + prefix + "v 1e308 0 0\n", bodyLines + 1,
       "coordinate \"x\" is not a number"},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 8}) {
      setThreadCount(threads);
      ReadResult r = readText("pieces_first.smf", c.text);
      EXPECT_FALSE(r.ppd) << c.name;
      EXPECT_EQ(r.error, r.path + ":" + std::to_string(c.line) + ": " + c.message)
          << c.name << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quorvel
