// The drawing window's events: press, drag step and release with Shift and
// Ctrl read from the events, and the key table.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "test_mesh.h"
#include "viewer/camera.h"

namespace quorvel::test {
namespace {

// Sends mouse and key events to the drawing window and checks the drag flags, the last mouse
// position, the view state and the number of repaint requests. A press records the position and
// picks a flag from the modifiers; a move that matches the flag and its keys applies the distance
// from the recorded position and then advances it; the left release ends the drag. Expected views
// come from applying the camera functions to a copy of the state, which must be taken before the
// move under test. Repaints are compared with a count read just before the event.
class ViewWindow : public AppTest {
 protected:
  void press(QPoint at, Qt::KeyboardModifiers mods, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(view(), button, mods, at);
  }
  void move(QPoint to, Qt::KeyboardModifiers mods) {
    QTest::mouseEvent(QTest::MouseMove, view(), Qt::NoButton, mods, to);
  }
  void release(QPoint at, Qt::KeyboardModifiers mods, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(view(), button, mods, at);
  }
  // The event has key code 0 and carries only text, so the window can act on nothing but the
  // character. It is sent directly to set the repeat flag, and has been handled when this returns.
  void type(const QString& text, bool autoRepeat = false) {
    QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, text, autoRepeat);
    QCoreApplication::sendEvent(view(), &event);
  }
  // Returns a copy, so a test can step it with the camera functions without touching the view on
  // screen.
  ViewState start() const { return state().view; }
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kBoth = Qt::ShiftModifier | Qt::ControlModifier;

TEST_F(ViewWindow, HasAWorkingOpenGLContext) { EXPECT_TRUE(view()->glReady()); }

TEST_F(ViewWindow, PressSetsTheFlagOfItsModifiers) {
  const struct {
    Qt::KeyboardModifiers mods;
    int rotate, pan, zoom;
  } cases[] = {{kShift, 1, 0, 0}, {kBoth, 0, 1, 0}, {kCtrl, 0, 0, 1}, {kNone, 0, 0, 0}};
  for (const auto& c : cases) {
    // Clears what an earlier row may have left, so each row sees only the effect of its own press.
    view()->rotateDrag = view()->panDrag = view()->zoomDrag = 0;
    press({30, 40}, c.mods);
    EXPECT_EQ(view()->rotateDrag, c.rotate);
    EXPECT_EQ(view()->panDrag, c.pan);
    EXPECT_EQ(view()->zoomDrag, c.zoom);
    EXPECT_EQ(view()->lastMouseX, 30);
    EXPECT_EQ(view()->lastMouseY, 40);
    release({30, 40}, c.mods);
  }
}

TEST_F(ViewWindow, PressWithAModifierLeavesTheOtherFlagsAndAPlainPressClearsThem) {
  press({10, 10}, kShift);
  // No release reached the window: the rotate flag is still set.
  press({10, 10}, kCtrl);
  // A press with a modifier adds its flag to those already set, so after Shift and then Ctrl both
  // rotate and zoom are 1.
  EXPECT_EQ(view()->rotateDrag, 1);
  EXPECT_EQ(view()->zoomDrag, 1);
  const int repaints = view()->repaintRequests();
  press({10, 10}, kNone);
  EXPECT_EQ(view()->rotateDrag + view()->panDrag + view()->zoomDrag, 0);
  EXPECT_EQ(view()->repaintRequests(), repaints) << "a plain press does not repaint";
}

TEST_F(ViewWindow, RightButtonIsNotHandled) {
  press({10, 10}, kShift, Qt::RightButton);
  EXPECT_EQ(view()->rotateDrag, 0);
  press({10, 10}, kShift);
  release({10, 10}, kShift, Qt::RightButton);
  EXPECT_EQ(view()->rotateDrag, 1) << "only the left release ends a drag";
  release({10, 10}, kShift);
  EXPECT_EQ(view()->rotateDrag, 0);
}

TEST_F(ViewWindow, ShiftDragOfTenRightAndFiveDownIsOneRotateStep) {
  ViewState expected = start();
  // The step is the new position minus the pressed one: 110 - 100 = 10 and 105 - 100 = 5, with y
  // counted downwards.
  rotateView(expected, 10, 5);
  press({100, 100}, kShift);
  const int repaints = view()->repaintRequests();
  move({110, 105}, kShift);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleY, expected.pendingAngleY);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleX, expected.pendingAngleX);
  // Guards the comparison above: if the expected angle were 0, a window that never rotated would
  // pass too.
  EXPECT_NE(expected.pendingAngleY, 0.0);
  EXPECT_EQ(view()->repaintRequests(), repaints + 1);
  EXPECT_EQ(view()->lastMouseX, 110);
  EXPECT_EQ(view()->lastMouseY, 105);
}

