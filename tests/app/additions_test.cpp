// Save Image, Undo and Redo, the view's keys beside their menu items, the
// wheel's zoom toward the cursor, and the busy cursor of long opens and
// refinements, through the real main window on the virtual display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/cursor_zoom.h"
#include "app/quorvel_view.h"
#include "app/ui_prompts.h"
#include "app/undo_history.h"
#include "app_fixture.h"
#include "formats/ppd_file.h"
#include "test_mesh.h"
#include "viewer/camera.h"

namespace quorvel::test {
namespace {

using Additions = AppTest;

// ---------------------------------------------------------------- Save Image

QSize viewPixels(CQuorvelView* view) {
  // Qt measures widgets in logical pixels; the ratio turns them into the device pixels that are
  // drawn. A width of 600 at a ratio of 1.5 is 900.
  const qreal ratio = view->devicePixelRatioF();
  return {static_cast<int>(std::lround(view->width() * ratio)),
          static_cast<int>(std::lround(view->height() * ratio))};
}

TEST_F(Additions, SavedImageIsTheViewAtTheChosenMultipleWithBackgroundAndMesh) {
  ASSERT_TRUE(view()->glReady());
  loadPpd(makeSphere(12, 16).get());
  // Fitting puts the sphere in the middle of the view and leaves the corners empty, which the
  // pixel checks below depend on.
  run(kCmdFitModel);
  prompts.colorAnswer = QColor(255, 0, 0);
  run(kCmdBackgroundColor);
  processEvents();
  const QSize base = viewPixels(view());
  for (int scale : kImageScales) {
    SCOPED_TRACE(scale);
    // The answer has to be in place before the command runs, since the command asks for it while
    // saving.
    prompts.scaleAnswer = scale;
    const std::string path = outFile("view-" + std::to_string(scale) + ".png");
    runSave(kCmdSaveImage, path);
    ASSERT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
    EXPECT_EQ(prompts.saveFilters.last(), kImageFilter);
    EXPECT_EQ(prompts.scaleViewSizes.last(), base) << "the chooser is told the view's size";
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path), "PNG"));
    EXPECT_EQ(image.size(), base * scale);
    // A corner shows the background; the middle, where the fitted sphere
    // is, does not.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(255, 0, 0));
    EXPECT_NE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(255, 0, 0));
  }
  // The view itself is drawn at its own size again afterwards.
  EXPECT_EQ(state().view.screenWidth, base.width());
  EXPECT_EQ(state().view.screenHeight, base.height());
}

