// Files whose declared or nested size is out of all proportion to their real
// content: each must be refused with a message or read within memory in
// proportion to what the file really holds, never crash or exhaust memory.
// Each read runs in a child process watched by the test, so a reader that
// does run away is stopped and reported instead of taking the machine down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "formats/common_formats.h"
#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "formats/vrml_file.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"
#include "watched_child.h"

namespace quorvel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow memory, red zones and its 256 MB quarantine of
// freed blocks all count as resident memory of the reader.
constexpr long kSanitizerSlackMb = 640;
#else
constexpr long kSanitizerSlackMb = 0;
#endif

// A reader that runs this long on these files has hung.
constexpr auto kTimeLimit = std::chrono::seconds(120);

// Each read in a watched child (tests/support/watched_child.h), with the
// reader's printing sent to /dev/null (the PPD reader warns once per
// replaced edge slot: a million lines here).
test::WatchedOutcome runWatched(const std::function<std::string()>& readFile, long limitMb) {
  return test::runWatched(readFile, limitMb, kTimeLimit);
}

std::string describe(const PpdPtr& mesh, const std::string& error) {
  if (!mesh) return "refused: " + error;
  return "read: " + std::to_string(mesh->vertexCount) + " vertices, " +
         std::to_string(mesh->faceCount) + " faces";
}

// --- the files -----------------------------------------------------------

// A valid little PPD mesh (one triangle) whose header declares `count`
// entities of `kind`; the other kinds are declared as used.
std::string ppdDeclaring(const std::string& kind, const std::string& count) {
  auto line = [&](const std::string& k, const char* real) {
    return "\t" + k + "\t" + (k == kind ? count : std::string(real)) + "\n";
  };
  return "header\n" + line("solid", "1") + line("part", "1") + line("normal", "0") +
         line("vertex", "3") + line("face", "1") + line("fnode", "3") +
         "end\nsolid\n\t1\t/p 1 1 /v 1 3 /f 1 1 \nend\npart\n\t1\t/f 1 1 \nend\n"
         "vertex\n\t1\t0 0 0\n\t2\t1 0 0\n\t3\t0 1 0\nend\nface\n\t1\t1 2 3 \nend\n";
}

// The little PPD mesh whose header declares `count` solids and as many
// parts, padded with a comment to `count` bytes (the fewest such a header
// needs): solids and parts that own nothing must cost next to nothing.
std::string ppdDeclaringSolidsAndParts(int count) {
  std::string s = "header\n\tsolid\t" + std::to_string(count) + "\n\tpart\t" +
                  std::to_string(count) +
                  "\n\tvertex\t3\n\tface\t1\nend\nsolid\n\t1\t/p 1 1 /v 1 3 /f 1 1 \nend\n"
                  "part\n\t1\t/f 1 1 \nend\nvertex\n\t1\t0 0 0\n\t2\t1 0 0\n\t3\t0 1 0\nend\n"
                  "face\n\t1\t1 2 3 \nend\n";
  s += "#" + std::string(static_cast<std::size_t>(count) - s.size(), 'x') + "\n";
  return s;
}

// Half a million vertices and 300,000 solid lines that each give all of
// them to their solid: applying every range in turn walks 1.5e11 vertices.
std::string ppdOfOverlappingRanges() {
  constexpr int kVertices = 500000, kSolids = 300000;
  std::string s = "header\nsolid " + std::to_string(kSolids) + "\npart 1\nvertex " +
                  std::to_string(kVertices) + "\nface 1\nend\nsolid\n";
  s.reserve(10 << 20);
  const std::string all = " /v 1 " + std::to_string(kVertices) + "\n";
  for (int k = 1; k <= kSolids; ++k)
    s += std::to_string(k) + (k == 1 ? " /p 1 1 /f 1 1" : "") + all;
  s += "end\npart\n1 /f 1 1\nend\nvertex\n0 0 0 0\n0 1 0 0\n0 0 1 0\n";
  for (int i = 3; i < kVertices; ++i) s += "0 0 0 0\n";
  s += "end\nface\n1 1 2 3\nend\n";
  return s;
}

constexpr int kMillion = 1000000;

// A million vertex numbers on one line, running 1 2 3 1 2 3 ...
std::string millionNumbers() {
  std::string s;
  s.reserve(kMillion * 2 + 8);
  for (int i = 0; i < kMillion; ++i) {
    s += static_cast<char>('1' + i % 3);
    s += ' ';
  }
  return s;
}

// The same, one number per vertex: a polygon of a million corners.
std::string millionDistinctNumbers(int base) {
  std::string s;
  for (int i = 0; i < kMillion; ++i) s += std::to_string(i + base) + ' ';
  return s;
}

