// Faults a new user meets in the main window and the Convert dialog, each
// driven through the real window: a bad file must not empty the view, lines
// must show without shading, a target that is no number converts nothing,
// dialogs agree on the mode, Enter presses the OK of the focused group, and
// a conversion leaves no levels of the mesh before it.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

using Mends = AppTest;

// A PPD or SMF open that yields nothing is a failed open, whatever the file held.
TEST_F(Mends, FileWithoutAModelKeepsTheCurrentMesh) {
  const struct {
    const char* name;
    int command;
    std::string text;
  } cases[] = {
      {"empty.ppd", kCmdOpenPpd, ""},
      {"garbage.ppd", kCmdOpenPpd, "this is not a mesh\nat all\n"},
      {"binary.ppd", kCmdOpenPpd,
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\xff\xfe",
                   13)},
      {"empty.smf", kCmdOpenSmf, ""},
      {"garbage.smf", kCmdOpenSmf, "lorem ipsum dolor\n"},
      {"binary.smf", kCmdOpenSmf, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"obj-text.smf", kCmdOpenSmf, "# an OBJ file\no thing\nvt 0 0\nvn 0 0 1\n"},
      {"header-only.ppd", kCmdOpenPpd, "header\nend\n"},
  };
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  Ppd* mesh = state().currentPpd.get();
  for (const auto& c : cases) {
    prompts.messages.clear();
    const std::string path = writeText(c.name, c.text);
    runOpen(c.command, path);
    ASSERT_EQ(prompts.messages.size(), 1) << c.name;
    const QStringList lines = prompts.messages[0].split('\n');
    ASSERT_EQ(lines.size(), 2) << c.name << ": " << prompts.messages[0].toStdString();
    EXPECT_EQ(lines[0], "Filename was bad!") << c.name;
    EXPECT_TRUE(lines[1].contains(QString::fromStdString(path))) << lines[1].toStdString();
    EXPECT_EQ(state().currentPpd.get(), mesh) << c.name;
    EXPECT_EQ(state().displayedPpd, mesh) << c.name;
    EXPECT_EQ(mesh->vertexCount, 16) << c.name;
  }
}

// Pixels of the drawing window as drawn by the last frame.
QImage frameImage(CQuorvelView* view) {
  view->repaintNow();
  return view->grabFramebuffer();
}

int countPixels(const QImage& image, const std::function<bool(QColor)>& test) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += test(image.pixelColor(x, y)) ? 1 : 0;
  return n;
}

bool isWhite(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }
bool isBlack(QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; }

TEST_F(Mends, PointsAndWireframeShowWithShadingOffOnEveryBackground) {
  PpdPtr grid = makeGrid(6);
  loadPpd(grid.get());
  run(kCmdShading);  // shading off
  ASSERT_EQ(state().shading, 0);
  const struct {
    const char* name;
    int showPoints, wireframe;
    float background;
    int gradient;
    bool whiteLines;
  } cases[] = {
      {"wireframe on black", 0, 1, 0.0f, 0, true},
      {"points on black", 1, 0, 0.0f, 0, true},
      {"wireframe on the gradient", 0, 1, 0.0f, 1, true},
      {"wireframe on white", 0, 1, 1.0f, 0, false},
      {"points on white", 1, 0, 1.0f, 0, false},
  };
  for (const auto& c : cases) {
    state().showPoints = c.showPoints;
    state().wireframe = c.wireframe;
    state().gradientBackground = c.gradient;
    for (float& channel : state().view.backgroundColor) channel = c.background;
    const QImage image = frameImage(view());
    // 49 points of 2.5 pixels, or the 84 edges of the grid.
    const int least = c.showPoints ? 2 * 49 : 400;
    if (c.whiteLines) {
      EXPECT_GT(countPixels(image, isWhite), least) << c.name;
    } else {
      EXPECT_GT(countPixels(image, isBlack), least) << c.name;
      EXPECT_LT(countPixels(image, isBlack), image.width() * image.height() / 2) << c.name;
    }
  }
}

TEST_F(Mends, WireframeStaysBlackOverShadedFaces) {
  PpdPtr grid = makeGrid(6);
  loadPpd(grid.get());
  const QImage faces = frameImage(view());
  run(kCmdWireframe);  // wireframe on, shading still on
  const QImage both = frameImage(view());
  // The edges darken the lit faces; none of them turns white.
  EXPECT_GT(countPixels(both, isBlack), countPixels(faces, isBlack) + 200);
  EXPECT_LE(countPixels(both, isWhite), countPixels(faces, isWhite));
}

