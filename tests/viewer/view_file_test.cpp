// View files: the exact text written for the default camera, the round
// trip, and how the reader treats comments, repeated keys, matrix blocks and
// short or odd lines.
#include "viewer/view_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "test_mesh.h"

namespace quorvel {
namespace {

using test::outputPath;
using test::readFileText;
using test::writeFileText;

// The identity is the same by rows and by columns, so it can be passed for a matrix without regard
// to storage order.
constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A tab follows each key and spaces separate the values. Matrices are written by rows, so the last
// row of pmat is 0 0 -1 0. The numbers hang together: near is 0.1 x 2.41421 and far is 10 x
// 2.41421, so -(far + near) / (far - near) gives -1.0202 and -2 x far x near / (far - near) gives
// -0.48772.
const char* const kDefaultViewFile =
    "screensize\t600 600\n"
    "eye_direction\t0 0 1\n"
    "reference_point\t0 0 0\n"
    "focal_distance\t2.41421\n"
    "view_angle\t45\n"
    "znear_ratio\t0.1\n"
    "zfar_ratio\t10\n"
    "aspect\t1\n"
    "zoom\t1\n"
    "translate\t0 0 0\n"
    "rmat\n"
    "1 0 0 0\n"
    "0 1 0 0\n"
    "0 0 1 0\n"
    "0 0 0 1\n"
    "mmat\n"
    "1 0 0 0\n"
    "0 1 0 0\n"
    "0 0 1 0\n"
    "0 0 0 1\n"
    "pmat\n"
    "2.41421 0 0 0\n"
    "0 2.41421 0 0\n"
    "0 0 -1.0202 -0.48772\n"
    "0 0 -1 0\n";

// Both the camera under test and the expected one start here, so a comparison shows only what the
// file or the test changed.
ViewState defaultView() {
  ViewState v;
  initViewState(v, 600, 600);
  return v;
}

// Every field, exactly: values read from text convert the same way as the
// literals of the expectations.
void expectSameView(const ViewState& a, const ViewState& b) {
  // The checks are EXPECT, not ASSERT, so one run reports every field that differs. Background
  // colour, pending angles and up vector have no key in the written file, but they are compared
  // too: a reader that disturbs them fails here.
  EXPECT_EQ(a.screenWidth, b.screenWidth);
  EXPECT_EQ(a.screenHeight, b.screenHeight);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.backgroundColor[i], b.backgroundColor[i]) << i;
  EXPECT_EQ(a.zoom, b.zoom);
  EXPECT_EQ(a.pendingAngleX, b.pendingAngleX);
  EXPECT_EQ(a.pendingAngleY, b.pendingAngleY);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.rmat[i], b.rmat[i]) << "rmat " << i;
  // The name is needed in the message because a failure inside the lambda reports the same source
  // line for every vector.
  auto same = [](const Vector3& p, const Vector3& q, const char* what) {
    EXPECT_EQ(p.x, q.x) << what;
    EXPECT_EQ(p.y, q.y) << what;
    EXPECT_EQ(p.z, q.z) << what;
  };
  same(a.axisX, b.axisX, "axisX");
  same(a.axisY, b.axisY, "axisY");
  same(a.axisZ, b.axisZ, "axisZ");
  same(a.translate, b.translate, "translate");
  same(a.eyeDirection, b.eyeDirection, "eyeDirection");
  same(a.referencePoint, b.referencePoint, "referencePoint");
  same(a.upVector, b.upVector, "upVector");
  EXPECT_EQ(a.aspect, b.aspect);
  EXPECT_EQ(a.viewAngle, b.viewAngle);
  EXPECT_EQ(a.znearRatio, b.znearRatio);
  EXPECT_EQ(a.zfarRatio, b.zfarRatio);
  EXPECT_EQ(a.focalDistance, b.focalDistance);
}

// Takes the matrix as it stands in the file, row by row, and stores it column by column: row 0,
// column 2 goes to rmat[8]. The axes are the first three numbers of the first three rows and must
// be set along with rmat, because expectSameView compares both.
void setRmatRows(ViewState& v, const double rows[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) v.rmat[c * 4 + r] = rows[r][c];
  v.axisX = {rows[0][0], rows[0][1], rows[0][2]};
  v.axisY = {rows[1][0], rows[1][1], rows[1][2]};
  v.axisZ = {rows[2][0], rows[2][1], rows[2][2]};
}

