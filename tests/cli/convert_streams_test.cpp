// quorvel-convert's command-line conventions: --version and -h, "-" for
// standard input and output with --format, the --faces and --ratio targets,
// and the report on standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "formats/mesh_io.h"
#include "formats/smf_file.h"
#include "quorvel/version.h"
#include "test_mesh.h"
#include "tool_run.h"

namespace quorvel {
namespace {

using test::readFileText;
using test::writeFileText;

using test::quoted;
using test::runTool;
using test::Streams;
using test::ToolRun;

// A folder of its own, empty, for $TMPDIR or for files.
std::string emptyFolder(const std::string& name) {
  const std::string folder = test::outputPath(name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

using test::namesIn;

// A UV sphere written as SMF: 2 + 11 * 16 = 178 vertices, 352 faces.
std::string sphereFile() {
  const std::string path = test::outputPath("sphere.smf");
  PpdPtr sphere = test::makeSphere(12, 16);
  EXPECT_TRUE(writeSmf(path, sphere.get()));
  return path;
}

// Times differ from run to run; everything else printed must not.
std::string withoutTimes(const std::string& text) {
  static const std::regex times("[0-9.]+ s( \\([0-9]+ collapses/s\\))?");
  return std::regex_replace(text, times, "T");
}

std::vector<std::string> split(const std::string& words) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = words.find_first_not_of(' ', at)) != std::string::npos) {
    const std::size_t end = std::min(words.find(' ', at), words.size());
    out.push_back(words.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- --version and -h --------------------------------------------------------

TEST(QuorvelConvertVersion, PrintsTheProjectVersionAndTakesHAsHelp) {
  const ToolRun help = runTool({"--help"});
  ASSERT_EQ(help.status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string usageHint = "Try 'quorvel-convert --help'.\n";
  const Case cases[] = {
      {{"--version"}, 0, std::string("quorvel-convert ") + QUORVEL_VERSION_STRING + "\n", ""},
      // Either asks for nothing else: file names and other options are left alone.
      {{"a.xyz", "--version", "--vertices", "5"},
       0,
       std::string("quorvel-convert ") + QUORVEL_VERSION_STRING + "\n",
       ""},
      {{"-h"}, 0, help.out, ""},
      {{"-h", "a.smf", "b.smf"}, 0, help.out, ""},
      {{"--version=2"}, 2, "", "quorvel-convert: option --version takes no value\n" + usageHint},
      {{"-h=yes"}, 2, "", "quorvel-convert: option -h takes no value\n" + usageHint},
      {{"-v"}, 2, "", "quorvel-convert: unknown option -v\n" + usageHint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " ..." : ""));
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(std::regex_match(QUORVEL_VERSION_STRING, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
}

// ---- "-" for standard input and output ----------------------------------------

// For each type and each way of using the standard streams, the bytes
// written are those of the file-to-file run, and so is every line printed:
// on standard output while it is free, on standard error when the mesh
// takes it. No temporary file stays in $TMPDIR.
TEST(QuorvelConvertStreams, WritesTheSameBytesAsFileToFile) {
  const std::string sphere = sphereFile();
  const std::string files = emptyFolder("files");
  const std::string temporaries = emptyFolder("tmp");
  const char* const types[] = {"smf", "ppd", "obj", "ply", "off", "stl", "wrl"};
  const char* const optionSets[] = {"", "--vertices 50 --levels 1 --quiet"};
  struct Mode {
    const char* name;
    bool fromInput;
    bool toOutput;
  };
  const Mode modes[] = {{"stdin to file", true, false},
                        {"file to stdout", false, true},
                        {"stdin to stdout", true, true}};
  for (const char* type : types) {
    const std::string input = files + "/sphere." + type;
    if (!canReadMeshFile(input) || !canWriteMeshFile(input)) continue;
    ASSERT_EQ(runTool({sphere, input}).status, 0) << type;
    for (const char* optionSet : optionSets) {
      const std::vector<std::string> options = split(optionSet);
      const std::string reference = files + "/reference." + type;
      const ToolRun plain = runTool(joined({input, reference}, options));
      ASSERT_EQ(plain.status, 0) << type << " " << optionSet << ": " << plain.err;
      ASSERT_EQ(plain.err, "");
      const std::string expected = readFileText(reference);
      ASSERT_FALSE(expected.empty());
      for (const Mode& mode : modes) {
        SCOPED_TRACE(std::string(type) + ", " + mode.name + ", options '" + optionSet + "'");
        const std::string output = files + "/streamed." + type;
        std::filesystem::remove(output);
        const ToolRun r = runTool(
            joined({mode.fromInput ? "-" : input, mode.toOutput ? "-" : output, "--format", type},
                   options),
            {mode.fromInput ? input : "", "", temporaries});
        ASSERT_EQ(r.status, 0) << r.err;
        if (mode.toOutput) {
          EXPECT_TRUE(r.out == expected) << "the mesh on standard output differs";
          EXPECT_EQ(withoutTimes(r.err), withoutTimes(plain.out));
          EXPECT_FALSE(std::filesystem::exists(output));
        } else {
          EXPECT_TRUE(readFileText(output) == expected) << "the file written differs";
          EXPECT_EQ(withoutTimes(r.out), withoutTimes(plain.out));
          EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(namesIn(temporaries).empty());
      }
    }
  }
}

// A failure is told with the stream's name rather than the temporary's,
// and leaves nothing in $TMPDIR nor any mesh bytes on standard output.
TEST(QuorvelConvertStreams, FailsWithTheDocumentedCodesAndLeavesNoTemporary) {
  const std::string sphere = sphereFile();
  const std::string temporaries = emptyFolder("tmp");
  const std::string malformed = test::outputPath("malformed.smf");
  writeFileText(malformed, "v 0 0 0\nv 1 0 0\nf 1 2 7\n");
  const std::string empty = test::outputPath("empty.smf");
  writeFileText(empty, "");
  const std::string out = test::outputPath("out.smf");
  const std::string missingFolder = test::outputPath("no-such-folder");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Streams streams;
    int status;
    std::string err;  // the end of standard error (summaries may come first)
  };
  const Case cases[] = {
      {"malformed input",
       {"-", out, "--format", "smf"},
       {malformed},
       3,
       "quorvel-convert: standard input:3: vertex number 7 is outside 1..2\n"},
      {"malformed input to stdout",
       {"-", "-", "--format", "smf"},
       {malformed},
       3,
       "quorvel-convert: standard input:3: vertex number 7 is outside 1..2\n"},
      {"empty input",
       {"-", out, "--format", "smf"},
       {empty},
       3,
       "quorvel-convert: standard input: holds no vertices or faces\n"},
      {"unwritable output with stdin",
       {"-", "/nonexistent-folder/out.smf", "--format", "smf"},
       {sphere},
       4,
       "quorvel-convert: cannot write /nonexistent-folder/out.smf: No such file or directory\n"},
      {"stdout closed",
       {sphere, "-", "--format", "smf"},
       {"", ">&-"},
       4,
       "quorvel-convert: cannot write standard output: Bad file descriptor\n"},
      {"stdout read-only",
       {sphere, "-", "--format", "smf"},
       {"", "1</dev/null"},
       4,
       "quorvel-convert: cannot write standard output: Bad file descriptor\n"},
      {"stdout full",
       {sphere, "-", "--format", "smf", "--vertices", "40"},
       {"", ">/dev/full"},
       4,
       "quorvel-convert: cannot write standard output: No space left on device\n"},
      {"report onto a full stdout",
       {sphere, out, "--samples", "100", "--report-json", "-"},
       {"", ">/dev/full"},
       4,
       "quorvel-convert: cannot write standard output: No space left on device\n"},
      {"no temporary folder for stdin",
       {"-", out, "--format", "smf"},
       {sphere, "", missingFolder},
       3,
       "quorvel-convert: cannot make a temporary file for standard input in " + missingFolder +
           ": No such file or directory\n"},
      {"no temporary folder for stdout",
       {sphere, "-", "--format", "smf"},
       {"", "", missingFolder},
       4,
       "quorvel-convert: cannot make a temporary file for standard output in " + missingFolder +
           ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams streams = c.streams;
    if (streams.temporaryFolder.empty()) streams.temporaryFolder = temporaries;
    const ToolRun r = runTool(c.args, streams);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err.size())), c.err) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(namesIn(temporaries).empty());
  }
}

// Ended by a signal while it waits for standard input, the tool removes
// its temporary and dies of the signal as it would without one.
TEST(QuorvelConvertStreams, RemovesItsTemporaryWhenKilled) {
  const std::string temporaries = emptyFolder("tmp");
  const std::string fifo = test::outputPath("input.fifo");
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = test::outputPath("out.smf");
  // The writer end stays open until the kill, so the read never ends on
  // its own; the loop waits (at most 10 s) for the temporary to appear.
  const std::string script =
      "TMPDIR=" + quoted(temporaries) + " " + quoted(QUORVEL_CONVERT_TOOL) + " - " + quoted(out) +
      " --format smf <" + quoted(fifo) + " >/dev/null 2>&1 & pid=$!; exec 3>" + quoted(fifo) +
      "; for i in $(seq 100); do [ -n \"$(ls -A " + quoted(temporaries) +
      ")\" ] && break; sleep 0.1; done; seen=$(ls -A " + quoted(temporaries) +
      " | wc -l); kill -TERM $pid; wait $pid; status=$?; exec 3>&-; [ \"$seen\" = 1 ] && exit "
      "$((status - 128))";
  const int raw = std::system(("bash -c " + quoted(script)).c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), SIGTERM) << "the temporary was never seen, or no SIGTERM end";
  EXPECT_TRUE(namesIn(temporaries).empty());
}

// ---- --faces and --ratio --------------------------------------------------------

// The sphere of sphereFile with its second face written the other way and
// its first face written twice, so that collapses stop early.
std::string damagedSphereFile() {
  PpdPtr damaged = test::makeDamagedSphere();
  const std::string path = test::outputPath("damaged-sphere.smf");
  EXPECT_TRUE(writeSmf(path, damaged.get()));
  return path;
}

// On the closed sphere (faces = 2 * vertices - 4) a face target is a vertex
// target: the same collapses, the same bytes. A ratio keeps the fraction of
// the vertices read, rounded up, and converts exactly as --vertices does.
TEST(QuorvelConvertTargets, FacesAndRatioReachTheirCountsAsVerticesWould) {
  struct Case {
    const char* options;
    const char* sameAs;  // options giving the same file; null when none
    int vertices;        // -1: not checked
    int faces;           // the most the result may have
    const char* says;
  };
  const Case cases[] = {
      {"--faces 100", "--vertices 52", 52, 100, "converted: vertices 52, faces 100"},
      // Two faces go with each collapse: 101 is met at 100.
      {"--faces 101", "--vertices 52", 52, 100, "converted: vertices 52, faces 100"},
      {"--ratio 0.5", "--vertices 89", 89, 174, "ratio 0.5: converting to 89 of 178 vertices\n"},
      // 17.8 rounds up.
      {"--ratio 0.1", "--vertices 18", 18, 32, "ratio 0.1: converting to 18 of 178 vertices\n"},
      {"--ratio 1", "--vertices 178", 178, 352, "0 collapses in"},
      {"--ratio=0.25 --levels 1", "--vertices 45 --levels 1", -1, 4 * 86,
       "converted: vertices 45, faces 86"},
      // Stopped above the target, it says why as for a vertex target.
      {"--faces 4 @damaged", nullptr, -1, 353, "; --repair may go further\n"},
      {"--ratio 0.02 @damaged", nullptr, -1, 353, "; --repair may go further\n"},
  };
  const std::string sphere = sphereFile();
  const std::string damaged = damagedSphereFile();
  const std::string out = test::outputPath("target.smf");
  const std::string same = test::outputPath("same.smf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<std::string> options = split(c.options);
    std::string input = sphere;
    if (options.back() == "@damaged") {
      options.pop_back();
      input = damaged;
    }
    const ToolRun r = runTool(joined({input, out}, options));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    PpdPtr m = readSmf(out);
    ASSERT_TRUE(m);
    if (c.vertices >= 0) {
      EXPECT_EQ(m->vertexCount, c.vertices);
    }
    EXPECT_LE(m->faceCount, c.faces);
    if (c.sameAs) {
      ASSERT_EQ(runTool(joined({input, same}, split(c.sameAs))).status, 0);
      EXPECT_TRUE(readFileText(out) == readFileText(same)) << "not the file of " << c.sameAs;
    }
  }
}

// A boundary collapse takes one face: a face target on an open mesh ends
// at the target itself or one below.
TEST(QuorvelConvertTargets, FacesStopsAtOrJustBelowTheTargetOnAnOpenMesh) {
  const std::string in = test::outputPath("grid.smf");
  PpdPtr grid = test::makeGrid(12, 0.3);
  ASSERT_TRUE(writeSmf(in, grid.get()));
  const std::string out = test::outputPath("grid-out.smf");
  for (const int target : {200, 151, 77}) {
    SCOPED_TRACE(target);
    const ToolRun r = runTool({in, out, "--faces", std::to_string(target)});
    ASSERT_EQ(r.status, 0) << r.err;
    PpdPtr m = readSmf(out);
    ASSERT_TRUE(m);
    EXPECT_LE(m->faceCount, target);
    EXPECT_GE(m->faceCount, target - 1);
  }
}

// ---- wrong usage ------------------------------------------------------------

TEST(QuorvelConvertUsage, RefusesBadValuesOfTheNewOptionsAndSaysWhy) {
  const std::string in = sphereFile();
  const std::string out = test::outputPath("bad.smf");
  struct Case {
    std::string args;  // IN and OUT stand for the files
    std::string message;
  };
  const Case cases[] = {
      {"IN OUT --faces -1", "--faces needs a whole number of at least 0, not -1"},
      {"IN OUT --faces 1e3", "--faces needs a whole number of at least 0, not 1e3"},
      {"IN OUT --faces", "option --faces needs a value N"},
      {"IN OUT --ratio 0", "--ratio needs a number above 0 and at most 1, not 0"},
      {"IN OUT --ratio 1.0001", "--ratio needs a number above 0 and at most 1, not 1.0001"},
      {"IN OUT --ratio -0.5", "--ratio needs a number above 0 and at most 1, not -0.5"},
      {"IN OUT --ratio nan", "--ratio needs a number above 0 and at most 1, not nan"},
      {"IN OUT --ratio=half", "--ratio needs a number above 0 and at most 1, not half"},
      {"IN OUT --faces 10 --vertices 10",
       "give only one of --vertices, --faces, --ratio, --l2 and --max-distance"},
      {"IN OUT --ratio 0.5 --faces 10",
       "give only one of --vertices, --faces, --ratio, --l2 and --max-distance"},
      {"IN OUT --l2 1 --ratio 0.5",
       "give only one of --vertices, --faces, --ratio, --l2 and --max-distance"},
      {"IN OUT --max-distance 1 --faces 10",
       "give only one of --vertices, --faces, --ratio, --l2 and --max-distance"},
      // The older pairs keep their messages.
      {"IN OUT --vertices 10 --l2 1", "give either --vertices or --l2, not both"},
      {"IN OUT --vertices 10 --max-distance 1",
       "give only one of --vertices, --l2 and --max-distance"},
      {"- OUT", "- as IN or OUT needs --format EXT (obj, ply, stl, ...)"},
      {"IN -", "- as IN or OUT needs --format EXT (obj, ply, stl, ...)"},
      {"IN OUT --format obj",
       "--format is for - as IN or OUT; a file's type follows its extension"},
      {"- OUT --format xyz", "--format xyz: unsupported file type: .xyz"},
      {"IN - --format=XYZ", "--format xyz: unsupported file type: .xyz"},
      {"- - --format=", "--format needs a file type such as obj or ply, not "},
      {"- - --format a/b", "--format needs a file type such as obj or ply, not a/b"},
      {"- - --format .", "--format needs a file type such as obj or ply, not ."},
      {"IN - --format smf --report-json -",
       "standard output takes the mesh or the --report-json figures, not both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<std::string> args = split(c.args);
    for (std::string& a : args) a = a == "IN" ? in : a == "OUT" ? out : a;
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvel-convert: " + c.message + "\nTry 'quorvel-convert --help'.\n");
    EXPECT_EQ(r.out, "");
  }
}

// ---- the report on standard output ---------------------------------------------

// The JSON text parsed by Python's json module (NaN and Infinity refused),
// as "tool version schema input-file result-vertices", or the parser's
// complaint.
std::string parsedReport(const std::string& jsonFile) {
  const char* script =
      "import json, sys\n"
      "def refuse(name): raise ValueError('not JSON: ' + name)\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
      "print(d['tool'], d['version'], d['schema'], d['input']['file'], d['result']['vertices'])\n";
  return test::pythonOutput(script, jsonFile);
}

// --report-json - puts the report alone on standard output, as valid JSON
// that names the tool, its version and the layout; the summaries go to
// standard error and the mesh file is what it is without the report. A
// report written to a file carries the same fields.
TEST(QuorvelConvertReport, WritesValidJsonWithToolVersionAndSchemaToStandardOutput) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 to check the JSON with";
  const std::string in = sphereFile();
  const std::string plain = test::outputPath("plain.smf");
  const std::string reported = test::outputPath("reported.smf");
  const std::string jsonFile = test::outputPath("report.json");
  const std::string stdoutJson = test::outputPath("stdout.json");
  const ToolRun before = runTool({in, plain, "--vertices", "40", "--quiet"});
  ASSERT_EQ(before.status, 0) << before.err;
  const std::string fields =
      std::string("quorvel-convert ") + QUORVEL_VERSION_STRING + " 1 " + in + " 40\n";

  const ToolRun r = runTool(
      {in, reported, "--vertices", "40", "--quiet", "--samples", "2000", "--report-json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  writeFileText(stdoutJson, r.out);
  EXPECT_EQ(parsedReport(stdoutJson), fields) << r.out;
  EXPECT_TRUE(readFileText(reported) == readFileText(plain));
  EXPECT_EQ(withoutTimes(r.err).rfind(withoutTimes(before.out), 0), 0u) << r.err;
  EXPECT_NE(r.err.find("fit: rms "), std::string::npos) << r.err;

  const ToolRun toFile = runTool({in, reported, "--vertices", "40", "--quiet", "--samples", "2000",
                                  "--report-json", jsonFile});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(parsedReport(jsonFile), fields);
  // Apart from the times, the same text either way.
  const std::string fromFile = readFileText(jsonFile);
  EXPECT_EQ(r.out.substr(0, r.out.find("\"seconds\"")),
            fromFile.substr(0, fromFile.find("\"seconds\"")));

  // Standard input is named "-" in the report.
  const ToolRun streamed = runTool({"-", reported, "--format", "smf", "--vertices", "40", "--quiet",
                                    "--samples", "2000", "--report-json", "-"},
                                   {in});
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  writeFileText(stdoutJson, streamed.out);
  EXPECT_EQ(parsedReport(stdoutJson),
            std::string("quorvel-convert ") + QUORVEL_VERSION_STRING + " 1 - 40\n");
}

}  // namespace
}  // namespace quorvel
