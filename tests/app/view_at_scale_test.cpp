// The window with a big mesh: a drag or the wheel draws the mesh's stand-in
// and the frame after it the full mesh; the status bar keeps every figure of
// the readout and the fit readable at the window's default size.
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/main_frame.h"
#include "app/quorvel_view.h"
#include "app/status_pane.h"
#include "app_fixture.h"
#include "test_mesh.h"
#include "viewer/scene.h"

namespace quorvel::test {
namespace {

class ViewAtScale : public AppTest {
 protected:
  // Paints the window now and says how many triangles the frame drew.
  std::int64_t paintedTriangles() {
    (void)view()->grabFramebuffer();
    return view()->scene().lastFrame.triangles;
  }
  // A sphere above a lowered stand-in limit, drawn once so that its
  // stand-in is made, and waited for.
  void loadBigMesh() {
    // Lowered before the mesh is loaded and painted. The sphere has 23 x 48 + 2 = 1106 vertices
    // and so 2208 triangles, far above 200.
    view()->scene().standInTriangles = 200;
    PpdPtr sphere = makeSphere(24, 48);
    loadPpd(sphere.get());
    full_ = paintedTriangles();
    // Were the full mesh not above the limit, the later checks for at most 200 triangles could not
    // tell the two meshes apart.
    ASSERT_GT(full_, 200);
    waitForStandIns(view()->scene());
    ASSERT_TRUE(standInReady(view()->scene(), state().displayedPpd));
  }
  // The delta is in eighths of a degree, so 120 is one notch (15 degrees) of a common wheel.
  // sendEvent delivers the event before it returns, so the caller can check the view straight
  // away.
  void wheel(int delta) {
    const QPointF at(view()->width() / 2.0, view()->height() / 2.0);
    QWheelEvent event(at, view()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view(), &event);
  }
  std::int64_t full_ = 0;
};

constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kBoth = Qt::ShiftModifier | Qt::ControlModifier;

TEST_F(ViewAtScale, EveryDragDrawsTheStandInAndItsReleaseTheFullMesh) {
  loadBigMesh();
  const struct {
    const char* name;
    Qt::KeyboardModifiers mods;
    Qt::MouseButton button;
  } drags[] = {{"turn", kShift, Qt::LeftButton},
               {"pan", kBoth, Qt::LeftButton},
               {"zoom", kCtrl, Qt::LeftButton},
               {"middle-button pan", Qt::NoModifier, Qt::MiddleButton}};
  for (const auto& d : drags) {
    SCOPED_TRACE(d.name);
    QTest::mousePress(view(), d.button, d.mods, {100, 100});
    EXPECT_FALSE(view()->cameraMoving()) << "a press alone moves nothing";
    // QTest::mouseMove takes neither a button nor modifiers; mouseEvent does, and the move needs
    // them to count as part of the drag.
    QTest::mouseEvent(QTest::MouseMove, view(), d.button, d.mods, {110, 104});
    EXPECT_TRUE(view()->cameraMoving());
    const std::int64_t moving = paintedTriangles();
    // An empty frame would also pass the limit below, so it is ruled out here.
    EXPECT_GT(moving, 0);
    EXPECT_LE(moving, 200);
    QTest::mouseRelease(view(), d.button, d.mods, {110, 104});
    EXPECT_FALSE(view()->cameraMoving());
    EXPECT_EQ(paintedTriangles(), full_);
  }
}

TEST_F(ViewAtScale, ReleaseOutsideTheWindowStillEndsTheStandIn) {
  loadBigMesh();
  QTest::mousePress(view(), Qt::LeftButton, kShift, {100, 100});
  QTest::mouseEvent(QTest::MouseMove, view(), Qt::LeftButton, kShift, {120, 100});
  ASSERT_TRUE(view()->cameraMoving());
  QTest::mouseRelease(view(), Qt::LeftButton, kShift, {-50, -50});
  // The drag and the camera's motion are separate states: a release at (-50, -50) ends the second
  // and leaves the first.
  EXPECT_EQ(view()->rotateDrag, 1) << "the drag itself goes on until a release over the window";
  EXPECT_FALSE(view()->cameraMoving());
  EXPECT_EQ(paintedTriangles(), full_);
}

TEST_F(ViewAtScale, WheelDrawsTheStandInUntilItsStepsStop) {
  loadBigMesh();
  // A wheel has no release to mark its end, so the view counts as moving until kMotionSettleMs
  // have passed without a step.
  wheel(120);
  EXPECT_TRUE(view()->cameraMoving());
  EXPECT_LE(paintedTriangles(), 200);
  QElapsedTimer clock;
  clock.start();
  // Events must be run for the view to notice that time is up. The bound of ten settle times makes
  // a view that never settles fail below instead of hanging the test.
  while (view()->cameraMoving() && clock.elapsed() < 10 * kMotionSettleMs) {
    processEvents();
    QThread::msleep(10);
  }
  // The clock starts only after the wheel event and a paint, so it may read a little less than the
  // full settle time; 20 ms are allowed for that.
  EXPECT_GE(clock.elapsed(), kMotionSettleMs - 20) << "not before the steps have settled";
  EXPECT_FALSE(view()->cameraMoving());
  EXPECT_EQ(paintedTriangles(), full_);
}

TEST_F(ViewAtScale, SaveImageDrawsTheFullMeshEvenMidDrag) {
  loadBigMesh();
  QTest::mousePress(view(), Qt::LeftButton, kShift, {100, 100});
  QTest::mouseEvent(QTest::MouseMove, view(), Qt::LeftButton, kShift, {110, 100});
  ASSERT_TRUE(view()->cameraMoving());
  EXPECT_FALSE(view()->renderImage(2).isNull());
  // Read directly, since paintedTriangles would paint a new frame and overwrite the count that
  // renderImage left.
  EXPECT_EQ(view()->scene().lastFrame.triangles, full_);
  QTest::mouseRelease(view(), Qt::LeftButton, kShift, {110, 100});
}

// The panes of the status bar at the window's default size: each shows its
// figures whole, inside the bar and clear of its neighbours.
class StatusBarAtDefaultSize : public AppTest {
 protected:
  // The text painted, its width in the pane's font, and the pane's room.
  static void expectShown(const QLabel* pane, const QStringList& figures) {
    const auto* status = dynamic_cast<const StatusPane*>(pane);
    ASSERT_TRUE(status) << pane->objectName().toStdString();
    const QString shown = status->shownText();
    for (const QString& figure : figures)
      EXPECT_TRUE(shown.contains(figure))
          << pane->objectName().toStdString() << ": \"" << figure.toStdString()
          << "\" not in \"" << shown.toStdString() << "\"";
    // The margin is taken off on both sides: a contents width of 300 with a margin of 4 leaves 292
    // for the text.
    const int room = pane->contentsRect().width() - 2 * pane->margin();
    EXPECT_LE(QFontMetrics(pane->font()).horizontalAdvance(shown), room)
        << pane->objectName().toStdString() << ": \"" << shown.toStdString() << "\"";
    EXPECT_EQ(pane->toolTip(), pane->text()) << "the whole text is the tooltip";
  }
  void expectLaidOutSideBySide() {
    // Changed texts only post a new layout; it has to be carried out before the geometries are
    // read.
    processEvents();
    QStatusBar* bar = frame()->statusBar();
    // Listed from left to right, as the loop compares each pane with the one before it.
    const QLabel* panes[] = {frame()->readoutPane(), frame()->fitPane(),
                             frame()->indicatorPane(0), frame()->indicatorPane(1),
                             frame()->indicatorPane(2)};
    int left = 0;
    for (const QLabel* pane : panes) {
      // Hidden or zero-width panes take no room and must not move the edge that the next pane is
      // held against.
      if (!pane->isVisible() || pane->width() == 0) continue;
      const QRect r = pane->geometry();
      EXPECT_GE(r.left(), left) << pane->objectName().toStdString() << " overlaps its neighbour";
      EXPECT_LE(r.right(), bar->contentsRect().right()) << pane->objectName().toStdString();
      // QRect::right() is left + width - 1, so a pane at 0 that is 100 wide ends at 99.
      left = r.right();
    }
  }
};

TEST_F(StatusBarAtDefaultSize, ReadoutAndFitOfAConversionShowEveryFigure) {
  // The room checked below means something only if the window still has its default width.
  ASSERT_EQ(frame()->width(), state().frameWidth);
  PpdPtr sphere = makeSphere(16, 24);
  loadSubdivisionSurface(sphere.get());
  CConvertDialog* d = openConvertDialog();
  convertTo(d, 60);
  QElapsedTimer clock;
  clock.start();
  // The fit's figures arrive while events are run, so the test polls for them, for a minute at
  // most; the assertion after the loop catches a fit that never came.
  while (!frame()->fitPane()->text().startsWith("fit rms") && clock.elapsed() < 60000) {
    processEvents();
    QThread::msleep(5);
  }
  ASSERT_TRUE(frame()->fitPane()->text().startsWith("fit rms"));
  d->close();
  run(kCmdSubdivisionDown);
  processEvents();
  // Fetched after the level command, so that the counts are those of the mesh now displayed.
  const Ppd* shown = state().displayedPpd;
  expectLaidOutSideBySide();
  expectShown(frame()->readoutPane(),
              {QString::number(shown->vertexCount), QString::number(shown->faceCount),
               QStringLiteral("level 1")});
  // "fit rms R %  Hausdorff H %": both numbers.
  const QStringList words = frame()->fitPane()->text().split(' ', Qt::SkipEmptyParts);
  // "fit rms 0.0123 %  Hausdorff 0.456 %" splits into seven words, the double space giving none,
  // with the numbers at 2 and 5.
  ASSERT_EQ(words.size(), 7);
  expectShown(frame()->fitPane(), {words[2], words[5]});
}

// The longest texts the panes get, in the two wordings the window gives
// them: seven-digit counts of a fourth level, a long file name, figures in
// exponent form, a mesh without area; and a long prompt beside them.
TEST_F(StatusBarAtDefaultSize, TheLongestReadoutsKeepTheirFiguresWhole) {
  const QString name = QStringLiteral("a-rather-long-scan-of-the-stanford-dragon-vrip.smf  ");
  // The two spaces that part the name from the counts are left out of its length, so they are not
  // part of what may be elided.
  const int n = static_cast<int>(name.size()) - 2;
  const struct {
    const char* name;
    QString readout, shortReadout;
    int nameLength;
    QStringList readoutFigures;
    QString fit, shortFit;
    QStringList fitFigures;
  } cases[] = {
      {"a fourth level and its fit", name + "1657090 vertices  3314176 faces  level 4",
       name + "1657090 v  3314176 f  level 4", n, {"1657090", "3314176", "level 4"},
       "fit rms 1.23e-05 %  Hausdorff 0.000456 %", "rms 1.23e-05 %  max 0.000456 %",
       {"1.23e-05", "0.000456"}},
      {"a mesh without area",
       name + "4370645 vertices  8714140 faces  level 0  the mesh has no area",
       name + "4370645 v  8714140 f  level 0  no area", n,
       {"4370645", "8714140", "level 0", "no area"}, "", "", {}},
      {"no file name", "1657090 vertices  3314176 faces  level 4", "1657090 v  3314176 f  level 4",
       0, {"1657090", "3314176", "level 4"}, "fit rms 0.0123 %  Hausdorff 0.456 %",
       "rms 0.0123 %  max 0.456 %", {"0.0123", "0.456"}},
      {"measuring", name + "437645 vertices  871414 faces  level 0",
       name + "437645 v  871414 f  level 0", n, {"437645", "871414", "level 0"},
       "fit: measuring", "", {"fit: measuring"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* readout = dynamic_cast<StatusPane*>(frame()->readoutPane());
    auto* fit = dynamic_cast<StatusPane*>(frame()->fitPane());
    ASSERT_TRUE(readout && fit);
    // The pane gets the full wording, the length of the name at its front and a shorter wording to
    // fall back on.
    readout->setPaneText(c.readout, c.nameLength, c.shortReadout);
    fit->setPaneText(c.fit, 0, c.shortFit);
    frame()->messagePane()->setText(
        "Convert the current mesh to a coarser one, keeping its shape as well as it can");
    expectLaidOutSideBySide();
    // The figures are picked to occur in both wordings, so either may be painted: "no area" is
    // also found in "the mesh has no area".
    expectShown(readout, c.readoutFigures);
    if (!c.fit.isEmpty()) expectShown(fit, c.fitFigures);
    EXPECT_EQ(readout->text(), c.readout) << "the pane's text stays whole";
  }
}

using StatusPaneText = AppTest;  // the application object, no window needed

TEST_F(StatusPaneText, ElidesItsNameInTheMiddleBeforeAnyFigure) {
  StatusPane pane;
  const QString text = QStringLiteral("dragon_vrip_res2.smf  100250 vertices  202520 faces  level 0");
  pane.setPaneText(text, 20);
  const QFontMetrics metrics(pane.font());
  const int whole = metrics.horizontalAdvance(text);
  // The name is exactly 20 characters long, so the figures begin with the two spaces after it.
  const QString figures = text.mid(20);
  // A width that just fits is enough: nothing is cut until there is less room than the whole text
  // needs.
  EXPECT_EQ(pane.shownText(whole), text);
  const QString narrower = pane.shownText(whole - 30);
  EXPECT_TRUE(narrower.endsWith(figures)) << narrower.toStdString();
  EXPECT_TRUE(narrower.startsWith("dr")) << narrower.toStdString();
  EXPECT_TRUE(narrower.contains(QChar(0x2026))) << narrower.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(narrower), whole - 30);
  // No room for a letter of the name: an ellipsis stands for it.
  EXPECT_EQ(pane.shownText(metrics.horizontalAdvance(figures)), QString(QChar(0x2026)) + figures);
  // The smallest width still holds an ellipsis and all figures. Taking the difference from
  // sizeHint keeps whatever the pane adds around its text: with a hint of 410, a whole text of 400
  // and a shortest form of 300, it is 310.
  EXPECT_EQ(pane.minimumSizeHint().width(),
            pane.sizeHint().width() - whole + metrics.horizontalAdvance(QChar(0x2026) + figures));
  // A pane without a name is never cut short by itself.
  pane.setPaneText(figures);
  // With no name length given there is nothing to elide, so even 10 pixels get the full text, and
  // the minimum size equals the preferred one.
  EXPECT_EQ(pane.shownText(10), figures);
  EXPECT_EQ(pane.minimumSizeHint(), pane.sizeHint());
}

}  // namespace
}  // namespace quorvel::test
