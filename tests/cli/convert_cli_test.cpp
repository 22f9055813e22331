// Runs quorvel-convert on small meshes and checks its files, summary and
// exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "formats/mesh_io.h"
#include "formats/smf_file.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

// Runs the converter as a separate process through a shell and judges it by its exit status, its
// two captured output streams and the files it writes. Helpers first write an input mesh to a
// fixed name in the test output folder. runTool then starts the tool on it, and the test reads the
// result back with readSmf or as raw text. Expected counts mostly follow from Euler's formula: a
// closed triangle mesh of sphere shape with V vertices has 2V - 4 faces. File names are reused
// between runs, so a test must read what it needs before a later run overwrites it.
struct RunResult {
  // Exit statuses lie in 0 to 255, so -1 is free to mean that the shell running the tool did not
  // exit normally. It fails the checks for 0 and for 2 alike.
  int status;
  std::string out;
  std::string err;
};

// `arguments` goes to the shell as it stands, so the shell splits it at spaces and a path in it
// must not contain any. Both capture files have fixed names and are overwritten by the next call,
// which is why their text is copied into the result before returning.
RunResult runTool(const std::string& arguments) {
  const std::string out = test::outputPath("cli-stdout.txt");
  const std::string err = test::outputPath("cli-stderr.txt");
  const std::string command = std::string(QUORVEL_CONVERT_TOOL) + " " + arguments + " >" + out +
                              " 2>" + err + " </dev/null";
  // std::system gives a wait status, not an exit code. The macros below take it apart, so an exit
  // with 2 comes back as 2 and not as the raw encoded number.
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::readFileText(out), test::readFileText(err)};
}

// A UV sphere written as SMF: 2 + 11 * 16 = 178 vertices.
std::string sphereFile() {
  // The 11 rings of 16 vertices and the two poles give 2 * 178 - 4 = 352 triangles, the input
  // count that many tests look for. Each call writes the same path again. A failed write is
  // recorded by EXPECT_TRUE but does not stop the calling test, which still gets the path.
  const std::string path = test::outputPath("cli-sphere.smf");
  PpdPtr sphere = test::makeSphere(12, 16);
  EXPECT_TRUE(writeSmf(path, sphere.get()));
  return path;
}