TEST_F(ViewWindow, ReleasingTheModifierPausesTheDragAndResumingStepsTheWholeWay) {
  press({100, 100}, kShift);
  const ViewState before = state().view;
  const int repaints = view()->repaintRequests();
  move({110, 100}, kNone);
  move({115, 102}, kNone);
  EXPECT_EQ(view()->lastMouseX, 100);
  EXPECT_EQ(view()->lastMouseY, 100);
  EXPECT_EQ(state().view.pendingAngleY, before.pendingAngleY);
  EXPECT_EQ(view()->repaintRequests(), repaints);
  ViewState expected = before;
  // The two moves without Shift did not advance the recorded position, so the step runs from the
  // press at (100, 100): 20 and 5. Measured from the last ignored move at (115, 102), it would be
  // 5 and 3.
  rotateView(expected, 20, 5);
  move({120, 105}, kShift);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleY, expected.pendingAngleY);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleX, expected.pendingAngleX);
}

TEST_F(ViewWindow, RotateDragKeepsRotatingWhenCtrlJoins) {
  press({50, 50}, kShift);
  ViewState expected = start();
  rotateView(expected, 4, 3);
  // The flag set by the press decides the kind of drag. Shift is still among the held keys, so
  // rotation goes on, and the pair does not start a pan because the pan flag was never set.
  move({54, 53}, kBoth);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleY, expected.pendingAngleY);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleX, expected.pendingAngleX);
  EXPECT_EQ(state().view.translate.x, 0.0) << "no pan";
}

TEST_F(ViewWindow, PanDragStopsWhenEitherKeyIsLetGo) {
  press({50, 50}, kBoth);
  const ViewState before = state().view;
  // Each of these moves lacks at least one of the two keys a pan needs. Shift alone does not turn
  // the drag into a rotation, nor Ctrl alone into a zoom.
  move({60, 50}, kShift);
  move({70, 50}, kCtrl);
  move({80, 50}, kNone);
  EXPECT_EQ(state().view.translate.x, before.translate.x);
  EXPECT_EQ(state().view.translate.y, before.translate.y);
  EXPECT_EQ(state().view.zoom, before.zoom);
  EXPECT_EQ(view()->lastMouseX, 50);
  ViewState expected = before;
  // All the ignored distance is made up in one step from the press at (50, 50): 90 - 50 = 40 and
  // 57 - 50 = 7.
  panView(expected, 40, 7);
  move({90, 57}, kBoth);
  EXPECT_DOUBLE_EQ(state().view.translate.x, expected.translate.x);
  EXPECT_DOUBLE_EQ(state().view.translate.y, expected.translate.y);
  EXPECT_DOUBLE_EQ(state().view.translate.z, expected.translate.z);
  EXPECT_NE(expected.translate.x, 0.0);
}

TEST_F(ViewWindow, CtrlDragZooms) {
  press({50, 50}, kCtrl);
  ViewState expected = start();
  // Moving up from 50 to 38 gives a vertical step of -12.
  zoomView(expected, 0, -12);
  move({50, 38}, kCtrl);
  EXPECT_FLOAT_EQ(state().view.zoom, expected.zoom);
  EXPECT_NE(expected.zoom, 1.0f);
  // The press set only the zoom flag, and zooming needs Ctrl held as well, so this move changes
  // nothing.
  move({50, 30}, kShift);
  EXPECT_FLOAT_EQ(state().view.zoom, expected.zoom) << "Shift alone does not zoom";
}

TEST_F(ViewWindow, ReleaseEndsTheDrag) {
  press({50, 50}, kShift);
  release({52, 52}, kShift);
  const ViewState before = state().view;
  move({70, 70}, kShift);
  EXPECT_EQ(state().view.pendingAngleY, before.pendingAngleY);
  // Neither the release at 52 nor the move to 70 updates the recorded position; it stays where the
  // press put it.
  EXPECT_EQ(view()->lastMouseX, 50);
}

TEST_F(ViewWindow, DragGoesOnWithTheButtonUpWhileTheReleaseWasMissed) {
  press({50, 50}, kShift);
  // The release happened outside the window; moves arrive with no button.
  ViewState expected = start();
  rotateView(expected, 30, 0);
  move({80, 50}, kShift);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleY, expected.pendingAngleY);
}

