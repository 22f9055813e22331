// Faults a new user meets in the main window and the Convert dialog, each
// driven through the real window: a bad file must not empty the view, lines
// must show without shading, a target that is no number converts nothing,
// dialogs agree on the mode, Enter presses the OK of the focused group, a
// conversion leaves no levels of the mesh before it, a conversion that stops
// above its target says so, a reset mesh and its conversions trace their
// control edges, OK without a target kind asks for one, and a world refused
// by a loaded window says how to go on.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "repair/repair.h"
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

// A vertex-count conversion that runs out of legal collapses above its
// target adds the line quorvel-convert prints as the message's second line,
// whatever Repair Before Converting says; one that reaches its target, and
// an L2 conversion, keep the message as it was.
TEST_F(Mends, ConversionStoppedAboveItsTargetSaysWhereAndWhyOnTheSecondLine) {
  const struct {
    const char* name;
    PpdPtr (*mesh)();
    bool byVertexCount;
    const char* target;
    bool repair;
    bool stops;
  } cases[] = {
      {"slivers the classic rules freeze", &makeSliverSphere, true, "40", false, true},
      {"slivers, repaired first", &makeSliverSphere, true, "40", true, true},
      {"a closed octahedron below its floor", [] { return makeSphere(2, 4); }, true, "1", false,
       true},
      {"a closed octahedron, repaired first", [] { return makeSphere(2, 4); }, true, "1", true,
       true},
      {"a grid that reaches its target", [] { return makeGrid(6, 0.3); }, true, "20", false, false},
      {"slivers to an L2 target", &makeSliverSphere, false, "50", false, false},
  };
  QAction* repair = frame()->actionById(kCmdRepairBeforeConverting);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (repair->isChecked() != c.repair) repair->trigger();
    PpdPtr mesh = c.mesh();
    loadPpd(mesh.get());
    CConvertDialog* d = openConvertDialog();
    prompts.messages.clear();
    d->button(c.byVertexCount ? kIdVertexRadio : kIdL2Radio)->click();
    d->edit(c.byVertexCount ? kIdTargetVertexCount : kIdTargetL2)->setText(c.target);
    d->button(c.byVertexCount ? kIdVertexOk : kIdL2Ok)->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    const QStringList lines = prompts.messages[0].split('\n');
    EXPECT_EQ(lines[0], "Conversion successfully finished.");
    const Ppd* converted = state().currentPpd.get();
    if (!c.stops) {
      if (c.byVertexCount) {
        EXPECT_LE(converted->vertexCount, QString(c.target).toInt());
      }
      EXPECT_EQ(lines.size(), c.repair ? 2 : 1) << prompts.messages[0].toStdString();
    } else {
      ASSERT_GT(converted->vertexCount, QString(c.target).toInt());
      ASSERT_EQ(lines.size(), c.repair ? 3 : 2) << prompts.messages[0].toStdString();
      const std::string stop =
          stopReason(converted->vertexCount,
                     countMeshDefects(converted, state().convertParams.minTriangleQuality));
      EXPECT_EQ(lines[1].toStdString(), stop);
      EXPECT_TRUE(lines[1].startsWith(
          QString::fromStdString("stopped at " + groupedNumber(converted->vertexCount) +
                                 " vertices: no legal collapse left (")))
          << lines[1].toStdString();
    }
    if (c.repair) {
      EXPECT_TRUE(lines.last().startsWith("repair: ")) << lines.last().toStdString();
    }
    d->closeDialog();
    processEvents();
  }
  if (repair->isChecked()) repair->trigger();
}

// Red pixels of a frame: the control edges that Subdivision Boundary draws.
int redPixels(CQuorvelView* view) {
  return countPixels(frameImage(view),
                     [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; });
}

int markedEdges(const Ppd* mesh) {
  int n = 0;
  for (const Edge* e : edgeList(mesh)) n += e->patchBoundary ? 1 : 0;
  return n;
}