// A collapse takes away one vertex, so going from 178 to 50 needs 128 of them, and the closed
// result has 2 * 50 - 4 = 96 faces. The count is checked in the written file as well as in the
// summary, so the two cannot disagree unnoticed.
TEST(QuorvelConvertConversion, ConvertsToAVertexCountAndSaysSo) {
  const std::string out = test::outputPath("cli-50.smf");
  const RunResult r = runTool(sphereFile() + " " + out + " --vertices 50");
  ASSERT_EQ(r.status, 0) << r.err;
  PpdPtr m = readSmf(out);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->vertexCount, 50);
  EXPECT_NE(r.out.find("read: vertices 178, faces 352"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("converted: vertices 50, faces 96"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("l2 "), std::string::npos);
  EXPECT_NE(r.out.find("128 collapses in"), std::string::npos) << r.out;
  // Not a terminal: no progress bar.
  EXPECT_EQ(r.err, "");
}

// The vertex count reached under an --l2 target is not known beforehand, so the control mesh's
// face count is read from the summary. Each level splits a triangle into four, and two levels make
// 4 * 4 = 16 written faces for each face of the control mesh.
TEST(QuorvelConvertConversion, WritesTheFinestOfTheRefinedLevels) {
  const std::string out = test::outputPath("cli-levels.smf");
  const RunResult r = runTool(sphereFile() + " " + out + " --l2 5 --levels 2 --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  PpdPtr m = readSmf(out);
  ASSERT_TRUE(m);
  const std::size_t at = r.out.find("converted: vertices ");
  ASSERT_NE(at, std::string::npos);
  // The search for "faces " starts at the "converted:" line, because the face count of the input
  // would otherwise be found first. The 6 skips the label, leaving atoi at the first digit.
  const int faces = std::atoi(r.out.c_str() + r.out.find("faces ", at) + 6);
  EXPECT_EQ(m->faceCount, 16 * faces);
}

// Without --marker the file is marked as a subdivision surface only when a converted mesh is
// written neither refined nor moved to its limit. An explicit --marker wins over that choice in
// both directions.
TEST(QuorvelConvertConversion, MarksAControlMeshAsASubdivisionSurface) {
  struct Case {
    const char* options;
    const char* marker;
  };
  const Case cases[] = {
      {"--vertices 60", "#EVRML_SUBDIV"},
      {"--vertices 60 --marker poly", "#EVRML_POLY"},
      {"--vertices 60 --levels 1", "#EVRML_POLY"},
      {"", "#EVRML_POLY"},
      {"--marker subdiv", "#EVRML_SUBDIV"},
      // Moved to its limit, a control mesh is no longer the net of its surface.
      {"--vertices 60 --limit", "#EVRML_POLY"},
      {"--vertices 60 --limit --marker subdiv", "#EVRML_SUBDIV"},
  };
  // This comes before any run, since without a writer for the extension the tool could not produce
  // the file whose second line is examined.
  if (!canWriteMeshFile("mesh.wrl")) GTEST_SKIP() << "no .wrl writer in the formats library yet";
  const std::string in = sphereFile();
  for (const Case& c : cases) {
    const std::string out = test::outputPath("cli-marker.wrl");
    const RunResult r = runTool(in + " " + out + " " + c.options);
    ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
    const std::string text = test::readFileText(out);
    // The marker line follows the VRML header line.
    const std::size_t lineEnd = text.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    // The compared length includes the newline, so the marker has to fill its whole line; a longer
    // word that merely begins with it would fail.
    EXPECT_EQ(text.compare(lineEnd + 1, std::string(c.marker).size() + 1, std::string(c.marker) + "\n"), 0)
        << c.options << ": " << text.substr(0, 40);
  }
}

// Four quads around a raised centre vertex become two triangles each, hence 9 vertices and 8 faces
// in the split message. Since the centre is lifted by 0.2, the quads are not flat and the choice
// of diagonal changes the shape.
TEST(QuorvelConvertConversion, SplitsPolygonsBeforeConverting) {
  const std::string in = test::outputPath("cli-quads.smf");
  PpdPtr grid = test::makeMesh(
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0.2}, {2, 1, 0}, {0, 2, 0}, {1, 2, 0},
       {2, 2, 0}},
      {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
  ASSERT_TRUE(writeSmf(in, grid.get()));
  const std::string out = test::outputPath("cli-quads-out.smf");
  const RunResult r = runTool(in + " " + out + " --vertices 6 --levels 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("split into triangles: vertices 9, faces 8"), std::string::npos) << r.out;
  PpdPtr m = readSmf(out);
  ASSERT_TRUE(m);
  // One remaining quad would have four half-edges here, so this covers the written file and not
  // just the message about the split.
  for (const Face* f : faceList(m)) EXPECT_EQ(f->halfEdgeCount, 3);
}

// Two separate output files are needed, as a second run into the same one would leave nothing to
// compare. Comparing inside EXPECT_TRUE keeps a failure from dumping both files into the log.
TEST(QuorvelConvertConversion, WritesTheSameBytesOnEveryRun) {
  const std::string in = sphereFile();
  const std::string a = test::outputPath("cli-det-a.ppd");
  const std::string b = test::outputPath("cli-det-b.ppd");
  ASSERT_EQ(runTool(in + " " + a + " --vertices 40").status, 0);
  ASSERT_EQ(runTool(in + " " + b + " --vertices 40").status, 0);
  EXPECT_TRUE(test::readFileText(a) == test::readFileText(b));
}

TEST(QuorvelConvertConversion, RefusesBadTargetsAndLevels) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-bad.smf");
  // The cases cover two targets given at once, numbers out of range or not numbers at all, an
  // unknown marker, options whose value is missing, and a plain switch given a value. All must end
  // with status 2, the status for a refused command line.
  const char* bad[] = {
      "--vertices 10 --l2 1",
      "--vertices -3",
      "--vertices ten",
      "--l2 nan",
      "--levels 4",
      "--levels -1",
      "--marker quad",
      "--vertices",
      "--max-distance -1",
      "--max-distance 1 --vertices 10",
      "--l2 1 --max-distance 1",
      "--samples 0",
      "--threads 0",
      "--report-json",
      "--report=yes",
  };
  for (const char* options : bad) {
    const RunResult r = runTool(in + " " + out + " " + options);
    EXPECT_EQ(r.status, 2) << options;
    EXPECT_NE(r.err.find("quorvel-convert: "), std::string::npos) << options;
  }
}

// The sphere of sphereFile with its second face written the other way and
// its first face written twice: a misoriented spot and a duplicate face.
std::string damagedSphereFile() {
  PpdPtr damaged = test::makeDamagedSphere();
  const std::string path = test::outputPath("cli-damaged-sphere.smf");
  EXPECT_TRUE(writeSmf(path, damaged.get()));
  return path;
}

// The reversed face is counted as the one reoriented component and the repeated face as the one
// degenerate face removed. After that the mesh has the counts of the undamaged sphere again, so it
// reaches 50 vertices and 96 faces without a "stopped at" line.
TEST(QuorvelConvertRepair, RepairsBeforeConvertingAndSaysWhat) {
  const std::string out = test::outputPath("cli-repaired.smf");
  const RunResult r = runTool(damagedSphereFile() + " " + out + " --vertices 50 --repair");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("repair: 0 non-manifold vertices split, 1 component reoriented, 1 "
                       "degenerate face removed, 0 holes closed ("),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("repaired: vertices 178, faces 352"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("converted: vertices 50, faces 96"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("stopped at"), std::string::npos) << r.out;
}

TEST(QuorvelConvertRepair, SaysWhyAConversionStoppedAboveItsTarget) {
  // The flipped face freezes the edges around it; the duplicate sits on
  // edges with three faces.
  const std::string out = test::outputPath("cli-stopped.smf");
  // Four vertices is the smallest closed triangle mesh, a tetrahedron with 2 * 4 - 4 = 4 faces, so
  // the frozen edges keep the conversion from getting there. Stopping early is not an error: the
  // status stays 0 and only the summary tells.
  const RunResult r = runTool(damagedSphereFile() + " " + out + " --vertices 4");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("stopped at ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cutting out the single line makes sure that the fragments checked below belong to the same
  // message and are not scattered over the summary.
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(line.find(" vertices: no legal collapse left ("), std::string::npos) << line;
  EXPECT_NE(line.find("non-manifold vertices, "), std::string::npos) << line;
  EXPECT_NE(line.find("); --repair may go further"), std::string::npos) << line;
}

// Equal bytes mean more than an equal shape: on an intact mesh --repair may not even renumber
// vertices or reorder faces, since either could change the collapses that follow.
TEST(QuorvelConvertRepair, ChangesNothingOnAMeshWithNothingToRepair) {
  const std::string in = sphereFile();
  const std::string plain = test::outputPath("cli-norepair.ppd");
  const std::string repaired = test::outputPath("cli-repair.ppd");
  ASSERT_EQ(runTool(in + " " + plain + " --vertices 40").status, 0);
  const RunResult r = runTool(in + " " + repaired + " --vertices 40 --repair");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("repair: nothing to repair"), std::string::npos) << r.out;
  EXPECT_TRUE(test::readFileText(plain) == test::readFileText(repaired));
}

TEST(QuorvelConvertRepair, RefusesAHoleLimitWithoutRepairOrOutOfRange) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-bad-hole.smf");
  for (const char* options : {"--vertices 10 --max-hole 8", "--repair --max-hole -1",
                              "--repair --max-hole many", "--repair=yes"}) {
    const RunResult r = runTool(in + " " + out + " " + options);
    EXPECT_EQ(r.status, 2) << options;
    EXPECT_NE(r.err.find("quorvel-convert: "), std::string::npos) << options;
  }
}

// The sphere of sphereFile without one face just above its equator: a hole
// of 3 edges, small against the sphere.
std::string holedSphereFile() {
  PpdPtr sphere = test::makeSphere(12, 16);
  std::vector<std::vector<int>> faces = test::faceCorners(sphere.get());
  // Taking out one triangle leaves 351 faces and all 178 vertices, as its corners are still used
  // by neighbouring faces. The three edges it shared now have a face on one side only.
  faces.erase(faces.begin() + 150);
  PpdPtr holed = test::makeMesh(test::vertexPositions(sphere.get()), faces);
  const std::string path = test::outputPath("cli-holed-sphere.smf");
  EXPECT_TRUE(writeSmf(path, holed.get()));
  return path;
}

// Returns -1 for an unreadable file, which matches neither the 0 expected of a closed mesh nor the
// 3 expected of an open one.
int boundaryEdgesOf(const std::string& path) {
  PpdPtr m = readSmf(path);
  if (!m) return -1;
  int n = 0;
  for (const Edge* e : edgeList(m)) n += e->boundary != 0;
  return n;
}

TEST(QuorvelConvertRepair, FillsHolesOnlyWhenAskedAndUpToTheLimitGiven) {
  // --repair alone fills nothing; --fill-holes takes its limit as
  // "--fill-holes H", "--fill-holes=H" or not at all (64); --max-hole H
  // with --repair is --fill-holes H, as older command lines wrote it.
  struct Case {
    const char* options;
    bool optionsFirst;  // before the file names, which must stay file names
    bool closed;
    const char* says;
  };
  // The hole has 3 edges and the limit is inclusive, so 3 closes it and 2 leaves it open. With the
  // options first, a bare --fill-holes must not take the input path as its limit, while the 2 in
  // "--fill-holes 2" must be taken. In the last case the bare --fill-holes keeps the limit of 2
  // set by --max-hole and does not fall back to 64.
  const Case cases[] = {
      {"--repair", false, false, "repair: nothing to repair ("},
      {"--fill-holes", false, true, "1 hole closed ("},
      {"--fill-holes", true, true, "1 hole closed ("},
      {"--fill-holes 10", false, true, "1 hole closed ("},
      {"--fill-holes 2", true, false, "repair: nothing to repair (1 left: larger than 2 edges)"},
      {"--fill-holes=3", false, true, "1 hole closed ("},
      {"--fill-holes=2", false, false, "(1 left: larger than 2 edges)"},
      {"--repair --max-hole 10", false, true, "1 hole closed ("},
      {"--repair --max-hole 2", false, false, "(1 left: larger than 2 edges)"},
      {"--max-hole 2 --fill-holes", false, false, "(1 left: larger than 2 edges)"},
  };
  const std::string in = holedSphereFile();
  const std::string out = test::outputPath("cli-fill-holes.smf");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.optionsFirst ? ", first" : ""));
    // The cases share one output file. Without removing it, a run that wrote nothing could pass on
    // the mesh left by the case before.
    std::remove(out.c_str());
    const RunResult r = runTool(c.optionsFirst ? std::string(c.options) + " " + in + " " + out
                                               : in + " " + out + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(boundaryEdgesOf(out), c.closed ? 0 : 3);
  }
}