TEST(WriteViewFile, WritesTheDocumentedTextForTheDefaultCamera) {
  ViewState v = defaultView();
  prepareCamera(v);
  double projection[16];
  projectionMatrix(v, projection);
  const std::string path = outputPath("default.vw");
  ASSERT_TRUE(writeViewFile(path, v, kIdentity, projection));
  // The whole text is compared, so key order, tabs, number of digits and the final newline all
  // count.
  EXPECT_EQ(readFileText(path), kDefaultViewFile);
}

TEST(WriteViewFile, ReplacesAnOlderFileAndReportsFailureWhenItCannotWrite) {
  const std::string path = outputPath("replaced.vw");
  // The old content is longer than a view file and consists of a letter that no key contains. If
  // the writer did not truncate, the tail would still hold an x and the search below would find
  // it.
  writeFileText(path, std::string(5000, 'x'));
  ViewState v = defaultView();
  ASSERT_TRUE(writeViewFile(path, v, kIdentity, kIdentity));
  // With a start position of 0, rfind can match only at the beginning, so this is a "starts with"
  // test.
  EXPECT_EQ(readFileText(path).rfind("screensize\t600 600\n", 0), 0u);
  EXPECT_EQ(readFileText(path).find('x'), std::string::npos);
  // The parent folder must not exist: the case relies on the writer not creating it.
  EXPECT_FALSE(writeViewFile(outputPath("no-such-folder/view.vw"), v, kIdentity, kIdentity));
}

TEST(ViewFile, RoundTripRestoresTheCameraToSixDigits) {
  ViewState v = defaultView();
  v.screenWidth = 640;
  v.screenHeight = 480;
  // Each rotation is followed by prepareCamera so that the second turns an already turned camera.
  // The file has no key for pending angles, so a rotation still pending when it is written would
  // be lost.
  rotateView(v, 37, -21);
  prepareCamera(v);
  rotateView(v, -5, 64);
  prepareCamera(v);
  panView(v, 123, -45);
  zoomView(v, 77, 0);
  v.referencePoint = {0.125, -3.5, 12.0625};
  v.viewAngle = 30;
  v.focalDistance = 3.7320508;
  // Runs again after the fields were set by hand, so that the projection and the file are both
  // taken from a prepared camera.
  prepareCamera(v);
  double projection[16];
  projectionMatrix(v, projection);
  const std::string path = outputPath("roundtrip.vw");
  ASSERT_TRUE(writeViewFile(path, v, kIdentity, projection));

  ViewState r = defaultView();
  r.screenWidth = 1;
  ASSERT_TRUE(readViewFile(path, r));
  // The tolerance is absolute up to magnitude 1 and relative above it, because the file keeps six
  // significant digits. The focal distance 3.7320508 is written as 3.73205, which is off by 8e-7
  // where about 3.7e-5 is allowed.
  auto near6 = [](double a, double b) { return std::fabs(a - b) <= 1e-5 * std::fmax(1.0, std::fabs(b)); };
  EXPECT_EQ(r.screenWidth, 640);
  EXPECT_EQ(r.screenHeight, 480);
  EXPECT_TRUE(near6(r.zoom, v.zoom)) << r.zoom << " " << v.zoom;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(near6(r.rmat[i], v.rmat[i])) << i;
  const Vector3 pairs[][2] = {{r.axisX, v.axisX},           {r.axisY, v.axisY},
                              {r.axisZ, v.axisZ},           {r.translate, v.translate},
                              {r.eyeDirection, v.eyeDirection}, {r.referencePoint, v.referencePoint}};
  for (const auto& p : pairs) {
    EXPECT_TRUE(near6(p[0].x, p[1].x));
    EXPECT_TRUE(near6(p[0].y, p[1].y));
    EXPECT_TRUE(near6(p[0].z, p[1].z));
  }
  EXPECT_TRUE(near6(r.focalDistance, v.focalDistance));
  // Compared exactly, since 30 survives the six digits without rounding.
  EXPECT_EQ(r.viewAngle, 30);
  EXPECT_TRUE(near6(r.aspect, v.aspect));
  // Checks the restored fields in combination, not just one by one.
  const Vector3 a = cameraPosition(r), b = cameraPosition(v);
  EXPECT_TRUE(near6(a.x, b.x) && near6(a.y, b.y) && near6(a.z, b.z));
}

