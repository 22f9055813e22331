// The PPD writer's exact text, the reader's handling of well-formed files and
// its two warnings, round trips, and the refusal of malformed files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/ppd_file.h"
#include "model/parallel.h"
#include "mesh_compare.h"
#include "test_files.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::testFile;
using test::readFileText;
using test::writeFileText;

// The example mesh: one solid, one part belonging to it, the unit square as
// two triangles.
PpdPtr makeSquare() {
  PpdPtr ppd = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  // makeMesh leaves the part without a solid. This link is what puts "/p 1 1" on the solid line;
  // without it the writer gives the empty range "/p 1 0".
  ppd->firstPart->solid = ppd->firstSolid;
  return ppd;
}

// Numbers in the file start at 1 and a range names its first and last member, both included. The
// fnode count is the sum of the corners, 2 * 3 = 6. The blanks before the line ends belong to the
// format, since the writer is compared with this text byte by byte.
const char* const kSquareText =
    "header\n"
    "\tsolid\t1\n"
    "\tpart\t1\n"
    "\tvertex\t4\n"
    "\tface\t2\n"
    "\tfnode\t6\n"
    "end\n"
    "solid\n"
    "\t1\t/p 1 1 /v 1 4 /f 1 2 \n"
    "end\n"
    "part\n"
    "\t1\t/f 1 2 \n"
    "end\n"
    "vertex\n"
    "\t1\t0 0 0\n"
    "\t2\t1 0 0\n"
    "\t3\t1 1 0\n"
    "\t4\t0 1 0\n"
    "end\n"
    "face\n"
    "\t1\t1 2 3 \n"
    "\t2\t1 3 4 \n"
    "end\n";

// Reads text written to a file of the given name, capturing what the reader
// prints on standard output.
struct ReadResult {
  PpdPtr ppd;
  // Left empty by a successful read; warnings do not come here but go to standard output, which
  // the next field holds.
  std::string error;
  std::string printed;
  // Kept so that a test can build the expected message, which starts with the path.
  std::string path;
};

// The name should differ between calls whose files are to be looked at later, because the text is
// written to the same place for the same name.
ReadResult readText(const std::string& name, const std::string& text) {
  ReadResult r;
  r.path = testFile(name);
  writeFileText(r.path, text);
  ::testing::internal::CaptureStdout();
  r.ppd = readPpd(r.path, &r.error);
  // Ends the capture before any assertion runs, on a refused file as well. GoogleTest allows one
  // capture of standard output at a time, so the next readText depends on this one being finished.
  r.printed = ::testing::internal::GetCapturedStdout();
  return r;
}

// Walks the closed ring by its count. The ids start at 0, so a face line "1 3 4" comes back as 0,
// 2, 3 when no vertex was created before these.
std::vector<int> ringVertexIds(const Face* f) {
  std::vector<int> ids;
  const HalfEdge* h = f->firstHalfEdge;
  for (int i = 0; i < f->halfEdgeCount; ++i, h = h->next) ids.push_back(idOf(h->vertex));
  return ids;
}

TEST(WritePpd, WritesTheExampleMeshExactly) {
  PpdPtr square = makeSquare();
  const std::string path = testFile("square.ppd");
  ASSERT_TRUE(writePpd(path, square.get()));
  EXPECT_EQ(readFileText(path), kSquareText);
}

TEST(WritePpd, WritesAnEmptyPartGroupForAPartOfNoSolid) {
  // Built without makeSquare on purpose, so that the part keeps no solid.
  PpdPtr square = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  const std::string path = testFile("part_without_solid.ppd");
  ASSERT_TRUE(writePpd(path, square.get()));
  const std::string text = readFileText(path);
  // An empty range is written with its last number one below its first. The missing link between
  // part and solid does not lose the faces: a face is placed by its own solid and its own part, as
  // the face block below confirms.
  EXPECT_NE(text.find("solid\n\t1\t/p 1 0 /v 1 4 /f 1 2 \nend\n"), std::string::npos) << text;
  EXPECT_NE(text.find("face\n\t1\t1 2 3 \n\t2\t1 3 4 \nend\n"), std::string::npos) << text;
}

TEST(WritePpd, WritesOnePartGroupPerPartAndReadsBothPartsBack) {
  PpdPtr square = makeSquare();
  Part* second = createPart(square.get());
  // Both links are needed: the solid of the part decides the "/p" group, and the part of the face,
  // set next, decides the part line.
  second->solid = square->firstSolid;
  lastFace(square)->part = second;
  const std::string path = testFile("two_parts.ppd");
  ASSERT_TRUE(writePpd(path, square.get()));
  const std::string text = readFileText(path);
  // Each group starts at the first part of the solid and ends at one part further, so two parts
  // give "/p 1 1" and "/p 1 2". The groups overlap, but they name the same solid, so reading them
  // in order does no harm.
  EXPECT_NE(text.find("\t1\t/p 1 1 /p 1 2 /v 1 4 /f 1 2 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("part\n\t1\t/f 1 1 \n\t2\t/f 2 2 \nend\n"), std::string::npos) << text;

  std::string error;
  PpdPtr back = readPpd(path, &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->partCount, 2);
  EXPECT_EQ(back->firstPart->solid, back->firstSolid);
  EXPECT_EQ(back->lastPart->solid, back->firstSolid);
  EXPECT_EQ(firstFace(back)->part, back->firstPart);
  EXPECT_EQ(lastFace(back)->part, back->lastPart);
}

// Faces of two solids and two parts: the face block numbers them solid by
// solid and part by part, and each part line names its faces in every solid,
// so each face reads back into its own solid and part.
TEST(WritePpd, KeepsPartMembershipAcrossSeveralSolids) {
  PpdPtr mesh = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                               {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}});
  Ppd* m = mesh.get();
  Solid* s1 = m->firstSolid;
  Solid* s2 = createSolid(m);
  Part* p1 = m->firstPart;
  Part* p2 = createPart(m);
  p1->solid = s1;
  p2->solid = s2;
  // Faces in list order: (s2, p1), (s1, p2), (s1, p1), (s2, p2).
  Face* f[4];
  // The array keeps the faces in list order, so that the assignments below and the expected table
  // can refer to them by index whatever order the writer chooses.
  int i = 0;
  for (Face* face : faceList(m)) f[i++] = face;
  f[0]->solid = s2, f[0]->part = p1;
  f[1]->solid = s1, f[1]->part = p2;
  f[2]->solid = s1, f[2]->part = p1;
  f[3]->solid = s2, f[3]->part = p2;
  const std::string path = testFile("two_solids.ppd");
  ASSERT_TRUE(writePpd(path, m));
  const std::string text = readFileText(path);
  // Faces are numbered by solid first and by part within it: (s1, p1) is 1, (s1, p2) is 2, (s2,
  // p1) is 3 and (s2, p2) is 4. Part 1 therefore owns 1 and 3, which are not adjacent and need two
  // ranges.
  EXPECT_NE(text.find("part\n\t1\t/f 1 1 /f 3 3 \n\t2\t/f 2 2 /f 4 4 \nend\n"), std::string::npos)
      << text;

  std::string error;
  PpdPtr back = readPpd(path, &error);
  ASSERT_TRUE(back) << error;
  // Read-back face k is written face k: (s1,p1)=f2, (s1,p2)=f1, (s2,p1)=f0, (s2,p2)=f3.
  const Solid* bs1 = back->firstSolid;
  const Solid* bs2 = bs1->next;
  const Part* bp1 = back->firstPart;
  const Part* bp2 = bp1->next;
  const struct {
    const Solid* solid;
    const Part* part;
    const Face* source;
  } expected[] = {{bs1, bp1, f[2]}, {bs1, bp2, f[1]}, {bs2, bp1, f[0]}, {bs2, bp2, f[3]}};
  const Face* face = firstFace(back);
  for (const auto& e : expected) {
    ASSERT_TRUE(face);
    EXPECT_EQ(face->solid, e.solid);
    EXPECT_EQ(face->part, e.part);
    // Ids can be compared between the two meshes because the six vertices all stay in the first
    // solid and are written in list order, so each gets back the id it had.
    EXPECT_EQ(ringVertexIds(face), ringVertexIds(e.source));
    face = nextFace(back, face);
  }
}