TEST(QuorvelConvertRepair, RefusesBadHoleLimitsAndSaysWhy) {
  struct Case {
    const char* options;
    const char* message;
  };
  // A word such as -1 or 5x after --fill-holes is taken as its value and refused, not passed over
  // as another option or a file name. 1000001 is one past the upper end of the range, and an empty
  // value leaves the message ending right after "not ".
  const Case cases[] = {
      {"--fill-holes -1", "--fill-holes needs a whole number from 0 to 1000000, not -1"},
      {"--fill-holes 5x", "--fill-holes needs a whole number from 0 to 1000000, not 5x"},
      {"--fill-holes 1000001", "--fill-holes needs a whole number from 0 to 1000000, not 1000001"},
      {"--fill-holes=many", "--fill-holes needs a whole number from 0 to 1000000, not many"},
      {"--fill-holes=", "--fill-holes needs a whole number from 0 to 1000000, not "},
      {"--fill-holes --max-hole x", "--max-hole needs a whole number from 0 to 1000000, not x"},
      {"--max-hole 8", "--max-hole needs --repair (or give --fill-holes H instead)"},
  };
  const std::string in = holedSphereFile();
  const std::string out = test::outputPath("cli-bad-fill.smf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r = runTool(in + " " + out + " " + c.options);
    EXPECT_EQ(r.status, 2);
    // The whole first line is compared, so extra or missing words fail too; later lines of
    // standard error are ignored.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("quorvel-convert: ") + c.message);
  }
}