std::string millionPointsOnACircle(const char* prefix) {
  std::string s;
  char buf[96];
  for (int i = 0; i < kMillion; ++i) {
    const double t = 6.283185307179586 * i / kMillion;
    std::snprintf(buf, sizeof buf, "%s%.9g %.9g 0\n", prefix, std::cos(t), std::sin(t));
    s += buf;
  }
  return s;
}

// The text with every newline made a carriage return, the line end of old
// Macintosh files: a file of a million lines without a single newline.
std::string withCarriageReturns(std::string text) {
  std::replace(text.begin(), text.end(), '\n', '\r');
  return text;
}

// A PPD mesh of one triangle and a million vertices that no face uses.
std::string ppdOfAMillionVertices() {
  std::string s = "header\n\tvertex\t" + std::to_string(kMillion) + "\n\tface\t1\nend\nvertex\n";
  char buf[96];
  for (int i = 0; i < kMillion; ++i) {
    std::snprintf(buf, sizeof buf, "\t%d\t%d %d 0\n", i + 1, i % 1000, i / 1000);
    s += buf;
  }
  return s + "end\nface\n\t1\t1 2 1001 \nend\n";
}

std::string hundredThousandPointsOnACircle() {
  std::string s;
  char buf[96];
  constexpr int kCorners = 100000;
  for (int i = 0; i < kCorners; ++i) {
    const double t = 6.283185307179586 * i / kCorners;
    std::snprintf(buf, sizeof buf, "v %.9g %.9g 0\n", std::cos(t), std::sin(t));
    s += buf;
  }
  return s;
}

std::string hundredThousandDistinctNumbers() {
  std::string s;
  for (int i = 1; i <= 100000; ++i) s += std::to_string(i) + ' ';
  return s;
}

std::string nestedWorld(const std::string& group, int depth) {
  std::string s = "#VRML V2.0 utf8\n";
  for (int i = 0; i < depth; ++i) s += group + " { children [\n";
  s += "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } "
       "coordIndex [ 0 1 2 -1 ] } }\n";
  for (int i = 0; i < depth; ++i) s += "] }\n";
  return s;
}

// The VRML97 worlds of PROTO bombs: P0 is a square of 4 points and 2 faces;
// each Pk uses Pk-1 `uses` times, inside a Group when `grouped`; the world
// is one P<levels>.
std::string protoWorld(int levels, int uses, bool grouped) {
  std::string s =
      "#VRML V2.0 utf8\nPROTO P0 [ ] { Shape { geometry IndexedFaceSet { coord Coordinate { "
      "point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } coordIndex [ 0 1 2 -1 0 2 3 -1 ] } } }\n";
  for (int k = 1; k <= levels; ++k) {
    std::string inner;
    for (int u = 0; u < uses; ++u) inner += "P" + std::to_string(k - 1) + " { } ";
    s += "PROTO P" + std::to_string(k) + " [ ] { " +
         (grouped ? "Group { children [ " + inner + "] }" : inner) + " }\n";
  }
  return s + "P" + std::to_string(levels) + " { }\n";
}