// Two solids whose vertices, normals and faces alternate between them in
// list order, three parts (two of the first solid, one of the second) and a
// face of the second solid in a part of the first. Vertices and normals are
// numbered solid by solid, faces solid by solid and part by part, and each
// solid line gives the ranges of its own. Two things are deliberately
// mended against ranges that run over the part list alone: a solid line
// holds one part group per part of its own (not one per part of the mesh),
// and a part line gives one face range per solid in which the part has
// faces, so no face lands in another part when read back.
TEST(WritePpd, NumbersInterleavedSolidsSolidBySolidWithDeliberatelyMendedPartRanges) {
  // A strip of four triangles over a 3 x 2 grid of points.
  PpdPtr mesh = test::makeMesh({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                               {{0, 2, 3}, {0, 3, 1}, {2, 4, 5}, {2, 5, 3}});
  Ppd* m = mesh.get();
  Solid* a = m->firstSolid;
  Solid* b = createSolid(m);
  Part* p1 = m->firstPart;
  Part* p2 = createPart(m);
  Part* p3 = createPart(m);
  p1->solid = a;
  p2->solid = a;
  p3->solid = b;
  // Vertex k (from 1) in solid a when k is odd, in b when it is even.
  int k = 0;
  for (Vertex* v : vertexList(m)) v->solid = (k++ % 2 == 0) ? a : b;
  Normal* n[3];
  const Vector3 vectors[3] = {{0, 0, 1}, {0, 0.6, 0.8}, {0.6, 0, 0.8}};
  for (int i = 0; i < 3; ++i) {
    n[i] = createNormal(m);
    n[i]->vector = vectors[i];
    n[i]->solid = i % 2 == 0 ? a : b;
  }
  // Faces in list order: (b, p3), (a, p2), (a, p1), (b, p1), with their
  // corner normals.
  const struct {
    Solid* solid;
    Part* part;
    int normals[3];
  } faces[] = {{b, p3, {0, 1, 2}}, {a, p2, {1, 2, 0}}, {a, p1, {2, 0, 1}}, {b, p1, {0, 0, 1}}};
  const Face* source[4];
  k = 0;
  for (Face* f : faceList(m)) {
    f->solid = faces[k].solid;
    f->part = faces[k].part;
    const HalfEdge* h = f->firstHalfEdge;
    for (int c = 0; c < 3; ++c, h = h->next)
      ASSERT_TRUE(setHalfEdgeNormal(m, h, n[faces[k].normals[c]]));
    source[k++] = f;
  }

  const std::string path = testFile("interleaved_solids.ppd");
  ASSERT_TRUE(writePpd(path, m));
  const std::string text = readFileText(path);
  EXPECT_EQ(text,
            "header\n\tsolid\t2\n\tpart\t3\n\tnormal\t3\n\tvertex\t6\n\tface\t4\n\tfnode\t12\nend\n"
            // Ranges running over the part list would give solid 1
            // "/p 1 1 /p 1 2 /p 1 2" and solid 2 "/p 3 2 /p 3 2 /p 3 3".
            "solid\n"
            "\t1\t/p 1 1 /p 1 2 /v 1 3 /n 1 2 /f 1 2 \n"
            "\t2\t/p 3 3 /v 4 6 /n 3 3 /f 3 4 \n"
            "end\n"
            // Ranges running over the part list would give part 1 "/f 1 2"
            // and part 2 "/f 3 3": face 2 to part 1, face 3 to part 2.
            "part\n"
            "\t1\t/f 1 1 /f 3 3 \n"
            "\t2\t/f 2 2 \n"
            "\t3\t/f 4 4 \n"
            "end\n"
            // Vertices 1, 3, 5 of the list, then 2, 4, 6.
            "vertex\n\t1\t0 0 0\n\t2\t1 0 0\n\t3\t2 0 0\n\t4\t0 1 0\n\t5\t1 1 0\n\t6\t2 1 0\nend\n"
            // Normals 1, 3 of the list, then 2.
            "normal\n\t1\t0 0 1\n\t2\t0.6 0 0.8\n\t3\t0 0.6 0.8\nend\n"
            // Faces 3 (a, p1), 2 (a, p2), 4 (b, p1), 1 (b, p3) of the list.
            "face\n"
            "\t1\t2 3 6 \\\n\t/n\t2 1 3 \n"
            "\t2\t1 5 4 \\\n\t/n\t3 2 1 \n"
            "\t3\t2 6 5 \\\n\t/n\t1 1 3 \n"
            "\t4\t1 2 5 \\\n\t/n\t1 3 2 \n"
            "end\n");

  ReadResult r = readText("interleaved_solids_read.ppd", text);
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.printed, "");
  const Ppd* back = r.ppd.get();
  ASSERT_EQ(back->solidCount, 2);
  ASSERT_EQ(back->partCount, 3);
  const Solid* ba = back->firstSolid;
  const Solid* bb = back->lastSolid;
  const Part* bp1 = back->firstPart;
  const Part* bp2 = bp1->next;
  const Part* bp3 = back->lastPart;
  EXPECT_EQ(bp1->solid, ba);
  EXPECT_EQ(bp2->solid, ba);
  EXPECT_EQ(bp3->solid, bb);

  using Position = std::array<double, 3>;
  auto position = [](const Vector3& p) { return Position{p.x, p.y, p.z}; };
  const struct {
    const Solid* solid;
    Position at;
  } vertexExpected[] = {{ba, {0, 0, 0}}, {ba, {1, 0, 0}}, {ba, {2, 0, 0}},
                        {bb, {0, 1, 0}}, {bb, {1, 1, 0}}, {bb, {2, 1, 0}}},
    normalExpected[] = {{ba, {0, 0, 1}}, {ba, {0.6, 0, 0.8}}, {bb, {0, 0.6, 0.8}}};
  ASSERT_EQ(back->vertexCount, 6);
  k = 0;
  for (const Vertex* v : vertexList(back)) {
    SCOPED_TRACE("vertex " + std::to_string(k + 1));
    EXPECT_EQ(v->solid, vertexExpected[k].solid);
    EXPECT_EQ(position(v->position), vertexExpected[k].at);
    ++k;
  }
  ASSERT_EQ(back->normalCount, 3);
  k = 0;
  for (const Normal* nb : normalList(back)) {
    SCOPED_TRACE("normal " + std::to_string(k + 1));
    EXPECT_EQ(nb->solid, normalExpected[k].solid);
    EXPECT_EQ(position(nb->vector), normalExpected[k].at);
    ++k;
  }
  // Read-back face k is written face k; its corners sit where those of its
  // source face sat, with the same normals.
  const struct {
    const Solid* solid;
    const Part* part;
    const Face* source;
  } faceExpected[] = {{ba, bp1, source[2]}, {ba, bp2, source[1]}, {bb, bp1, source[3]},
                      {bb, bp3, source[0]}};
  ASSERT_EQ(back->faceCount, 4);
  k = 0;
  for (const Face* f : faceList(back)) {
    SCOPED_TRACE("face " + std::to_string(k + 1));
    EXPECT_EQ(f->solid, faceExpected[k].solid);
    EXPECT_EQ(f->part, faceExpected[k].part);
    const Face* s = faceExpected[k].source;
    ASSERT_EQ(f->halfEdgeCount, s->halfEdgeCount);
    const HalfEdge* h = f->firstHalfEdge;
    const HalfEdge* hs = s->firstHalfEdge;
    for (int c = 0; c < s->halfEdgeCount; ++c, h = h->next, hs = hs->next) {
      EXPECT_EQ(position(h->vertex->position), position(hs->vertex->position));
      ASSERT_TRUE(halfEdgeNormal(back, h));
      EXPECT_EQ(position(halfEdgeNormal(back, h)->vector), position(halfEdgeNormal(m, hs)->vector));
    }
    ++k;
  }
  EXPECT_MESH_SOUND(back);
}

// The square with a normal per corner: normals 1..3 belong to the solid.
PpdPtr makeSquareWithNormals() {
  PpdPtr ppd = makeSquare();
  Ppd* m = ppd.get();
  Normal* n[3];
  // Three different vectors, so that a swapped number is visible. The last is not of unit length
  // and must come through as it is, not normalized.
  const Vector3 vectors[3] = {{0, 0, 1}, {0, 0.6, 0.8}, {0.5, 0.5, 0.5}};
  for (int i = 0; i < 3; ++i) {
    n[i] = createNormal(m);
    n[i]->vector = vectors[i];
    // The solid line gets its "/n 1 3" range from this link.
    n[i]->solid = m->firstSolid;
  }
  // The second face takes the normals backwards, so its line must read 3 2 1. With 1 2 3 on both
  // faces, a writer that merely counted the corners would pass.
  const int perCorner[2][3] = {{0, 1, 2}, {2, 1, 0}};
  int k = 0;
  for (Face* f = firstFace(m); f; f = nextFace(m, f), ++k) {
    HalfEdge* h = f->firstHalfEdge;
    for (int c = 0; c < 3; ++c, h = h->next)
      EXPECT_TRUE(setHalfEdgeNormal(m, h, n[perCorner[k][c]]));
  }
  return ppd;
}

TEST(WritePpd, WritesNormalsOnContinuationLinesAndReadsThemBack) {
  PpdPtr square = makeSquareWithNormals();
  const std::string path = testFile("normals.ppd");
  ASSERT_TRUE(writePpd(path, square.get()));
  // A face with normals takes two lines: the backslash ends the first and "/n" opens the second,
  // with one normal number per corner in the order of the corners. The normal count and the normal
  // block appear only in a mesh that has normals.
  EXPECT_EQ(readFileText(path),
            "header\n\tsolid\t1\n\tpart\t1\n\tnormal\t3\n\tvertex\t4\n\tface\t2\n\tfnode\t6\nend\n"
            "solid\n\t1\t/p 1 1 /v 1 4 /n 1 3 /f 1 2 \nend\n"
            "part\n\t1\t/f 1 2 \nend\n"
            "vertex\n\t1\t0 0 0\n\t2\t1 0 0\n\t3\t1 1 0\n\t4\t0 1 0\nend\n"
            "normal\n\t1\t0 0 1\n\t2\t0 0.6 0.8\n\t3\t0.5 0.5 0.5\nend\n"
            "face\n\t1\t1 2 3 \\\n\t/n\t1 2 3 \n\t2\t1 3 4 \\\n\t/n\t3 2 1 \nend\n");

  std::string error;
  PpdPtr back = readPpd(path, &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->normalCount, 3);
  const Face* f = firstFace(back);
  const HalfEdge* h = f->firstHalfEdge;
  const Ppd* m = back.get();
  ASSERT_TRUE(halfEdgeNormal(m, h) && halfEdgeNormal(m, h->next) &&
              halfEdgeNormal(m, h->next->next));
  EXPECT_EQ(halfEdgeNormal(m, h)->vector.z, 1.0);
  // Exact equality is meant: the shortest text "0.6" converts back to the very same double.
  EXPECT_EQ(halfEdgeNormal(m, h->next)->vector.y, 0.6);
  EXPECT_EQ(halfEdgeNormal(m, h->next->next)->vector.x, 0.5);
  // Pointers are compared here: both corners were written with normal 3, so they must share one
  // entity and not hold two equal copies.
  EXPECT_EQ(halfEdgeNormal(m, nextFace(m, f)->firstHalfEdge), halfEdgeNormal(m, h->next->next));
  EXPECT_EQ(firstNormal(back)->solid, back->firstSolid);
}

TEST(WritePpd, RefusesACornerWithoutANormalWhenTheMeshHasNormals) {
  PpdPtr square = makeSquareWithNormals();
  ASSERT_TRUE(setHalfEdgeNormal(square.get(), lastFace(square)->firstHalfEdge, nullptr));
  const std::string path = testFile("missing_normal.ppd");
  // The old content shows whether the mesh is checked before the target is replaced. A writer that
  // opened the file first and then met the bad corner would leave it empty or half written.
  writeFileText(path, "previous content");
  std::string error;
  EXPECT_FALSE(writePpd(path, square.get(), &error));
  // The message counts faces from 1, as the file does, so the last of the two faces is face 2.
  EXPECT_EQ(error, "cannot write " + path + ": face 2 has a corner without a normal");
  EXPECT_EQ(readFileText(path), "previous content");
}

// A face whose corner has no solid would name a vertex the file does not
// hold (or a stale number of an earlier write): refused, nothing replaced.
TEST(WritePpd, RefusesAFaceUsingAVertexOfNoSolid) {
  PpdPtr square = makeSquare();
  // The second vertex is a corner of the first face alone, since the other one runs 0, 2, 3. That
  // makes face 1 the only possible face in the message.
  nextVertex(square, firstVertex(square))->solid = nullptr;
  const std::string path = testFile("vertex_without_solid.ppd");
  writeFileText(path, "previous content");
  std::string error;
  EXPECT_FALSE(writePpd(path, square.get(), &error));
  EXPECT_EQ(error, "cannot write " + path + ": face 1 uses a vertex that belongs to no solid");
  EXPECT_EQ(readFileText(path), "previous content");
}