// The value of "key": in a flat JSON text, as a number (NaN when absent).
double jsonValue(const std::string& json, const std::string& key, std::size_t from = 0) {
  // Finds the first match at or after `from`, so a key that occurs in several sections needs
  // `from` set to its section: "vertices" from "input" on gives 178, from "result" on 40. The
  // leading quote keeps "rms_percent" from matching inside "failed_rms_percent". The 4 added below
  // covers two quotes, the colon and the space. An absent key gives NaN, which fails the
  // comparisons made with it.
  const std::size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// The number after `label` in the printed summary.
double printedValue(const std::string& out, const std::string& label) {
  // The label has to include everything up to the number. strtod then stops at the first character
  // that cannot belong to a number, such as the space before a percent sign.
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + at + label.size(), nullptr);
}

// With --scan-rules a jammed scan stops before its ruinous tail and says so,
// on standard output and in the report; without it the report has no stop.
TEST(QuorvelConvertScanRules, SaysWhereAndWhyAJammedScanStopped) {
  const std::string in = test::dataPath("meshes/dragon_res2.smf");
  const std::string out = test::outputPath("cli-scan.ppd");
  const std::string json = test::outputPath("cli-scan.json");
  const RunResult r = runTool(in + " " + out +
                              " --scan-rules --vertices 1000 --quiet --samples 2000 --report-json " +
                              json);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("stopped at ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  // The message compares costs at two sizes: a stop at 2000 vertices, for example, would be judged
  // against the collapses made at about 2500.
  EXPECT_NE(line.find(" vertices: the next collapses would cost over 3 times those made at 1.25 "
                      "times as many vertices"),
            std::string::npos)
      << line;
  const std::string report = test::readFileText(json);
  EXPECT_NE(report.find("\"stop\": {\"reason\": \"tail_cost\", \"vertices\": "),
            std::string::npos)
      << report;

  // This run writes to the same report path. Had it left the old report in place, the "stop" entry
  // in it would make the last check fail.
  const RunResult plain = runTool(in + " " + out + " --vertices 1000 --quiet --samples 2000 "
                                  "--report-json " + json);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(test::readFileText(json).find("\"stop\""), std::string::npos);
}

TEST(QuorvelConvertReport, PrintsAndWritesTheFitWithoutChangingTheOutput) {
  const std::string in = sphereFile();
  const std::string plain = test::outputPath("cli-report-plain.smf");
  const std::string reported = test::outputPath("cli-report.smf");
  const std::string json = test::outputPath("cli-report.json");
  const RunResult before = runTool(in + " " + plain + " --vertices 40 --levels 1");
  ASSERT_EQ(before.status, 0) << before.err;
  const RunResult r =
      runTool(in + " " + reported +
              " --vertices 40 --levels 1 --report --samples 20000 --report-json " + json);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::readFileText(plain) == test::readFileText(reported));
  // The report comes after everything printed without it (times aside).
  const std::regex times("[0-9.]+ s( \\([0-9]+ collapses/s\\))?");
  // Times and rates differ between runs, so a text like "0.02 s (6400 collapses/s)" is reduced to
  // "T" in both summaries before one is tested as the beginning of the other.
  const std::string without = std::regex_replace(before.out, times, "T");
  EXPECT_EQ(std::regex_replace(r.out, times, "T").compare(0, without.size(), without), 0) << r.out;
  // Unlike the control mesh, the surface measured is the one written: one level.
  EXPECT_NE(r.out.find("fit: 1-level surface of 304 triangles against the input's 352, 20000 "
                       "samples each"),
            std::string::npos)
      << r.out;

  const std::string text = test::readFileText(json);
  ASSERT_FALSE(text.empty());
  // With no start position this reads the first "rms_percent" in the report, which must be the
  // overall figure and not that of one direction, because it is compared with the printed "fit:
  // rms".
  const double rms = jsonValue(text, "rms_percent");
  EXPECT_GT(rms, 0.0);
  EXPECT_NEAR(rms, printedValue(r.out, "fit: rms "), 1e-5 * rms);
  EXPECT_NEAR(jsonValue(text, "hausdorff_percent"), printedValue(r.out, "%, hausdorff "), 1e-5);
  // The Hausdorff distance is a largest distance and the rms a kind of average, so it cannot be
  // the smaller of the two.
  EXPECT_GE(jsonValue(text, "hausdorff_percent"), rms);
  EXPECT_EQ(jsonValue(text, "vertices", text.find("\"input\"")), 178);
  EXPECT_EQ(jsonValue(text, "faces", text.find("\"input\"")), 352);
  EXPECT_EQ(jsonValue(text, "vertices", text.find("\"result\"")), 40);
  EXPECT_EQ(jsonValue(text, "levels"), 1);
  // 40 vertices give 2 * 40 - 4 = 76 faces, and one level makes 4 * 76 = 304, the triangle count
  // in the printed fit line.
  EXPECT_EQ(jsonValue(text, "faces", text.find("\"surface\"")), 4 * 76);
  EXPECT_EQ(jsonValue(text, "samples_per_side"), 20000);
  EXPECT_EQ(jsonValue(text, "samples", text.find("\"input_to_surface\"")), 20000);
  EXPECT_GT(jsonValue(text, "rms_percent", text.find("\"surface_to_input\"")), 0.0);
  EXPECT_GT(jsonValue(text, "conversion"), 0.0);
  EXPECT_GE(jsonValue(text, "measure"), 0.0);
  EXPECT_EQ(text.find("max_distance"), std::string::npos);
}

