// quorvel-convert and quorvel-sample run as programs: exit codes, messages,
// the summary line, and the files they write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "formats/text_reader.h"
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

// `shellPrefix` runs before the program in the same shell ("ulimit -v N; ").
ProgramRun runProgram(const char* program, const std::vector<std::string>& args,
                      const std::string& shellPrefix = "") {
  static int runs = 0;
  const std::string stem = testFile("run_" + std::to_string(++runs));
  std::string command = shellPrefix + quoted(program);
  for (const std::string& a : args) {
    command += ' ';
    command += quoted(a);
  }
  command += " >";
  command += quoted(stem + ".out");
  command += " 2>";
  command += quoted(stem + ".err");
  const int raw = std::system(command.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFileText(stem + ".out");
  r.err = readFileText(stem + ".err");
  return r;
}

ProgramRun convert(const std::vector<std::string>& args, const std::string& shellPrefix = "") {
  return runProgram(QUORVEL_CONVERT_PROGRAM, args, shellPrefix);
}

using test::namesIn;

// A folder of its own below the test's folder, empty.
std::string emptyFolder(const std::string& name) {
  const std::string folder = testFile(name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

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

TEST_P(QuorvelConvertFailure, ExitsWithItsCodeAndMessage) {
  writeFileText(testFile("cli_good.smf"), kSquareSmf);
  writeFileText(testFile("cli_bad.smf"), "v 0 0 0\nv 1 0 0\nf 1 2 7\n");
  writeFileText(testFile("cli_empty.smf"), "");
  writeFileText(testFile("cli_comments.ppd"), "# nothing but a comment\n");
  writeFileText(testFile("cli_garbage.smf"), std::string("\x7f"
                                                         "ELF\x02\x01\x01\0\0\xff\n",
                                                         11));
  writeFileText(testFile("cli_huge.smf"), "v 0 0 0\nv 1e308 0 0\nv -1e308 1 0\nf 1 2 3\n");
  for (const char* link : {"cli_zero.smf", "cli_fifo.ppd"}) std::remove(testFile(link).c_str());
  EXPECT_EQ(symlink("/dev/zero", testFile("cli_zero.smf").c_str()), 0);
  EXPECT_EQ(mkfifo(testFile("cli_fifo.ppd").c_str(), 0600), 0);
  std::filesystem::create_directories(testFile("cli_folder.json"));
  const FailureCase& c = GetParam();
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    // "@name" stands for a file below the test output folder.
    args.push_back(a.size() > 1 && a[0] == '@' ? testFile(a.substr(1)) : a);
  }
  const ProgramRun r = convert(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  std::string expected = c.err;
  const std::size_t at = expected.find('@');
  if (at != std::string::npos) {
    const std::size_t end = expected.find_first_of(": ", at);
    expected.replace(at, end - at, testFile(expected.substr(at + 1, end - at - 1)));
  }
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
                    "quorvel-convert: cannot write @cli_zero.smf: not a regular file\n"},
        // An output or a report that cannot be written is told before the
        // input is read (here a malformed one, which would fail with 3),
        // not after the whole conversion and measurement.
        FailureCase{"OutputFolderMissingIsToldBeforeReading",
                    {"@cli_bad.smf", "/nonexistent-folder/out.ppd", "--vertices", "3"},
                    4,
                    "quorvel-convert: cannot write /nonexistent-folder/out.ppd: No such file or "
                    "directory\n"},
        FailureCase{"ReportIntoAMissingFolderIsToldBeforeReading",
                    {"@cli_bad.smf", "@cli_out.ppd", "--report-json", "/nonexistent-folder/r.json"},
                    4,
                    "quorvel-convert: cannot write /nonexistent-folder/r.json: No such file or "
                    "directory\n"},
        FailureCase{"ReportOntoAFolderIsToldBeforeReading",
                    {"@cli_bad.smf", "@cli_out.ppd", "--report-json", "@cli_folder.json"},
                    4,
                    "quorvel-convert: cannot write @cli_folder.json: Is a directory\n"},
        FailureCase{"ReportOntoAPipeIsToldBeforeReading",
                    {"@cli_bad.smf", "@cli_out.ppd", "--report-json", "@cli_fifo.ppd"},
                    4,
                    "quorvel-convert: cannot write @cli_fifo.ppd: not a regular file\n"},
        // No user, root included, may make a file in /sys; the reason
        // depends on the system.
        FailureCase{"ReportInAReadOnlyPlaceIsToldBeforeReading",
                    {"@cli_bad.smf", "@cli_out.ppd", "--report-json", "/sys/quorvel-report.json"},
                    4,
                    "quorvel-convert: cannot write /sys/quorvel-report.json: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuorvelConvert, PrintsItsUsageForHelp) {
  const ProgramRun r = convert({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: quorvel-convert ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--help"), std::string::npos);
  EXPECT_NE(r.out.find("5 out of memory while reading, splitting, converting, refining,\n"
                       "               refitting, measuring or writing"),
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

// Past a file size limit (ulimit -f) the system ended the tool with SIGXFSZ:
// status 153, no message, a temporary file left beside the output. The
// write fails like any other now: "File too large", 4, the old output as it
// was and no temporary left.
TEST(QuorvelConvert, TellsAFileSizeLimitLikeAnyFailedWrite) {
  const std::string in = testFile("cli_sphere.smf");
  ASSERT_TRUE(writeSmf(in, test::makeSphere(12, 16).get()));
  const std::string folder = emptyFolder("limited");
  const std::string out = folder + "/refined.ppd";
  writeFileText(out, "the old file\n");
  // Two blocks of 512 or 1024 bytes (as the shell counts them): room for
  // the summary, not for the 40 kB mesh.
  const ProgramRun r = convert({in, out, "--levels", "1"}, "ulimit -f 2; ");
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err, "quorvel-convert: cannot write " + out + ": File too large\n");
  EXPECT_EQ(readFileText(out), "the old file\n");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"refined.ppd"});
}

// A repair that removes every face (all of them degenerate) leaves nothing
// of the input to convert or write: the input's fault (3), said as such,
// not the writer's "the mesh has no faces" (4).
TEST(QuorvelConvert, ExitsWithThreeWhenTheRepairLeavesNoFace) {
  const std::string in = testFile("cli_flat.smf");
  writeFileText(in, "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n");
  const std::string out = testFile("cli_flat_out.smf");
  const std::vector<std::vector<std::string>> optionSets = {
      {"--repair"}, {"--repair", "--vertices", "2"}, {"--fill-holes"}, {"--best", "--l2", "1"}};
  for (const std::vector<std::string>& options : optionSets) {
    SCOPED_TRACE(options[0]);
    std::remove(out.c_str());
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun r = convert(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "quorvel-convert: repair left no face of " + in + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Every numeric option value is a number as the mesh readers read one
// (parseInteger, parseDouble): "0x10" is no 16 there, " 16" no number and
// "inf" no distance. Whether a value is taken shows in the exit status: a
// value refused is wrong usage (2), one taken gets as far as the missing
// input (3).
TEST(QuorvelConvert, TakesOptionValuesByTheReadersNumberRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    bool real;
    double low, high;
  } options[] = {
      {"--vertices", false, 0, 2147483647},
      {"--samples", false, 1, 1e9},
      {"--l2", true, -inf, inf},
      {"--max-distance", true, 0, inf},
  };
  const char* values[] = {"16", "+16", "-16", "016", "0x10", "0X10", "0x1p4", " 16",   "16 ", "1e1",
                          ".5", "1,5", "16x", "",    "inf",  "-inf", "nan",   "1e400", "2.5"};
  const std::string missing = testFile("cli_missing.smf");
  for (const auto& option : options) {
    for (const char* value : values) {
      bool taken = false;
      if (option.real) {
        double v = 0;
        taken = parseDouble(value, v) == NumberStatus::kOk && std::isfinite(v) && v >= option.low &&
                v <= option.high;
      } else {
        std::int64_t v = 0;
        taken = parseInteger(value, v) == NumberStatus::kOk && v >= option.low && v <= option.high;
      }
      const ProgramRun r = convert({option.name, value, missing, testFile("cli_out.ppd")});
      EXPECT_EQ(r.status, taken ? 3 : 2)
          << option.name << " \"" << value << "\": " << r.err.substr(0, r.err.find('\n'));
    }
  }
}

// Whether `text` is well-formed UTF-8, decoded character by character.
bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80       ? 1
                       : lead >> 5 == 6  ? 2
                       : lead >> 4 == 14 ? 3
                       : lead >> 3 == 30 ? 4
                                         : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 2) return false;
      code = code << 6 | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// JSON text is Unicode: a file name whose bytes are no UTF-8 (another
// encoding's) made the report invalid JSON. Each byte that is no part of a
// well-formed character is written as U+FFFD; a well-formed name is
// written as it is.
TEST(QuorvelConvert, WritesTheInputNameIntoTheReportAsValidUtf8) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"plain-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.smf",
       "plain-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.smf"},
      {"stray \xFF.smf", "stray \\ufffd.smf"},
      // An overlong "/", a surrogate, a character cut short, a code point
      // past U+10FFFF.
      {"a\xC0\xAF b\xED\xA0\x80 c\xE2\x82 d\xF4\x90\x80\x80.smf",
       "a\\ufffd\\ufffd b\\ufffd\\ufffd\\ufffd c\\ufffd\\ufffd d\\ufffd\\ufffd\\ufffd\\ufffd.smf"},
  };
  const std::string folder = emptyFolder("names");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string in = folder + "/" + c.name;
    writeFileText(in, kSquareSmf);
    const std::string json = folder + "/report.json";
    const ProgramRun r =
        convert({in, folder + "/out.smf", "--report-json", json, "--samples", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFileText(json);
    EXPECT_TRUE(isUtf8(text));
    EXPECT_NE(text.find("\"file\": \"" + folder + "/" + c.written + "\""), std::string::npos)
        << text.substr(0, 200);
  }
}

// --- running out of memory ---------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_SKIP_UNDER_ADDRESS_LIMITS() \
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here"
#else
#define QUORVEL_SKIP_UNDER_ADDRESS_LIMITS() (void)0
#endif

std::string addressLimit(long kb) { return "ulimit -v " + std::to_string(kb) + "; "; }

// The smallest address-space limit (to 8 MB) under which the tool converts
// one triangle on one thread: what its code, libraries and stacks take
// before any mesh. The limits below are set above it, so that they hold
// wherever those take more or less.
long baselineAddressSpaceKb() {
  static const long baseline = [] {
    const std::string in = test::outputPath("cli_baseline_triangle.smf");
    writeFileText(in, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string out = test::outputPath("cli_baseline_triangle.ppd");
    long low = 16 << 10, high = 4 << 20;  // kB: fails, succeeds
    while (high - low > (8 << 10)) {
      const long middle = (low + high) / 2;
      if (convert({in, out, "--threads", "1"}, addressLimit(middle)).status == 0)
        high = middle;
      else
        low = middle;
    }
    return high;
  }();
  return baseline;
}

// A file of `bytes` of which only its first bytes are written: it takes no
// room on the disk, and reading it asks for all of its size at once.
bool makeSparseFile(const std::string& path, const std::string& start, std::uintmax_t bytes) {
  writeFileText(path, start);
  std::filesystem::resize_file(path, bytes);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_blocks * 512 < (1 << 20);
}

// A world of 250 uses of one Shape of 20,000 triangles: 430 kB, within the
// import's limits for a file of its size, but 5 million triangles, far more
// than the memory left to it. Every use gets vertices of its own.
std::string manyUsesWorld() {
  constexpr int kSide = 100;
  std::string s =
      "#VRML V2.0 utf8\nDEF S Shape { geometry IndexedFaceSet { coord Coordinate { "
      "point [\n";
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) s += std::to_string(x) + " " + std::to_string(y) + " 0,\n";
  s += "] }\ncoordIndex [\n";
  for (int y = 0; y + 1 < kSide; ++y)
    for (int x = 0; x + 1 < kSide; ++x) {
      const int a = y * kSide + x, b = a + 1, c = a + kSide + 1, d = a + kSide;
      for (const int k : {a, b, c, -1, a, c, d, -1}) s += std::to_string(k) + " ";
      s += "\n";
    }
  s += "] } }\n";
  for (int k = 1; k < 250; ++k) s += "USE S\n";
  return s;
}

// Out of memory while reading was status 3 ("Cannot allocate memory",
// "std::bad_alloc", "the world is too large to import"): the input's fault,
// as if the file were bad. It is 5, with the same words for every reader.
TEST(QuorvelConvertOutOfMemory, ExitsWithFiveWhenReadingRunsOutOfMemory) {
  QUORVEL_SKIP_UNDER_ADDRESS_LIMITS();
  const long limit = baselineAddressSpaceKb() + (256 << 10);
  const std::string folder = emptyFolder("reading");
  struct Case {
    const char* name;
    std::string start;
    std::uintmax_t bytes;  // beyond what is written: a sparse file of 4 GB
  };
  const Case cases[] = {
      {"sparse.smf", "v 0 0 0\n", std::uintmax_t{4} << 30},
      {"sparse.ppd", "header\n", std::uintmax_t{4} << 30},
      {"sparse.obj", "v 0 0 0\n", std::uintmax_t{4} << 30},
      {"sparse.off", "OFF\n", std::uintmax_t{4} << 30},
      {"sparse.ply", "ply\n", std::uintmax_t{4} << 30},
      {"sparse.stl", "solid s\n", std::uintmax_t{4} << 30},
      {"uses.wrl", manyUsesWorld(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = folder + "/" + c.name;
    if (c.bytes > 0) {
      if (!makeSparseFile(in, c.start, c.bytes)) {
        std::filesystem::remove(in);
        GTEST_SKIP() << "this file system has no sparse files";
      }
    } else {
      writeFileText(in, c.start);
    }
    const std::string out = folder + "/out.smf";
    const ProgramRun r = convert({in, out, "--threads", "1"}, addressLimit(limit));
    std::filesystem::remove(in);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, "quorvel-convert: out of memory while reading " + in + "\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
  }
}

// Out of memory while writing was status 4 ("Cannot allocate memory", or
// the exporter's "output data creation failed. Most likely...", or no
// reason at all): as if the output could not be written. A 20,000-triangle
// grid refined three levels (1.3 million triangles) is written as .off,
// which streams, under the least address space it needs (found to 8 MB);
// a .glb, whose buffer of about 23 MB is made whole in memory before the
// file, then does not fit.
TEST(QuorvelConvertOutOfMemory, ExitsWithFiveWhenWritingRunsOutOfMemory) {
  QUORVEL_SKIP_UNDER_ADDRESS_LIMITS();
  const std::string in = testFile("cli_grid100.smf");
  ASSERT_TRUE(writeSmf(in, test::makeGrid(100).get()));
  const std::string folder = emptyFolder("writing");
  const std::vector<std::string> refine = {"--levels", "3", "--threads", "1", "--quiet"};
  auto run = [&](const std::string& out, long limitKb) {
    std::vector<std::string> arguments = {in, out};
    arguments.insert(arguments.end(), refine.begin(), refine.end());
    return convert(arguments, addressLimit(limitKb));
  };
  long low = baselineAddressSpaceKb(), high = low + (1L << 20);  // kB: fails, succeeds
  ASSERT_EQ(run(folder + "/refined.off", high).status, 0);
  while (high - low > (8 << 10)) {
    const long middle = (low + high) / 2;
    if (run(folder + "/refined.off", middle).status == 0)
      high = middle;
    else
      low = middle;
  }
  std::filesystem::remove(folder + "/refined.off");
  const std::string out = folder + "/refined.glb";
  const ProgramRun r = run(out, high + (8 << 10));
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.err, "quorvel-convert: out of memory while writing " + out + "\n");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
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