// Reset brings back the mesh before the conversion as a control mesh: it
// draws all of its edges, and every later conversion of it traces its
// control edges on the levels below it as the first one did.
TEST_F(Mends, ResetMeshAndEveryLaterConversionTraceTheirControlEdges) {
  PpdPtr sphere = makeSphere(12, 16);
  loadPpd(sphere.get());
  run(kCmdShading);              // off: the red lines on the black background only
  run(kCmdSubdivisionBoundary);  // on
  ASSERT_EQ(state().subdivisionBoundary, 1);
  CConvertDialog* d = openConvertDialog();
  int firstRed = 0, firstMarked = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round == 0 ? "the loaded mesh" : "a reset mesh");
    const Ppd* control = state().currentPpd.get();
    const int loadedEdges = control->edgeCount;
    EXPECT_EQ(markedEdges(control), loadedEdges) << "every edge is a control edge";
    EXPECT_GT(redPixels(view()), 500) << "level 0 draws them all";
    convertTo(d, 60);
    ASSERT_EQ(state().currentPpd->vertexCount, 60);
    run(kCmdSubdivisionDown);
    run(kCmdSubdivisionDown);
    const Ppd* level = state().displayedPpd;
    ASSERT_EQ(level->level, 2);
    ASSERT_EQ(rootOf(const_cast<Ppd*>(level)), state().currentPpd.get());
    // Each of the control mesh's edges is covered by four marked edges.
    EXPECT_EQ(markedEdges(level), 4 * state().currentPpd->edgeCount);
    const int red = redPixels(view());
    if (round == 0) {
      firstRed = red;
      firstMarked = markedEdges(level);
      EXPECT_GT(firstRed, 500);
    } else {
      EXPECT_EQ(markedEdges(level), firstMarked);
      // A copy lists its edges in its own order, so ties between equal
      // collapses may fall the other way: nearly the same lines.
      EXPECT_NEAR(red, firstRed, firstRed / 20);
    }
    EXPECT_TRUE(d->button(kIdReset)->isEnabled());
    d->button(kIdReset)->click();
    ASSERT_EQ(state().displayedPpd, state().currentPpd.get());
    ASSERT_EQ(state().currentPpd->vertexCount, 178);
    EXPECT_TRUE(frame()->actionById(kCmdSubdivisionBoundary)->isChecked());
  }
}

// The copy shown by "Original Mesh" draws no control edges; once Reset makes
// it the current mesh it draws them, although the window drew it before.
TEST_F(Mends, ResetFromTheOriginalOnScreenDrawsItsControlEdges) {
  PpdPtr sphere = makeSphere(12, 16);
  loadPpd(sphere.get());
  run(kCmdShading);
  run(kCmdSubdivisionBoundary);
  CConvertDialog* d = openConvertDialog();
  convertTo(d, 60);
  run(kCmdOriginalMesh);
  ASSERT_EQ(state().displayedPpd, state().originalPpd.get());
  EXPECT_EQ(redPixels(view()), 0) << "a copy carries no control marks";
  d->button(kIdReset)->click();
  ASSERT_EQ(state().displayedPpd, state().currentPpd.get());
  EXPECT_EQ(markedEdges(state().currentPpd.get()), state().currentPpd->edgeCount);
  EXPECT_GT(redPixels(view()), 500);
}

// A conversion with Repair Before Converting converts the repaired mesh,
// which is a control mesh as the loaded one was.
TEST_F(Mends, RepairedConversionTracesItsControlEdges) {
  frame()->actionById(kCmdRepairBeforeConverting)->trigger();
  PpdPtr damaged = makeDamagedSphere();
  loadPpd(damaged.get());
  const Ppd* loaded = state().currentPpd.get();
  run(kCmdShading);
  run(kCmdSubdivisionBoundary);
  convertTo(openConvertDialog(), 60);
  ASSERT_NE(state().currentPpd.get(), loaded) << "the repair replaced the mesh";
  EXPECT_EQ(markedEdges(state().currentPpd.get()), state().currentPpd->edgeCount);
  run(kCmdSubdivisionDown);
  ASSERT_EQ(state().displayedPpd->level, 1);
  EXPECT_EQ(markedEdges(state().displayedPpd), 2 * state().currentPpd->edgeCount);
  EXPECT_GT(redPixels(view()), 500);
  frame()->actionById(kCmdRepairBeforeConverting)->trigger();
}