TEST(QuorvelConvertReport, FiguresAreTheSameForAnyNumberOfThreads) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-report-threads.smf");
  std::string first;
  for (const char* threads : {"1", "4"}) {
    const std::string json =
        test::outputPath(std::string("cli-report-threads-") + threads + ".json");
    const RunResult r = runTool(in + " " + out + " --vertices 30 --samples 30000 --threads " +
                                threads + " --report-json " + json);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = test::readFileText(json);
    // Everything but the thread count and the times.
    text = text.substr(0, text.find("\"seconds\""));
    // Erases exactly as many characters as "threads": 1 has, so the thread counts tried must have
    // a single digit; 16 would leave a 6 behind. The entry must also stand before "seconds", where
    // the text has just been cut.
    text.erase(text.find("\"threads\""), std::string("\"threads\": 1").size());
    if (first.empty())
      first = text;
    else
      EXPECT_EQ(text, first);
  }
}

// Neither a target nor --levels is given, so the report refines the input three times for
// measuring: 352 * 4 * 4 * 4 = 22528 triangles.
TEST(QuorvelConvertReport, MeasuresAnUnconvertedMeshOnThreeLevels) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-report-plain.ppd");
  const RunResult r = runTool(in + " " + out + " --report --samples 10000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("fit: 3-level surface of 22528 triangles against the input's 352"),
            std::string::npos)
      << r.out;
  // Loop's surface shrinks from its control points: not a distance of 0.
  EXPECT_GT(printedValue(r.out, "fit: rms "), 0.0);
}