TEST(WritePpd, LeavesOutFacesOfNoPartAndCountsOnlyWhatItWrites) {
  PpdPtr square = makeSquare();
  lastFace(square)->part = nullptr;
  const std::string path = testFile("face_without_part.ppd");
  ASSERT_TRUE(writePpd(path, square.get()));
  const std::string text = readFileText(path);
  // The header counts must come from the faces that are written, not from faceCount. With 2 and 6
  // here the reader would miss a face line and refuse the file.
  EXPECT_NE(text.find("\tface\t1\n\tfnode\t3\n"), std::string::npos) << text;
  std::string error;
  PpdPtr back = readPpd(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->faceCount, 1);
  EXPECT_EQ(back->vertexCount, 3);  // the fourth vertex is no longer used
}

TEST(WritePpd, FailsWithoutTouchingAnythingWhenTheFolderDoesNotExist) {
  PpdPtr square = makeSquare();
  std::string error;
  EXPECT_FALSE(writePpd("/nonexistent-folder/x.ppd", square.get(), &error));
  // The text after the colon is the system's own message for a missing folder, which is why it has
  // no wording of the writer in it.
  EXPECT_EQ(error, "cannot write /nonexistent-folder/x.ppd: No such file or directory");
}

// The reader refuses a file without faces, so the writer never makes one:
// the old file stays and the message says what was wrong with the mesh.
TEST(WritePpd, RefusesAMeshWithoutFacesToWriteAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    PpdPtr mesh;
    const char* reason;
  };
  PpdPtr partless = makeSquare();
  // The faces still have their solid, so this covers a mesh that has faces of which none can be
  // written, as opposed to one that has no faces at all.
  for (Face* f : faceList(partless)) f->part = nullptr;
  Case cases[] = {
      {"no_entities", PpdPtr(createPpd()), "the mesh has no faces"},
      {"faces_of_no_part", std::move(partless), "none of its faces belongs to a solid and a part"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testFile(std::string(c.name) + ".ppd");
    writeFileText(path, "previous content");
    std::string error;
    EXPECT_FALSE(writePpd(path, c.mesh.get(), &error));
    EXPECT_EQ(error, "cannot write " + path + ": " + c.reason);
    EXPECT_EQ(readFileText(path), "previous content");
  }
}

// A mesh of three solids and three parts whose faces lie in two (solid,
// part) pairs only: the part block names just those ranges (and the empty
// range for the part without faces), the solid lines one part group per
// part of their own, and everything reads back where it was.
TEST(WritePpd, WritesOnlyTheSolidAndPartRangesThatHoldFaces) {
  PpdPtr mesh =
      test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  Ppd* m = mesh.get();
  Solid* s1 = m->firstSolid;
  Solid* s2 = createSolid(m);
  Solid* s3 = createSolid(m);
  Part* p1 = m->firstPart;
  Part* p2 = createPart(m);
  Part* p3 = createPart(m);
  p1->solid = s1;
  p2->solid = s3;
  p3->solid = s3;
  // The first face goes to the last solid and the last face to the first, so the order in the file
  // is the reverse of the list order.
  firstFace(m)->solid = s3, firstFace(m)->part = p3;
  lastFace(m)->solid = s1, lastFace(m)->part = p1;
  (void)s2;
  const std::string path = testFile("sparse.ppd");
  ASSERT_TRUE(writePpd(path, m));
  const std::string text = readFileText(path);
  // An empty range starts at the next free number. When solid 2 is reached, one part, four
  // vertices and one face have been numbered, which gives "/p 2 1 /v 5 4 /f 2 1". The vertices all
  // stay in solid 1, so solid 3 has an empty vertex range too, although it owns a face. Its parts
  // are 2 and 3, hence "/p 2 2 /p 2 3".
  EXPECT_NE(text.find("solid\n\t1\t/p 1 1 /v 1 4 /f 1 1 \n\t2\t/p 2 1 /v 5 4 /f 2 1 \n"
                      "\t3\t/p 2 2 /p 2 3 /v 5 4 /f 2 2 \nend\n"),
            std::string::npos)
      << text;
  // Part 2 has no faces but keeps its line, so that the numbers of the parts match the count in
  // the header. Its range "/f 2 1" starts where the next face would come.
  EXPECT_NE(text.find("part\n\t1\t/f 1 1 \n\t2\t/f 2 1 \n\t3\t/f 2 2 \nend\n"), std::string::npos)
      << text;

  std::string error;
  PpdPtr back = readPpd(path, &error);
  ASSERT_TRUE(back) << error;
  // The empty solid 2 and part 2 own nothing and are not made.
  ASSERT_EQ(back->solidCount, 2);
  ASSERT_EQ(back->partCount, 2);
  const Face* first = firstFace(back);  // written first: solid 1, part 1
  EXPECT_EQ(first->solid, back->firstSolid);
  EXPECT_EQ(first->part, back->firstPart);
  EXPECT_EQ(nextFace(back, first)->solid, back->lastSolid);
  EXPECT_EQ(nextFace(back, first)->part, back->lastPart);
  EXPECT_EQ(back->lastPart->solid, back->lastSolid);
  // The face written first is the second one of the original mesh, with vertex numbers 1 3 4 in
  // the file.
  EXPECT_EQ(ringVertexIds(first), (std::vector<int>{0, 2, 3}));
}

TEST(ReadPpd, ReadsTheExampleIntoACompleteMesh) {
  ReadResult r = readText("example.ppd", kSquareText);
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.printed, "");
  Ppd* m = r.ppd.get();
  EXPECT_EQ(m->solidCount, 1);
  EXPECT_EQ(m->partCount, 1);
  EXPECT_EQ(m->vertexCount, 4);
  EXPECT_EQ(m->faceCount, 2);
  // Four sides and the diagonal that both triangles share; without the sharing there would be 6.
  EXPECT_EQ(m->edgeCount, 5);
  EXPECT_EQ(m->kind, 0u);
  EXPECT_EQ(m->level, 0);
  EXPECT_DOUBLE_EQ(m->bboxDiagonal, std::sqrt(2.0));
  EXPECT_EQ(m->firstPart->solid, m->firstSolid);
  for (const Vertex* v : vertexList(m)) {
    EXPECT_EQ(v->solid, m->firstSolid);
    EXPECT_EQ(edgeLinkCount(m, v), 0);  // the PPD reader clears the links
  }
  for (const Face* f : faceList(m)) {
    EXPECT_EQ(f->solid, m->firstSolid);
    EXPECT_EQ(f->part, m->firstPart);
    // Both triangles run counterclockwise seen from above, so their normals point along +z.
    EXPECT_DOUBLE_EQ(faceNormal(f).z, 1.0);
  }
  EXPECT_MESH_SOUND(m);
}