TEST(ReadViewFile, LeavesTheCameraUnchangedWhenTheFileCannotBeOpened) {
  ViewState v = defaultView();
  // Moves the camera away from the default first; otherwise a failed read that reset it would go
  // unnoticed.
  zoomView(v, 100, 0);
  panView(v, 10, 10);
  const ViewState before = v;
  EXPECT_FALSE(readViewFile(outputPath("does-not-exist.vw"), v));
  expectSameView(v, before);
}

// A view file is a few hundred bytes; a larger file, a device or a folder
// is refused before it is read, so reading one can never exhaust memory.
TEST(ReadViewFile, RefusesAFileBeyondOneMegabyteOrNoFileLeavingTheCameraUnchanged) {
  // Each line is valid on its own, so reading even a part of the file would set the zoom to 2 and
  // show up in the comparison.
  std::string zooms;
  while (zooms.size() <= (std::size_t{2} << 20)) zooms += "zoom 2\n";  // 2 MB of valid lines
  const std::string large = outputPath("two_megabytes.vw");
  writeFileText(large, zooms);
  const std::string folder = outputPath("view_folder.vw");
  std::filesystem::create_directories(folder);
  // Opening a FIFO would wait for a writer: it is refused before it is opened.
  const std::string fifo = outputPath("view_pipe.vw");
  // A pipe left behind by an interrupted run would make mkfifo fail because the name exists.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const struct {
    std::string path;
    const char* error;  // what the reader says; empty: it says nothing
  } cases[] = {
      {large, ""},
      {folder, "not a regular file (a folder)"},
      {"/dev/zero", "not a regular file (a device)"},
      {fifo, "not a regular file (a FIFO)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ViewState v = defaultView();
    zoomView(v, 100, 0);
    panView(v, 10, 10);
    const ViewState before = v;
    // The preset text shows that the reader overwrites the message even when it has nothing to
    // say: for the large file the string must end up empty.
    std::string error = "stale";
    EXPECT_FALSE(readViewFile(c.path, v, &error));
    expectSameView(v, before);
    // An empty expected text means no message at all, not a prefix with nothing after it.
    EXPECT_EQ(error, *c.error ? "cannot open " + c.path + ": " + c.error : std::string());
  }
  // A pipe left in the output folder would block whoever opens it for reading later.
  std::filesystem::remove(fifo);
}

TEST(ReadViewFile, ReadsAFileOfJustUnderOneMegabyte) {
  // 14 is the length of the repeated line and 7 that of the last one. The loop stops at 74897
  // lines, or 1048558 bytes; with the last line the file has 1048565 bytes, 11 below the limit of
  // 1048576.
  std::string text;
  while (text.size() + 14 + 7 <= (std::size_t{1} << 20)) text += "view_angle 30\n";
  // Stands at the very end, so a zoom of 2 proves that the file was read to its last line.
  text += "zoom 2\n";
  ASSERT_LE(text.size(), std::size_t{1} << 20);
  const std::string path = outputPath("one_megabyte.vw");
  writeFileText(path, text);
  ViewState v = defaultView();
  ASSERT_TRUE(readViewFile(path, v));
  EXPECT_EQ(v.zoom, 2.0f);
  EXPECT_EQ(v.viewAngle, 30);
}

// The name becomes part of both the test name and the file name, so it must be unique and hold
// only letters and digits.
struct ReadCase {
  const char* name;
  std::string text;
  // Changes to the default camera (600 x 600) that the file should cause.
  std::function<void(ViewState&)> expected;
};

// GoogleTest finds this function by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadViewFileCases : public testing::TestWithParam<ReadCase> {};