TEST(QuorvelConvertReport, MaxDistanceConvertsToTheCountItFound) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-max-distance.smf");
  const std::string json = test::outputPath("cli-max-distance.json");
  const RunResult r = runTool(in + " " + out +
                              " --max-distance 2 --levels 2 --samples 20000 --report-json " + json);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = test::readFileText(json);
  const double found = jsonValue(text, "vertices", text.find("\"max_distance\""));
  const double rms = jsonValue(text, "rms_percent");
  EXPECT_EQ(jsonValue(text, "vertices", text.find("\"result\"")), found);
  // One vertex fewer must already miss the limit. Together with the rms checks below, this shows
  // that the search narrowed the answer down to two neighbouring counts, the larger within 2 % and
  // the smaller beyond it.
  EXPECT_EQ(jsonValue(text, "failed_vertices"), found - 1);
  EXPECT_LE(rms, 2.0);
  EXPECT_GT(jsonValue(text, "failed_rms_percent"), 2.0);
  EXPECT_NE(text.find("\"met\": true"), std::string::npos);
  EXPECT_NE(text.find("\"probes\": ["), std::string::npos);
  EXPECT_NE(
      r.out.find("max distance 2 %: " + std::to_string(int(found)) + " vertices are within it"),
      std::string::npos)
      << r.out;
  // What is written is what --vertices writes for that count.
  const std::string same = test::outputPath("cli-max-distance-same.smf");
  ASSERT_EQ(
      runTool(in + " " + same + " --vertices " + std::to_string(int(found)) + " --levels 2").status,
      0);
  EXPECT_TRUE(test::readFileText(out) == test::readFileText(same));
}