// Every new dialog sets the shared target kind back to none: an OK then
// only says in the status bar what it waits for, and nothing else changes.
TEST_F(Mends, OkWithoutATargetKindAsksForOneInTheStatusBar) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  d->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d));
  const Ppd* mesh = state().currentPpd.get();
  const struct {
    const char* name;
    int button;  // clicked, or 0: Enter in the field
    int field;
  } cases[] = {
      {"vertex OK", kIdVertexOk, 0},
      {"L2 OK", kIdL2Ok, 0},
      {"Enter in the vertex field", 0, kIdTargetVertexCount},
      {"Enter in the L2 field", 0, kIdTargetL2},
  };
  const QString hint = "Choose \"The Num. of Vertices\" or \"L2-Norm Distance\" first.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(state().convertMode, 0);
    d->edit(kIdTargetVertexCount)->setText("20");
    d->edit(kIdTargetL2)->setText("1");
    frame()->messagePane()->setText("Ready");
    const int repaints = view()->repaintRequests();
    if (c.button) {
      d->button(c.button)->click();
    } else {
      d->edit(c.field)->setFocus();
      QTest::keyClick(d->edit(c.field), Qt::Key_Return);
    }
    EXPECT_EQ(frame()->messagePane()->text(), hint);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
    EXPECT_EQ(state().currentPpd.get(), mesh);
    EXPECT_EQ(mesh->vertexCount, 49);
    EXPECT_EQ(mesh->kind, 0u);
    EXPECT_FALSE(state().originalPpd) << "no copy taken";
    EXPECT_EQ(state().convertMode, 0);
    EXPECT_FALSE(d->button(kIdVertexRadio)->isChecked());
    EXPECT_FALSE(d->button(kIdL2Radio)->isChecked());
    EXPECT_EQ(d->edit(kIdTargetVertexCount)->text(), "20");
    EXPECT_EQ(d->edit(kIdTargetL2)->text(), "1");
    EXPECT_EQ(d->edit(kIdCurrentVertexCount)->text(), "49");
    EXPECT_EQ(view()->repaintRequests(), repaints);
    EXPECT_TRUE(d->isVisible());
  }
  // Choosing a kind answers the hint; the OK then converts.
  d->button(kIdVertexRadio)->click();
  EXPECT_EQ(frame()->messagePane()->text(), "Ready");
  d->button(kIdVertexOk)->click();
  EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
  EXPECT_EQ(mesh->vertexCount, 20);
}

// A world opened into a loaded window is refused with the documented text
// and a second line that says how to go on, from the menu and from a path
// (command line, drop, recent file) alike; no file dialog is shown.
TEST_F(Mends, WorldRefusedByALoadedWindowSaysToCloseFirst) {
  PpdPtr grid = makeGrid(2);
  const std::string world = writeEvrmlFile("world.wrl", grid.get(), false);
  loadPpd(grid.get());
  const QString expected =
      QString::fromUtf8("A file has already opened.\nUse File \u203a Close first.");
  for (int id : {kCmdOpenVrml, kCmdOpenEvrmlPolygon, kCmdOpenEvrmlSubdivision}) {
    prompts.messages.clear();
    prompts.openFilters.clear();
    runOpen(id, world);
    EXPECT_EQ(prompts.messages, QStringList{expected}) << id;
    EXPECT_TRUE(prompts.openFilters.isEmpty()) << id;
    prompts.openAnswers.clear();
  }
  prompts.messages.clear();
  EXPECT_FALSE(frame()->openPath(QString::fromStdString(world)));
  EXPECT_EQ(prompts.messages, QStringList{expected});
  EXPECT_EQ(state().currentPpd->kind, 0u) << "the loaded mesh stays";
  // What the line says works.
  run(kCmdClose);
  prompts.messages.clear();
  EXPECT_TRUE(frame()->openPath(QString::fromStdString(world)));
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
  EXPECT_EQ(state().currentPpd->kind, 3u);
}

}  // namespace
}  // namespace quorvel::test
