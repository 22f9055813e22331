// Mesh files chosen by extension: the known types, case-insensitive
// extensions, and the message for every other type; the line ends every
// text reader takes; the check of an output before the work; and which
// failures are memory running out.
#include "formats/mesh_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh_compare.h"
#include "test_files.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::testFile;

// Only a dot inside the last path component, and not at its start, begins an extension. So
// "/a.b/mesh" gives "" although its folder has a dot, ".hidden" is all name and no extension,
// "archive.tar.gz" gives ".gz", and "trailing." gives a bare ".", which is distinct from having
// none.
TEST(MeshFileExtension, TakesTheLastDotOfTheFileNameInLowerCase) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"mesh.ppd", ".ppd"},       {"MESH.SMF", ".smf"},  {"/a.b/mesh.Ppd", ".ppd"},
      {"/a.b/mesh", ""},          {".hidden", ""},       {"dir/.hidden", ""},
      {"archive.tar.gz", ".gz"},  {"trailing.", "."},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(meshFileExtension(c.path), c.extension) << c.path;
}

TEST(WriteMeshFile, ChoosesTheFormatByExtensionWhateverItsCase) {
  PpdPtr sphere = test::makeSphere(6, 8);
  // Names that differ only in case may share one file on some file systems, so each round finishes
  // its write, text check and read back before the next name is used.
  for (const char* name : {"by_type.ppd", "by_type.PPD", "by_type.smf", "by_type.Smf"}) {
    SCOPED_TRACE(name);
    const std::string path = testFile(name);
    std::string error;
    ASSERT_TRUE(writeMeshFile(path, sphere.get(), WriteOptions{}, &error)) << error;
    const std::string text = test::readFileText(path);
    // The flag comes from the lowered extension, so "by_type.Smf" selects both the SMF first line
    // and the SMF rounding below.
    const bool smf = meshFileExtension(path) == ".smf";
    // A search backwards from position 0 can match only at the start, so this is a prefix test;
    // any other text gives npos.
    EXPECT_EQ(text.rfind(smf ? "#$SMF 1.0\n" : "header\n", 0), 0u);
    PpdPtr back = readMeshFile(path, &error);
    ASSERT_TRUE(back) << error;
    // The rounding has to match the format: a coordinate of 5e-7 comes back as 0 from SMF but as
    // 5e-07 from "%g".
    test::expectSameMesh(sphere.get(), back.get(), smf ? test::roundedSmf : test::roundedG);
  }
}