// A target field that is not a number of the expected kind gets a message
// naming the expected value, and nothing is converted.
TEST_F(Mends, ConvertTargetThatIsNoNumberIsRefused) {
  PpdPtr grid = makeGrid(8, 0.2);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  const struct {
    bool vertexGroup;
    const char* text;
    bool accepted;
  } cases[] = {
      {true, "1e9", false},
      {true, "abc", false},
      {true, "0", false},
      {true, "-5", false},
      {true, "", false},
      {true, "12abc", false},
      {true, "3.5", false},
      {true, "+", false},
      {true, "4 0", false},
      {true, " 60 ", true},
      {true, "+70", true},
      {true, "99999999999", true},
      {false, "abc", false},
      {false, "-5", false},
      {false, "1e", false},
      {false, "nan", false},
      {false, "inf", false},
      {false, "5 5", false},
      {false, "", false},
      {false, "%", false},
      {false, "0", true},
      {false, " 0.01 ", true},
      {false, "1e-3", true},
      {false, "0.02 %", true},
      {false, "0.03 percent", true},
  };
  for (const auto& c : cases) {
    prompts.messages.clear();
    const Ppd* copyBefore = state().originalPpd.get();
    const int countBefore = state().currentPpd->vertexCount;
    d->button(c.vertexGroup ? kIdVertexRadio : kIdL2Radio)->click();
    d->edit(c.vertexGroup ? kIdTargetVertexCount : kIdTargetL2)
        ->setText(QString::fromLatin1(c.text));
    d->button(c.vertexGroup ? kIdVertexOk : kIdL2Ok)->click();
    ASSERT_EQ(prompts.messages.size(), 1) << c.text;
    if (c.accepted) {
      EXPECT_EQ(prompts.messages[0], "Conversion successfully finished.") << c.text;
      EXPECT_NE(state().originalPpd.get(), copyBefore) << c.text;
      continue;
    }
    EXPECT_EQ(prompts.messages[0], c.vertexGroup ? kBadVertexTargetMessage : kBadL2TargetMessage)
        << c.text;
    EXPECT_EQ(state().originalPpd.get(), copyBefore) << c.text << ": no copy taken";
    EXPECT_EQ(state().currentPpd->vertexCount, countBefore) << c.text;
  }
}

TEST_F(Mends, EveryOpenConvertDialogShowsTheSharedMode) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  CConvertDialog* a = openConvertDialog();
  CConvertDialog* b = openConvertDialog();
  auto shown = [](CConvertDialog* d) {
    return d->button(kIdVertexRadio)->isChecked() ? 1 : d->button(kIdL2Radio)->isChecked() ? 2 : 0;
  };
  b->button(kIdL2Radio)->click();
  EXPECT_EQ(shown(a), 2);
  EXPECT_EQ(shown(b), 2);
  a->button(kIdVertexRadio)->click();
  EXPECT_EQ(shown(a), 1);
  EXPECT_EQ(shown(b), 1);
  // What a dialog shows is what its OK does.
  b->edit(kIdTargetVertexCount)->setText("30");
  b->button(kIdVertexOk)->click();
  EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
  // A new dialog sets the mode back to none, in all of them.
  CConvertDialog* c = openConvertDialog();
  EXPECT_EQ(state().convertMode, 0);
  for (CConvertDialog* d : {a, b, c}) EXPECT_EQ(shown(d), 0);
}

TEST_F(Mends, EnterPressesTheOkOfTheGroupWhoseFieldHasTheFocus) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  d->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d));
  const struct {
    int radio, field;
    const char* target;
  } cases[] = {
      {kIdL2Radio, kIdTargetL2, "1"},
      {kIdVertexRadio, kIdTargetVertexCount, "20"},
  };
  for (const auto& c : cases) {
    prompts.messages.clear();
    d->button(c.radio)->click();
    QLineEdit* field = d->edit(c.field);
    field->setText(QString::fromLatin1(c.target));
    field->setFocus();
    ASSERT_EQ(d->focusWidget(), field);
    const Ppd* copyBefore = state().originalPpd.get();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."}) << c.field;
    EXPECT_NE(state().originalPpd.get(), copyBefore) << c.field;
  }
  EXPECT_TRUE(d->isVisible());
}

// After a re-conversion, Down refines the new control mesh, not the old one.
TEST_F(Mends, ConversionDiscardsTheLevelsOfTheMeshBeforeIt) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadSubdivisionSurface(grid.get());
  Ppd* control = state().currentPpd.get();
  run(kCmdSubdivisionDown);
  run(kCmdSubdivisionDown);
  run(kCmdSubdivisionUp);
  run(kCmdSubdivisionUp);  // back on the control mesh, two levels cached below it
  ASSERT_NE(control->child, nullptr);
  convertTo(openConvertDialog(), 20);
  EXPECT_EQ(control->child, nullptr) << "the old levels are gone";
  EXPECT_FALSE(state().retiredLevels) << "none of them was on screen";
  run(kCmdSubdivisionDown);
  Ppd* level = state().displayedPpd;
  ASSERT_EQ(level, control->child);
  EXPECT_EQ(level->level, 1);
  // One Loop step: a vertex per control vertex and per control edge.
  EXPECT_EQ(level->vertexCount, control->vertexCount + control->edgeCount);
  EXPECT_EQ(level->faceCount, control->faceCount * 4);
}