TEST(ReadPpd, FillsVerticesInLineOrderWhateverTheirWrittenNumbers) {
  // The vertex lines carry 7, 3 and 9, yet the face refers to 1, 2 and 3: a face number means the
  // position of a line in the vertex block, and the number written on that line is not used.
  ReadResult r = readText("renumbered.ppd",
                          "header\n\tsolid 1\n\tpart 1\n\tvertex 3\n\tface 1\nend\n"
                          "solid\n\t1 /p 1 1 /v 1 3 /f 1 1\nend\npart\n\t1 /f 1 1\nend\n"
                          "vertex\n\t7\t1 0 0\n\t3\t2 0 0\n\t9\t3 0 1\nend\n"
                          "face\n\t1\t1 2 3\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  const Vertex* v = firstVertex(r.ppd);
  EXPECT_EQ(v->position.x, 1.0);
  EXPECT_EQ(nextVertex(r.ppd, v)->position.x, 2.0);
  EXPECT_EQ(nextVertex(r.ppd, nextVertex(r.ppd, v))->position.z, 1.0);
}

TEST(ReadPpd, WarnsOfAFaceThatIsNotATriangleAndKeepsItsCorners) {
  // The first face runs 2 1 5 and the second 1 2 3 4, so they use their common edge in opposite
  // directions. No slot is replaced, and the warning about the corners stands alone in the output.
  ReadResult r = readText("quad.ppd",
                          "header\n\tsolid 1\n\tpart 1\n\tvertex 5\n\tface 2\nend\n"
                          "solid\n\t1 /p 1 1 /v 1 5 /f 1 2\nend\npart\n\t1 /f 1 2\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 2 0 0\nend\n"
                          "face\n\t1\t2 1 5\n\t2\t1 2 3 4\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.printed, "Warning: vertex number of Face No.2 is not a triangle.\n");
  // The quad stays one face of four corners. It is not split into triangles here, unlike the quad
  // that readCommonMesh takes from a PLY file.
  EXPECT_EQ(lastFace(r.ppd)->halfEdgeCount, 4);
}

TEST(ReadPpd, WarnsOfEveryReplacedSlotWithTheEdgeId) {
  // Three triangles on the edge 1-2: the third replaces the first in its
  // slot. Edge ids: face 1 makes 0 (1-2), 1 (2-3), 2 (3-1).
  ReadResult r = readText("fin.ppd",
                          "header\n\tsolid 1\n\tpart 1\n\tvertex 5\n\tface 3\nend\n"
                          "solid\n\t1 /p 1 1 /v 1 5 /f 1 3\nend\npart\n\t1 /f 1 3\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 -1 0\n5 0 0 1\nend\n"
                          "face\n1 1 2 3\n2 2 1 4\n3 1 2 5\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  // Edges are named by their id, counted from 0, while the warning about corners counts faces from
  // 1. The blank before the line end is part of the message.
  EXPECT_EQ(r.printed, "Warning: Edge 0 has more than three halfedges. \n");
  EXPECT_MESH_SOUND(r.ppd.get());
}

TEST(ReadPpd, PrintsThousandsOfWarningsCompletelyAndInOrder) {
  // A strip of equally oriented triangle pairs: each pair shares an edge in
  // the same direction, one replaced slot per pair.
  constexpr int kPairs = 5000;
  std::string text = "header\n\tsolid 1\n\tpart 1\n\tvertex " + std::to_string(3 * kPairs) +
                     "\n\tface " + std::to_string(2 * kPairs) + "\nend\nsolid\n1 /p 1 1 /v 1 " +
                     std::to_string(3 * kPairs) + " /f 1 " + std::to_string(2 * kPairs) +
                     "\nend\npart\n1 /f 1 " + std::to_string(2 * kPairs) + "\nend\nvertex\n";
  // Each pair has three vertices of its own, so the pairs share no edges and the expected warnings
  // can be listed without regard to neighbours. The leading 0 fills the place of the line's
  // number.
  for (int i = 0; i < kPairs; ++i)
    text += "0 " + std::to_string(i) + " 0 0\n0 " + std::to_string(i) + " 1 0\n0 " +
            std::to_string(i) + " 0 1\n";
  text += "end\nface\n";
  std::string expected;
  for (int i = 0; i < kPairs; ++i) {
    // Pair 0 uses vertices 1 2 3 and edges 0 to 2, pair 1 uses 4 5 6 and edges 3 to 5. The same
    // triangle is written twice, so all three of its edges meet a second half-edge in the same
    // direction; that makes 3 * 5000 = 15000 lines of output.
    const int a = 3 * i + 1, b = a + 1, c = a + 2;
    text += "0 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    text += "0 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    for (int e = 0; e < 3; ++e)
      expected += "Warning: Edge " + std::to_string(3 * i + e) + " has more than three halfedges. \n";
  }
  text += "end\n";
  ReadResult r = readText("many_warnings.ppd", text);
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.printed, expected);
}

TEST(ReadPpd, IgnoresCommentAndBlankLinesAnywhere) {
  // A line is passed over when it is blank or starts with one of # % ! *, inside a block as well
  // as between blocks. Such lines must not count as vertex or face lines, or the totals would no
  // longer agree with the header.
  ReadResult r = readText("comments.ppd",
                          "# a comment before the header\n"
                          "header\n% in the header\n\tsolid\t1\n\n\tpart\t1\n\tvertex\t4\n"
                          "!\tmore\n\tface\t2\n   \t \nend\n"
                          "* between blocks\n"
                          "solid\n#\n\t1\t/p 1 1 /v 1 4 /f 1 2 \nend\n"
                          "part\n\t1\t/f 1 2 \n%\nend\n"
                          "vertex\n\t1\t0 0 0\n# inside\n\t2\t1 0 0\n\t3\t1 1 0\n\n\t4\t0 1 0\nend\n"
                          "face\n\t1\t1 2 3 \n\t\n\t2\t1 3 4 \nend\n# after\n");
  ASSERT_TRUE(r.ppd) << r.error;
  ReadResult plain = readText("comments_plain.ppd", kSquareText);
  // The identity function leaves the expected coordinates as they are, since both meshes were read
  // from the same digits.
  test::expectSameMesh(plain.ppd.get(), r.ppd.get(), [](double x) { return x; });
}

TEST(ReadPpd, ReadsCarriageReturnLineEndsLikeNewlines) {
  std::string crlf;
  for (const char* c = kSquareText; *c; ++c) {
    // The carriage return goes in front of each newline, so it also follows words such as "end"
    // and the last number of a line, where it must not become part of the word.
    if (*c == '\n') crlf += '\r';
    crlf += *c;
  }
  ReadResult r = readText("crlf.ppd", crlf);
  ASSERT_TRUE(r.ppd) << r.error;
  ReadResult plain = readText("crlf_plain.ppd", kSquareText);
  test::expectSameMesh(plain.ppd.get(), r.ppd.get(), [](double x) { return x; });
}

TEST(ReadPpd, DropsADeclaredVertexThatNoFaceUses) {
  ReadResult r = readText("unused.ppd",
                          "header\n\tsolid 1\n\tpart 1\n\tvertex 4\n\tface 1\nend\n"
                          "solid\n1 /p 1 1 /v 1 4 /f 1 1\nend\npart\n1 /f 1 1\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 5 5 5\n4 0 1 0\nend\nface\n1 1 2 4\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.ppd->vertexCount, 3);
  // Dropping a vertex leaves a gap: the ids 0, 1 and 3 remain and the counter still stands at 4.
  // Code that takes an id for a position in the vertex list goes wrong on such a mesh.
  EXPECT_EQ(r.ppd->nextVertexId, 4);
  for (const Vertex* v : vertexList(r.ppd)) EXPECT_NE(idOf(v), 2);
  // The vertex at (5, 5, 5) must not count for the box; with it the diagonal would be the square
  // root of 75.
  EXPECT_DOUBLE_EQ(r.ppd->bboxDiagonal, std::sqrt(2.0));
}

TEST(ReadPpd, TakesASolidWordInsideTheHeaderAsACountLine) {
  // "solid" and "part" are count lines inside the header and open blocks outside it, so their
  // meaning depends on where the reader is. Here solid 2 owns part 3, and the lower numbers are
  // declared but own nothing.
  ReadResult r = readText("header_solid.ppd",
                          "header\nsolid 2\npart 3\nvertex 3\nface 1\nend\n"
                          "solid\n2 /p 3 3 /v 1 3 /f 1 1\nend\npart\n3 /f 1 1\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 0 1 0\nend\nface\n1 1 2 3\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  // Solid 2 and part 3 exist in the numbering; only they own something.
  EXPECT_EQ(r.ppd->solidCount, 1);
  EXPECT_EQ(r.ppd->partCount, 1);
  EXPECT_EQ(firstFace(r.ppd)->solid, r.ppd->firstSolid);
  EXPECT_EQ(firstFace(r.ppd)->part, r.ppd->firstPart);
  EXPECT_EQ(r.ppd->firstPart->solid, r.ppd->firstSolid);
}

// Solids and parts are made only when they own something, in the order of
// their numbers; a header may declare millions of them in a few bytes.
TEST(ReadPpd, MakesOnlyTheSolidsAndPartsThatOwnSomething) {
  // Solid 4 comes before solid 2 and part 3 before part 2, so the order of the made entities can
  // only come from their numbers. Solid 4 claims parts 1 to 4 and then loses part 2 to the later
  // line. Parts 1 and 4 have no faces, so they are not made although a solid names them.
  ReadResult r = readText("owners.ppd",
                          "header\nsolid 5\npart 4\nvertex 3\nface 2\nend\n"
                          "solid\n4 /p 1 4 /v 1 3\n2 /f 1 2 /p 2 2\nend\n"
                          "part\n3 /f 1 1\n2 /f 2 2\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 0 1 0\nend\nface\n1 1 2 3\n2 1 3 2\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  ASSERT_EQ(r.ppd->solidCount, 2);  // solids 2 and 4
  ASSERT_EQ(r.ppd->partCount, 2);   // parts 2 and 3
  const Solid* s2 = r.ppd->firstSolid;
  const Solid* s4 = r.ppd->lastSolid;
  const Part* p2 = r.ppd->firstPart;
  const Part* p3 = r.ppd->lastPart;
  EXPECT_LT(s2->id, s4->id);
  EXPECT_EQ(p2->solid, s2);  // the later range of solid 2 overrides solid 4's
  EXPECT_EQ(p3->solid, s4);
  EXPECT_EQ(firstFace(r.ppd)->part, p3);
  EXPECT_EQ(lastFace(r.ppd)->part, p2);
  for (const Face* f : faceList(r.ppd)) EXPECT_EQ(f->solid, s2);
  // The vertices belong to solid 4 while the faces that use them belong to solid 2. Each kind
  // follows its own ranges, and the reader does not bring them into line.
  for (const Vertex* v : vertexList(r.ppd)) EXPECT_EQ(v->solid, s4);
}

// Where ranges overlap, the one that comes later in the file wins, for
// every kind, whatever the order of their starts.
TEST(ReadPpd, GivesEachEntityTheSolidOfTheLastRangeThatNamesIt) {
  ReadResult r = readText("overlaps.ppd",
                          "header\nsolid 3\npart 1\nvertex 4\nface 2\nend\n"
                          "solid\n1 /v 1 4 /f 1 2 /p 1 1 /v 4 4\n2 /v 3 4\n3 /v 2 2 /v 1 1\nend\n"
                          "part\n1 /f 1 2\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nend\n"
                          "face\n1 1 2 3\n2 1 3 4\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  ASSERT_EQ(r.ppd->solidCount, 3);
  const Solid* s1 = r.ppd->firstSolid;
  const Solid* s2 = s1->next;
  const Solid* s3 = r.ppd->lastSolid;
  std::vector<const Solid*> owners;
  for (const Vertex* v : vertexList(r.ppd)) owners.push_back(v->solid);
  // Solid 1 first takes vertices 1 to 4 and then 4 once more. Solid 2 takes over 3 and 4, and
  // solid 3 takes 2 and then 1. A reader that sorted the ranges by their start and let the last
  // one win would still give some of them to solid 1.
  EXPECT_EQ(owners, (std::vector<const Solid*>{s3, s3, s2, s2}));
  EXPECT_EQ(r.ppd->firstPart->solid, s1);
}

// Random solid and part blocks over a strip of triangles, against the rule
// applied entity by entity: each vertex, face and part belongs to the owner
// of the last range in the file that names it, and only the owners that own
// something are made, in the order of their numbers. Large strips have many
// entities per range, spread over the reader's threads.
TEST(ReadPpd, GivesOwnersByTheLastRangeOnRandomBlocks) {
  struct Range {
    int a, b, owner;
  };
  // The owner of entity i (1-based) by the ranges in file order; 0: none.
  auto ownerOf = [](const std::vector<Range>& ranges, int i) {
    // The rule in its plainest form: the whole list is scanned and a later match overwrites an
    // earlier one. It is slow, but simple enough to check a faster method against.
    int owner = 0;
    for (const Range& r : ranges)
      if (r.a <= i && i <= r.b) owner = r.owner;
    return owner;
  };
  // A fixed seed gives the same files on each run. The numbers are taken with % instead of a
  // distribution, whose results may differ between standard libraries.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    // Rounds 19, 39 and 59 use 40000 vertices; the others use 5 to 34, where ranges often overlap,
    // touch or cover a single entity.
    const int vertices = round % 20 == 19 ? 40000 : 5 + static_cast<int>(random() % 30);
    const int faces = vertices - 2, solids = 6, parts = 4;
    auto someRange = [&](int count, int owner) {
      int a = 1 + static_cast<int>(random() % count), b = 1 + static_cast<int>(random() % count);
      // The ends are put in order because a range whose first number is above its last is accepted
      // as empty. Such a range would name nothing and test less.
      if (a > b) std::swap(a, b);
      return Range{a, b, owner};
    };
    std::vector<Range> vertexRanges, faceRanges, partSolidRanges, partRanges;
    std::string text = "header\nsolid 6\npart 4\nvertex " + std::to_string(vertices) + "\nface " +
                       std::to_string(faces) + "\nend\nsolid\n";
    for (int k = 1; k <= solids; ++k) {
      text += std::to_string(k);
      // Up to three ranges per solid. With none the line holds just the number of the solid, which
      // must be accepted and makes no solid.
      for (int w = static_cast<int>(random() % 4); w > 0; --w) {
        const int kind = static_cast<int>(random() % 3);
        const Range r = someRange(kind == 0 ? vertices : kind == 1 ? faces : parts, k);
        (kind == 0 ? vertexRanges : kind == 1 ? faceRanges : partSolidRanges).push_back(r);
        text += std::string(kind == 0   ? " /v "
                            : kind == 1 ? " /f "
                                        : " /p ") +
                std::to_string(r.a) + " " + std::to_string(r.b);
      }
      text += "\n";
    }
    text += "end\npart\n";
    for (int k = 1; k <= parts; ++k) {
      text += std::to_string(k);
      for (int w = static_cast<int>(random() % 3); w > 0; --w) {
        const Range r = someRange(faces, k);
        // The range is recorded in the order in which it is written, which is what ownerOf relies
        // on.
        partRanges.push_back(r);
        text += " /f " + std::to_string(r.a) + " " + std::to_string(r.b);
      }
      text += "\n";
    }
    text += "end\nvertex\n";
    for (int i = 1; i <= vertices; ++i)
      text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    // Face 1 becomes 1 2 3 and face 2 becomes 3 2 4, so the edge between 2 and 3 is used once each
    // way and no slot is replaced.
    text += "end\nface\n";
    // Every other triangle turned, so that neighbours run the shared edge
    // opposite ways.
    for (int i = 1; i <= faces; ++i)
      text += std::to_string(i) + " " + std::to_string(i % 2 ? i : i + 1) + " " +
              std::to_string(i % 2 ? i + 1 : i) + " " + std::to_string(i + 2) + "\n";
    text += "end\n";

    std::vector<int> vertexSolid, faceSolid, facePart, usedParts, usedSolids;
    for (int i = 1; i <= vertices; ++i) vertexSolid.push_back(ownerOf(vertexRanges, i));
    for (int i = 1; i <= faces; ++i) {
      faceSolid.push_back(ownerOf(faceRanges, i));
      facePart.push_back(ownerOf(partRanges, i));
      // A part counts as used only through a face that ends up in it. Being named on a solid line
      // is not enough.
      if (facePart.back() != 0) usedParts.push_back(facePart.back());
    }
    std::sort(usedParts.begin(), usedParts.end());
    usedParts.erase(std::unique(usedParts.begin(), usedParts.end()), usedParts.end());
    std::vector<int> partSolid;
    // Only the used parts are looked up. A solid whose ranges name nothing but unused parts
    // therefore does not get into usedSolids by way of them, and is expected not to be made.
    for (int p : usedParts) partSolid.push_back(ownerOf(partSolidRanges, p));
    for (const auto* owners : {&vertexSolid, &faceSolid, &partSolid})
      for (int s : *owners)
        if (s != 0) usedSolids.push_back(s);
    std::sort(usedSolids.begin(), usedSolids.end());
    usedSolids.erase(std::unique(usedSolids.begin(), usedSolids.end()), usedSolids.end());
    // An owner number as the place of its made entity in its list (-1: none).
    auto placeOf = [](const std::vector<int>& used, int number) {
      // The made entities stand in the order of their numbers, so the place is the index in the
      // sorted list: with 2, 4 and 5 in use, number 4 is at place 1. Zero means no owner and has
      // no place.
      if (number == 0) return -1;
      return static_cast<int>(std::lower_bound(used.begin(), used.end(), number) - used.begin());
    };
    auto solidPlace = [](const Solid* s) {
      if (!s) return -1;
      int place = 0;
      // Counts the solids in front of this one by following the list backwards, so the check
      // depends on the links of the mesh and not on the ids.
      for (; s->prev; s = s->prev) ++place;
      return place;
    };
    // The same text is read on one thread and on eight against the same expectation, so a range
    // applied out of order between threads shows up as a difference.
    for (int threads : {1, 8}) {
      setThreadCount(threads);
      ReadResult r = readText("random_owners.ppd", text);
      ASSERT_TRUE(r.ppd) << r.error;
      ASSERT_EQ(r.ppd->solidCount, static_cast<int>(usedSolids.size())) << round;
      ASSERT_EQ(r.ppd->partCount, static_cast<int>(usedParts.size())) << round;
      // No vertex is dropped, because the strip uses each of them. The loops below need this, as
      // they compare by position in the list.
      ASSERT_EQ(r.ppd->vertexCount, vertices);
      std::vector<const Part*> madeParts;
      for (const Part* p = r.ppd->firstPart; p; p = p->next) madeParts.push_back(p);
      for (std::size_t k = 0; k < madeParts.size(); ++k)
        EXPECT_EQ(solidPlace(madeParts[k]->solid), placeOf(usedSolids, partSolid[k])) << round;
      int i = 0;
      for (const Vertex* v = firstVertex(r.ppd); v; v = nextVertex(r.ppd, v), ++i)
        ASSERT_EQ(solidPlace(v->solid), placeOf(usedSolids, vertexSolid[std::size_t(i)]))
            << "round " << round << ", vertex " << i << ", " << threads << " threads";
      i = 0;
      for (const Face* f = firstFace(r.ppd); f; f = nextFace(r.ppd, f), ++i) {
        ASSERT_EQ(solidPlace(f->solid), placeOf(usedSolids, faceSolid[std::size_t(i)]))
            << "round " << round << ", face " << i;
        const int part = placeOf(usedParts, facePart[std::size_t(i)]);
        // A face that no part range names has to be in no part at all, and not in the first one by
        // default.
        ASSERT_EQ(f->part, part < 0 ? nullptr : madeParts[std::size_t(part)])
            << "round " << round << ", face " << i;
      }
    }
  }
  setThreadCount(0);
}

TEST(ReadPpd, CreatesEntitiesInTheOrderOfTheHeaderLines) {
  // Faces declared before vertices: face ids stay 0, 1 and vertex ids 0..3.
  ReadResult r = readText("header_order.ppd",
                          "header\nface 2\nvertex 4\npart 1\nsolid 1\nend\n"
                          "solid\n1 /p 1 1 /v 1 4 /f 1 2\nend\npart\n1 /f 1 2\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nend\n"
                          "face\n1 1 2 3\n2 1 3 4\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(idOf(firstFace(r.ppd)), 0);
  // Vertex ids count from 0 even though the faces were created first, so each kind of entity has a
  // counter of its own.
  EXPECT_EQ(idOf(lastVertex(r.ppd)), 3);
}

TEST(ReadPpd, GivesFacesTheirNormalsAlsoWhenTheVerticesComeAfterTheFaces) {
  // When the face line is read its corners have no coordinates yet, so normals and box can only be
  // worked out once the blocks have been read. The edges from the first corner run along y and z,
  // and their cross product points along +x.
  ReadResult r = readText("vertices_last.ppd",
                          "header\nsolid 1\npart 1\nvertex 3\nface 1\nend\n"
                          "face\n1 1 2 3\nend\nsolid\n1 /p 1 1 /v 1 3 /f 1 1\nend\n"
                          "part\n1 /f 1 1\nend\nvertex\n1 0 0 0\n2 0 1 0\n3 0 0 1\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_DOUBLE_EQ(faceNormal(firstFace(r.ppd)).x, 1.0);
  EXPECT_DOUBLE_EQ(r.ppd->bboxDiagonal, std::sqrt(2.0));
}

// A file that yields no face (and so no vertex) is no PPD file: opening it
// must not replace a model by an empty one.
TEST(ReadPpd, RefusesAFileThatYieldsNoFace) {
  const struct {
    const char* name;
    // Not a char pointer, because the binary case contains zero bytes and is passed with its
    // length of 14. Its literal is broken after \x7f because the E that follows is a hexadecimal
    // digit and would be read as part of the escape.
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "holds no vertices or faces"},
      {"blank_lines", "\n\n", "holds no vertices or faces"},
      {"comment", "# only a comment\n", "holds no vertices or faces"},
      {"header_only", "header\nend\n", "holds no vertices or faces"},
      {"garbage_text", "something else\nand more\n", "holds no vertices or faces"},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x01",
                   14),
       "holds no vertices or faces"},
      {"smf_text", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "holds no vertices or faces"},
      {"vertices_only",
       "header\nsolid 1\nvertex 2\nend\nsolid\n1 /v 1 2\nend\nvertex\n1 0 0 0\n2 1 0 0\nend\n",
       "holds no faces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = readText(std::string(c.name) + ".ppd", c.text);
    EXPECT_FALSE(r.ppd);
    // These messages have no line number, since the lack belongs to the file as a whole. Foreign
    // text ahead of a header is passed over without complaint and then found to yield nothing.
    EXPECT_EQ(r.error, r.path + ": " + c.reason);
  }
}

// Some editors start a UTF-8 file with a byte-order mark; it is no part of
// the first line.
TEST(ReadPpd, SkipsALeadingByteOrderMark) {
  ReadResult r = readText("bom.ppd", std::string("\xEF\xBB\xBF") + kSquareText);
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.ppd->faceCount, 2);
  EXPECT_EQ(r.ppd->vertexCount, 4);
  // Only at the very start: elsewhere the three bytes are a word like any other.
  r = readText("late_bom.ppd", std::string("\n\xEF\xBB\xBF") + kSquareText);
  // With the mark in front, the word on that line is no longer "header", so the blocks after it
  // have no counts to be checked against.
  EXPECT_FALSE(r.ppd);
}

TEST(ReadPpd, SkipsOtherWordsOnSolidAndPartLinesAndReadsBRangesAsFaces) {
  // On the part line "/v 7 8" is outside the four vertices and still does no harm, because words
  // that have no meaning on a line are passed over without a range check. The faces get their part
  // from "/b 1 2" alone.
  ReadResult r = readText("other_words.ppd",
                          "header\n\tsolid 1\n\tpart 1\n\tvertex 4\n\tface 2\nend\n"
                          "solid\n1 note /x 9 /p 1 1 /v 1 4 /f 1 2\nend\npart\n1 /v 7 8 /b 1 2\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nend\n"
                          "face\n1 1 2 3\n2 1 3 4\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  for (const Face* f : faceList(r.ppd)) EXPECT_EQ(f->part, r.ppd->firstPart);
}

TEST(ReadPpd, IgnoresContinuationLinesOfOtherKinds) {
  // The words on these lines are not parsed, or the "x" and "whatever" among them would be
  // refused. They are not face lines either, so the count of two still holds.
  ReadResult r = readText("continuations.ppd",
                          "header\n\tsolid 1\n\tpart 1\n\tvertex 4\n\tface 2\nend\n"
                          "solid\n1 /p 1 1 /v 1 4 /f 1 2\nend\npart\n1 /f 1 2\nend\n"
                          "vertex\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nend\n"
                          "face\n1 1 2 3 \\\n\t/u\t0.5 0.5 x\n\t/c 1 2\n2 1 3 4 \\\n/h whatever\nend\n");
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.ppd->faceCount, 2);
}

// One face line of over a million vertex numbers. On a prime number n of
// vertices, the steps s and n - s (s = 1..5) each give a cycle 0, s, 2s, ...
// through every vertex; one after the other they run along every edge
// {i, i + s} once in each direction, so no slot is replaced and every
// vertex keeps a short edge list.
TEST(ReadPpd, ReadsAFaceLineOfAMillionVertexNumbers) {
  constexpr long kPrime = 100003;
  constexpr long kSteps = 5;
  std::string text = "header\nsolid 1\npart 1\nvertex " + std::to_string(kPrime) +
                     "\nface 1\nend\nsolid\n1 /p 1 1 /v 1 " + std::to_string(kPrime) +
                     " /f 1 1\nend\npart\n1 /f 1 1\nend\nvertex\n";
  for (long i = 0; i < kPrime; ++i) {
    const double angle = 6.283185307179586 * static_cast<double>(i) / kPrime;
    char line[64];
    // Six decimals keep the points distinct, as neighbours on the circle are about 0.00006 apart.
    // The lines stay far below 64 characters.
    std::snprintf(line, sizeof line, "0 %.6f %.6f 0\n", std::cos(angle), std::sin(angle));
    text += line;
  }
  text += "end\nface\n1";
  // The cycles join without a stray edge: the one with step s ends at n - s, and the next begins
  // at 0, which is just the missing last step. The final cycle closes on the first corner of the
  // face in the same way. For s = 1 the numbers run 1, 2, 3 up to 100003 and then 1, 100003,
  // 100002 down to 2.
  for (long s = 1; s <= kSteps; ++s)
    for (long step : {s, kPrime - s})
      for (long k = 0; k < kPrime; ++k) {
        text += ' ';
        // The product reaches about 10^10 before the remainder is taken, more than 32 bits hold,
        // so the long of these loops has to be 64 bits wide.
        text += std::to_string(k * step % kPrime + 1);
      }
  text += "\nend\n";
  ReadResult r = readText("million_corners.ppd", text);
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.printed, "Warning: vertex number of Face No.1 is not a triangle.\n");
  EXPECT_EQ(firstFace(r.ppd)->halfEdgeCount, 2 * kSteps * kPrime);
  // There are five edges per vertex, 500015 in all, half the number of corners, because both
  // directions of an edge lie in the same face.
  EXPECT_EQ(r.ppd->edgeCount, kSteps * kPrime);
  // Both slots of each edge are filled by that one face, so nothing is left open.
  for (const Edge* e : edgeList(r.ppd)) ASSERT_EQ(e->boundary, 0);
}

TEST(ReadPpd, RefusesAFileThatCannotBeOpened) {
  std::string error;
  EXPECT_FALSE(readPpd("/nonexistent-folder/mesh.ppd", &error));
  EXPECT_EQ(error, "cannot open /nonexistent-folder/mesh.ppd: No such file or directory");
  // The message argument may be left out; the failure then shows in the empty result alone.
  EXPECT_FALSE(readPpd("/nonexistent-folder/mesh.ppd"));  // without a place for the message
}

TEST(PpdRoundTrip, GivesBackTheSameMeshEntityByEntity) {
  struct Case {
    const char* name;
    PpdPtr mesh;
  };
  // The mixed mesh has two faces of four corners, whose warnings are why the output is captured
  // below. Its coordinate 1e-7 checks that a number written with an exponent is read back.
  Case cases[] = {
      {"sphere", test::makeSphere(12, 17)},
      {"grid", test::makeGrid(9, 0.37)},
      {"tetrahedron", test::makeTetrahedron()},
      {"mixed", test::makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0.5}, {2, 1, 1e-7}},
                               {{0, 1, 2, 3}, {1, 4, 5, 2}, {3, 2, 5}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testFile(std::string("round_trip_") + c.name + ".ppd");
    ASSERT_TRUE(writePpd(path, c.mesh.get()));
    std::string error;
    ::testing::internal::CaptureStdout();
    PpdPtr back = readPpd(path, &error);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(back) << error;
    test::expectSameMesh(c.mesh.get(), back.get(), test::roundedG);
    EXPECT_MESH_SOUND(back.get());
    // And the file written from the read-back mesh is the same file.
    const std::string again = testFile(std::string("round_trip_again_") + c.name + ".ppd");
    // Coordinates may lose digits in the first writing, but the shortened numbers must then be
    // stable, so a second writing changes nothing. The numbering of vertices, faces and parts has
    // to be stable too.
    ASSERT_TRUE(writePpd(again, back.get()));
    EXPECT_EQ(readFileText(again), readFileText(path));
  }
}

// ---------------------------------------------------------------------------
// Malformed files: each is refused with "<path>:<line>: <what>".

const std::vector<std::string> kSquareLines = {
    "header",                      // 1
    "\tsolid\t1",                  // 2
    "\tpart\t1",                   // 3
    "\tvertex\t4",                 // 4
    "\tface\t2",                   // 5
    "end",                         // 6
    "solid",                       // 7
    "\t1\t/p 1 1 /v 1 4 /f 1 2 ",  // 8
    "end",                         // 9
    "part",                        // 10
    "\t1\t/f 1 2 ",                // 11
    "end",                         // 12
    "vertex",                      // 13
    "\t1\t0 0 0",                  // 14
    "\t2\t1 0 0",                  // 15
    "\t3\t1 1 0",                  // 16
    "\t4\t0 1 0",                  // 17
    "end",                         // 18
    "face",                        // 19
    "\t1\t1 2 3 ",                 // 20
    "\t2\t1 3 4 ",                 // 21
    "end",                         // 22
};

// The square with three normals; face 1 carries a "/n" line (line 25).
const std::vector<std::string> kNormalLines = {
    "header", "solid 1", "part 1", "normal 3", "vertex 4", "face 2", "end",        // lines 1-7
    "solid", "1 /p 1 1 /v 1 4 /n 1 3 /f 1 2", "end",                               // lines 8-10
    "part", "1 /f 1 2", "end",                                                     // lines 11-13
    "vertex", "1 0 0 0", "2 1 0 0", "3 1 1 0", "4 0 1 0", "end",                   // lines 14-19
    "normal", "1 0 0 1", "2 0 0 1", "3 0 0 1", "end",                              // lines 20-24
    "face", "1 1 2 3 \\", "/n 1 2 3", "2 1 3 4", "end",                            // lines 25-29
};

// The line number refers to the base text even when a case has several edits. The text may hold
// newlines and so put several lines in the place of one.
struct Edit {
  int line;              // 1-based line of the base text
  const char* text;      // the new line, or null to delete the line
  bool insert = false;   // insert before the line instead of replacing it
};

std::string edited(const std::vector<std::string>& base, const std::vector<Edit>& edits) {
  std::vector<std::string> lines = base;
  // Applied from the last line up, so line numbers refer to the base text.
  std::vector<Edit> sorted = edits;
  // Going upwards, an insertion or deletion moves only lines that have already been dealt with.
  // Two edits of the same line would come in no certain order, because std::sort is not stable;
  // such lines go into one edit, as in FnodeRepeatedInHeader.
  std::sort(sorted.begin(), sorted.end(), [](const Edit& a, const Edit& b) { return a.line > b.line; });
  for (const Edit& e : sorted) {
    // An insertion may also use the line just past the end, but replacing or deleting needs a line
    // that exists.
    const auto at = lines.begin() + (e.line - 1);
    if (e.insert)
      lines.insert(at, e.text);
    else if (e.text)
      *at = e.text;
    else
      lines.erase(at);
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

struct MalformedCase {
  const char* name;
  // Selects kNormalLines as the base instead of kSquareLines, which shifts the line numbers: the
  // first face line is 25 there and 20 here.
  bool withNormals;
  std::vector<Edit> edits;
  long line;
  const char* message;  // the whole text after "<path>:<line>: ", or its start when it ends in "..."
};

const MalformedCase kMalformed[] = {
    {"VertexNumberBeyondCount", false, {{21, "\t2\t1 3 9"}}, 21, "vertex number 9 is outside 1..4"},
    {"VertexNumberZero", false, {{21, "\t2\t0 3 4"}}, 21, "vertex number 0 is outside 1..4"},
    {"VertexNumberNegative", false, {{20, "1 1 -2 3"}}, 20, "vertex number -2 is outside 1..4"},
    {"VertexNumberHuge",
     false,
     {{20, "1 1 2 99999999999999999999"}},
     20,
     "vertex number \"99999999999999999999\" is out of range"},
    {"FaceOfTwoVertices",
     false,
     {{21, "\t2\t1 3"}},
     21,
     "face line holds 2 vertex numbers; a face needs at least three"},
    {"FaceOfNoVertices",
     false,
     {{21, "\t2"}},
     21,
     "face line holds 0 vertex numbers; a face needs at least three"},
    {"FaceWordNotANumber", false, {{20, "\t1\t1 x 3"}}, 20, "vertex number \"x\" is not a number"},
    {"BackslashInsideAFaceLine",
     false,
     {{20, "\t1\t1 \\ 2 3"}},
     20,
     "vertex number \"\\\" is not a number"},
    {"CoordinateNotANumber",
     false,
     {{15, "\t2\t1 abc 0"}},
     15,
     "coordinate \"abc\" is not a number"},
    {"CoordinateWithComma",
     false,
     {{15, "\t2\t1,5 0 0"}},
     15,
     "coordinate \"1,5\" is not a number"},
    {"CoordinateNan", false, {{16, "3 1 nan 0"}}, 16, "coordinate \"nan\" is not finite"},
    {"CoordinateInfinite", false, {{16, "3 -inf 1 0"}}, 16, "coordinate \"-inf\" is not finite"},
    {"CoordinateOverflow",
     false,
     {{16, "3 1e999 1 0"}},
     16,
     "coordinate \"1e999\" is out of range"},
    {"BoundingBoxBeyondMeasure",
     false,
     {{16, "3 1e200 1 0"}},
     16,
     "vertex (1e+200, 1, 0) puts the bounding box beyond measure (its diagonal is not a finite "
     "number)"},
    {"BoundingBoxBeyondMeasureBetweenTwoVertices",
     false,
     {{14, "1 -1e308 0 0"}, {15, "2 1e308 0 0"}},
     15,
     "vertex (1e+308, 0, 0) puts the bounding box beyond measure (its diagonal is not a finite "
     "number)"},
    {"VertexLineOfTwoCoordinates",
     false,
     {{17, "\t4\t0 1"}},
     17,
     "vertex line needs a number and three coordinates"},
    {"MoreVertexLinesThanDeclared",
     false,
     {{18, "\t5\t2 2 2", true}},
     18,
     "more vertex lines than the 4 vertices the header declares"},
    {"MoreFaceLinesThanDeclared",
     false,
     {{22, "\t3\t2 3 4", true}},
     22,
     "more face lines than the 2 faces the header declares"},
    {"MoreSolidLinesThanDeclared",
     false,
     {{9, "\t1\t/v 1 4", true}},
     9,
     "more solid lines than the 1 solids the header declares"},
    {"FewerVertexLinesThanDeclared",
     false,
     {{17, nullptr}},
     4,
     "the header declares 4 vertices but the file gives 3 vertex lines"},
    {"FewerFaceLinesThanDeclared",
     false,
     {{21, nullptr}},
     5,
     "the header declares 2 faces but the file gives 1 face lines"},
    {"TruncatedAfterTheVertices",
     false,
     {{19, nullptr}, {20, nullptr}, {21, nullptr}, {22, nullptr}},
     5,
     "the header declares 2 faces but the file gives 0 face lines"},
    {"VertexRangeBeyondCount",
     false,
     {{8, "\t1\t/p 1 1 /v 1 5 /f 1 2 "}},
     8,
     "range /v 1 5 is outside 1..4"},
    {"FaceRangeFromZero",
     false,
     {{8, "\t1\t/p 1 1 /v 1 4 /f 0 2 "}},
     8,
     "range /f 0 2 is outside 1..2"},
    {"PartRangeBeyondCount",
     false,
     {{8, "\t1\t/p 1 2 /v 1 4 /f 1 2 "}},
     8,
     "range /p 1 2 is outside 1..1"},
    {"RangeWithOneNumber",
     false,
     {{8, "\t1\t/p 1 1 /v 1 4 /f 1"}},
     8,
     "range \"/f\" needs two numbers"},
    {"RangeNotANumber", false, {{8, "\t1\t/v 1 x"}}, 8, "range number \"x\" is not a number"},
    {"SolidNumberBeyondCount", false, {{8, "\t2\t/p 1 1"}}, 8, "solid number 2 is outside 1..1"},
    {"SolidNumberNotANumber",
     false,
     {{8, "one /p 1 1"}},
     8,
     "solid number \"one\" is not a number"},
    {"PartNumberBeyondCount", false, {{11, "\t3\t/f 1 2 "}}, 11, "part number 3 is outside 1..1"},
    {"PartFaceRangeBeyondCount", false, {{11, "\t1\t/f 1 3 "}}, 11, "range /f 1 3 is outside 1..2"},
    {"PartFaceRangeMarkedB", false, {{11, "\t1\t/b 2 7 "}}, 11, "range /b 2 7 is outside 1..2"},
    {"BlockBeforeTheHeader",
     false,
     {{1, "vertex\n1 0 0 0\nend", true}},
     1,
     "a vertex block before the header block"},
    {"SecondHeaderBlock",
     false,
     {{7, "header", true}, {8, "end", true}},
     7,
     "a second header block"},
    {"SecondFaceBlock", false, {{22, "end\nface\n1 1 2 3"}}, 23, "a second face block"},
    {"KeywordRepeatedInHeader",
     false,
     {{5, "\tvertex\t4", true}},
     5,
     "the header gives the vertex count twice (first on line 4)"},
    {"FnodeRepeatedInHeader",
     false,
     {{5, "fnode 6\nfnode 6", true}},
     6,
     "the header gives the fnode count twice (first on line 5)"},
    {"CountNotANumber", false, {{4, "\tvertex\tfour"}}, 4, "vertex count \"four\" is not a number"},
    {"CountNegative", false, {{4, "\tvertex\t-4"}}, 4, "vertex count \"-4\" is out of range"},
    {"CountBeyondInt32",
     false,
     {{5, "\tface\t3000000000"}},
     5,
     "face count \"3000000000\" is out of range"},
    {"CountMissing", false, {{3, "\tpart"}}, 3, "the header line for part gives no count"},
    {"CountTooLargeForTheFile",
     false,
     {{4, "\tvertex\t1000000000"}},
     4,
     "the header declares 1000000000 vertices, more than a file of ..."},
    {"SolidCountTooLargeForTheFile",
     false,
     {{2, "\tsolid\t2000000000"}},
     2,
     "the header declares 2000000000 solids, more than a file of ..."},
    {"NormalLineWithoutNormals",
     false,
     {{21, "/n 1 2 3", true}},
     21,
     "a /n line, but the header declares no normals"},
    {"NormalLineBeforeAnyFace",
     true,
     {{26, "/n 1 2 3", true}},
     26,
     "a /n line without a face line before it"},
    {"NormalLineTooShort",
     true,
     {{27, "/n 1 2"}},
     27,
     "/n line holds 2 normal numbers for a face of 3 corners"},
    {"NormalNumberBeyondCount", true, {{27, "/n 1 2 4"}}, 27, "normal number 4 is outside 1..3"},
    {"NormalNumberNotANumber",
     true,
     {{27, "/n 1 two 3"}},
     27,
     "normal number \"two\" is not a number"},
    {"NormalLineOfTwoCoordinates",
     true,
     {{22, "2 0 0"}},
     22,
     "normal line needs a number and three coordinates"},
    {"FewerNormalLinesThanDeclared",
     true,
     {{23, nullptr}},
     4,
     "the header declares 3 normals but the file gives 2 normal lines"},
};

class ReadPpdMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ReadPpdMalformed, RefusesTheFileNamingItsLineAndTheFault) {
  const MalformedCase& c = GetParam();
  const std::string text = edited(c.withNormals ? kNormalLines : kSquareLines, c.edits);
  ReadResult r = readText(std::string("malformed_") + c.name + ".ppd", text);
  EXPECT_FALSE(r.ppd) << text;
  const std::string prefix = r.path + ":" + std::to_string(c.line) + ": ";
  std::string message = c.message;
  // The dots stand for a rest that depends on the size of the file, so just the beginning is
  // compared. They are cut off first, since the real message does not contain them. An error
  // shorter than the prefix gives a shorter string and fails the comparison as it should.
  if (message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0) {
    message.resize(message.size() - 3);
    EXPECT_EQ(r.error.substr(0, prefix.size() + message.size()), prefix + message) << text;
  } else {
    EXPECT_EQ(r.error, prefix + message) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadPpdMalformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// The table proves something only if the unedited texts are accepted; otherwise a case could be
// refused for a fault of its base.
TEST(ReadPpdMalformedBase, TheBaseFilesOfTheTableAreSound) {
  for (const auto* base : {&kSquareLines, &kNormalLines}) {
    ReadResult r = readText("malformed_base.ppd", edited(*base, {}));
    ASSERT_TRUE(r.ppd) << r.error;
    EXPECT_EQ(r.ppd->faceCount, 2);
    EXPECT_MESH_SOUND(r.ppd.get());
  }
}

TEST(ReadPpd, AcceptsEmptyRangesWhateverTheirNumbers) {
  // A range whose first number is above its last is empty and is not checked against the counts:
  // "/p 5 2" passes with one part declared, and "/n 1 0" with no normals at all.
  ReadResult r = readText("empty_ranges.ppd",
                          edited(kSquareLines, {{8, "\t1\t/p 1 0 /p 5 2 /n 1 0 /v 1 4 /f 1 2 "}}));
  ASSERT_TRUE(r.ppd) << r.error;
  // The part is made because it owns both faces, but the two empty ranges give it no solid.
  EXPECT_EQ(r.ppd->firstPart->solid, nullptr);
}

TEST(ReadPpd, AcceptsALastBlockWithoutEnd) {
  std::vector<std::string> lines = kSquareLines;
  // Removes the "end" of the face block; the end of the file has to close the block in its place.
  lines.pop_back();
  ReadResult r = readText("no_last_end.ppd", edited(lines, {}));
  ASSERT_TRUE(r.ppd) << r.error;
  EXPECT_EQ(r.ppd->faceCount, 2);
}

// Only a first word that is exactly "end" ends a block, and only the exact,
// lower-case block keywords open one; other words between blocks are
// skipped. Each case is the square with one line changed or added; a word
// taken the other way would give the other outcome (the one in the note).
TEST(ReadPpd, MatchesEndAndTheBlockKeywordsExactlyAndSkipsOtherWordsBetweenBlocks) {
  const struct {
    const char* name;
    Edit edit;
    // When read: the vertices and faces; when refused: the line and message.
    int vertices, faces;
    long line;
    const char* message;
  } cases[] = {
      // "end" as the first word, whatever follows it.
      {"end_with_more_words", {6, "\tend of the header"}, 4, 2, 0, nullptr},
      // Inside the header "End" is a word the header does not count; had it
      // ended the header, the vertex count line would open a vertex block.
      {"End_inside_the_header", {4, "End", true}, 4, 2, 0, nullptr},
      // Inside the face block "END" is a face line without numbers; had it
      // ended the block, the file would lack its second face line.
      {"END_inside_the_face_block",
       {21, "END", true},
       0,
       0,
       21,
       "face line holds 0 vertex numbers; a face needs at least three"},
      // "endx" does not end the vertex block: it is a fifth vertex line.
      {"endx_ending_the_vertex_block",
       {18, "endx"},
       0,
       0,
       18,
       "more vertex lines than the 4 vertices the header declares"},
      // Between blocks "Vertex" opens nothing; had it opened the vertex
      // block, the "vertex" line would be a vertex line without coordinates.
      {"Vertex_between_blocks", {13, "Vertex", true}, 4, 2, 0, nullptr},
      // "HEADER" opens no header, so the first count line opens a solid block.
      {"HEADER_for_the_header", {1, "HEADER"}, 0, 0, 2, "a solid block before the header block"},
      {"foo_between_blocks", {13, "foo 1 2 3", true}, 4, 2, 0, nullptr},
      {"foo_before_the_header", {1, "foo", true}, 4, 2, 0, nullptr},
      // With "Vertex" for the keyword its lines lie between blocks and are
      // skipped, and the declared vertices get no lines.
      {"Vertex_for_the_keyword",
       {13, "Vertex"},
       0,
       0,
       4,
       "the header declares 4 vertices but the file gives 0 vertex lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = edited(kSquareLines, {c.edit});
    ReadResult r = readText(std::string("keywords_") + c.name + ".ppd", text);
    if (!c.message) {
      ASSERT_TRUE(r.ppd) << r.error << "\n" << text;
      EXPECT_EQ(r.ppd->vertexCount, c.vertices);
      EXPECT_EQ(r.ppd->faceCount, c.faces);
      EXPECT_EQ(r.printed, "");
    } else {
      EXPECT_FALSE(r.ppd) << text;
      EXPECT_EQ(r.error, r.path + ":" + std::to_string(c.line) + ": " + c.message) << text;
    }
  }
}

// Files of more lines than one piece holds are parsed in pieces on several
// threads; the mesh, the warnings and the first bad line must be those of
// reading line by line, wherever the pieces are cut.
class ReadPpdInPieces : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the thread count of one test does not carry over to the
  // next.
  void TearDown() override { setThreadCount(0); }

  // A strip of kQuads quads over 2 x (kQuads + 1) vertices, with one
  // normal: every 5000th quad is one four-cornered face (a warning), every
  // 7000th triangle is given twice (a replaced slot), every 1000th face
  // carries a "/n" line.
  static constexpr int kQuads = 40000;
  struct Strip {
    std::vector<std::string> lines;
    int vertices = 0, faces = 0;
    // Indexed from 0, while the line numbers they hold count from 1: vertexLine[0] is 15, the
    // first line after the fourteen lines that lead up to the vertices. The faults placed by the
    // tests below rely on them.
    std::vector<int> vertexLine, faceLine, normalLine;  // 1-based line numbers
  };
  // A value other than 0 replaces the vertex count in the header and in the solid's range, while
  // the vertex lines stay as they are. The two then disagree on purpose.
  static Strip strip(int declaredVertices = 0) {
    Strip st;
    st.vertices = 2 * (kQuads + 1);
    std::vector<std::string> rings;
    for (int i = 0; i < kQuads; ++i) {
      // Quad 0 has the corners 1 and 2 at x = 0 and 3 and 4 at x = 1. Its triangles are 1 3 2 and
      // 2 3 4, which use the diagonal in opposite directions, so an ordinary quad replaces no
      // slot.
      const int a = 2 * i + 1, b = a + 1, c = a + 2, d = a + 3;
      auto ring = [](std::initializer_list<int> corners) {
        std::string text;
        for (int k : corners) text += std::to_string(k) + " ";
        return text;
      };
      if (i % 5000 == 2500) {
        rings.push_back(ring({a, c, d, b}));
        continue;
      }
      rings.push_back(ring({a, c, b}));
      rings.push_back(ring({b, c, d}));
      // The repeated triangle has the same direction as the first, so it takes over all three
      // slots. Quad 17500 meets this condition as well but has already left the loop as a
      // four-cornered face, which leaves five repeats, at 3500, 10500, 24500, 31500 and 38500.
      if (i % 7000 == 3500) rings.push_back(ring({b, c, d}));
    }
    st.faces = static_cast<int>(rings.size());
    auto& l = st.lines;
    l = {"header", "\tsolid\t1", "\tpart\t1", "\tnormal\t1",
         "\tvertex\t" + std::to_string(declaredVertices ? declaredVertices : st.vertices),
         "\tface\t" + std::to_string(st.faces), "end", "solid",
         "\t1\t/p 1 1 /v 1 " + std::to_string(declaredVertices ? declaredVertices : st.vertices) +
             " /n 1 1 /f 1 " + std::to_string(st.faces),
         "end", "part", "\t1\t/f 1 " + std::to_string(st.faces), "end", "vertex"};
    for (int v = 0; v < st.vertices; ++v) {
      l.push_back("\t" + std::to_string(v + 1) + "\t" + std::to_string(v / 2) + " " +
                  std::to_string(v % 2) + " 0.5");
      // Taken after the line was added, so the size is its line number counted from 1.
      st.vertexLine.push_back(static_cast<int>(l.size()));
    }
    l.insert(l.end(), {"end", "normal", "\t1\t0 0 1", "end", "face"});
    for (int f = 0; f < st.faces; ++f) {
      const bool withNormal = f % 1000 == 999;
      l.push_back("\t" + std::to_string(f + 1) + "\t" + rings[std::size_t(f)] + (withNormal ? "\\" : ""));
      st.faceLine.push_back(static_cast<int>(l.size()));
      if (withNormal) {
        const std::string& ring = rings[std::size_t(f)];
        // Each number in a ring is followed by one blank, so the blanks give the number of
        // corners: 3 for a triangle and 4 for a quad. The "/n" line must name exactly as many
        // normals.
        const auto corners = std::count(ring.begin(), ring.end(), ' ');
        std::string normals = "\t/n\t";
        for (long k = 0; k < corners; ++k) normals += "1 ";
        l.push_back(normals);
        st.normalLine.push_back(static_cast<int>(l.size()));
      }
    }
    l.push_back("end");
    return st;
  }
};

TEST_F(ReadPpdInPieces, GivesTheSameMeshAndWarningsOnOneThreadAndOnMany) {
  const Strip st = strip();
  const std::string text = edited(st.lines, {});
  setThreadCount(1);
  ReadResult one = readText("pieces_one.ppd", text);
  setThreadCount(8);
  ReadResult many = readText("pieces_many.ppd", text);
  ASSERT_TRUE(one.ppd && many.ppd) << one.error << many.error;
  EXPECT_EQ(many.ppd->faceCount, st.faces);
  test::expectSameMesh(one.ppd.get(), many.ppd.get(), [](double x) { return x; });
  EXPECT_EQ(many.printed, one.printed);
  // Eight four-cornered faces, and three replaced slots for each of the
  // five triangles given twice (the sixth would be a four-cornered face).
  EXPECT_EQ(std::count(many.printed.begin(), many.printed.end(), '\n'), 8 + 5 * 3);
  // The first warning comes from quad 2500: the 2500 quads before it give two faces each, so its
  // number is 5001. The first repeated triangle belongs to quad 3500 and comes later.
  EXPECT_EQ(many.printed.substr(0, 54), "Warning: vertex number of Face No.5001 is not a triang");
  int withNormals = 0;
  for (const Face* f : faceList(many.ppd))
    withNormals += halfEdgeNormal(many.ppd.get(), f->firstHalfEdge) != nullptr;
  // There are 2 * 40000 - 8 + 5 = 79997 faces, and the 1000th, 2000th and so on carry normals,
  // which makes 79. Counting them shows that a "/n" line finds its face wherever the pieces are
  // cut.
  EXPECT_EQ(withNormals, st.faces / 1000);
  EXPECT_MESH_SOUND(many.ppd.get());
}

TEST_F(ReadPpdInPieces, NamesTheSameFirstBadLineAsLineByLineReading) {
  const Strip st = strip();
  // One more than the 80002 vertices of the strip, the smallest number that is out of range.
  const std::string outside = std::to_string(st.vertices + 1);
  const std::string beyond = "\t1\t1 2 " + outside + " ";
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> edits;
    int line;
    std::string message;
  };
  // Where a case has two faults, the expected one stands earlier in the file, even if another
  // thread may meet the later one sooner: the vertex block precedes the faces, so a bad vertex
  // line wins over a bad face line. In the last case an early "end" leaves the remaining face
  // lines outside their block, a fault of the structure that must still give way to the earlier
  // coordinate.
  const Case cases[] = {
      {"CoordinateInALaterPiece", {{st.vertexLine[70000], "\t70001\t0 x 0"}}, st.vertexLine[70000],
       "coordinate \"x\" is not a number"},
      {"VertexNumberInALaterPiece", {{st.faceLine[70000], beyond}}, st.faceLine[70000],
       "vertex number " + outside + " is outside 1.." + std::to_string(st.vertices)},
      {"TheEarlierOfTwoFaults",
       {{st.faceLine[10000], beyond}, {st.vertexLine[60000], "\t60001\t0 0"}},
       st.vertexLine[60000], "vertex line needs a number and three coordinates"},
      {"BoxBeforeALaterFault",
       {{st.vertexLine[50000], "\t50001\t1e308 0 0"}, {st.faceLine[100], beyond}},
       st.vertexLine[50000],
       "vertex (1e+308, 0, 0) puts the bounding box beyond measure (its diagonal is not a finite "
       "number)"},
      {"ShortNormalLineInALaterPiece", {{st.normalLine[60], "\t/n\t1"}}, st.normalLine[60],
       "/n line holds 1 normal numbers for a face of 3 corners"},
      {"FaultInAPieceBeforeAFaultOfTheBlocks",
       {{st.vertexLine[30000], "\t30001\t0 0 nan"}, {st.faceLine[5], "end"}},
       st.vertexLine[30000], "coordinate \"nan\" is not finite"},
  };
  for (const Case& c : cases) {
    std::vector<Edit> edits;
    // An Edit keeps only the pointer. The pairs are bound by reference, so the text stays alive in
    // the table; a copy made in this loop would be gone before edited() reads it.
    for (const auto& [line, text] : c.edits) edits.push_back(Edit{line, text.c_str()});
    const std::string text = edited(st.lines, edits);
    // One thread gives the reference behaviour and eight must report the same line and words.
    for (int threads : {1, 8}) {
      setThreadCount(threads);
      ReadResult r = readText("pieces_malformed.ppd", text);
      EXPECT_FALSE(r.ppd) << c.name;
      EXPECT_EQ(r.error, r.path + ":" + std::to_string(c.line) + ": " + c.message)
          << c.name << " on " << threads << " threads";
    }
  }
}

TEST_F(ReadPpdInPieces, FailsAtTheFirstVertexLineBeyondTheHeaderCount) {
  // Declares 80001 vertices for 80002 lines, so just the last vertex line is too many. The last
  // faces refer to the undeclared vertex as well, but they come later in the file and must not be
  // the ones reported.
  const Strip st = strip(2 * (kQuads + 1) - 1);
  setThreadCount(8);
  ReadResult r = readText("pieces_extra.ppd", edited(st.lines, {}));
  EXPECT_FALSE(r.ppd);
  EXPECT_EQ(r.error, r.path + ":" + std::to_string(st.vertexLine.back()) +
                         ": more vertex lines than the " + std::to_string(st.vertices - 1) +
                         " vertices the header declares");
}

}  // namespace
}  // namespace quorvel
