// The conveniences of the main window beyond its documented commands, each
// through the real window: Fit Model and the fit on open, the wheel and the
// middle button, a file from the command line or a drop, Close, the recent
// files, the readout of the displayed mesh, the keyboard focus and the
// extension a save dialog adds.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <cstdio>
#include <vector>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_app.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "formats/ppd_file.h"
#include "test_mesh.h"
#include "viewer/camera.h"

namespace quorvel::test {
namespace {

// Drives the conveniences as a user would, by commands, menu actions and key, wheel, mouse and
// drop events sent to the live window, then reads the result from the application state, the
// readout pane or the recorded prompts. The camera tests copy the view state before an action and
// compare it with the state afterwards. State carries over between the steps of one test, so the
// order of opens, closes and table rows matters. The save-dialog tests run the real UiPrompts
// instead, with a timer playing the user.
class Conveniences : public AppTest {
 protected:
  static bool cameraIsDefault(const ViewState& v) {
    return v.zoom == 1.0f && v.translate.x == 0.0 && v.translate.y == 0.0 && v.translate.z == 0.0;
  }
  // No tolerance: a fit that rebuilt the matrix, even to nearly the same values, would fail here.
  static bool sameRotation(const ViewState& a, const ViewState& b) {
    for (int i = 0; i < 16; ++i)
      if (a.rmat[i] != b.rmat[i]) return false;
    return true;
  }
  void drop(const QString& path, QWidget* target) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    // The enter goes to the frame whatever the target is, and the drop to the target, so a drop on
    // the view and one on the frame can both be tried. Both events only point at data, which must
    // outlive the two sends.
    QCoreApplication::sendEvent(frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }
  QString readout() const { return frame()->readoutPane()->text(); }
};

// A grid moved far from the origin, as a scan in its scanner's coordinates.
std::string farScan() {
  PpdPtr grid = makeGrid(8, 0.3);
  for (Vertex* v : vertexList(grid)) {
    v->position.x = v->position.x * 12.0 + 4200.0;
    v->position.y = v->position.y * 12.0 - 1300.0;
    v->position.z += 870.0;
  }
  return AppTest::writePpdFile("far-scan.ppd", grid.get());
}

TEST_F(Conveniences, OpeningAModelThatCannotBeSeenFitsIt) {
  const struct {
    const char* name;
    int command;
    std::string path;
  } cases[] = {
      {"spider: the eye inside its box", kCmdOpenSmf, dataPath("meshes/spider.smf")},
      {"teapot: the eye inside its box", kCmdOpenSmf, dataPath("meshes/teapot.smf")},
      {"dragon: a dot", kCmdOpenSmf, dataPath("meshes/dragon.smf")},
      {"a scan far from the origin", kCmdOpenPpd, farScan()},
  };
  for (const auto& c : cases) {
    resetCamera(state().view);
    // A turned camera: the fit keeps the rotation.
    state().view.pendingAngleY = 30;
    state().view.pendingAngleX = -15;
    // The repaint works the pending angles into the matrix before the snapshot is taken; otherwise
    // a later repaint would change the rotation and upset the comparison below.
    frame()->view()->repaintNow();
    const ViewState before = state().view;
    runOpen(c.command, c.path);
    ASSERT_TRUE(state().currentPpd) << c.name << prompts.messages.join("|").toStdString();
    const Box3 box = meshBox(state().displayedPpd);
    // Checked against the camera from before the open: if the old view already showed the model,
    // the checks below would say nothing about a fit.
    ASSERT_TRUE(needsAutomaticFit(before, box)) << c.name << ": it could not be seen";
    EXPECT_FALSE(cameraIsDefault(state().view)) << c.name;
    EXPECT_FALSE(needsAutomaticFit(state().view, box)) << c.name << ": now it can";
    EXPECT_TRUE(sameRotation(state().view, before)) << c.name;
    const BoxVisibility seen = boxVisibility(state().view, box);
    EXPECT_GT(seen.coverage, 0.1) << c.name;
  }
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
}

// snowden's camera, fitted to a model a hundredth of the teapot's size,
// would show the teapot as a few giant triangles.
TEST_F(Conveniences, AModelFarTooLargeForTheViewIsFittedToo) {
  runOpen(kCmdOpenSmf, dataPath("meshes/snowden.smf"));
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  frame()->view()->repaintNow();
  const ViewState before = state().view;
  runOpen(kCmdOpenSmf, dataPath("meshes/teapot.smf"));
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  const Box3 box = meshBox(state().displayedPpd);
  const BoxVisibility then = boxVisibility(before, box);
  ASSERT_TRUE(needsAutomaticFit(before, box));
  // The size limit shows which reason called for the fit: the model was too large, not too small
  // or out of sight.
  EXPECT_GT(then.size, kMaxViewSize);
  const BoxVisibility seen = boxVisibility(state().view, box);
  EXPECT_LE(seen.size, kMaxViewSize);
  EXPECT_GT(seen.coverage, 0.1);
  EXPECT_LE(seen.coverage, 1.0);
}

TEST_F(Conveniences, OpeningAVisibleModelKeepsTheCamera) {
  runOpen(kCmdOpenSmf, dataPath("meshes/elephant.smf"));
  ASSERT_TRUE(state().currentPpd);
  EXPECT_TRUE(cameraIsDefault(state().view)) << "the documented camera";
  // A camera the user set up to compare models stays for the next one.
  state().view.zoom = 1.5f;
  state().view.translate = {0.1, 0.0, 0.0};
  PpdPtr grid = makeGrid(4, 0.1);
  loadPpd(grid.get());
  EXPECT_EQ(state().view.zoom, 1.5f);
  EXPECT_EQ(state().view.translate.x, 0.1);
}

TEST_F(Conveniences, FitModelFromTheMenuAndTheKeyKeepsTheRotation) {
  QAction* item = frame()->actionById(kCmdFitModel);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Fit Model");
  item->hover();
  EXPECT_EQ(frame()->messagePane()->text(), "Fit the model into the view");
  PpdPtr grid = makeGrid(4, 0.2);
  loadPpd(grid.get());
  const Box3 box = meshBox(state().displayedPpd);
  for (int way = 0; way < 2; ++way) {
    // Set again in each round, because the first round's fit has already changed the view; without
    // it the key would be tried on a model that fits.
    state().view.zoom = 0.002f;  // a dot
    state().view.pendingAngleY = 40;
    view()->repaintNow();
    const ViewState before = state().view;
    ASSERT_TRUE(needsAutomaticFit(before, box));
    if (way == 0) {
      item->trigger();
    } else {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QStringLiteral("f"));
      QCoreApplication::sendEvent(view(), &key);
    }
    EXPECT_FALSE(needsAutomaticFit(state().view, box)) << way;
    EXPECT_GT(boxVisibility(state().view, box).coverage, 0.1) << way;
    EXPECT_TRUE(sameRotation(state().view, before)) << way;
  }
  run(kCmdClose);
  const ViewState empty = state().view;
  run(kCmdFitModel);  // nothing displayed: nothing to fit
  EXPECT_EQ(state().view.zoom, empty.zoom);
}

TEST_F(Conveniences, WheelZoomsByAFactorPerNotch) {
  const QPointF at(50, 50);
  // Each step starts from the zoom the last one left, and the factor is 1.25 to the power delta /
  // 120. So 1 becomes 1.25, then 1.25 x 1.5625 = 1.953125, then 1.5625, then 1.5625 / 1.953125 =
  // 0.8, and half a notch multiplies by the square root of 1.25 to give 0.8944272. Reordering the
  // rows breaks the expected values.
  const struct {
    int delta;
    float zoom;
  } steps[] = {{120, 1.25f}, {240, 1.953125f}, {-120, 1.5625f}, {-360, 0.8f}, {60, 0.8944272f}};
  for (const auto& s : steps) {
    // The pixel delta is left empty, so only the angle delta counts; Qt gives it in eighths of a
    // degree, 120 for the usual notch of 15 degrees.
    QWheelEvent wheel(at, view()->mapToGlobal(at), QPoint(), QPoint(0, s.delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    const int repaints = view()->repaintRequests();
    QCoreApplication::sendEvent(view(), &wheel);
    EXPECT_FLOAT_EQ(state().view.zoom, s.zoom) << s.delta;
    EXPECT_EQ(view()->repaintRequests(), repaints + 1);
  }
}

TEST_F(Conveniences, MiddleButtonDragPansAndLeavesTheLeftButtonDrags) {
  QTest::mousePress(view(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 80), view()->mapToGlobal(QPointF(150, 80)),
                   Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view(), &move);
  // At zoom 1 a drag of 500 pixels moves the camera by one unit.
  EXPECT_NEAR(state().view.translate.x, -50.0 / 500.0, 1e-12);
  // The camera moves against the pointer in x: 50 pixels right gives -0.1. Screen y runs
  // downwards, so 20 pixels up is already -20 and gives -0.04 with no change of sign.
  EXPECT_NEAR(state().view.translate.y, -20.0 / 500.0, 1e-12);
  EXPECT_EQ(view()->rotateDrag + view()->panDrag + view()->zoomDrag, 0);
  QTest::mouseRelease(view(), Qt::MiddleButton, Qt::NoModifier, QPoint(150, 80));
  QMouseEvent after(QEvent::MouseMove, QPointF(180, 80), view()->mapToGlobal(QPointF(180, 80)),
                    Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view(), &after);
  EXPECT_NEAR(state().view.translate.x, -0.1, 1e-12) << "the release ends it";
}

// The first entry is the program's own name and is skipped. An option takes no value: after --flag
// the next word, a.smf, is the file, and b.smf is ignored. An empty list gives an empty name.
TEST(CommandLine, TheFileIsTheFirstArgumentThatIsNoOption) {
  const struct {
    QStringList arguments;
    const char* file;
  } cases[] = {
      {{"quorvel"}, ""},
      {{"quorvel", "model.ppd"}, "model.ppd"},
      {{"quorvel", "--flag", "a.smf", "b.smf"}, "a.smf"},
      {{"quorvel", "-x"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commandLineFile(c.arguments), c.file) << c.arguments.join(' ').toStdString();
}

TEST_F(Conveniences, FileOnTheCommandLineOpensAtStartUpThroughItsMenuItemsFlow) {
  restart({"quorvel", QString::fromStdString(dataPath("meshes/spider.smf"))});
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  EXPECT_EQ(state().currentPpd->vertexCount, 762);
  EXPECT_EQ(state().currentPpd->kind, 0u) << "as File > Open > SMF gives it";
  EXPECT_FALSE(cameraIsDefault(state().view)) << "fitted: the eye was inside it";
  EXPECT_TRUE(readout().startsWith("spider.smf")) << readout().toStdString();

  // An extended VRML subdivision file comes in through its own item: kind 3.
  PpdPtr grid = makeGrid(3);
  restart({"quorvel", QString::fromStdString(writeEvrmlFile("start.wrl", grid.get(), false))});
  ASSERT_TRUE(state().currentPpd);
  EXPECT_EQ(state().currentPpd->kind, 3u);

  // A file that cannot be opened gets its item's message; the program runs on, empty.
  restart({"quorvel", QString::fromStdString(writeText("bad.ppd", "header\n\tvertex\tmany\nend\n"))});
  // restart keeps the recorded messages, so a count of one also shows that the two earlier
  // start-ups reported nothing.
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_EQ(prompts.messages[0].section('\n', 0, 0), "Filename was bad!");
  EXPECT_FALSE(state().currentPpd);
  EXPECT_TRUE(frame()->isVisible());
}

TEST_F(Conveniences, DroppedFileOpensAsItsMenuItemWould) {
  PpdPtr grid = makeGrid(4);
  const QString path = QString::fromStdString(writePpdFile("dropped.ppd", grid.get()));
  drop(path, view());
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  // makeGrid(n) gives (n + 1) squared vertices, so 4 gives 25; the recent-files test tells its
  // files apart the same way, by 9 for 2 and 36 for 5.
  EXPECT_EQ(state().currentPpd->vertexCount, 25);
  EXPECT_TRUE(readout().startsWith(QFileInfo(path).fileName())) << readout().toStdString();
  // A world dropped on a loaded document gets the VRML item's refusal.
  drop(QString::fromStdString(writeEvrmlFile("dropped.wrl", grid.get(), true)), frame());
  // The whole list is compared, so this also shows that the first drop raised no message.
  EXPECT_EQ(prompts.messages, QStringList{"A file has already opened.\nUse File › Close first."});
  // A file of no known kind is named in the message.
  prompts.messages.clear();
  const std::string other = writeText("notes.txt", "hello\n");
  // drop() expects the enter event to be accepted here too: an unknown kind is turned down only
  // when it is dropped, where a message can name it.
  drop(QString::fromStdString(other), view());
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_TRUE(prompts.messages[0].contains(QString::fromStdString(other)));
  EXPECT_EQ(state().currentPpd->vertexCount, 25);
}

TEST_F(Conveniences, CloseGoesBackToEmptySoASecondWorldOpens) {
  const std::string world =
      "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, "
      "0 1 0, 1 1 0] } coordIndex [0 1 2 -1 1 3 2 -1] } }\n";
  runOpen(kCmdOpenVrml, writeText("first.wrl", world));
  ASSERT_TRUE(state().currentPpd);
  // The square has four vertices already, so a target of 4 asks for no removal; the conversion is
  // run to obtain originalPpd.
  convertTo(openConvertDialog(), 4);
  ASSERT_TRUE(state().originalPpd);
  run(kCmdOriginalMesh);  // Original Mesh checked
  prompts.messages.clear();
  QAction* close = frame()->actionById(kCmdClose);
  ASSERT_NE(close, nullptr);
  close->hover();
  EXPECT_EQ(frame()->messagePane()->text(), "Close the model");
  close->trigger();
  EXPECT_FALSE(state().currentPpd);
  EXPECT_FALSE(state().originalPpd);
  // displayedPpd is a plain pointer that does not keep its mesh alive, so it has to be cleared
  // with the meshes or it would dangle.
  EXPECT_EQ(state().displayedPpd, nullptr);
  EXPECT_EQ(state().showOriginal, 0);
  EXPECT_TRUE(readout().isEmpty());
  const std::string second = writeText("second.wrl", world);
  runOpen(kCmdOpenVrml, second);
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
  ASSERT_TRUE(state().currentPpd);
  EXPECT_EQ(state().currentPpd->kind, 1u);
  EXPECT_TRUE(readout().startsWith(QFileInfo(QString::fromStdString(second)).fileName()))
      << readout().toStdString();
}

TEST_F(Conveniences, RecentFilesAppearInTheFileMenuAndOpenThroughTheirFlow) {
  PpdPtr small = makeGrid(2);
  PpdPtr large = makeGrid(5);
  const QString first = QString::fromStdString(writePpdFile("first.ppd", small.get()));
  const QString second = QString::fromStdString(writeEvrmlFile("second.wrl", large.get(), false));
  runOpen(kCmdOpenPpd, first.toStdString());
  run(kCmdClose);
  runOpen(kCmdOpenEvrmlSubdivision, second.toStdString());
  // Newest first. The exact match relies on SetUp having cleared the settings, as does the missing
  // third item below.
  ASSERT_EQ(CQuorvelApp::instance()->recentFiles(), (QStringList{second, first}));
  QAction* one = frame()->actionById(kCmdRecentFile1);
  QAction* two = frame()->actionById(kCmdRecentFile1 + 1);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(frame()->actionById(kCmdRecentFile1 + 2), nullptr);
  EXPECT_EQ(one->text(), "&1 " + second);
  EXPECT_EQ(two->text(), "&2 " + first);
  // In the File menu, above Exit.
  const QList<QAction*> items = frame()->topMenu(0)->actions();
  const qsizetype at = items.indexOf(one);
  ASSERT_GE(at, 0);
  EXPECT_EQ(items.indexOf(two), at + 1);
  EXPECT_TRUE(items[at + 2]->isSeparator());
  EXPECT_EQ(items[at + 3], frame()->actionById(kCmdExit));
  two->hover();
  EXPECT_EQ(frame()->messagePane()->text(), "Open this file");

  // File2 is a PPD file: it replaces the world, as File > Open > PPD does.
  frame()->actionById(kCmdRecentFile1 + 1)->trigger();
  ASSERT_TRUE(state().currentPpd);
  EXPECT_EQ(state().currentPpd->vertexCount, 9);
  EXPECT_EQ(CQuorvelApp::instance()->recentFiles(), (QStringList{first, second}));
  // File2 is now the world: refused while a mesh is loaded, opened from Empty.
  frame()->actionById(kCmdRecentFile1 + 1)->trigger();
  EXPECT_EQ(prompts.messages, QStringList{"A file has already opened.\nUse File › Close first."});
  run(kCmdClose);
  frame()->actionById(kCmdRecentFile1 + 1)->trigger();
  ASSERT_TRUE(state().currentPpd);
  EXPECT_EQ(state().currentPpd->kind, 3u);
  EXPECT_EQ(state().currentPpd->vertexCount, 36);
}

TEST_F(Conveniences, ReadoutFollowsOpensConversionsAndLevels) {
  EXPECT_TRUE(readout().isEmpty());
  PpdPtr grid = makeGrid(6, 0.3);
  loadSubdivisionSurface(grid.get());
  // The file name as the fixture wrote it.
  const QString name = QFileInfo(QString::fromStdString(outFile("loaded-subdiv.wrl"))).fileName();
  const QString loaded = name + "  49 vertices  72 faces  level 0";
  EXPECT_EQ(readout().toStdString(), loaded.toStdString());
  CConvertDialog* d = openConvertDialog();
  convertTo(d, 20);
  // The counts are read back instead of assuming 20, since a conversion need not stop exactly at
  // its target.
  const Ppd* control = state().currentPpd.get();
  EXPECT_EQ(readout().toStdString(),
            QStringLiteral("%1  %2 vertices  %3 faces  level 0")
                .arg(name)
                .arg(control->vertexCount)
                .arg(control->faceCount)
                .toStdString());
  run(kCmdSubdivisionDown);
  const Ppd* level = state().displayedPpd;
  EXPECT_EQ(readout().toStdString(),
            QStringLiteral("%1  %2 vertices  %3 faces  level 1")
                .arg(name)
                .arg(level->vertexCount)
                .arg(level->faceCount)
                .toStdString());
  QKeyEvent n(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
  QCoreApplication::sendEvent(view(), &n);
  EXPECT_TRUE(readout().endsWith("level 2")) << readout().toStdString();
  run(kCmdOriginalMesh);  // Original Mesh: the copy before the conversion
  EXPECT_EQ(readout().toStdString(), loaded.toStdString());
  run(kCmdOriginalMesh);
  d->button(kIdReset)->click();
  EXPECT_EQ(readout().toStdString(), loaded.toStdString());
}

// A tetrahedron with its corners at centre +- half (each axis).
PpdPtr tetrahedronAt(double half, const Vector3& centre) {
  PpdPtr t = makeTetrahedron();
  // Maps each corner coordinate from 0 or 1 to -half or +half before adding the centre: with half
  // 5 and centre 1e15, 1 becomes 1e15 + 5, which a double still holds exactly.
  for (Vertex* v : vertexList(t))
    v->position = {centre.x + (2 * v->position.x - 1) * half,
                   centre.y + (2 * v->position.y - 1) * half,
                   centre.z + (2 * v->position.z - 1) * half};
  return t;
}

TEST_F(Conveniences, ReadoutSaysSoWhenTheMeshHasNoArea) {
  // Every triangle of the fan starts at vertex 0, and on this line its edges are parallel: the
  // cross product of (1,1,0) and (2,2,0) is zero. The flat cases therefore have no area at all,
  // not merely a tiny one.
  const std::vector<Vector3> line = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}};
  const std::vector<Vector3> onePlace(5, Vector3{0.5, 0.5, 0.5});
  const std::vector<std::vector<int>> fan = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  // The last two meshes are real solids of extreme size. With edges near 1e-200 a product of two
  // is about 1e-400, below the smallest double, and would come out as zero; at 3e38 a product
  // exceeds the range of a float. Neither may be reported as having no area.
  const struct {
    const char* name;
    PpdPtr mesh;
    const char* expected;
  } cases[] = {
      {"five collinear vertices", makeMesh(line, fan),
       "5 vertices  3 faces  level 0  the mesh has no area"},
      {"five vertices in one place", makeMesh(onePlace, fan),
       "5 vertices  3 faces  level 0  the mesh has no area"},
      {"a tetrahedron at +-3e38", tetrahedronAt(3e38, {0, 0, 0}), "4 vertices  4 faces  level 0"},
      {"a tetrahedron at +-1e-200", tetrahedronAt(1e-200, {0, 0, 0}),
       "4 vertices  4 faces  level 0"},
  };
  const QString name = QFileInfo(QString::fromStdString(outFile("loaded.ppd"))).fileName();
  for (const auto& c : cases) {
    loadPpd(c.mesh.get());
    EXPECT_EQ(readout().toStdString(), (name + "  " + c.expected).toStdString()) << c.name;
  }
  // A level of a flat mesh is as flat.
  run(kCmdClose);
  PpdPtr flat = makeMesh(line, fan);
  loadSubdivisionSurface(flat.get());
  run(kCmdSubdivisionDown);
  ASSERT_EQ(state().displayedPpd->level, 1);
  EXPECT_TRUE(readout().endsWith("level 1  the mesh has no area")) << readout().toStdString();
}

// The lit pixels of the drawing window and their mean brightness.
struct Lit {
  int pixels = 0;
  double brightness = 0.0;
};

Lit litPixels(CQuorvelView* v) {
  v->repaintNow();
  const QImage image = v->grabFramebuffer();
  Lit lit;
  double sum = 0.0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Integer division: a pixel whose channels add up to less than 3 counts as background, so
      // nearly black specks do not lower the mean.
      const int level = (c.red() + c.green() + c.blue()) / 3;
      if (level == 0) continue;
      ++lit.pixels;
      sum += level;
    }
  lit.brightness = lit.pixels ? sum / lit.pixels : 0.0;
  return lit;
}

TEST_F(Conveniences, ModelsOfEveryScaleAndPlaceShowAsTheUnitOneDoes) {
  // The rows after the first strain single precision: 1e30 overflows when squared, 1e-30 squares
  // to zero, and near 1e15 neighbouring floats lie 67108864 apart, so a side of 10 vanishes unless
  // the centre is taken away in double, where the step is 0.125.
  const struct {
    const char* name;
    double half;
    Vector3 centre;
  } cases[] = {
      {"unit", 0.5, {0, 0, 0}},
      {"+-1e30", 1e30, {0, 0, 0}},
      {"+-3e38", 3e38, {0, 0, 0}},
      {"+-1e-30", 1e-30, {0, 0, 0}},
      {"side 10 at 1e15", 5.0, {1e15, -1e15, 1e15}},
  };
  // Filled by the first row, which has to stay first because the later rows are measured against
  // it.
  Lit unit;
  for (const auto& c : cases) {
    // Handed over as read, every digit kept: the text formats write six
    // significant digits, which is no shape at all at 1e15.
    installLoadedMesh(state(), tetrahedronAt(c.half, c.centre), c.name);
    // One turned camera, fitted to each model.
    resetCamera(state().view);
    state().view.pendingAngleY = 35;
    state().view.pendingAngleX = 25;
    // Called outright, so the framing does not depend on whether the automatic fit would find one
    // necessary.
    run(kCmdFitModel);
    const Lit lit = litPixels(view());
    if (&c == &cases[0]) {
      unit = lit;
      ASSERT_GT(unit.pixels, 1000) << "the unit tetrahedron shows";
      ASSERT_GT(unit.brightness, 40.0) << "and is lit";
      continue;
    }
    // The tolerance is a whole-number hundredth of the unit count, at least 10 because of the
    // check above: 12345 lit pixels would allow 123 either way.
    EXPECT_NEAR(lit.pixels, unit.pixels, unit.pixels / 100) << c.name;
    EXPECT_NEAR(lit.brightness, unit.brightness, 2.0) << c.name;
  }
}

// Xvfb runs without a window manager here, so nobody else hands the focus over.
TEST_F(Conveniences, WindowTakesTheKeyboardFocusAtStartUpAndAfterDialogs) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
  EXPECT_EQ(QApplication::focusWidget(), view());
  // The key goes to whichever widget holds the focus, and the wireframe switch shows that the view
  // handled it. The comparison is with the value just before, since each successful call changes
  // it.
  auto keysReachTheView = [this] {
    const int before = state().wireframe;
    QTest::keyClick(QApplication::focusWidget(), 'x');
    return state().wireframe != before;
  };
  EXPECT_TRUE(keysReachTheView());

  // A modal dialog that really runs and closes.
  prompts.onDialog = [](QDialog& dialog) {
    // Set up before exec, which blocks until the dialog closes; the timer fires inside its event
    // loop.
    QTimer::singleShot(50, &dialog, &QDialog::accept);
    return dialog.exec();
  };
  run(kCmdAbout);
  EXPECT_EQ(prompts.dialogTitles, QStringList{"Version Information"});
  QTest::qWait(50);
  EXPECT_TRUE(QTest::qWaitForWindowActive(frame()));
  EXPECT_EQ(QApplication::focusWidget(), view());
  EXPECT_TRUE(keysReachTheView());

  // The modeless Convert dialog takes the keys while open and gives them back on Close.
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  d->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d));
  d->button(kIdClose)->click();
  QTest::qWait(50);
  EXPECT_TRUE(QTest::qWaitForWindowActive(frame()));
  EXPECT_EQ(QApplication::focusWidget(), view());
  EXPECT_TRUE(keysReachTheView());
}