TEST_F(Mends, DisplayedOldLevelStaysUntilTheNextStepWhichRefinesTheNewMesh) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadSubdivisionSurface(grid.get());
  Ppd* control = state().currentPpd.get();
  run(kCmdSubdivisionDown);
  Ppd* oldLevel = state().displayedPpd;
  const int oldVertices = oldLevel->vertexCount;
  convertTo(openConvertDialog(), 20);
  EXPECT_EQ(state().displayedPpd, oldLevel) << "the level on screen stays as it was";
  EXPECT_EQ(oldLevel->vertexCount, oldVertices);
  EXPECT_EQ(control->child, nullptr);
  run(kCmdSubdivisionDown);  // Down from the old level 1: level 2 of the converted mesh
  Ppd* shown = state().displayedPpd;
  EXPECT_EQ(shown->level, 2);
  EXPECT_EQ(rootOf(shown), control);
  EXPECT_FALSE(state().retiredLevels) << "released once the display moved away";
  run(kCmdSubdivisionUp);
  run(kCmdSubdivisionUp);
  EXPECT_EQ(state().displayedPpd, control);
  // Up from an old level goes to the converted mesh's level above it.
  convertTo(openConvertDialog(), 16);
  run(kCmdSubdivisionDown);
  ASSERT_EQ(state().displayedPpd->level, 1);
  convertTo(openConvertDialog(), 14);
  ASSERT_TRUE(state().retiredLevels);
  run(kCmdSubdivisionUp);
  EXPECT_EQ(state().displayedPpd, control);
  EXPECT_FALSE(state().retiredLevels);
}

// Indexed formats keep the file's own numbering: the OBJ copy of spider.smf
// opens with the counts of the file (merging equal positions lost 40
// vertices and 56 faces).
TEST_F(Mends, IndexedFileOpensWithItsOwnVertexNumbering) {
  runOpen(kCmdOpenOtherMesh, dataPath("orig/spider.obj"));
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  EXPECT_EQ(state().currentPpd->vertexCount, 762);
  EXPECT_EQ(state().currentPpd->faceCount, 1368);
  runOpen(kCmdOpenSmf, dataPath("meshes/spider.smf"));
  ASSERT_TRUE(state().currentPpd);
  EXPECT_EQ(state().currentPpd->vertexCount, 762);
  EXPECT_EQ(state().currentPpd->faceCount, 1368);
}

// A file that cannot be read is named with its line in plain words: no
// parser's internals, printable characters only.
TEST_F(Mends, BadFileIsReportedInPlainWords) {
  const struct {
    const char* name;
    int command;
    const char* firstLine;  // %1: the path
    std::string text;
  } cases[] = {
      {"truncated.wrl", kCmdOpenVrml, "Can't open %1.",
       "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0"},
      {"unknown-node.wrl", kCmdOpenVrml, "Can't open %1.",
       "#VRML V2.0 utf8\nShape { geometry Blob { size 1 } }\n"},
      {"binary-field.wrl", kCmdOpenVrml, "Can't open %1.",
       std::string("#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { \x01\xfe\xff\x7f 3 } }\n")},
      {"no-vertex.obj", kCmdOpenOtherMesh, "Filename was bad!", "v 0 0 0\nv 1 0 0\nf 1 2 9\n"},
      {"binary.obj", kCmdOpenOtherMesh, "Filename was bad!",
       std::string("v 0 0 0\n\x01\x02\xff\xfe\n", 12)},
  };
  for (const auto& c : cases) {
    prompts.messages.clear();
    const std::string path = writeText(c.name, c.text);
    runOpen(c.command, path);
    EXPECT_FALSE(state().currentPpd) << c.name;
    ASSERT_EQ(prompts.messages.size(), 1) << c.name;
    const QString text = prompts.messages[0];
    const QStringList lines = text.split('\n');
    ASSERT_GE(lines.size(), 2) << text.toStdString();
    EXPECT_EQ(lines[0],
              QString::fromLatin1(c.firstLine).replace("%1", QString::fromStdString(path)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].startsWith(QString::fromStdString(path) + ":"))
          << lines[i].toStdString();
      for (const char* internal : {"Inventor", "Coin", "SoInput", "aiMesh", "Assimp"})
        EXPECT_FALSE(lines[i].contains(QLatin1String(internal))) << lines[i].toStdString();
    }
    for (QChar ch : text)
      EXPECT_TRUE(ch == '\n' || (ch.unicode() >= 0x20 && ch.unicode() < 0x7f))
          << text.toStdString();
  }
}

}  // namespace
}  // namespace quorvel::test
