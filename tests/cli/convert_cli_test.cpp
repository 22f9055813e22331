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

// Outcome of one tool run. The status is -1 if the tool did not exit normally.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Takes the arguments as one piece of command line, which the shell splits at blanks. Paths put
// into it must therefore hold no blanks or shell characters. Standard input is /dev/null, so a
// tool that tried to read it would get end of file instead of waiting.
RunResult runTool(const std::string& arguments) {
  // The capture files have fixed names and are overwritten by the next run. Earlier results stay
  // valid because their text has been read into strings before the return.
  const std::string out = test::outputPath("cli-stdout.txt");
  const std::string err = test::outputPath("cli-stderr.txt");
  const std::string command = std::string(QUORVEL_CONVERT_TOOL) + " " + arguments + " >" + out +
                              " 2>" + err + " </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::readFileText(out), test::readFileText(err)};
}

// A UV sphere written as SMF: 2 + 11 * 16 = 178 vertices.
std::string sphereFile() {
  const std::string path = test::outputPath("cli-sphere.smf");
  // The 11 rings of 16 vertices form 10 bands of 32 triangles, and the two caps add 16 each: 320 +
  // 32 = 352 faces. The expected figures in the tests below rest on 178 and 352.
  PpdPtr sphere = test::makeSphere(12, 16);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  EXPECT_TRUE(writeSmf(path, sphere.get()));
  return path;
}

TEST(QuorvelConvertConversion, ConvertsToAVertexCountAndSaysSo) {
  const std::string out = test::outputPath("cli-50.smf");
  const RunResult r = runTool(sphereFile() + " " + out + " --vertices 50");
  ASSERT_EQ(r.status, 0) << r.err;
  PpdPtr m = readSmf(out);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->vertexCount, 50);
  EXPECT_NE(r.out.find("read: vertices 178, faces 352"), std::string::npos) << r.out;
  // A closed triangle mesh of sphere shape with V vertices has 2V - 4 faces, so 50 vertices give
  // 96.
  EXPECT_NE(r.out.find("converted: vertices 50, faces 96"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("l2 "), std::string::npos);
  // A collapse removes one vertex, so getting from 178 to 50 takes 128 of them.
  EXPECT_NE(r.out.find("128 collapses in"), std::string::npos) << r.out;
  // Not a terminal: no progress bar.
  EXPECT_EQ(r.err, "");
}