// --refit moves the converted mesh's vertices, so it needs a conversion.
TEST(QuorvelConvertRefit, RefusesARefitWithoutATargetOrWithABadCount) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-refit-bad.smf");
  struct Case {
    const char* options;
    const char* message;
  };
  // --levels alone refines the input but does not count as a conversion, so --refit is still
  // refused with it. With a target present the count itself is checked, and 0 is refused just like
  // a word.
  const Case cases[] = {
      {"--refit", "--refit and --best need a conversion"},
      {"--refit 2", "--refit and --best need a conversion"},
      {"--refit=3 --levels 1", "--refit and --best need a conversion"},
      {"--best", "--refit and --best need a conversion"},
      {"--vertices 50 --refit 0", "--refit needs a whole number"},
      {"--vertices 50 --refit=two", "--refit needs a whole number"},
  };
  for (const Case& c : cases) {
    const RunResult r = runTool(in + " " + out + " " + c.options);
    EXPECT_EQ(r.status, 2) << c.options;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
  }
}

// --best is --repair, --scan-rules and --refit in one: the same bytes as the
// three given one by one.
TEST(QuorvelConvertBest, IsTheRepairTheScanRulesAndTheRefitTogether) {
  const std::string in = sphereFile();
  const std::string best = test::outputPath("cli-best.smf");
  const std::string three = test::outputPath("cli-best-three.smf");
  const RunResult r = runTool(in + " " + best + " --vertices 50 --best");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(runTool(in + " " + three + " --vertices 50 --repair --scan-rules --refit").status, 0);
  EXPECT_TRUE(test::readFileText(best) == test::readFileText(three));
  EXPECT_NE(r.out.find("repair: "), std::string::npos) << r.out;
  // No count is given to --best, so 5 is the number of iterations a bare --refit stands for.
  EXPECT_NE(r.out.find("refit: 5 iterations"), std::string::npos) << r.out;
}

TEST(QuorvelConvertRefit, MovesTheConvertedVerticesCloserAndSaysHowMuch) {
  const std::string in = sphereFile();
  const std::string plain = test::outputPath("cli-refit-plain.smf");
  const std::string refit = test::outputPath("cli-refit.smf");
  ASSERT_EQ(runTool(in + " " + plain + " --vertices 50").status, 0);
  const RunResult r = runTool(in + " " + refit + " --vertices 50 --refit 2");
  ASSERT_EQ(r.status, 0) << r.err;
  PpdPtr before = readSmf(plain);
  PpdPtr after = readSmf(refit);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->faceCount, before->faceCount);
  // Equal corner lists with different corner positions show that the refit moved vertices and left
  // the connectivity alone.
  EXPECT_EQ(test::faceCorners(after.get()), test::faceCorners(before.get()));
  EXPECT_NE(test::cornerPositions(after.get()), test::cornerPositions(before.get()));
  const std::regex line(
      R"(refit: 2 iterations, rms ([0-9.e+-]+) -> ([0-9.e+-]+) % )"
      R"(\(input samples to surface\) in [0-9.]+ s)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
  // The first group is the rms before the refit and the second the rms after it, so the fit must
  // really improve, not just change.
  EXPECT_LT(std::stod(m[2].str()), std::stod(m[1].str())) << r.out;
}