// The real save dialog, answered while it waits.
QString answerSaveDialog(const QString& filter, const QString& typed, int filterIndex = 0,
                         bool* askedToOverwrite = nullptr) {
  QString answer = "unset";
  // Timers die with it: none fires once the answer is in.
  QObject guard;
  std::function<void()> poll;
  // Called repeatedly by a timer inside the dialogs' own event loops. It answers No to an
  // overwrite question, cancels the file dialog once a question has been seen, fills in and
  // accepts a fresh file dialog, and otherwise looks again after 10 ms. A caller that may meet the
  // question has to pass askedToOverwrite: without that flag the same name would be entered and
  // refused over and over.
  poll = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (askedToOverwrite) *askedToOverwrite = true;
      box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
      QTimer::singleShot(10, &guard, poll);
      return;
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      if (askedToOverwrite && *askedToOverwrite) {
        dialog->reject();
        return;
      }
      dialog->selectNameFilter(dialog->nameFilters().value(filterIndex));
      dialog->selectFile(typed);
      // An overwrite question runs its own loop inside accept: keep polling.
      QTimer::singleShot(10, &guard, poll);
      // Goes through the base class, because QFileDialog keeps its accept protected; the virtual
      // call still reaches it.
      static_cast<QDialog*>(dialog)->accept();  // the dialog's own accept, as OK does
      return;
    }
    QTimer::singleShot(10, &guard, poll);
  };
  QTimer::singleShot(0, &guard, poll);
  UiPrompts prompts;
  answer = prompts.saveFile(nullptr, filter);
  return answer;
}