TEST_F(ViewWindow, ReleaseOutsideTheWindowIsNotSeenSoTheDragGoesOn) {
  press({50, 50}, kShift);
  move({-20, 50}, kShift);   // outside: not seen
  release({-20, 50}, kShift);
  EXPECT_EQ(view()->rotateDrag, 1);
  EXPECT_EQ(view()->lastMouseX, 50);
  ViewState expected = start();
  // The step is 80 - 50 = 30 from the press. Had the move to -20 been seen, it would be 100.
  rotateView(expected, 30, 0);
  // Back over the window with the button up and Shift held. Sent directly:
  // after a release outside, QTest's own button bookkeeping would turn the
  // next move into a release.
  QMouseEvent back(QEvent::MouseMove, QPointF(80, 50), view()->mapToGlobal(QPointF(80, 50)),
                   Qt::NoButton, Qt::NoButton, kShift);
  QCoreApplication::sendEvent(view(), &back);
  EXPECT_DOUBLE_EQ(state().view.pendingAngleY, expected.pendingAngleY);
  // The left button is named as the one that changed and no button as still held, which is the
  // state right after a release.
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(80, 50), view()->mapToGlobal(QPointF(80, 50)),
                 Qt::LeftButton, Qt::NoButton, kShift);
  QCoreApplication::sendEvent(view(), &up);
  EXPECT_EQ(view()->rotateDrag, 0) << "the next release over the window ends it";
}

TEST_F(ViewWindow, KeyTableTogglesSwitchesAndRepaints) {
  // Characters are matched by case: c and x flip a switch, while C and X only repaint. The last
  // row is the control character that Ctrl+C produces, which must not act as a plain c.
  const struct {
    const char* text;
    int AppState::*field;  // null: only repaints
  } cases[] = {
      {"c", &AppState::showPoints}, {"x", &AppState::wireframe}, {"z", &AppState::shading},
      {"C", nullptr},               {"X", nullptr},              {"q", nullptr},
      {"1", nullptr},               {" ", nullptr},              {"\x03", nullptr},
  };
  for (const auto& c : cases) {
    // All three switches are read before the key is sent, since a toggle can only be judged
    // against its old value.
    const int points = state().showPoints, wire = state().wireframe, shade = state().shading;
    const int repaints = view()->repaintRequests();
    type(QString::fromLatin1(c.text));
    EXPECT_EQ(view()->repaintRequests(), repaints + 1) << c.text;
    if (c.field) {
      const int before = c.field == &AppState::showPoints ? points
                         : c.field == &AppState::wireframe ? wire
                                                           : shade;
      // A switch at 1 goes to 0, and any other value goes to 1.
      EXPECT_EQ(state().*c.field, before == 1 ? 0 : 1) << c.text;
    } else {
      EXPECT_EQ(state().showPoints, points) << c.text;
      EXPECT_EQ(state().wireframe, wire) << c.text;
      EXPECT_EQ(state().shading, shade) << c.text;
    }
  }
}

TEST_F(ViewWindow, HeldKeyTogglesOnEveryRepeat) {
  type("x");
  type("x", true);
  type("x", true);
  EXPECT_EQ(state().wireframe, 1);
}

TEST_F(ViewWindow, KeysWithoutACharacterAreNotHandled) {
  // Shift and F5 yield no text. Unlike an unbound character such as q, which still repaints, they
  // must leave the repaint count alone.
  const int repaints = view()->repaintRequests();
  QTest::keyClick(view(), Qt::Key_Shift);
  QTest::keyClick(view(), Qt::Key_F5);
  EXPECT_EQ(view()->repaintRequests(), repaints);
}

TEST_F(ViewWindow, LevelKeysWithNothingDisplayedDoNothing) {
  // The level keys are an exception to the rule that a character repaints: with no mesh displayed
  // they neither repaint nor show a message.
  const int repaints = view()->repaintRequests();
  type("m");
  type("n");
  EXPECT_EQ(view()->repaintRequests(), repaints);
  EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(ViewWindow, LevelKeysRefuseAMeshThatIsNoSubdivisionSurface) {
  PpdPtr grid = makeGrid(2);
  loadPpd(grid.get());
  type("n");
  type("m");
  // Each of the two keys gives its own message. The assertion also protects the access to the
  // first one below.
  ASSERT_EQ(prompts.messages.size(), 2);
  EXPECT_EQ(prompts.messages[0], "Subdivision can be executed only for a Extended VRML Subdiv. File");
}

TEST_F(ViewWindow, LevelKeysStepThroughTheLevels) {
  PpdPtr grid = makeGrid(2);
  loadSubdivisionSurface(grid.get());
  Ppd* root = state().currentPpd.get();
  int repaints = view()->repaintRequests();
  type("n");
  // The child is read after the key was handled, so it is the level this step went down to.
  EXPECT_EQ(state().displayedPpd, root->child);
  EXPECT_EQ(view()->repaintRequests(), repaints + 1);
  type("m");
  EXPECT_EQ(state().displayedPpd, root);
  // Counted afresh, because the steps above have made requests of their own. The second m finds
  // the root displayed, with no level above it, and must add none.
  repaints = view()->repaintRequests();
  type("m");
  EXPECT_EQ(view()->repaintRequests(), repaints) << "already at level 0";
}

}  // namespace
}  // namespace quorvel::test