// Reads each text into a camera that has been moved about, then compares it with a fresh default
// camera changed by the case. A field that the reader neither resets nor reads keeps its moved
// value and fails.
TEST_P(ReadViewFileCases, GiveTheExpectedCamera) {
  const ReadCase& c = GetParam();
  const std::string path = outputPath(std::string("read_") + c.name + ".vw");
  writeFileText(path, c.text);
  // A camera that differs from the default everywhere the reader resets.
  ViewState v = defaultView();
  rotateView(v, 30, 40);
  prepareCamera(v);
  rotateView(v, 5, 6);  // pending, must be cleared
  panView(v, 50, 60);
  zoomView(v, 300, 0);
  v.referencePoint = {4, 5, 6};
  v.viewAngle = 60;
  // The background colour is not part of a view file, so the value set here must survive the read.
  v.backgroundColor[2] = 0.5f;
  v.screenWidth = 610;  // the screen size is not reset either
  ASSERT_TRUE(readViewFile(path, v));

  ViewState expected = defaultView();
  expected.backgroundColor[2] = 0.5f;
  expected.screenWidth = 610;
  // Must come before the case's own changes. Aspect is copied from the result and therefore
  // checked only in cases that set it themselves, such as 2.5 or 3.
  expected.aspect = v.aspect;  // not reset: the next frame recomputes it
  c.expected(expected);
  expectSameView(v, expected);
}

// The key at the end is bait: a reader that cut long lines into pieces would take the tail for a
// line of its own and set the zoom to 5.
const std::string kLongComment = "#" + std::string(1500, '-') + " zoom 5";

