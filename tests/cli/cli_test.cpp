// quorvel-convert and quorvel-sample run as programs: exit codes, messages,
// the summary line, and the files they write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::readFileText;
using test::writeFileText;

// A folder per test below the test-output folder, so tests running side by
// side never share a file.
std::string testFile(const std::string& name) {
  // GoogleTest gives a null pointer outside a running test, so this helper must be called from a
  // test body and not from a static initialiser.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string folder = std::string("cli.") + info->test_suite_name() + "." + info->name();
  // Parameterised tests have slashes in both names, which would otherwise become nested folders.
  // The first failure case gets
  // cli.Cases_QuorvelConvertFailure.ExitsWithItsCodeAndMessage_NoArguments.
  for (char& c : folder)
    if (c == '/') c = '_';
  const std::string dir = test::outputPath(folder);
  // An existing folder is no error here, so a test can call testFile for as many names as it
  // likes. The folder is not emptied, so files of an earlier run can still be there.
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

// What one program run left behind. A status of -1 means it did not exit normally; it cannot be
// mistaken for a real exit code, which lies in 0 to 255.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one literal shell word of an argument. Inside single quotes only the quote itself is
// special, so it is written by closing the quotes, adding an escaped quote and opening them again:
// it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs the program through the shell and waits for it, with both output streams sent to files that
// are read back afterwards. Quoting the words one by one keeps spaces and shell characters in an
// argument from changing the command.
ProgramRun runProgram(const char* program, const std::vector<std::string>& args) {
  // The counter gives successive runs in one process their own capture files, so a second run in
  // the same test does not overwrite the output of the first.
  static int runs = 0;
  const std::string stem = testFile("run_" + std::to_string(++runs));
  std::string command = quoted(program);
  for (const std::string& a : args) {
    command += ' ';
    command += quoted(a);
  }
  command += " >";
  command += quoted(stem + ".out");
  command += " 2>";
  command += quoted(stem + ".err");
  // std::system returns a wait status, not the exit code, so it must be taken apart with the wait
  // macros before it is compared with 0, 2 or 5.
  const int raw = std::system(command.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFileText(stem + ".out");
  r.err = readFileText(stem + ".err");
  return r;
}

ProgramRun convert(const std::vector<std::string>& args) { return runProgram(QUORVEL_CONVERT_PROGRAM, args); }

// A unit square cut along the diagonal from vertex 1 to vertex 3. Its two triangles have 6 sides
// and share one, which makes 5 edges with 4 on the boundary; the bounding box diagonal is the
// square root of 2, printed as 1.41421.
const char* const kSquareSmf = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";

TEST(QuorvelConvert, ConvertsSmfToPpdAndPrintsTheSummary) {
  const std::string in = testFile("cli_square.smf");
  const std::string out = testFile("cli_square.ppd");
  writeFileText(in, kSquareSmf);
  // Removes the result of an earlier run, so that reading the file back proves this run wrote it.
  std::remove(out.c_str());
  const ProgramRun r = convert({in, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vertices 4, faces 2, edges 5, boundary edges 4, bbox diagonal 1.41421\n");
  EXPECT_EQ(r.err, "");
  std::string error;
  PpdPtr back = readPpd(out, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->faceCount, 2);
}

TEST(QuorvelConvert, ConvertsPpdBackToTheSameSmfText) {
  const std::string smf = testFile("cli_back.smf");
  // The upper-case extension is used once as output and once as input, so both the writer and the
  // reader must be chosen without regard to case.
  const std::string ppd = testFile("cli_back.PPD");
  const std::string again = testFile("cli_back_again.smf");
  // The text already has the form the SMF writer produces, with its header line and a blank after
  // the last corner of a face. That is what allows the round trip to be compared byte for byte.
  writeFileText(smf, std::string("#$SMF 1.0\n") +
                         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 \nf 1 3 4 \n");
  ASSERT_EQ(convert({smf, ppd}).status, 0);
  const ProgramRun r = convert({ppd, again});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFileText(again), readFileText(smf));
}

// One failing command line with the exit status and message it must give. A leading @ in an
// argument, or the first @ in the message, marks a file name that is turned into a path in the
// test's own folder.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* err;  // expected start of the standard error text
};

class QuorvelConvertFailure : public ::testing::TestWithParam<FailureCase> {};

// The input files are made anew for each case, because testFile gives each parameter its own
// folder. A case picks the ones it needs by name.
TEST_P(QuorvelConvertFailure, ExitsWithItsCodeAndMessage) {
  writeFileText(testFile("cli_good.smf"), kSquareSmf);
  writeFileText(testFile("cli_bad.smf"), "v 0 0 0\nv 1 0 0\nf 1 2 7\n");
  writeFileText(testFile("cli_empty.smf"), "");
  writeFileText(testFile("cli_comments.ppd"), "# nothing but a comment\n");
  // The length must be given because the text holds zero bytes, at which a plain C string would
  // end. The literal is split after \x7f because the E that follows is a hexadecimal digit and
  // would be taken into the escape.
  writeFileText(testFile("cli_garbage.smf"), std::string("\x7f"
                                                         "ELF\x02\x01\x01\0\0\xff\n",
                                                         11));
  writeFileText(testFile("cli_huge.smf"), "v 0 0 0\nv 1e308 0 0\nv -1e308 1 0\nf 1 2 3\n");
  // symlink and mkfifo fail when the name exists, so leftovers of an earlier run go first.
  // Removing the link deletes the link itself and not the device it points to.
  for (const char* link : {"cli_zero.smf", "cli_fifo.ppd"}) std::remove(testFile(link).c_str());
  EXPECT_EQ(symlink("/dev/zero", testFile("cli_zero.smf").c_str()), 0);
  // No process writes to this pipe, so a tool that opened it for ordinary reading would block and
  // the test would hang.
  EXPECT_EQ(mkfifo(testFile("cli_fifo.ppd").c_str(), 0600), 0);
  const FailureCase& c = GetParam();
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    // "@name" stands for a file below the test output folder.
    args.push_back(a.size() > 1 && a[0] == '@' ? testFile(a.substr(1)) : a);
  }
  const ProgramRun r = convert(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  std::string expected = c.err;
  // Puts the real path into the expected message. The name runs from the @ to the next colon or
  // blank, so in "@cli_bad.smf:3: vertex" only "@cli_bad.smf" is replaced and the line number
  // stays. Only the first @ is handled, so a message can name one such file.
  const std::size_t at = expected.find('@');
  if (at != std::string::npos) {
    const std::size_t end = expected.find_first_of(": ", at);
    expected.replace(at, end - at, testFile(expected.substr(at + 1, end - at - 1)));
  }
  // Only the start is compared, so a case may leave off the tail of a long message, as
  // UnmeasurableInput does. If the tool printed less than expected, substr returns the shorter
  // text and the comparison fails.
  EXPECT_EQ(r.err.substr(0, expected.size()), expected);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorvelConvertFailure,
    ::testing::Values(
        FailureCase{"NoArguments", {}, 2, "quorvel-convert: needs an input and an output file\n"},
        FailureCase{"OneArgument",
                    {"@cli_good.smf"},
                    2,
                    "quorvel-convert: needs an input and an output file\n"},
        FailureCase{"ThreeArguments",
                    {"a.smf", "b.smf", "c.smf"},
                    2,
                    "quorvel-convert: too many file names\n"},
        FailureCase{
            "UnknownOption",
            {"--frobnicate", "a.smf", "b.ppd"},
            2,
            "quorvel-convert: unknown option --frobnicate\nTry 'quorvel-convert --help'.\n"},
        FailureCase{
            "HelpWithAValue", {"--help=yes"}, 2, "quorvel-convert: option --help takes no value\n"},
        FailureCase{"ZeroThreads",
                    {"--threads", "0", "a.smf", "b.ppd"},
                    2,
                    "quorvel-convert: --threads needs a whole number from 1 to 4096, not 0\n"},
        FailureCase{"MissingInput",
                    {"@cli_missing.smf", "@cli_out.ppd"},
                    3,
                    "quorvel-convert: cannot open @cli_missing.smf: No such file or directory\n"},
        FailureCase{"MalformedInput",
                    {"@cli_bad.smf", "@cli_out.ppd"},
                    3,
                    "quorvel-convert: @cli_bad.smf:3: vertex number 7 is outside 1..2\n"},
        // A file that yields no face would replace a model by nothing.
        FailureCase{"EmptyInput",
                    {"@cli_empty.smf", "@cli_out.ppd"},
                    3,
                    "quorvel-convert: @cli_empty.smf: holds no vertices or faces\n"},
        FailureCase{"CommentOnlyInput",
                    {"@cli_comments.ppd", "@cli_out.obj"},
                    3,
                    "quorvel-convert: @cli_comments.ppd: holds no vertices or faces\n"},
        FailureCase{"BinaryInput",
                    {"@cli_garbage.smf", "@cli_out.off"},
                    3,
                    "quorvel-convert: @cli_garbage.smf: holds no vertices or faces\n"},
        // Neither read until memory runs out nor waited on.
        FailureCase{"DeviceInput",
                    {"@cli_zero.smf", "@cli_out.ppd"},
                    3,
                    "quorvel-convert: cannot open @cli_zero.smf: not a regular file (a device)\n"},
        FailureCase{"PipeInput",
                    {"@cli_fifo.ppd", "@cli_out.smf"},
                    3,
                    "quorvel-convert: cannot open @cli_fifo.ppd: not a regular file (a pipe)\n"},
        FailureCase{"UnmeasurableInput",
                    {"@cli_huge.smf", "@cli_out.ppd"},
                    3,
                    "quorvel-convert: @cli_huge.smf:2: vertex (1e+308, 0, 0) puts the bounding box "
                    "beyond measure"},
        FailureCase{"UnsupportedInputType",
                    {"@cli_good.xyz", "@cli_out.ppd"},
                    3,
                    "quorvel-convert: unsupported file type: .xyz\n"},
        FailureCase{"UnsupportedOutputType",
                    {"@cli_good.smf", "@cli_out.xyz"},
                    4,
                    "quorvel-convert: unsupported file type: .xyz\n"},
        FailureCase{"UnwritableOutput", {"@cli_good.smf", "/nonexistent-folder/out.ppd"}, 4,
                    "quorvel-convert: cannot write /nonexistent-folder/out.ppd: No such file or directory\n"},
        // Every writer's failure names the file and the reason.
        FailureCase{"UnwritableVrmlOutput", {"@cli_good.smf", "/nonexistent-folder/out.wrl"}, 4,
                    "quorvel-convert: cannot write /nonexistent-folder/out.wrl: No such file or directory\n"},
        FailureCase{"UnwritableObjOutput", {"@cli_good.smf", "/nonexistent-folder/out.obj"}, 4,
                    "quorvel-convert: cannot write /nonexistent-folder/out.obj: No such file or directory\n"},
        FailureCase{"UnwritableOffOutput", {"@cli_good.smf", "/nonexistent-folder/out.off"}, 4,
                    "quorvel-convert: cannot write /nonexistent-folder/out.off: No such file or directory\n"},
        FailureCase{"OutputIsADevice", {"@cli_good.smf", "@cli_zero.smf"}, 4,
                    "quorvel-convert: cannot write @cli_zero.smf: not a regular file\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuorvelConvert, PrintsItsUsageForHelp) {
  const ProgramRun r = convert({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the whole text.
  EXPECT_EQ(r.out.rfind("usage: quorvel-convert ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--help"), std::string::npos);
  EXPECT_NE(r.out.find("5 out of memory while splitting, converting or refining"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

// Running out of memory is an outcome of its own, with its own exit status
// and a message saying what ran out and roughly how much was wanted. The
// tool runs under an address-space limit that a 39,200-triangle grid passes
// at two levels (627,200 triangles) but not at three (2.5 million).
TEST(QuorvelConvert, ExitsWithFiveWhenRefiningRunsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip has to be compiled in place of the test body, since under the sanitizer the limit
  // would stop the tool before it refined anything.
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here";
#else
  const std::string in = testFile("cli_grid.smf");
  // 140 squares a side give 141 * 141 = 19,881 vertices and 140 * 140 * 2 = 39,200 triangles. A
  // refinement level multiplies the triangles by 4.
  constexpr int kSide = 140;
  std::string text;
  for (int y = 0; y <= kSide; ++y)
    for (int x = 0; x <= kSide; ++x)
      text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
  // SMF counts vertices from 1, and the number must follow the order of the loops above, row by
  // row: at(0, 0) is 1, at(140, 0) is 141 and at(0, 1) is 142.
  auto at = [](int x, int y) { return std::to_string(y * (kSide + 1) + x + 1); };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Both triangles of a square run counterclockwise and share the diagonal from (x, y) to (x +
      // 1, y + 1), which they cross in opposite directions. The grid is therefore consistently
      // oriented.
      text += "f " + at(x, y) + " " + at(x + 1, y) + " " + at(x + 1, y + 1) + "\n";
      text += "f " + at(x, y) + " " + at(x + 1, y + 1) + " " + at(x, y + 1) + "\n";
    }
  writeFileText(in, text);
  const std::string out = testFile("cli_grid_refined.smf");
  // One thread: every further thread reserves address space of its own
  // (stack, malloc arena), which the address-space limit would count.
  const std::string command = "ulimit -v 450000; " + quoted(QUORVEL_CONVERT_PROGRAM) + " " +
                              quoted(in) + " " + quoted(out) +
                              " --levels 3 --threads 1 >/dev/null 2>" + quoted(out + ".err");
  // The ulimit applies to the shell that std::system starts and is inherited by the tool. The test
  // process itself keeps its memory.
  const int raw = std::system(command.c_str());
  // The exit code has a meaning only after a normal exit, so a run ended by a signal must stop the
  // test here.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 5);
  const std::string err = readFileText(out + ".err");
  // The amount in the message is left open and only the text on either side of it is checked,
  // because the estimate may change with the data structures.
  EXPECT_EQ(err.rfind("quorvel-convert: out of memory while refining level 3 (about ", 0), 0u)
      << err;
  EXPECT_NE(err.find(" GB needed)\n"), std::string::npos) << err;
  // A failed refinement must not leave a file under the output name, where it could be taken for a
  // finished result.
  EXPECT_FALSE(std::filesystem::exists(out));
#endif
}

TEST(QuorvelConvert, PassesThePpdReadersWarningsOnBeforeTheSummary) {
  const std::string in = testFile("cli_quad.ppd");
  // One face with four corners in a format whose reader expects triangles. It draws a warning but
  // is kept as it is: the summary below has 1 face and 4 edges, so no diagonal was added.
  writeFileText(in, "header\nsolid 1\npart 1\nvertex 4\nface 1\nend\nsolid\n1 /p 1 1 /v 1 4 /f 1 1\nend\n"
                    "part\n1 /f 1 1\nend\nvertex\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\nend\n"
                    "face\n1 1 2 3 4\nend\n");
  const ProgramRun r = convert({in, testFile("cli_quad.smf")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Comparing the whole text also fixes the order, with the warning first and the summary after
  // it, both on standard output.
  EXPECT_EQ(r.out,
            "Warning: vertex number of Face No.1 is not a triangle.\n"
            "vertices 4, faces 1, edges 4, boundary edges 4, bbox diagonal 1.41421\n");
}

// What the VRML import left out goes to standard error, one "warning:"
// line each, also with --quiet; the mesh is written all the same.
TEST(QuorvelConvert, PrintsWhatTheImportLeftOutOnStandardError) {
  const std::string in = testFile("cli_notes.wrl");
  // Two things here cannot be imported: an Inline whose file does not exist, and a second triangle
  // that asks for point 9 of three points. The first triangle is good, so one face remains to be
  // written.
  writeFileText(
      in,
      "#VRML V2.0 utf8\nInline { url \"cli_gone.wrl\" }\n"
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }"
      " coordIndex [ 0 1 2 -1 0 1 9 -1 ] } }\n");
  // The empty string stands for a run without the option and is not passed on, since an empty
  // argument would count as another file name.
  for (const char* quiet : {"", "--quiet"}) {
    std::vector<std::string> arguments = {in, testFile("cli_notes.smf")};
    if (*quiet) arguments.push_back(quiet);
    const ProgramRun r = convert(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "warning: " + in + ": 1 face with bad coordIndex skipped\n" +
                         "warning: " + in + ": Inline \"cli_gone.wrl\" not loaded: no local file\n")
        << quiet;
    // The summary is expected in both passes, so --quiet silences neither it nor the warnings.
    EXPECT_EQ(r.out, "vertices 3, faces 1, edges 3, boundary edges 3, bbox diagonal 1.41421\n");
  }
}

TEST(QuorvelSample, WritesTheSameClosedBumpyTorusEveryTime) {
  const std::string first = testFile("cli_sample_1.smf");
  const std::string second = testFile("cli_sample_2.smf");
  // ASSERT stops here if a run fails; otherwise two missing or partial files might be compared as
  // equal below.
  ASSERT_EQ(runProgram(QUORVEL_SAMPLE_PROGRAM, {first}).status, 0);
  ASSERT_EQ(runProgram(QUORVEL_SAMPLE_PROGRAM, {second}).status, 0);
  EXPECT_EQ(readFileText(first), readFileText(second));
  std::string error;
  PpdPtr torus = readSmf(first, &error);
  ASSERT_TRUE(torus) << error;
  // The counts fit a closed triangle mesh with one hole through it: 40,000 faces have 60,000
  // edges, and 20,000 - 60,000 + 40,000 = 0, the Euler characteristic of a torus.
  EXPECT_EQ(torus->vertexCount, 20000);
  EXPECT_EQ(torus->faceCount, 40000);
  // An edge with a boundary flag would mean a gap in the surface. ASSERT ends the loop at the
  // first one instead of reporting thousands.
  for (const Edge* e : edgeList(torus)) ASSERT_EQ(e->boundary, 0);
  EXPECT_MESH_SOUND(torus.get());
  // Outward normals: on the outer equator the normal points away from the axis.
  EXPECT_GT(faceNormal(firstFace(torus)).x, 0.9);
}

TEST(QuorvelSample, RefusesWrongUsageAndUnwritableFiles) {
  // Both no file name and one too many are usage errors with status 2. A file that cannot be
  // written has status 4, the same as in quorvel-convert.
  EXPECT_EQ(runProgram(QUORVEL_SAMPLE_PROGRAM, {}).status, 2);
  EXPECT_EQ(runProgram(QUORVEL_SAMPLE_PROGRAM, {"a.smf", "b.smf"}).status, 2);
  const ProgramRun r = runProgram(QUORVEL_SAMPLE_PROGRAM, {"/nonexistent-folder/t.smf"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "quorvel-sample: cannot write /nonexistent-folder/t.smf: No such file or directory\n");
}

}  // namespace
}  // namespace quorvel