TEST(QuorvelConvertConversion, WritesTheFinestOfTheRefinedLevels) {
  const std::string out = test::outputPath("cli-levels.smf");
  const RunResult r = runTool(sphereFile() + " " + out + " --l2 5 --levels 2 --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  PpdPtr m = readSmf(out);
  ASSERT_TRUE(m);
  const std::size_t at = r.out.find("converted: vertices ");
  ASSERT_NE(at, std::string::npos);
  // The search starts at the "converted:" line, because the "read:" line before it has a "faces "
  // of its own. The 6 skips the length of that label.
  const int faces = std::atoi(r.out.c_str() + r.out.find("faces ", at) + 6);
  // The summary counts the control mesh but the file holds the finest level. A level cuts a
  // triangle into four, so two levels give 16 times the faces.
  EXPECT_EQ(m->faceCount, 16 * faces);
}

TEST(QuorvelConvertConversion, MarksAControlMeshAsASubdivisionSurface) {
  struct Case {
    const char* options;
    const char* marker;
  };
  // Without --marker, only a converted mesh written without refinement is marked as a subdivision
  // surface. A refined or unconverted mesh is marked as polygons. An explicit --marker overrides
  // the choice in both directions.
  const Case cases[] = {
      {"--vertices 60", "#EVRML_SUBDIV"},
      {"--vertices 60 --marker poly", "#EVRML_POLY"},
      {"--vertices 60 --levels 1", "#EVRML_POLY"},
      {"", "#EVRML_POLY"},
      {"--marker subdiv", "#EVRML_SUBDIV"},
  };
  // The skip comes before any file is made and depends on what the formats library can write, so
  // the test starts to count once a .wrl writer is there.
  if (!canWriteMeshFile("mesh.wrl")) GTEST_SKIP() << "no .wrl writer in the formats library yet";
  const std::string in = sphereFile();
  for (const Case& c : cases) {
    const std::string out = test::outputPath("cli-marker.wrl");
    const RunResult r = runTool(in + " " + out + " " + c.options);
    ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
    const std::string text = test::readFileText(out);
    // The marker line follows the VRML header line.
    const std::size_t lineEnd = text.find('\n');
    // Needed before the next line: npos + 1 wraps round to 0, and the comparison would then look
    // at the header instead of the marker.
    ASSERT_NE(lineEnd, std::string::npos);
    // The newline is part of the comparison, so a longer word that merely begins with the marker
    // does not pass.
    EXPECT_EQ(text.compare(lineEnd + 1, std::string(c.marker).size() + 1, std::string(c.marker) + "\n"), 0)
        << c.options << ": " << text.substr(0, 40);
  }
}

TEST(QuorvelConvertConversion, SplitsPolygonsBeforeConverting) {
  const std::string in = test::outputPath("cli-quads.smf");
  // Nine points in a 3 by 3 grid joined by four quads. The middle point is raised by 0.2, so the
  // quads are not flat and their split is not just a cut within a plane.
  PpdPtr grid = test::makeMesh(
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0.2}, {2, 1, 0}, {0, 2, 0}, {1, 2, 0},
       {2, 2, 0}},
      {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
  ASSERT_TRUE(writeSmf(in, grid.get()));
  const std::string out = test::outputPath("cli-quads-out.smf");
  const RunResult r = runTool(in + " " + out + " --vertices 6 --levels 1");
  ASSERT_EQ(r.status, 0) << r.err;
  // Splitting adds no vertices and makes two triangles of a quad: 9 vertices stay 9 and 4 faces
  // become 8.
  EXPECT_NE(r.out.find("split into triangles: vertices 9, faces 8"), std::string::npos) << r.out;
  PpdPtr m = readSmf(out);
  ASSERT_TRUE(m);
  // No polygon may survive conversion and refinement, so the faces are checked one by one in the
  // file that was written.
  for (const Face* f : faceList(m)) EXPECT_EQ(f->halfEdgeCount, 3);
}

TEST(QuorvelConvertConversion, WritesTheSameBytesOnEveryRun) {
  const std::string in = sphereFile();
  const std::string a = test::outputPath("cli-det-a.ppd");
  const std::string b = test::outputPath("cli-det-b.ppd");
  ASSERT_EQ(runTool(in + " " + a + " --vertices 40").status, 0);
  ASSERT_EQ(runTool(in + " " + b + " --vertices 40").status, 0);
  // Compared inside EXPECT_TRUE so that a difference does not print two whole mesh files.
  EXPECT_TRUE(test::readFileText(a) == test::readFileText(b));
}

TEST(QuorvelConvertConversion, RefusesBadTargetsAndLevels) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-bad.smf");
  // Kinds of bad usage: two targets at once, numbers out of range, words that are not numbers,
  // options lacking their value, an unknown marker and a value given to a plain switch. "nan" is
  // listed because common number parsers accept it.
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
    // The options go last, so that one without its value, such as "--vertices", really ends the
    // command line and cannot take a file name as its value.
    const RunResult r = runTool(in + " " + out + " " + options);
    EXPECT_EQ(r.status, 2) << options;
    EXPECT_NE(r.err.find("quorvel-convert: "), std::string::npos) << options;
  }
}

// The sphere of sphereFile with its second face written the other way and
// its first face written twice: a misoriented spot and a duplicate face.
std::string damagedSphereFile() {
  PpdPtr sphere = test::makeSphere(12, 16);
  std::vector<std::vector<int>> faces = test::faceCorners(sphere.get());
  // Swapping two corners reverses the direction of the face but leaves its vertices alone. It then
  // runs along its edges the same way as its neighbours do.
  std::swap(faces[1][1], faces[1][2]);
  // The copy brings the mesh to 353 faces and puts a third face on the edges of the first one,
  // which makes them non-manifold.
  faces.push_back(faces[0]);
  PpdPtr damaged = test::makeMesh(test::vertexPositions(sphere.get()), faces);
  const std::string path = test::outputPath("cli-damaged-sphere.smf");
  EXPECT_TRUE(writeSmf(path, damaged.get()));
  return path;
}