// --limit moves the vertices of the mesh written, of the control mesh or of
// its finest level, and nothing else: the same faces in the same order.
TEST(QuorvelConvertLimit, MovesEveryWrittenVertexAndKeepsTheFaces) {
  const char* cases[] = {"", "--levels 1", "--vertices 60", "--vertices 60 --levels 2"};
  const std::string in = sphereFile();
  for (const char* options : cases) {
    const std::string plain = test::outputPath("cli-limit-plain.smf");
    const std::string limit = test::outputPath("cli-limit.smf");
    ASSERT_EQ(runTool(in + " " + plain + " --threads 2 " + options).status, 0) << options;
    const RunResult r = runTool(in + " " + limit + " --limit --threads 2 " + options);
    ASSERT_EQ(r.status, 0) << options << ": " << r.err;
    PpdPtr unmoved = readSmf(plain);
    PpdPtr moved = readSmf(limit);
    ASSERT_TRUE(unmoved && moved) << options;
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // position lists. The equal face lists make vertex i the same vertex in both files.
    ASSERT_EQ(moved->vertexCount, unmoved->vertexCount) << options;
    EXPECT_EQ(test::faceCorners(moved.get()), test::faceCorners(unmoved.get())) << options;
    // A closed sphere has a disc of triangles around every vertex.
    EXPECT_NE(r.out.find("moved to the limit surface: " + std::to_string(moved->vertexCount) +
                         " vertices, 0 left in place"),
              std::string::npos)
        << options << ": " << r.out;
    const std::vector<Vector3> before = test::vertexPositions(unmoved.get());
    const std::vector<Vector3> after = test::vertexPositions(moved.get());
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_GT(std::sqrt(distanceSquared(before[i], after[i])), 1e-5)
          << options << ", vertex " << i;
  }
}

// The north pole of the sphere file (valence 16, its ring 15 degrees down)
// against the interior limit mask, worked out here.
TEST(QuorvelConvertLimit, PutsAControlVertexAtItsLimitPoint) {
  const std::string out = test::outputPath("cli-limit-pole.smf");
  const RunResult r = runTool(sphereFile() + " " + out + " --limit");
  ASSERT_EQ(r.status, 0) << r.err;
  PpdPtr m = readSmf(out);
  ASSERT_TRUE(m);
  // The first vertex of the file must be the north pole, so this relies on the order in which the
  // sphere is built and on --limit keeping that order.
  const Vector3 pole = firstVertex(m)->position;
  const double pi = std::acos(-1.0);
  const int n = 16;
  const double c = 3.0 / 8.0 + 0.25 * std::cos(2.0 * pi / n);
  const double beta = (5.0 / 8.0 - c * c) / n;
  // The mask gives each of the 16 neighbours the weight chi and the vertex itself 1 - 16 * chi.
  // Here beta is about 0.0161 and chi about 0.0255, so the ring weighs about 0.407 in total and
  // the pole sinks from 1 to about 0.986. Its x and y stay 0 because the evenly spaced ring
  // cancels out.
  const double chi = 1.0 / (n + 3.0 / (8.0 * beta));
  EXPECT_NEAR(pole.x, 0.0, 1e-5);
  EXPECT_NEAR(pole.y, 0.0, 1e-5);
  EXPECT_NEAR(pole.z, (1.0 - n * chi) + n * chi * std::cos(pi / 12.0), 1e-5);
}

// The report measures the refined surface, as without --limit.
TEST(QuorvelConvertLimit, LeavesTheReportAsItIsWithout) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-limit-report.smf");
  const std::regex times("[0-9.]+ s\\b");
  std::string fit[2];
  for (const bool limit : {false, true}) {
    for (const char* levels : {"", "--levels 1"}) {
      const RunResult r = runTool(in + " " + out + " --vertices 40 --report --samples 5000 " +
                                  levels + (limit ? " --limit" : ""));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::size_t at = r.out.find("fit: ");
      ASSERT_NE(at, std::string::npos) << r.out;
      // Only the text from "fit: " on is kept, so summary lines before it do not count. The word
      // boundary in the pattern limits the replacement to times: "5000 samples" is left as it is.
      // Each slot collects both level settings in the same order, which lets one comparison cover
      // them.
      fit[limit ? 1 : 0] += std::regex_replace(r.out.substr(at), times, "T");
    }
  }
  EXPECT_EQ(fit[1], fit[0]);
}

}  // namespace
}  // namespace quorvel