TEST_F(Additions, SaveImageCancelledAtTheSizeAsksForNoFileAndWritesNothing) {
  // An empty answer stands for cancelling the size chooser.
  prompts.scaleAnswer.reset();
  const std::string path = outFile("never.png");
  // A file left by an earlier run would make the check below fail. It does not matter if there is
  // none.
  std::remove(path.c_str());
  runSave(kCmdSaveImage, path);
  // The size is asked before the file name, so cancelling there must leave the file chooser
  // unopened.
  EXPECT_TRUE(prompts.saveFilters.isEmpty());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(Additions, SaveImageToAnUnwritablePathSaysSo) {
  prompts.scaleAnswer = 1;
  runSave(kCmdSaveImage, outFile("missing-folder") + "/view.png");
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_TRUE(prompts.messages[0].startsWith("Can't write ")) << prompts.messages[0].toStdString();
}

// ------------------------------------------------------------- Undo and Redo

// The document as PPD text: the current mesh, then the copy before its
// last conversion ("" for none).
struct DocumentText {
  std::string current;
  std::string original;
};

// Turns a mesh into text by way of a file, so that two states of the document can be compared as
// strings. The file is overwritten at the next call with the same path; the returned text is what
// the tests keep. No mesh gives an empty text.
std::string ppdText(const Ppd* mesh, const std::string& path) {
  if (!mesh) return {};
  EXPECT_TRUE(writePpd(path, mesh)) << path;
  return readFileText(path);
}

DocumentText documentText(const AppState& state) {
  return {ppdText(state.currentPpd.get(), AppTest::outFile("current.ppd")),
          ppdText(state.originalPpd.get(), AppTest::outFile("original.ppd"))};
}

void expectDocument(const AppState& state, const DocumentText& expected, const char* when,
                    std::size_t step) {
  const DocumentText now = documentText(state);
  EXPECT_EQ(now.current, expected.current) << when << " to step " << step;
  EXPECT_EQ(now.original, expected.original) << when << " to step " << step;
  // The display follows: the current mesh ("Original Mesh" is unchecked).
  EXPECT_EQ(state.displayedPpd, state.currentPpd.get()) << when << " to step " << step;
}

TEST_F(Additions, TenUndosAndRedosBringBackEveryStepByteForByte) {
  loadPpd(makeSphere(12, 16).get());
  CConvertDialog* dialog = openConvertDialog();
  ASSERT_NE(dialog, nullptr);
  // Conversions with Reset among them; 0 stands for Reset.
  const int steps[] = {160, 140, 120, 0, 110, 100, 0, 90, 80, 70};
  // seen[0] is the document as loaded and seen[k] the one after step k, so ten steps make eleven
  // entries. Undo walks this list down and Redo walks it up.
  std::vector<DocumentText> seen{documentText(state())};
  for (int target : steps) {
    if (target == 0)
      dialog->button(kIdReset)->click();
    else
      convertTo(dialog, target);
    seen.push_back(documentText(state()));
    // Two equal neighbours would let an Undo that does nothing pass unnoticed, so a step has to
    // change the mesh.
    ASSERT_NE(seen.back().current, seen[seen.size() - 2].current) << "step " << seen.size() - 1;
  }
  // Messages from the conversions are dropped here, so the check at the end sees those of Undo and
  // Redo alone.
  prompts.messages.clear();
  // The comparison comes before the decrement: starting from 10, the body sees steps 9 down to 0,
  // and the unsigned counter is not used after it wraps.
  for (std::size_t step = seen.size() - 1; step-- > 0;) {
    run(kCmdUndo);
    expectDocument(state(), seen[step], "undo", step);
  }
  const DocumentText first = documentText(state());
  run(kCmdUndo);  // nothing before the loaded mesh
  EXPECT_EQ(documentText(state()).current, first.current);
  for (std::size_t step = 1; step < seen.size(); ++step) {
    run(kCmdRedo);
    expectDocument(state(), seen[step], "redo", step);
  }
  run(kCmdRedo);  // nothing after the last step
  EXPECT_EQ(documentText(state()).current, seen.back().current);
  EXPECT_TRUE(prompts.messages.isEmpty()) << "Undo and Redo say nothing";
}

TEST_F(Additions, UndoneConversionConvertsAgainAndReachesLevelsAsBefore) {
  loadSubdivisionSurface(makeSphere(12, 16).get());
  CConvertDialog* dialog = openConvertDialog();
  convertTo(dialog, 100);
  const std::string converted = documentText(state()).current;
  run(kCmdUndo);
  // The mesh as loaded again: an extended VRML subdivision surface, whose
  // levels can be refined, with its control-mesh marks.
  ASSERT_EQ(state().currentPpd->kind, 3u);
  // Undo went back to before the first conversion, where there is no earlier copy to keep.
  EXPECT_EQ(state().originalPpd, nullptr);
  run(kCmdSubdivisionDown);
  // A refined level is a mesh of its own, shown in place of the control mesh while currentPpd
  // stays as it was. Redo below must not leave that level on display.
  ASSERT_NE(state().displayedPpd, state().currentPpd.get());
  EXPECT_EQ(state().displayedPpd->level, 1);
  // Redo drops the levels of the mesh it replaces and shows the control mesh.
  run(kCmdRedo);
  EXPECT_EQ(documentText(state()).current, converted);
  EXPECT_EQ(state().displayedPpd, state().currentPpd.get());
  EXPECT_EQ(state().currentPpd->kind, 3u) << "a converted mesh stays a subdivision surface";
  EXPECT_EQ(dialog->edit(kIdCurrentVertexCount)->text(), "178")
      << "the dialog's count follows the copy before the conversion";
}

TEST_F(Additions, UndoWhileOriginalMeshIsCheckedShowsTheRestoredCopy) {
  loadPpd(makeSphere(12, 16).get());
  CConvertDialog* dialog = openConvertDialog();
  convertTo(dialog, 150);
  convertTo(dialog, 120);
  run(kCmdOriginalMesh);
  ASSERT_EQ(state().displayedPpd, state().originalPpd.get());
  // The original is the copy from before the last conversion, so it has 150 vertices here. Undoing
  // the second conversion restores the pair left by the first: 178 for the original and 150 for
  // the current mesh.
  run(kCmdUndo);
  EXPECT_EQ(state().showOriginal, 1);
  EXPECT_EQ(state().displayedPpd, state().originalPpd.get());
  EXPECT_EQ(state().originalPpd->vertexCount, 178);
  EXPECT_EQ(state().currentPpd->vertexCount, 150);
}

TEST_F(Additions, ANewStepDropsTheRedoStepsAndAnOpenDropsThemAll) {
  loadPpd(makeSphere(12, 16).get());
  CConvertDialog* dialog = openConvertDialog();
  convertTo(dialog, 160);
  convertTo(dialog, 140);
  run(kCmdUndo);
  EXPECT_EQ(state().history.redoCount(), 1u);
  // Converting from an undone state starts a new line of steps, so the undone conversion can no
  // longer be redone.
  convertTo(dialog, 120);
  EXPECT_EQ(state().history.redoCount(), 0u);
  const std::string now = documentText(state()).current;
  run(kCmdRedo);
  EXPECT_EQ(documentText(state()).current, now) << "the undone 140 is gone";
  // The two steps are the conversions to 160 and to 120; the Redo above had nothing to do and
  // added none.
  EXPECT_EQ(state().history.undoCount(), 2u);

  loadPpd(makeTetrahedron().get());
  EXPECT_EQ(state().history.undoCount(), 0u);
  run(kCmdUndo);
  EXPECT_EQ(state().currentPpd->vertexCount, 4) << "the earlier mesh does not come back";
}

TEST_F(Additions, CancelledConversionLeavesNoUndoStep) {
  loadPpd(makeSphere(40, 60).get());
  const int loaded = state().currentPpd->vertexCount;
  CConvertDialog* dialog = openConvertDialog();
  // With no delay the progress dialog appears at once, so there is something to cancel before the
  // conversion ends.
  CConvertDialog::setProgressDelayMs(0);
  // The progress dialog's Cancel, pressed as soon as it is shown.
  QTimer::singleShot(0, [] {
    // The test holds no pointer to the progress dialog, so it is looked for among the top-level
    // windows. The cast gives null for windows of other kinds.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* progress = qobject_cast<QProgressDialog*>(w); progress && progress->isVisible())
        progress->cancel();
  });
  // This call returns after the conversion has ended, so the Cancel has to come from the timer
  // above, which fires when events are processed in the meantime.
  convertTo(dialog, 10);
  // An unchanged count proves that the Cancel came in time. Without this, the check below could be
  // looking at a finished conversion.
  ASSERT_EQ(state().currentPpd->vertexCount, loaded) << "the conversion was cancelled";
  EXPECT_EQ(state().history.undoCount(), 0u);
}

TEST_F(Additions, OldestStepsGoFirstWhenTheKeptMeshesPassTheBudget) {
  loadPpd(makeSphere(12, 16).get());
  CConvertDialog* dialog = openConvertDialog();
  const int targets[] = {170, 160, 150, 140, 130, 120};
  // counts[0] is the loaded mesh and counts[k] the result of step k. The actual counts are
  // recorded, so the test does not depend on a conversion hitting its target exactly.
  std::vector<int> counts{state().currentPpd->vertexCount};
  for (int target : targets) {
    convertTo(dialog, target);
    counts.push_back(state().currentPpd->vertexCount);
  }
  const std::size_t held = state().history.heldBytes();
  ASSERT_EQ(state().history.undoCount(), 6u);
  ASSERT_GT(held, 0u);
  // A budget below what the six steps hold, above what the newest three do.
  state().history.setBudget(held * 3 / 5);
  // The count is read straight after the budget changes: older steps have to go at once, without
  // waiting for the next conversion.
  const std::size_t kept = state().history.undoCount();
  ASSERT_GE(kept, 1u);
  ASSERT_LT(kept, 6u);
  EXPECT_LE(state().history.heldBytes(), held * 3 / 5);
  for (std::size_t i = 1; i <= kept; ++i) {
    run(kCmdUndo);
    // counts has seven entries, so the first Undo must give counts[5], the result of the fifth
    // conversion. This shows that the newest steps were the ones kept.
    EXPECT_EQ(state().currentPpd->vertexCount, counts[counts.size() - 1 - i]) << "undo " << i;
  }
  const int oldestKept = state().currentPpd->vertexCount;
  run(kCmdUndo);
  EXPECT_EQ(state().currentPpd->vertexCount, oldestKept) << "the oldest steps are gone";
}

TEST(UndoBudget, IsAQuarterOfThePhysicalMemory) {
  // Both factors become double before they are multiplied, so the product cannot overflow an
  // integer type.
  const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                          static_cast<double>(sysconf(_SC_PAGESIZE));
  // The tolerance is a thousandth of the physical memory, which leaves room for rounding: with 16
  // GiB the budget must be 4 GiB to within about 16 MiB.
  EXPECT_NEAR(static_cast<double>(defaultUndoBudget()), physical / 4, physical / 1000);
}

// ------------------------------------------------- the view's keys in menus

// The key presses that reach the drawing window itself.
struct KeyWatch : QObject {
  QString typed;
  bool eventFilter(QObject*, QEvent* event) override {
    // Returning false passes the event on, so the view still acts on the key while it is being
    // recorded. Returning true would swallow it.
    if (event->type() == QEvent::KeyPress) typed += static_cast<QKeyEvent*>(event)->text();
    return false;
  }
};

TEST_F(Additions, MenuShowsTheViewsKeysWhileTheKeysStillGoToTheView) {
  loadSubdivisionSurface(makeSphere(12, 16).get());
  const struct {
    int id;
    char key;
    const char* shown;
  } keys[] = {{kCmdShading, 'z', "Z"},       {kCmdWireframe, 'x', "X"},
              {kCmdShowPoints, 'c', "C"},    {kCmdSubdivisionDown, 'n', "N"},
              {kCmdSubdivisionUp, 'm', "M"}, {kCmdFitModel, 'f', "F"}};
  KeyWatch watch;
  view()->installEventFilter(&watch);
  // Key presses are meant for the widget with the focus, as they are when a user types.
  view()->setFocus();
  for (const auto& k : keys) {
    QAction* item = frame()->actionById(k.id);
    ASSERT_NE(item, nullptr) << k.shown;
    EXPECT_EQ(item->shortcut().toString(), k.shown);
    watch.typed.clear();
    // The item's shortcut is the same key, so Qt could fire the item instead of handing the key to
    // the view. The test counts both ways: the view must get the key once and the item must stay
    // quiet.
    int triggered = 0;
    const auto connection = QObject::connect(item, &QAction::triggered, [&] { ++triggered; });
    QTest::keyClick(view(), k.key);
    // The lambda refers to the local counter, so it is disconnected before the counter goes out of
    // scope.
    QObject::disconnect(connection);
    EXPECT_EQ(watch.typed, QString(QLatin1Char(k.key))) << "the view got the key " << k.key;
    EXPECT_EQ(triggered, 0) << "the menu item did not fire for " << k.key;
  }
  view()->removeEventFilter(&watch);
  // What the keys did: each switch toggled once, one level down and up again.
  EXPECT_EQ(state().shading, 0);
  EXPECT_EQ(state().wireframe, 1);
  EXPECT_EQ(state().showPoints, 1);
  EXPECT_EQ(state().displayedPpd, state().currentPpd.get());
}

TEST_F(Additions, PointsItemIsTheSwitchOfTheKeyC) {
  EXPECT_FALSE(frame()->actionById(kCmdShowPoints)->isChecked());
  run(kCmdShowPoints);
  EXPECT_EQ(state().showPoints, 1);
  EXPECT_TRUE(frame()->actionById(kCmdShowPoints)->isChecked());
  QTest::keyClick(view(), 'c');
  // The key does not go through the menu item, so the check mark is brought up to date before it
  // is read.
  frame()->updateCommandUi();
  EXPECT_EQ(state().showPoints, 0);
  EXPECT_FALSE(frame()->actionById(kCmdShowPoints)->isChecked());
}

// ------------------------------------------------------- zoom toward cursor

// Where a world point shows, in normalised device coordinates, through the
// camera as the next frame sets it up.
QPointF ndcOf(const ViewState& view, const Vector3& p) {
  // The camera is prepared in a copy, so looking up a point does not change the view under test.
  ViewState next = view;
  prepareCamera(next);
  double modelview[16], projection[16];
  modelviewMatrix(next, modelview);
  projectionMatrix(next, projection);
  const double in[4] = {p.x, p.y, p.z, 1.0};
  double eye[4], clip[4];
  // The matrices are column-major: row r of column c is at 4 * c + r, and the last column holds
  // the translation.
  for (int r = 0; r < 4; ++r)
    eye[r] = modelview[r] * in[0] + modelview[4 + r] * in[1] + modelview[8 + r] * in[2] +
             modelview[12 + r] * in[3];
  for (int r = 0; r < 4; ++r)
    clip[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2] +
              projection[12 + r] * eye[3];
  // Dividing by w gives coordinates that run from -1 to 1 across the view.
  return {clip[0] / clip[3], clip[1] / clip[3]};
}

// The point of the plane through the orbit centre, facing the camera, that
// shows at (ndcX, ndcY).
Vector3 planePointAt(const ViewState& view, double ndcX, double ndcY) {
  ViewState next = view;
  prepareCamera(next);
  // Zooming in brings the camera nearer the orbit centre: twice the zoom is half the distance.
  const double d = next.focalDistance / next.zoom;
  const double t = std::tan(next.viewAngle * kHalfDegreesToRadians);
  const Vector3 centre = next.referencePoint + next.translate;
  // d * t is half the height of the view in this plane, and the aspect widens it to half the
  // width. With d = 2, t = 0.5 and an aspect of 2, the point at (1, 1) lies 2 along axisX and 1
  // along axisY from the centre.
  return centre + (ndcX * d * t * next.aspect) * next.axisX + (ndcY * d * t) * next.axisY;
}

TEST(WheelZoomToward, KeepsThePointUnderTheCursorWhereItIs) {
  const struct {
    double notches, x, y;
    int width, height;
    double angleX, angleY;  // a rotation of the camera first
  } cases[] = {{1, 0.5, 0.25, 600, 600, 0, 0},    {-2, -0.8, 0.9, 600, 600, 0, 0},
               {3, 0.9, -0.9, 800, 400, 30, 50},  {0.5, -0.3, -0.6, 400, 700, -20, 10},
               {-1, 1.0, 1.0, 640, 480, 0, 90}};
  for (const auto& c : cases) {
    ViewState view;
    initViewState(view, c.width, c.height);
    view.translate = {0.3, -0.2, 0.1};
    rotateView(view, static_cast<int>(c.angleY), static_cast<int>(c.angleX));
    // The world point is worked out before the zoom and projected again after it. The way there
    // uses the camera's axes and the way back its matrices, so the two helpers also check each
    // other.
    const Vector3 target = planePointAt(view, c.x, c.y);
    const float zoomBefore = view.zoom;
    wheelZoomToward(view, c.notches, c.x, c.y);
    const QPointF seen = ndcOf(view, target);
    EXPECT_NEAR(seen.x(), c.x, 1e-6) << c.notches << " at " << c.x << "," << c.y;
    EXPECT_NEAR(seen.y(), c.y, 1e-6) << c.notches << " at " << c.x << "," << c.y;
    // Zoom grows by a power of the notches, so negative notches zoom out and half notches work
    // too.
    EXPECT_FLOAT_EQ(view.zoom, zoomBefore * static_cast<float>(std::pow(kWheelZoomFactor, c.notches)));
  }
}

TEST(WheelZoomToward, AtTheCentreOrAtTheZoomLimitMovesNothing) {
  ViewState view;
  // The centre of the view stays put under any zoom, so no shift is needed, and the translation
  // must remain exactly zero.
  wheelZoomToward(view, 2, 0.0, 0.0);
  EXPECT_EQ(view.translate.x, 0.0);
  EXPECT_EQ(view.translate.y, 0.0);
  EXPECT_EQ(view.translate.z, 0.0);
  // At the limit the zoom cannot grow. A shift made for a zoom that did not happen would slide the
  // model away from the cursor.
  view.zoom = kMaxWheelZoom;
  wheelZoomToward(view, 1, 0.7, 0.7);
  EXPECT_EQ(view.translate.x, 0.0);
  EXPECT_EQ(view.translate.y, 0.0);
}

TEST_F(Additions, WheelOverTheViewZoomsTowardTheCursor) {
  const QPointF at(view()->width() * 0.75, view()->height() * 0.25);
  const double ndcX = 2.0 * at.x() / view()->width() - 1.0;
  // Widget coordinates grow downward and normalised ones upward, hence the flip: a quarter of the
  // way down gives 0.5, and three quarters of the way across gives 0.5 as well.
  const double ndcY = 1.0 - 2.0 * at.y() / view()->height();
  const Vector3 target = planePointAt(state().view, ndcX, ndcY);
  // Qt reports 120 for one notch of an ordinary wheel, so 240 is two notches, and the zoom
  // expected below is 1.25 * 1.25 = 1.5625.
  QWheelEvent wheel(at, view()->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view(), &wheel);
  EXPECT_FLOAT_EQ(state().view.zoom, 1.5625f);
  const QPointF seen = ndcOf(state().view, target);
  EXPECT_NEAR(seen.x(), ndcX, 1e-6);
  EXPECT_NEAR(seen.y(), ndcY, 1e-6);
}

// ------------------------------------------------------------ busy cursor

// What the window shows while work runs, sampled by a timer.
struct BusySample {
  // Stays false when the timer never fired, which tells a window that showed nothing from one that
  // was not looked at.
  bool sampled = false;
  bool barShown = false;
  bool waitCursor = false;
  bool held = false;
};

void sampleSoon(CMainFrame* frame, BusySample& sample) {
  // The timer fires when events are next processed. It writes through a reference, so the caller's
  // sample must still exist then.
  QTimer::singleShot(0, frame, [frame, &sample] {
    sample.sampled = true;
    sample.barShown = frame->busyBar()->isVisible();
    sample.waitCursor =
        QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    sample.held = appState().converting;
  });
}

TEST_F(Additions, LongWorkShowsTheBusyCursorAndBarShortWorkNothing) {
  struct Case {
    int delayMs;
    int workMs;
    bool busy;
  } cases[] = {{20, 150, true}, {500, 0, false}};
  for (const Case& c : cases) {
    CMainFrame::setBusyDelayMs(c.delayMs);
    BusySample sample;
    sampleSoon(frame(), sample);
    // Sleeping 150 ms outlasts the 20 ms delay and counts as busy. Work of no length ends before
    // the 500 ms are over, so no events run and the timer stays pending.
    frame()->runWhileBusy([&] { std::this_thread::sleep_for(std::chrono::milliseconds(c.workMs)); });
    EXPECT_EQ(sample.sampled, c.busy) << "events run only while busy";
    EXPECT_EQ(sample.barShown, c.busy);
    EXPECT_EQ(sample.waitCursor, c.busy);
    EXPECT_EQ(sample.held, c.busy) << "the meshes are held meanwhile";
    // This comes after the checks on the sample, because it also fires a timer still pending from
    // the short case, while the sample is still alive.
    processEvents();
    EXPECT_FALSE(frame()->busyBar()->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(state().converting);
  }
  // The delay is shared by all main windows, so it is set back for the tests that follow.
  CMainFrame::setBusyDelayMs(500);
}

TEST_F(Additions, OpensAndRefinementsRunThroughTheBusyWait) {
  // With no delay even a short open or refinement counts as long work, so the test does not depend
  // on the machine's speed.
  CMainFrame::setBusyDelayMs(0);
  struct Step {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"an SMF open", [&] { runOpen(kCmdOpenSmf, dataPath("meshes/bunny.smf")); }},
      {"a refinement", [&] { run(kCmdSubdivisionDown); }},
  };
  // Refinement needs a subdivision surface: the bunny becomes one first.
  for (Step& step : steps) {
    if (std::string(step.what) == "a refinement") {
      ASSERT_TRUE(state().currentPpd);
      // Changed by hand between the two steps, once the open has put the bunny in place.
      state().currentPpd->kind = 3;
    }
    BusySample sample;
    // Queued before the step starts, since the step returns when its work is over and the busy
    // signs are gone by then.
    sampleSoon(frame(), sample);
    step.act();
    EXPECT_TRUE(sample.sampled) << step.what;
    EXPECT_TRUE(sample.barShown) << step.what;
    EXPECT_TRUE(sample.waitCursor) << step.what;
    processEvents();
  }
  EXPECT_EQ(state().displayedPpd->level, 1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  CMainFrame::setBusyDelayMs(500);
}

}  // namespace
}  // namespace quorvel::test