TEST(QuorvelConvertRepair, RepairsBeforeConvertingAndSaysWhat) {
  const std::string out = test::outputPath("cli-repaired.smf");
  const RunResult r = runTool(damagedSphereFile() + " " + out + " --vertices 50 --repair");
  ASSERT_EQ(r.status, 0) << r.err;
  // The search text ends at the opening bracket because what follows it varies from run to run.
  EXPECT_NE(r.out.find("repair: 0 non-manifold vertices split, 1 component reoriented, 1 "
                       "degenerate face removed, 0 holes closed ("),
            std::string::npos)
      << r.out;
  // Repair must give back the figures of the undamaged sphere: 353 faces less the duplicate are
  // 352, with no vertex added or lost.
  EXPECT_NE(r.out.find("repaired: vertices 178, faces 352"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("converted: vertices 50, faces 96"), std::string::npos) << r.out;
  // With the damage gone the target is reached, so the line explaining an early stop must be
  // absent.
  EXPECT_EQ(r.out.find("stopped at"), std::string::npos) << r.out;
}

TEST(QuorvelConvertRepair, SaysWhyAConversionStoppedAboveItsTarget) {
  // The flipped face freezes the edges around it; the duplicate sits on
  // edges with three faces.
  const std::string out = test::outputPath("cli-stopped.smf");
  // A target of 4 lies far below what the damaged mesh allows. Stopping above it is still a
  // success with status 0, and the reason is given in the summary.
  const RunResult r = runTool(damagedSphereFile() + " " + out + " --vertices 4");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.out.find("stopped at ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cuts out just the one line, so that the checks below cannot be met by text elsewhere in the
  // output.
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(line.find(" vertices: no legal collapse left ("), std::string::npos) << line;
  EXPECT_NE(line.find("non-manifold vertices, "), std::string::npos) << line;
  EXPECT_NE(line.find("); --repair may go further"), std::string::npos) << line;
}

TEST(QuorvelConvertRepair, ChangesNothingOnAMeshWithNothingToRepair) {
  const std::string in = sphereFile();
  const std::string plain = test::outputPath("cli-norepair.ppd");
  const std::string repaired = test::outputPath("cli-repair.ppd");
  ASSERT_EQ(runTool(in + " " + plain + " --vertices 40").status, 0);
  const RunResult r = runTool(in + " " + repaired + " --vertices 40 --repair");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("repair: nothing to repair"), std::string::npos) << r.out;
  // Equal bytes show that --repair on a sound mesh does not even renumber or reorder anything,
  // since that would change the file or the course of the conversion.
  EXPECT_TRUE(test::readFileText(plain) == test::readFileText(repaired));
}

TEST(QuorvelConvertRepair, RefusesAHoleLimitWithoutRepairOrOutOfRange) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-bad-hole.smf");
  // The first case has a valid limit but no --repair to use it. The others have --repair with a
  // negative limit, a word for a limit, or a value on the switch itself.
  for (const char* options : {"--vertices 10 --max-hole 8", "--repair --max-hole -1",
                              "--repair --max-hole many", "--repair=yes"}) {
    const RunResult r = runTool(in + " " + out + " " + options);
    EXPECT_EQ(r.status, 2) << options;
    EXPECT_NE(r.err.find("quorvel-convert: "), std::string::npos) << options;
  }
}