// The filter's extension is added only to a name that has none: model.old stays as it is, and All
// Files has nothing to add. None of the rows writes a file, so one row cannot cause an overwrite
// question in another.
TEST(SaveDialog, NameWithoutAnExtensionGetsTheChosenFilters) {
  const QString folder = QString::fromStdString(outputPath("save-dialog"));
  QDir().mkpath(folder);
  const struct {
    const char* filter;
    int filterIndex;
    const char* typed;
    const char* expected;
  } cases[] = {
      {kPpdFilter, 0, "model", "model.ppd"},
      {kSmfFilter, 0, "model", "model.smf"},
      {kViewFilter, 0, "camera", "camera.vw"},
      {kVrmlFilter, 0, "world.wrl", "world.wrl"},
      {kPpdFilter, 0, "model.old", "model.old"},
      {kPpdFilter, 1, "model", "model"},  // All Files: as typed
      {kOtherMeshFilter, 0, "scan", "scan.obj"},
  };
  for (const auto& c : cases) {
    const QString answer =
        answerSaveDialog(QString::fromLatin1(c.filter), folder + "/" + c.typed, c.filterIndex);
    EXPECT_EQ(answer, folder + "/" + c.expected) << c.typed;
  }
}

// The file made here is exists.ppd and the name typed is exists, so the question can come up only
// if the extension is added before the check for an existing file. The separate folder keeps this
// file away from the other test's names.
TEST(SaveDialog, OverwriteQuestionIsAskedForTheNameWithItsExtension) {
  const QString folder = QString::fromStdString(outputPath("save-dialog-overwrite"));
  QDir().mkpath(folder);
  writeFileText((folder + "/exists.ppd").toStdString(), "header\nend\n");
  bool asked = false;
  const QString answer = answerSaveDialog(QString::fromLatin1(kPpdFilter), folder + "/exists", 0, &asked);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(answer.isEmpty()) << "No to the question, then Cancel";
}

}  // namespace
}  // namespace quorvel::test