// The gzip stream of `head`, then `count` copies of `fill`, then `tail`,
// compressed as it is made so that the text itself is never held.
std::string gzipOf(const std::string& head, char fill, std::size_t count, const std::string& tail) {
  z_stream z{};
  // The fastest level still packs runs a thousandfold.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  std::string chunk(std::size_t{1} << 20, fill);
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  auto feed = [&](const char* data, std::size_t size, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (std::size_t left = count; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    feed(chunk.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// N triangles 1 2 k on the one edge 1-2 (a book of N pages): every face
// links to that edge, so linking that searches a vertex's edges is
// quadratic in N.
std::string fanOnOneEdge(int n) {
  std::string s = "v 0 0 0\nv 0 0 1\n";
  char buf[96];
  for (int k = 0; k < n; ++k) {
    const double t = 6.283185307179586 * k / n;
    std::snprintf(buf, sizeof buf, "v %.9g %.9g 0.5\n", std::cos(t), std::sin(t));
    s += buf;
  }
  for (int k = 0; k < n; ++k) s += "f 1 2 " + std::to_string(k + 3) + "\n";
  return s;
}

// Each reader directly, by the file's extension.
PpdPtr readByExtension(const std::string& path, std::string* error) {
  const std::string ext = path.substr(path.find_last_of('.'));
  if (ext == ".ppd") return readPpd(path, error);
  if (ext == ".smf") return readSmf(path, error);
  if (ext == ".wrl" || ext == ".wrz") return importVrml(path, error);
  return readCommonMesh(path, error);
}

struct LargeCase {
  const char* name;  // also the file name below the test output folder
  std::function<std::string()> text;
  long limitMb;  // allowed peak growth of resident memory, sanitizers aside
  const char* outcome = nullptr;  // when set, a part of the report that must be there
  int levels = 0;  // Loop levels to refine after reading, as a subdivision surface
  // Also split the polygons into triangles and build the topology again
  // (copyPpd), as quorvel-convert does before converting or refining.
  bool splitPolygons = false;
};

// A square of two triangles, as a file of each text format starting with a
// UTF-8 byte-order mark.
std::string squareWithMark(const std::string& ext) {
  const std::string mark = "\xEF\xBB\xBF";
  if (ext == "obj") return mark + "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";
  if (ext == "off") return mark + "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n";
  if (ext == "ply")
    return mark +
           "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
           "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
           "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n";
  std::string stl = mark + "solid s\n";
  for (const char* corners :
       {"0 0 0\nvertex 1 0 0\nvertex 1 1 0", "0 0 0\nvertex 1 1 0\nvertex 0 1 0"})
    stl +=
        std::string("facet normal 0 0 1\nouter loop\nvertex ") + corners + "\nendloop\nendfacet\n";
  return stl + "endsolid s\n";
}

const LargeCase kCases[] = {
    // A billion (or more) entities declared, three vertices and a face real.
    {"billion_vertices.ppd", [] { return ppdDeclaring("vertex", "1000000000"); }, 256},
    {"billion_faces.ppd", [] { return ppdDeclaring("face", "1000000000"); }, 256},
    {"billion_solids.ppd", [] { return ppdDeclaring("solid", "1000000000"); }, 256},
    {"billion_parts.ppd", [] { return ppdDeclaring("part", "1000000000"); }, 256},
    {"billion_normals.ppd", [] { return ppdDeclaring("normal", "1000000000"); }, 256},
    {"beyond_int_vertices.ppd", [] { return ppdDeclaring("vertex", "99999999999999"); }, 256},
    {"negative_faces.ppd", [] { return ppdDeclaring("face", "-1000000000"); }, 256},
    // Ten million solids and parts declared in 10 MB (1.7 GB and 6 s before
    // the solids and parts that own nothing were left unmade).
    {"ten_million_solids_and_parts.ppd", [] { return ppdDeclaringSolidsAndParts(10 * kMillion); },
     96},
    {"overlapping_ranges.ppd", [] { return ppdOfOverlappingRanges(); }, 256},
    // One polygon of a hundred thousand corners, read and split into
    // triangles as quorvel-convert does before a conversion.
    {"hundred_thousand_corner_polygon.smf",
     [] {
       return hundredThousandPointsOnACircle() + "f " + hundredThousandDistinctNumbers() + "\n";
     },
     512, nullptr, 0, true},
    {"billion_vertices.off",
     [] { return std::string("OFF\n1000000000 1000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"); },
     256},
    // Assimp reads "2x" as 2: a garbled face count must not hide the vertex count.
    {"billion_vertices_garbled_face_count.off",
     [] { return std::string("OFF\n1000000000 2x\n0 0 0\n"); }, 256},
    // Assimp also reads counts glued to the keyword and files without it.
    {"billion_vertices_glued_to_keyword.off",
     [] { return std::string("OFF1000000000 1 0\n0 0 0\n"); }, 256},
    {"billion_vertices_without_keyword.off", [] { return std::string("1000000000 1 0\n0 0 0\n"); },
     256},
    {"billion_faces_after_dimension.off",
     [] { return std::string("nOFF 3 1 1000000000\n0 0 0\n"); }, 256},
    {"billion_vertices.ply",
     [] {
       return std::string(
           "ply\nformat ascii 1.0\nelement vertex 1000000000\nproperty float x\n"
           "property float y\nproperty float z\nelement face 1000000000\n"
           "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
     },
     256},
    {"billion_faces_binary.stl",
     [] {
       std::string s(80, ' ');
       const unsigned count = 1000000000u;
       s.append(reinterpret_cast<const char*>(&count), 4);
       s.append(50, '\0');  // one real (degenerate) facet
       return s;
     },
     256},
    // One face line of a million numbers.
    {"million_numbers.smf",
     [] { return "v 0 0 0\nv 1 0 0\nv 0 1 0\nf " + millionNumbers() + "\n"; }, 512},
    {"million_numbers.ppd",
     [] {
       return "header\n\tvertex\t3\n\tface\t1\nend\nvertex\n\t1\t0 0 0\n\t2\t1 0 0\n\t3\t0 1 0\n"
              "end\nface\n\t1\t" + millionNumbers() + "\nend\n";
     },
     512},
    {"million_numbers.obj",
     [] { return "v 0 0 0\nv 1 0 0\nv 0 1 0\nf " + millionNumbers() + "\n"; }, 512},
    {"million_corner_polygon.smf",
     [] { return millionPointsOnACircle("v ") + "f " + millionDistinctNumbers(1) + "\n"; }, 1536},
    {"million_corner_polygon.off",
     [] {
       return "OFF\n1000000 1 0\n" + millionPointsOnACircle("") + "1000000 " +
              millionDistinctNumbers(0) + "\n";
     },
     1536, "read: 1000000 vertices, 999998 faces"},
    // A byte-order mark once hid the first line; C-style and locale-style
    // numbers were read as 0 and 1.5.
    {"mark.obj", [] { return squareWithMark("obj"); }, 64, "read: 4 vertices, 2 faces"},
    {"mark.off", [] { return squareWithMark("off"); }, 64, "read: 4 vertices, 2 faces"},
    {"mark.ply", [] { return squareWithMark("ply"); }, 64, "read: 4 vertices, 2 faces"},
    {"mark.stl", [] { return squareWithMark("stl"); }, 64, "read: 4 vertices, 2 faces"},
    {"hex_float.obj", [] { return std::string("v 0 0 0\nv 0x1p3 0 0\nv 0 1 0\nf 1 2 3\n"); }, 64,
     ":2: coordinate \"0x1p3\" is not a number"},
    {"comma_decimal.obj", [] { return std::string("v 0 0 0\nv 1,5 0 0\nv 0 1 0\nf 1 2 3\n"); }, 64,
     ":2: coordinate \"1,5\" is not a number"},
    {"comma_decimal.off",
     [] { return std::string("OFF\n3 1 0\n0 0 0\n1,5 0 0\n0 1 0\n3 0 1 2\n"); }, 64,
     ":4: coordinate \"1,5\" is not a number"},
    {"comma_decimal.stl",
     [] {
       return std::string(
           "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
           "vertex 1,5 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid s\n");
     },
     64, ":5: coordinate \"1,5\" is not a number"},
    {"beyond_float.obj", [] { return std::string("v 0 0 1e39\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"); }, 64,
     ":1: coordinate \"1e39\" is out of range for a single-precision float"},
    // Grouping nodes nested ten thousand deep around one triangle.
    {"deep_groups.wrl", [] { return nestedWorld("Group", 10000); }, 512},
    {"deep_transforms.wrl", [] { return nestedWorld("Transform", 10000); }, 512},
    // PROTOs each using the one before twice: 2^19 (and 2^40) squares from
    // 1.2 kB (2.4 kB), which Coin would copy out in full.
    {"proto_doubling_19.wrl", [] { return protoWorld(19, 2, true); }, 512},
    {"proto_doubling_40.wrl", [] { return protoWorld(40, 2, true); }, 512},
    // A chain of 3000 PROTOs each using the one before once (88 kB): Coin's
    // copies grow with the square of its length. The longest chain read
    // runs as well.
    {"proto_chain_3000.wrl", [] { return protoWorld(3000, 1, false); }, 512},
    {"proto_chain_99.wrl", [] { return protoWorld(99, 1, false); }, 512},
    // Gzip bombs: a valid header and 400 MB of blanks, and 1 GB of zeros.
    {"blank_bomb.wrz",
     [] { return gzipOf("#VRML V2.0 utf8\n", ' ', std::size_t{400} << 20, "Shape { }\n"); }, 512},
    {"zero_bomb.wrz", [] { return gzipOf("", '\0', std::size_t{1} << 30, ""); }, 512},
    // A million lines ended by carriage returns alone: each line is found
    // without searching the rest of the file for a newline.
    {"million_lines_ended_by_carriage_returns.smf",
     [] { return withCarriageReturns(millionPointsOnACircle("v ") + "f 1 2 3\n"); }, 512,
     "read: 3 vertices, 1 faces"},
    {"million_lines_ended_by_carriage_returns.ppd",
     [] { return withCarriageReturns(ppdOfAMillionVertices()); }, 512, "read: 3 vertices, 1 faces"},
    // Many faces on one edge: read, and read and refined three levels.
    {"fan_of_200000_on_one_edge.smf", [] { return fanOnOneEdge(200000); }, 1024},
    {"fan_of_10000_on_one_edge_levels3.smf", [] { return fanOnOneEdge(10000); }, 1024, nullptr, 3},
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeInput : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeInput, IsRefusedOrReadWithinMemoryOfItsRealContent) {
  const LargeCase& c = GetParam();
  const std::string path = test::outputPath(std::string("large_input_") + c.name);
  test::writeFileText(path, c.text());
  const test::WatchedOutcome outcome = runWatched(
      [&] {
        std::string error;
        PpdPtr mesh = readByExtension(path, &error);
        if (!mesh && error.empty()) return std::string("refused without a message");
        if (mesh && c.splitPolygons) {
          triangulatePolygons(mesh.get());
          mesh.reset(copyPpd(mesh.get()));
          if (!mesh) return std::string("refused: out of memory while splitting");
        }
        std::string report = describe(mesh, error);
        if (mesh && c.levels > 0) {
          mesh->kind = kKindSubdivisionSurface;
          markControlMesh(mesh.get());
          Ppd* level = mesh.get();
          for (int i = 0; i < c.levels && level; ++i) level = refineLevel(level, 1);
          report += level ? ", refined to " + std::to_string(level->faceCount) + " faces"
                          : std::string(", not refined");
        }
        return report;
      },
      c.limitMb + kSanitizerSlackMb);
  EXPECT_TRUE(outcome.exitedNormally) << c.name << ": " << outcome.howItEnded;
  EXPECT_NE(outcome.report, "refused without a message") << c.name;
  if (c.outcome) {
    EXPECT_NE(outcome.report.find(c.outcome), std::string::npos) << outcome.report;
  }
  // The outcome is worth seeing in the log either way.
  std::printf("%s: %s (peak +%ld MB, %.2f s)\n", c.name, outcome.report.c_str(),
              outcome.peakGrowthMb, outcome.seconds);
}

INSTANTIATE_TEST_SUITE_P(Files, LargeInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LargeCase>& p) {
                           std::string name = p.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A device or a pipe named like a mesh file: read until memory ran out (a
// device) or blocked for ever waiting for a writer (a FIFO). Refused at once.
TEST(LargeInputSpecialFiles, AreRefusedBeforeTheyAreRead) {
  const struct {
    const char* name;
    const char* device;  // null: a FIFO
  } cases[] = {
      {"zero.smf", "/dev/zero"}, {"zero.ppd", "/dev/zero"}, {"urandom.smf", "/dev/urandom"},
      {"fifo.smf", nullptr},     {"fifo.ppd", nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = test::outputPath(std::string("large_input_special_") + c.name);
    std::remove(path.c_str());
    ASSERT_EQ(c.device ? symlink(c.device, path.c_str()) : mkfifo(path.c_str(), 0600), 0) << path;
    const test::WatchedOutcome outcome = runWatched(
        [&] {
          std::string error;
          return describe(readByExtension(path, &error), error);
        },
        64 + kSanitizerSlackMb);
    EXPECT_TRUE(outcome.exitedNormally) << c.name << ": " << outcome.howItEnded;
    EXPECT_EQ(outcome.report.rfind("refused: cannot open " + path + ": not a regular file", 0), 0u)
        << outcome.report;
    std::printf("%s: %s (peak +%ld MB, %.2f s)\n", c.name, outcome.report.c_str(),
                outcome.peakGrowthMb, outcome.seconds);
  }
}

// A mesh of 20,000 solids and 20,000 parts holding one triangle: one part
// range per solid and part made a 6 GB file in 24 s. Only the ranges that
// hold faces are written now.
TEST(LargeOutput, ManySolidsAndPartsWriteOnlyWhatHoldsFaces) {
  constexpr int kCount = 20000;
  const std::string path = test::outputPath("large_output_solids_and_parts.ppd");
  const test::WatchedOutcome outcome = runWatched(
      [&] {
        PpdPtr mesh = test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        mesh->firstPart->solid = mesh->firstSolid;
        for (int i = 1; i < kCount; ++i) {
          Solid* solid = createSolid(mesh.get());
          createPart(mesh.get())->solid = solid;
        }
        std::string error;
        if (!writePpd(path, mesh.get(), &error)) return "refused: " + error;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return std::string("no file");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fclose(f);
        return "written: " + std::to_string(size) + " bytes";
      },
      64 + kSanitizerSlackMb);
  EXPECT_TRUE(outcome.exitedNormally) << outcome.howItEnded;
  ASSERT_EQ(outcome.report.rfind("written: ", 0), 0u) << outcome.report;
  // Two lines per solid and one per part, each a few dozen bytes.
  EXPECT_LT(std::stol(outcome.report.substr(9)), 3L * kCount * 40);
  std::printf("solids_and_parts.ppd: %s (peak +%ld MB, %.2f s)\n", outcome.report.c_str(),
              outcome.peakGrowthMb, outcome.seconds);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quorvel