INSTANTIATE_TEST_SUITE_P(
    ViewFile, ReadViewFileCases,
    testing::Values(
        ReadCase{"OnlyZoomGivesTheDefaultCameraAtThatZoom", "zoom\t2\n",
                 [](ViewState& v) { v.zoom = 2.0f; }},
        ReadCase{"EmptyFileGivesTheDefaultCamera", "", [](ViewState&) {}},
        // A UTF-8 byte-order mark before the first key is no part of it.
        ReadCase{"LeadingByteOrderMarkIsSkipped", "\xEF\xBB\xBFzoom\t2\n",
                 [](ViewState& v) { v.zoom = 2.0f; }},
        ReadCase{"ByteOrderMarkAfterTheStartIsPartOfTheKey", "zoom 3\n\xEF\xBB\xBFzoom\t2\n",
                 [](ViewState& v) { v.zoom = 3.0f; }},
        ReadCase{"CommentAndEmptyLinesAreIgnoredAnywhere",
                 "# zoom 3\n\nzoom 2\n! zoom 4\n%zoom 5\n*zoom 6\n   \n\t\n#\n",
                 [](ViewState& v) { v.zoom = 2.0f; }},
        ReadCase{"HashInsideALineIsNotAComment", "translate 1 # 2\n",
                 [](ViewState& v) {
                   // The # fills the place of the second number and, not being a number, reads as
                   // 0; the 2 stays in third place.
                   v.translate = {1, 0, 2};
                 }},
        ReadCase{"LastOccurrenceWins", "zoom 2\nview_angle 30\nzoom 3\nview_angle 50\n",
                 [](ViewState& v) {
                   // Repetition is settled key by key, even when other keys stand in between.
                   v.zoom = 3.0f;
                   v.viewAngle = 50;
                 }},
        ReadCase{"EyeDirectionIsUsedUnnormalised", "eye_direction 0 0 2\n",
                 [](ViewState& v) {
                   v.eyeDirection = {0, 0, 2};
                 }},
        ReadCase{
            "ModelviewAndProjectionBlocksNeverChangeTheView",
            "mmat\n9 9 9 9\n8 8 8 8\n7 7 7 7\n6 6 6 6\npmat\n1 2 3 4\n5 6 7 8\n1 2 3 4\n5 6 7 8\n",
            [](ViewState&) {}},
        ReadCase{"MatrixBlockConsumesFourLinesWhateverTheyHold",
                 "pmat\nzoom 5\n# comment\n\nview_angle 10\nzoom 2\n",
                 [](ViewState& v) { v.zoom = 2.0f; }},
        ReadCase{"RmatSetsTheAxesButNotTheEyeDirection",
                 "rmat\n0 0 1 0\n0 1 0 0\n-1 0 0 0\n0 0 0 1\n",
                 [](ViewState& v) {
                   // The file's rows become the axes, here x = (0, 0, 1) and z = (-1, 0, 0). The
                   // eye direction stays at the default (0, 0, 1), because only its own key sets
                   // it.
                   const double rows[4][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}};
                   setRmatRows(v, rows);
                 }},
        ReadCase{"FileEndingInsideAMatrixRepeatsTheLastLineRead", "rmat\n0 0 1 0\n0 1 0 0\n",
                 [](ViewState& v) {
                   // Only two rows are present, so the second one also serves as the third and
                   // fourth, and the z axis equals the y axis.
                   const double rows[4][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}};
                   setRmatRows(v, rows);
                 }},
        ReadCase{"FileEndingRightAfterAMatrixKeyRepeatsTheKeyLine", "zoom 2\nrmat",
                 [](ViewState& v) {
                   v.zoom = 2.0f;
                   // The key line itself is taken as all four rows. The word rmat reads as 0 and
                   // the missing values are 0 too, so the matrix and the three axes become zero.
                   const double rows[4][4] = {};
                   setRmatRows(v, rows);
                 }},
        ReadCase{"ScreenSizeIsTakenAsIntegers", "screensize\t800 400\n",
                 [](ViewState& v) {
                   v.screenWidth = 800;
                   v.screenHeight = 400;
                 }},
        ReadCase{"CarriageReturnLineEndsAreAccepted",
                 "zoom\t2\r\n\r\nview_angle\t30\r\n#x\r\nfocal_distance\t4",
                 [](ViewState& v) {
                   // The text also holds an empty line that is only a carriage return, and a last
                   // line without any line end.
                   v.zoom = 2.0f;
                   v.viewAngle = 30;
                   v.focalDistance = 4;
                 }},
        ReadCase{"KeysAreWholeCaseSensitiveWords", "Zoom 2\nzoomx 3\nzoom_ 4\n  zoom 5\n",
                 [](ViewState& v) { v.zoom = 5.0f; }},
        ReadCase{"MissingValuesAreTakenAsZero", "translate 1 2\nreference_point\nscreensize 300\n",
                 [](ViewState& v) {
                   // The bare reference_point gives (0, 0, 0), which is the default, so it needs
                   // no change here. A missing height becomes 0 and does not keep the earlier 600.
                   v.translate = {1, 2, 0};
                   v.screenWidth = 300;
                   v.screenHeight = 0;
                 }},
        ReadCase{"AWordThatIsNotANumberGivesZero", "focal_distance abc\nview_angle 12abc\n",
                 [](ViewState& v) {
                   // A number at the start of a word counts, so 12abc gives 12, while abc gives 0.
                   v.focalDistance = 0;
                   v.viewAngle = 12;
                 }},
        ReadCase{"AspectIsReadButAFrameRecomputesIt", "aspect 2.5\n",
                 [](ViewState& v) { v.aspect = 2.5; }},
        ReadCase{"LongLinesAreReadWhole", kLongComment + "\nzoom" + std::string(700, ' ') + "2\n",
                 [](ViewState& v) { v.zoom = 2.0f; }},
        ReadCase{"EveryKeyOfAWrittenFileIsApplied",
                 "screensize\t10 20\neye_direction\t1 2 3\nreference_point\t4 5 6\n"
                 "focal_distance\t7\nview_angle\t8\nznear_ratio\t0.5\nzfar_ratio\t20\n"
                 "aspect\t3\nzoom\t0.25\ntranslate\t-1 -2 -3\n",
                 [](ViewState& v) {
                   // The values differ from the defaults, so a key that was ignored would show.
                   // The text holds no matrix blocks; the cases above cover those.
                   v.screenWidth = 10;
                   v.screenHeight = 20;
                   v.eyeDirection = {1, 2, 3};
                   v.referencePoint = {4, 5, 6};
                   v.focalDistance = 7;
                   v.viewAngle = 8;
                   v.znearRatio = 0.5;
                   v.zfarRatio = 20;
                   v.aspect = 3;
                   v.zoom = 0.25f;
                   v.translate = {-1, -2, -3};
                 }}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
