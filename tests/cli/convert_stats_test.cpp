// quorvel-convert --stats on a mesh with known defects: the figures printed,
// the same figures as JSON (checked by Python's parser), standard input and
// output, and the options it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/version.h"
#include "test_mesh.h"
#include "tool_run.h"

namespace quorvel {
namespace {

using test::readFileText;

using test::quoted;
using test::ToolRun;

// Runs the tool with standard input from `input` (/dev/null when empty).
ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "") {
  return test::runTool(args, test::Streams(input));
}

// An open tetrahedron (its face 2-3-4 missing) with a flat triangle out from
// its rim edge 2-3 to the edge's midpoint, and a closed tetrahedron that
// touches it at vertex 1 alone (a bowtie) and has one face written twice.
std::string defectiveMeshFile() {
  const std::string path = test::outputPath("stats-defective.smf");
  test::writeFileText(path,
                      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                      "v -1 0 0\nv 0 -1 0\nv 0 0 -1\nv 0.5 0.5 0\n"
                      "f 1 3 2\nf 1 2 4\nf 1 4 3\n"
                      "f 2 3 8\n"
                      "f 1 6 5\nf 1 5 7\nf 1 7 6\nf 5 6 7\n"
                      "f 1 5 7\n");
  return path;
}

// The figures the tool gives for that mesh, as printed.
const std::vector<std::pair<std::string, std::string>> kPrinted = {
    {"vertices", "8"},
    {"faces", "9"},
    {"edges", "14"},
    {"boundary edges", "4"},
    {"holes", "1"},
    {"components", "2"},
    {"non-manifold edges", "3"},
    {"non-manifold vertices", "3"},
    {"degenerate faces", "1"},
    {"bounding box", "(-1, -1, -1) to (1, 1, 1)"},
    {"bbox diagonal", "3.4641"},
    {"Euler characteristic", "3"},
};

std::string printedFigures(const std::string& shownName) {
  std::string text = "statistics of " + shownName + ":\n";
  for (const auto& [label, value] : kPrinted) {
    std::string padded = label;
    padded.resize(22, ' ');
    text += "  " + padded + " " + value + "\n";
  }
  return text;
}

TEST(QuorvelConvertStats, PrintsEveryFigureOfTheInputAndWritesNothing) {
  const std::string in = defectiveMeshFile();
  const std::string folder = test::outputPath("stats-folder");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string copy = folder + "/in.smf";
  std::filesystem::copy_file(in, copy);
  const ToolRun r = runTool({"--stats", copy});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, printedFigures(copy));
  EXPECT_EQ(r.err, "");
  // Nothing but the input is there: no conversion, no output.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += !!entry.exists();
  EXPECT_EQ(files, 1);
}

// The JSON text parsed by Python's json module (NaN and Infinity refused),
// printed back as "tool version schema file" and then each figure.
std::string parsedStatistics(const std::string& jsonFile) {
  const char* script =
      "import json, sys\n"
      "def refuse(name): raise ValueError('not JSON: ' + name)\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
      "s = d['statistics']\n"
      "print(d['tool'], d['version'], d['schema'], d['input']['file'])\n"
      "print(*[s[k] for k in ('vertices', 'faces', 'edges', 'boundary_edges', 'holes',\n"
      "  'components', 'non_manifold_edges', 'non_manifold_vertices', 'degenerate_faces',\n"
      "  'euler_characteristic')])\n"
      "print(s['bbox']['min'], s['bbox']['max'], round(s['bbox_diagonal'], 6))\n";
  return test::pythonOutput(script, jsonFile);
}

TEST(QuorvelConvertStats, WritesTheSameFiguresAsJsonToAFileOrToStandardOutput) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 to check the JSON with";
  const std::string in = defectiveMeshFile();
  const std::string figures =
      "8 9 14 4 1 2 3 3 1 3\n[-1, -1, -1] [1, 1, 1] 3.464102\n";
  const std::string head = std::string("quorvel-convert ") + QUORVEL_VERSION_STRING + " 1 ";

  const std::string jsonFile = test::outputPath("stats.json");
  std::filesystem::remove(jsonFile);
  const ToolRun toFile = runTool({"--stats", in, "--report-json", jsonFile});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, printedFigures(in));
  EXPECT_EQ(parsedStatistics(jsonFile), head + in + "\n" + figures);

  // Standard output holds the JSON alone; the figures go to standard error,
  // and standard input stands for IN.
  const ToolRun toOutput =
      runTool({"--stats", "-", "--format", "smf", "--report-json", "-"}, in);
  ASSERT_EQ(toOutput.status, 0) << toOutput.err;
  EXPECT_EQ(toOutput.err, printedFigures("-"));
  const std::string stdoutJson = test::outputPath("stats-stdout.json");
  test::writeFileText(stdoutJson, toOutput.out);
  EXPECT_EQ(parsedStatistics(stdoutJson), head + "-\n" + figures);
}

TEST(QuorvelConvertStats, RefusesAnOutputAndOptionsThatWouldChangeTheMesh) {
  const std::string in = defectiveMeshFile();
  const std::string onlyReads =
      "--stats only reads IN: give it without a target, --levels, --repair, --fill-holes, "
      "--refit, --best, --scan-rules, --limit or --report";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--stats"}, "--stats needs an input file"},
      {{"--stats", in, test::outputPath("stats-out.smf")}, "--stats takes IN alone, no OUT"},
      {{"--stats", in, "--vertices", "4"}, onlyReads},
      {{"--stats", in, "--levels", "1"}, onlyReads},
      {{"--stats", in, "--repair"}, onlyReads},
      {{"--stats", in, "--fill-holes"}, onlyReads},
      {{"--stats", in, "--best"}, onlyReads},
      {{"--stats", in, "--limit"}, onlyReads},
      {{"--stats", in, "--report"}, onlyReads},
      {{"--stats", "-"}, "- as IN or OUT needs --format EXT (obj, ply, stl, ...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvel-convert: " + c.message + "\nTry 'quorvel-convert --help'.\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(test::outputPath("stats-out.smf")));
}

TEST(QuorvelConvertStats, TellsAnUnreadableInputAndAnUnwritableReportAsAConversionDoes) {
  const std::string in = defectiveMeshFile();
  const ToolRun missing = runTool({"--stats", test::outputPath("stats-missing.smf")});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.out, "");
  const ToolRun unwritable = runTool({"--stats", in, "--report-json", "/nonexistent-folder/s.json"});
  EXPECT_EQ(unwritable.status, 4);
  EXPECT_EQ(unwritable.out, "");  // checked before the input is read
}

}  // namespace
}  // namespace quorvel