TEST(WriteMeshFile, EveryFormatNumbersTheCornersByTheVertexList) {
  // The vertices' pool slots run out of list order; every writer must still
  // give each corner its own vertex.
  PpdPtr mesh = test::makeOctahedronOnReusedSlots();
  // Compared as corner positions, not vertex numbers, because a format that stores positions
  // alone, such as STL, cannot keep the numbering. The equality is exact, so the mesh's
  // coordinates must survive single precision.
  const auto corners = test::cornerPositions(mesh.get());
  for (const char* name : {"slots.ppd", "slots.smf", "slots.wrl", "slots.obj", "slots.ply",
                           "slots.off", "slots.stl"}) {
    SCOPED_TRACE(name);
    const std::string path = testFile(name);
    std::string error;
    ASSERT_TRUE(writeMeshFile(path, mesh.get(), WriteOptions{}, &error)) << error;
    PpdPtr back = readMeshFile(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(test::cornerPositions(back.get()), corners);
  }
}

TEST(ReadMeshFile, NamesAnUnsupportedFileType) {
  // The message repeats the extension as the path spells it (".XYZ" stays upper case), and
  // "(none)" stands for an empty one.
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"mesh.xyz", "unsupported file type: .xyz"},
      {"mesh.XYZ", "unsupported file type: .XYZ"},
      {"mesh", "unsupported file type: (none)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(readMeshFile(c.path, &error));
    EXPECT_EQ(error, c.error);
    PpdPtr sphere = test::makeSphere(4, 5);
    // Cleared so that the check after the write cannot pass on the message the read left behind.
    error.clear();
    EXPECT_FALSE(writeMeshFile(testFile(c.path), sphere.get(), WriteOptions{}, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(canWriteMeshFile(c.path));
    EXPECT_FALSE(canReadMeshFile(c.path));
  }
}

TEST(ReadMeshFile, PassesTheReadersMessageOn) {
  const std::string path = testFile("broken.smf");
  test::writeFileText(path, "v 0 0 0\nf 1 2 3\n");
  std::string error;
  EXPECT_FALSE(readMeshFile(path, &error));
  EXPECT_EQ(error, path + ":2: vertex number 2 is outside 1..1");
}

// Every text format's line ends as editors write them: a newline, a
// carriage return and newline pair, or a carriage return alone (old
// Macintosh files, which an OBJ reader once took for one line of 15
// numbers).
std::string withLineEnds(const std::string& text, const std::string& lineEnd) {
  // The input must use bare newlines: a text that already held "\r\n" would come out as "\r\r\n".
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      out += lineEnd;
    else
      out += c;
  }
  return out;
}

struct TextFormatCase {
  const char* name;
  std::string text;  // with newlines
  int faces;
};

// Each entry is the same unit square cut into two triangles along the diagonal from its first to
// its third corner. Some entries lean on line ends for their meaning: in the OBJ and VRML texts a
// comment runs to the end of its line, so a reader that missed a lone carriage return would
// swallow the mesh with it.
const TextFormatCase kSquares[] = {
    {"square.ppd",
     "header\n\tsolid\t1\n\tpart\t1\n\tvertex\t4\n\tface\t2\nend\nsolid\n\t1\t/p 1 1 /v 1 4 "
     "/f 1 2 \nend\npart\n\t1\t/f 1 2 \nend\nvertex\n\t1\t0 0 0\n\t2\t1 0 0\n\t3\t1 1 0\n\t4\t0 1 "
     "0\nend\nface\n\t1\t1 2 3 \n\t2\t1 3 4 \nend\n",
     2},
    {"square.smf", "#$SMF 1.0\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n", 2},
    // A statement continued on the next line.
    {"square.obj", "# a square\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 \\\n3\nf 1 3 4\n", 2},
    {"square.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n", 2},
    {"square.ply",
     "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
     "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
     "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n",
     2},
    {"square.stl",
     "solid square\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n"
     "endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\n"
     "vertex 0 1 0\nendloop\nendfacet\nendsolid square\n",
     2},
    {"square.wrl",
     "#VRML V2.0 utf8\n#EVRML_POLY\nShape { geometry IndexedFaceSet {\ncoord Coordinate { point "
     "[ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\ncoordIndex [ 0 1 2 -1 0 2 3 -1 ] } }\n",
     2},
};

TEST(ReadMeshFile, TakesEveryKindOfLineEndInEveryTextFormat) {
  for (const TextFormatCase& c : kSquares) {
    SCOPED_TRACE(c.name);
    const std::string path = testFile(c.name);
    test::writeFileText(path, c.text);
    std::string error;
    PpdPtr expected = readMeshFile(path, &error);
    ASSERT_TRUE(expected) << error;
    // The newline reading is the yardstick for the other two, so its face count is checked on its
    // own; otherwise three equally wrong readings would agree.
    EXPECT_EQ(expected->faceCount, c.faces);
    for (const char* lineEnd : {"\r\n", "\r"}) {
      test::writeFileText(path, withLineEnds(c.text, lineEnd));
      PpdPtr read = readMeshFile(path, &error);
      // The second character is the newline in "\r\n" and the terminating null in "\r", which
      // tells the two apart.
      ASSERT_TRUE(read) << (lineEnd[1] ? "CRLF: " : "CR: ") << error;
      EXPECT_EQ(test::cornerPositions(read.get()), test::cornerPositions(expected.get()));
      EXPECT_EQ(read->kind, expected->kind);
    }
  }
}

// The line a reader names counts every kind of line end alike.
TEST(ReadMeshFile, NamesTheSameLineWhateverTheLineEnds) {
  const struct {
    const char* name;
    std::string text;  // bad on line `line`
    int line;
  } cases[] = {
      {"bad.ppd",
       "header\n\tvertex\t3\n\tface\t1\nend\n\nvertex\n\t1\t0 0 0\n\t2\t1 x 0\n\t3\t0 1 0\nend\n"
       "face\n\t1\t1 2 3 \nend\n",
       8},
      {"bad.smf", "v 0 0 0\n\nv 1 0 0\n# note\nf 1 2 7\n", 5},
      {"bad.obj", "v 0 0 0\nv 1 0 0\n\nf 1 2 \\\n3\nv 0 1,5 0\n", 6},
      {"bad.off", "OFF\n\n3 1 0\n0 0 0\n1,5 0 0\n", 5},
      {"bad.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0\n1 0 0\n0 1,5 0\n3 0 1 2\n",
       12},
      {"bad_header.ply", "ply\nformat ascii 1.0\ncomment x\nelement vertex\n", 4},
      {"bad.stl",
       "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1,5 0\n", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testFile(c.name);
    test::writeFileText(path, c.text);
    std::string expected;
    EXPECT_FALSE(readMeshFile(path, &expected));
    EXPECT_EQ(expected.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u) << expected;
    for (const char* lineEnd : {"\r\n", "\r"}) {
      test::writeFileText(path, withLineEnds(c.text, lineEnd));
      std::string error;
      EXPECT_FALSE(readMeshFile(path, &error));
      EXPECT_EQ(error, expected) << (lineEnd[1] ? "CRLF" : "CR");
    }
  }
}

using test::namesIn;

// The check before a long run says what the write would say, and leaves
// the folder as it was.
TEST(CanCreateMeshFile, SaysWhatTheWriteWouldAndLeavesNothingBehind) {
  const std::string folder = testFile("outputs");
  // Leftovers of an earlier run would make mkfifo fail, since it refuses an existing name.
  std::filesystem::remove_all(folder);
  // One call makes both levels; the inner one is a directory occupying an output's name.
  std::filesystem::create_directories(folder + "/folder.ppd");
  test::writeFileText(folder + "/old.smf", "old");
  // Opening a FIFO for writing normally waits for a reader, so this path also shows that neither
  // the check nor the write hangs on one.
  const std::string fifo = folder + "/fifo.off";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> before = namesIn(folder);
  PpdPtr mesh = test::makeTetrahedron();
  for (const std::string& path :
       {folder + "/new.ppd", folder + "/old.smf", folder + "/missing/x.obj", folder + "/folder.ppd",
        fifo, folder + "/mesh.xyz", folder + "/mesh.wrz"}) {
    SCOPED_TRACE(path);
    std::string checked;
    const bool possible = canCreateMeshFile(path, &checked);
    EXPECT_EQ(namesIn(folder), before);
    EXPECT_EQ(test::readFileText(folder + "/old.smf"), "old");
    std::string written;
    // No expected answer is listed per path: the real write decides, and the check must have
    // agreed with it beforehand. The folder is compared above, before this call can change it.
    EXPECT_EQ(writeMeshFile(path, mesh.get(), WriteOptions{}, &written), possible);
    if (!possible) {
      EXPECT_EQ(checked, written);
    }
    // Puts the folder back for the next path. Without this, new.ppd from the first round would
    // fail every later comparison with the names taken at the start, and old.smf would no longer
    // read "old". Removing a file that is not there is no error.
    std::filesystem::remove(folder + "/new.ppd");
    test::writeFileText(folder + "/old.smf", "old");
  }
}

// Running out of memory is no fault of the file: the readers and writers
// say it in their own words, and only the words after the file's name
// count.
TEST(IsOutOfMemoryError, KnowsTheReadersAndWritersWordsForIt) {
  // The path is passed along because the name may open the message or follow words such as "cannot
  // read". The last two cases carry the telling words only in the file's name and must be false,
  // as must a full disk and a world over the import's size limit, which are not memory failures.
  const struct {
    const char* path;
    const char* error;
    bool outOfMemory;
  } cases[] = {
      {"m.smf", "m.smf: out of memory", true},
      {"m.ppd", "m.ppd:4: out of memory for 437645 vertices", true},
      {"m.ppd", "cannot read m.ppd: Cannot allocate memory", true},
      {"m.obj", "m.obj: std::bad_alloc", true},
      {"m.wrl", "m.wrl: the import failed: std::bad_alloc", true},
      {"o.ppd", "cannot write o.ppd: Cannot allocate memory", true},
      {"o.stl", "cannot write o.stl: std::bad_alloc", true},
      {"m.smf", "m.smf:3: vertex number 7 is outside 1..2", false},
      {"m.wrl", "m.wrl: the world is too large to import", false},
      {"o.ppd", "cannot write o.ppd: No space left on device", false},
      {"out of memory.smf", "cannot open out of memory.smf: No such file or directory", false},
      {"bad_alloc.obj", "bad_alloc.obj:1: coordinate \"x\" is not a number", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isOutOfMemoryError(c.path, c.error), c.outOfMemory) << c.error;
}

}  // namespace
}  // namespace quorvel