// The value of "key": in a flat JSON text, as a number (NaN when absent).
double jsonValue(const std::string& json, const std::string& key, std::size_t from = 0) {
  // The added 4 below stands for the two quotes, the colon and the blank around the key. Since a
  // key such as "vertices" occurs in several sections, callers pass the position of the section
  // name as the start. If that section is absent the start is npos, nothing is found and NaN fails
  // the caller's comparison.
  const std::size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// The number after `label` in the printed summary.
double printedValue(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return std::nan("");
  // strtod skips leading blanks and stops at the first character that is not part of a number, so
  // a following percent sign does no harm.
  return std::strtod(out.c_str() + at + label.size(), nullptr);
}

TEST(QuorvelConvertReport, PrintsAndWritesTheFitWithoutChangingTheOutput) {
  const std::string in = sphereFile();
  const std::string plain = test::outputPath("cli-report-plain.smf");
  const std::string reported = test::outputPath("cli-report.smf");
  const std::string json = test::outputPath("cli-report.json");
  // The baseline: the same conversion without a report, for comparing both the output file and the
  // printed text.
  const RunResult before = runTool(in + " " + plain + " --vertices 40 --levels 1");
  ASSERT_EQ(before.status, 0) << before.err;
  const RunResult r =
      runTool(in + " " + reported +
              " --vertices 40 --levels 1 --report --samples 20000 --report-json " + json);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::readFileText(plain) == test::readFileText(reported));
  // The report comes after everything printed without it (times aside).
  const std::regex times("[0-9.]+ s( \\([0-9]+ collapses/s\\))?");
  // Times differ between runs, so pieces such as "0.12 s (1000 collapses/s)" become T in both
  // texts before they are compared.
  const std::string without = std::regex_replace(before.out, times, "T");
  // Comparing only as many characters as the shorter text has makes this a prefix test: the report
  // may add lines after the usual ones but not change them.
  EXPECT_EQ(std::regex_replace(r.out, times, "T").compare(0, without.size(), without), 0) << r.out;
  // Unlike the control mesh, the surface measured is the one written: one level.
  EXPECT_NE(r.out.find("fit: 1-level surface of 304 triangles against the input's 352, 20000 "
                       "samples each"),
            std::string::npos)
      << r.out;

  const std::string text = test::readFileText(json);
  ASSERT_FALSE(text.empty());
  const double rms = jsonValue(text, "rms_percent");
  EXPECT_GT(rms, 0.0);
  // The tolerance is relative here because the printed figure is rounded. It allows for that
  // rounding and no real difference between the two reports.
  EXPECT_NEAR(rms, printedValue(r.out, "fit: rms "), 1e-5 * rms);
  EXPECT_NEAR(jsonValue(text, "hausdorff_percent"), printedValue(r.out, "%, hausdorff "), 1e-5);
  // The Hausdorff figure is a largest distance, and a largest value cannot lie below the root mean
  // square of the same values.
  EXPECT_GE(jsonValue(text, "hausdorff_percent"), rms);
  // The closing quote in the search text matters: without it the section "input_to_surface" would
  // match as well.
  EXPECT_EQ(jsonValue(text, "vertices", text.find("\"input\"")), 178);
  EXPECT_EQ(jsonValue(text, "faces", text.find("\"input\"")), 352);
  EXPECT_EQ(jsonValue(text, "vertices", text.find("\"result\"")), 40);
  EXPECT_EQ(jsonValue(text, "levels"), 1);
  // 40 vertices give 2 * 40 - 4 = 76 control faces, and one level makes 4 * 76 = 304 of them. This
  // is the surface that was measured, not the control mesh.
  EXPECT_EQ(jsonValue(text, "faces", text.find("\"surface\"")), 4 * 76);
  EXPECT_EQ(jsonValue(text, "samples_per_side"), 20000);
  EXPECT_EQ(jsonValue(text, "samples", text.find("\"input_to_surface\"")), 20000);
  EXPECT_GT(jsonValue(text, "rms_percent", text.find("\"surface_to_input\"")), 0.0);
  EXPECT_GT(jsonValue(text, "conversion"), 0.0);
  EXPECT_GE(jsonValue(text, "measure"), 0.0);
  // The section belongs to --max-distance and must not appear in a report made without that
  // option.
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
    // The erased length fits a thread count of one digit, which holds for 1 and 4. A count such as
    // 16 would leave a digit behind and make the texts differ.
    text.erase(text.find("\"threads\""), std::string("\"threads\": 1").size());
    // The first pass only stores its text; the pass with 4 threads is then compared with it.
    if (first.empty())
      first = text;
    else
      EXPECT_EQ(text, first);
  }
}

TEST(QuorvelConvertReport, MeasuresAnUnconvertedMeshOnThreeLevels) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("cli-report-plain.ppd");
  const RunResult r = runTool(in + " " + out + " --report --samples 10000");
  ASSERT_EQ(r.status, 0) << r.err;
  // With no target and no --levels the input itself is taken as the control mesh and refined three
  // times for measuring: 352 * 4 * 4 * 4 = 22,528 triangles.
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
  // The count the search settled on, read from its own section because "vertices" also occurs
  // under input and result.
  const double found = jsonValue(text, "vertices", text.find("\"max_distance\""));
  const double rms = jsonValue(text, "rms_percent");
  EXPECT_EQ(jsonValue(text, "vertices", text.find("\"result\"")), found);
  // The next smaller count must have been tried and have failed. Together with the two limits on
  // the distance below, this shows that the search stopped right at the border of 2 percent and
  // not at some larger count.
  EXPECT_EQ(jsonValue(text, "failed_vertices"), found - 1);
  EXPECT_LE(rms, 2.0);
  EXPECT_GT(jsonValue(text, "failed_rms_percent"), 2.0);
  EXPECT_NE(text.find("\"met\": true"), std::string::npos);
  EXPECT_NE(text.find("\"probes\": ["), std::string::npos);
  // The cast to int matters for the text, since std::to_string on a double would add six decimals
  // to the count.
  EXPECT_NE(
      r.out.find("max distance 2 %: " + std::to_string(int(found)) + " vertices are within it"),
      std::string::npos)
      << r.out;
  // What is written is what --vertices writes for that count.
  const std::string same = test::outputPath("cli-max-distance-same.smf");
  // Runs the plain conversion with the count that was found and the same number of levels, so that
  // any difference in the files would come from the search itself.
  ASSERT_EQ(
      runTool(in + " " + same + " --vertices " + std::to_string(int(found)) + " --levels 2").status,
      0);
  EXPECT_TRUE(test::readFileText(out) == test::readFileText(same));
}

}  // namespace
}  // namespace quorvel
