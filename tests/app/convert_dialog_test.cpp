// The Convert dialog: its fields and formats, the handlers in each mode,
// several dialogs sharing the mode, Reset, Esc and the close box, and the
// progress dialog whose Cancel restores the mesh.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <iterator>
#include <vector>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "model/alloc_fault.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

using ConvertDialog = AppTest;

// Reads a field as the user would see it. The result of edit() is dereferenced unchecked, so id
// must name one of the dialog's edit fields.
QString text(CConvertDialog* d, int id) { return d->edit(id)->text(); }

// Leading blanks and a sign are accepted, reading stops at the first character that is not a
// digit, and text with no leading number gives 0. So "3.9" gives 3, "\t 8 9" gives 8, and a number
// too large for int is held at 2147483647 instead of wrapping.
TEST(ConvertDialogNumbers, LeadingIntegerReadsAsStrtol) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"123", 123}, {"  42abc", 42}, {"abc", 0}, {"", 0}, {"-7", -7},
               {"3.9", 3},   {"+5", 5},       {"\t 8 9", 8}, {"99999999999", 2147483647}};
  // The input is streamed into the failure message because all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(leadingInteger(QString::fromLatin1(c.text)), c.value) << c.text;
}

// The same leniency for reals: an exponent is part of the number, so " 2e-1x" is 0.2, and the rest
// is dropped. Text that does not start with a number gives 0.
TEST(ConvertDialogNumbers, LeadingDoubleReadsAsStrtod) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"1.5", 1.5}, {" 2e-1x", 0.2}, {"x1", 0.0}, {"", 0.0}, {"-0.25%", -0.25}, {".5", 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(leadingDouble(QString::fromLatin1(c.text)), c.value) << c.text;
}

// Percentages follow the %g rules with six significant digits: 0.123456789 rounds to 0.123457,
// trailing zeros are dropped, and 1234567 switches to an exponent because it needs seven digits
// before the point.
TEST(ConvertDialogNumbers, FieldsAreFormattedAsPrintfDoes) {
  EXPECT_EQ(formatCount(1000), "1000");
  EXPECT_EQ(formatCount(-3), "-3");
  EXPECT_EQ(formatPercent(0.0), "0");
  EXPECT_EQ(formatPercent(0.123456789), "0.123457");
  EXPECT_EQ(formatPercent(1234567.0), "1.23457e+06");
  EXPECT_EQ(formatPercent(2.5), "2.5");
}

TEST_F(ConvertDialog, OpensWithTheControlsTextsAndNoModeChosen) {
  PpdPtr grid = makeGrid(4, 0.1);
  loadPpd(grid.get());
  // A mode left over from earlier use is put in place first, so the check for 0 below shows that
  // opening the dialog resets it.
  state().convertMode = 2;
  CConvertDialog* d = openConvertDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(d->windowTitle(), "Convert Subdivision Surfaces");
  EXPECT_EQ(state().convertMode, 0);
  // A grid of 4 by 4 cells has 5 * 5 = 25 vertices. The target starts at the current count, so an
  // unedited OK asks for no reduction.
  EXPECT_EQ(text(d, kIdCurrentVertexCount), "25");
  EXPECT_EQ(text(d, kIdTargetVertexCount), "25");
  EXPECT_EQ(text(d, kIdCurrentL2), "0");
  EXPECT_EQ(text(d, kIdTargetL2), "0");
  EXPECT_TRUE(d->edit(kIdCurrentVertexCount)->isReadOnly());
  EXPECT_TRUE(d->edit(kIdCurrentL2)->isReadOnly());
  EXPECT_FALSE(d->edit(kIdTargetVertexCount)->isReadOnly());
  EXPECT_FALSE(d->edit(kIdTargetL2)->isReadOnly());
  // Mode 0 has no radio button of its own, so both must be unchecked.
  EXPECT_FALSE(d->button(kIdVertexRadio)->isChecked());
  EXPECT_FALSE(d->button(kIdL2Radio)->isChecked());
  const struct {
    int id;
    const char* label;
  } buttons[] = {{kIdVertexRadio, "The Num. of Vertices"}, {kIdL2Radio, "L2-Norm Distance"},
                 {kIdVertexOk, "OK"}, {kIdVertexCancel, "Cancel"}, {kIdL2Ok, "OK"},
                 {kIdL2Cancel, "Cancel"}, {kIdReset, "Reset"}, {kIdClose, "Close"}};
  for (const auto& b : buttons) EXPECT_EQ(d->button(b.id)->text(), b.label) << b.id;
}

// Each of the four labels is shown once, whole, on the row of the field it
// names and to its left.
TEST_F(ConvertDialog, LabelsNameTheFieldBesideThem) {
  PpdPtr grid = makeGrid(2);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  ASSERT_NE(d, nullptr);
  const struct {
    const char* text;
    int field;
  } labels[] = {{"Current Vertex Num.", kIdCurrentVertexCount},
                {"Simplified Vertex Num.", kIdTargetVertexCount},
                {"Current L2-Norm(%)", kIdCurrentL2},
                {"Simplified L2-Norm(%)", kIdTargetL2}};
  // The search covers every QLabel below the dialog, so the size check also catches an extra label
  // that the table does not list.
  const QList<QLabel*> shown = d->findChildren<QLabel*>();
  EXPECT_EQ(shown.size(), std::size(labels));
  for (const auto& l : labels) {
    QLabel* label = nullptr;
    // Matches are counted instead of stopping at the first one, so a label shown twice fails as
    // well as a missing one.
    int matches = 0;
    for (QLabel* candidate : shown) {
      if (candidate->text() != QLatin1String(l.text)) continue;
      label = candidate;
      ++matches;
    }
    // This must be an ASSERT: with no match, label is still null and the lines below would
    // dereference it.
    ASSERT_EQ(matches, 1) << l.text;
    EXPECT_TRUE(label->isVisible()) << l.text;
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter) << l.text;
    // geometry() is relative to the parent widget, so comparing the two rectangles relies on label
    // and field having the same parent.
    const QRect field = d->edit(l.field)->geometry();
    const QRect area = label->geometry();
    EXPECT_LE(area.right(), field.left()) << l.text;
    EXPECT_GE(area.center().y(), field.top()) << l.text;
    EXPECT_LE(area.center().y(), field.bottom()) << l.text;
    // heightForWidth() gives the height the text needs at the label's actual width, wrapped lines
    // included. If it exceeds the label's height, part of the text is not visible.
    EXPECT_LE(label->heightForWidth(area.width()), area.height()) << l.text << " is cut off";
  }
}

// Both the shared mode and the check marks are examined, since a click has to change the two
// together.
TEST_F(ConvertDialog, RadioButtonsSetTheModeAndClearEachOther) {
  PpdPtr grid = makeGrid(2);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  d->button(kIdVertexRadio)->click();
  EXPECT_EQ(state().convertMode, 1);
  d->button(kIdL2Radio)->click();
  EXPECT_EQ(state().convertMode, 2);
  EXPECT_FALSE(d->button(kIdVertexRadio)->isChecked());
  EXPECT_TRUE(d->button(kIdL2Radio)->isChecked());
}

// What each OK and Cancel does in each mode: only the group of the mode acts.
TEST_F(ConvertDialog, ButtonsActOnlyInTheirOwnMode) {
  PpdPtr grid = makeGrid(5, 0.1);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  const struct {
    int mode;
    int button;
    bool converts;
    // The two converting rows come last, so all the others run on the 36-vertex mesh as loaded.
    int clearedField;  // 0: none
  } cases[] = {
      {0, kIdVertexOk, false, 0},      {0, kIdL2Ok, false, 0},
      {0, kIdVertexCancel, false, 0},  {0, kIdL2Cancel, false, 0},
      {1, kIdL2Ok, false, 0},          {1, kIdL2Cancel, false, 0},
      {1, kIdVertexCancel, false, kIdTargetVertexCount},
      {2, kIdVertexOk, false, 0},      {2, kIdVertexCancel, false, 0},
      {2, kIdL2Cancel, false, kIdTargetL2},
      {1, kIdVertexOk, true, 0},       {2, kIdL2Ok, true, 0},
  };
  for (const auto& c : cases) {
    // Both fields are filled again for each row, because a Cancel row empties one and a conversion
    // rewrites one.
    d->edit(kIdTargetVertexCount)->setText("20");
    d->edit(kIdTargetL2)->setText("0");
    // The mode is set directly, not through a radio button, so that mode 0 can be tested too; no
    // click leads back to it.
    state().convertMode = c.mode;
    prompts.messages.clear();
    const int before = state().currentPpd->vertexCount;
    d->button(c.button)->click();
    // The message is the sign of a conversion. The vertex count alone would not do, since a
    // conversion may leave it unchanged.
    const bool converted = !prompts.messages.isEmpty();
    EXPECT_EQ(converted, c.converts) << "mode " << c.mode << " button " << c.button;
    if (c.converts) {
      EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
    } else {
      EXPECT_EQ(state().currentPpd->vertexCount, before);
    }
    for (int field : {kIdTargetVertexCount, kIdTargetL2}) {
      // A conversion writes its result into a field, so the check for emptied fields applies only
      // to the other rows.
      if (c.converts) continue;
      // With clearedField 0 the right side is false for both fields, so neither may be empty.
      // Otherwise exactly the named one must be.
      EXPECT_EQ(text(d, field).isEmpty(), field == c.clearedField)
          << "mode " << c.mode << " button " << c.button << " field " << field;
    }
    EXPECT_TRUE(d->isVisible());
  }
}

TEST_F(ConvertDialog, VertexConversionReportsAndWritesTheL2PercentAndKind) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  // The address is kept so that the checks below can tell a mesh changed in place from one
  // replaced by a new object.
  Ppd* mesh = state().currentPpd.get();
  const int repaints = view()->repaintRequests();
  convertTo(d, 20);
  EXPECT_EQ(state().currentPpd.get(), mesh) << "converted in place";
  EXPECT_EQ(state().displayedPpd, mesh);
  // The target is an upper limit here; the test does not insist on reaching exactly 20.
  EXPECT_LE(mesh->vertexCount, 20);
  EXPECT_EQ(mesh->kind, 3u);
  EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
  EXPECT_EQ(text(d, kIdTargetL2), formatPercent(mesh->l2Percent));
  EXPECT_EQ(text(d, kIdCurrentVertexCount), "49") << "keeps the count shown before";
  EXPECT_EQ(text(d, kIdCurrentL2), "0");
  EXPECT_GT(view()->repaintRequests(), repaints);
  ASSERT_TRUE(state().originalPpd);
  // The copy holds the mesh from before the conversion, 7 * 7 = 49 vertices, while the current
  // mesh is the reduced one.
  EXPECT_EQ(state().originalPpd->vertexCount, 49);
  // The copy carries the default material and has no patch boundary marked on its edges.
  for (int i = 0; i < kMaterialSize; ++i) EXPECT_EQ(state().originalPpd->material[i], defaultMaterial[i]);
  for (Edge* e : edgeList(state().originalPpd)) ASSERT_FALSE(e->patchBoundary);
}

TEST_F(ConvertDialog, L2ConversionWritesTheVertexCount) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  d->button(kIdL2Radio)->click();
  // The word after the number checks that text following a valid number does not stop the
  // conversion.
  d->edit(kIdTargetL2)->setText("0.5 percent");
  d->button(kIdL2Ok)->click();
  EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
  EXPECT_LT(state().currentPpd->vertexCount, 49);
  // The field of the other group receives the result: an L2 conversion reports the count it
  // reached, just as a vertex conversion reports the percentage.
  EXPECT_EQ(text(d, kIdTargetVertexCount), formatCount(state().currentPpd->vertexCount));
  EXPECT_EQ(state().currentPpd->kind, 3u);
}

TEST_F(ConvertDialog, TargetAtOrAboveTheCountStillCopiesReportsAndSetsKind) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  // The grid has 4 * 4 = 16 vertices, so the target equals the count and no collapse is needed.
  // The copy, the message and the kind must follow all the same, and the distance stays 0.
  convertTo(d, 16);
  EXPECT_EQ(state().currentPpd->vertexCount, 16);
  EXPECT_TRUE(state().originalPpd);
  EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
  EXPECT_EQ(state().currentPpd->kind, 3u);
  EXPECT_EQ(text(d, kIdTargetL2), "0");
}

// After a conversion a new dialog takes its count from the copy, so it shows 49 and not the
// reduced count of the current mesh.
TEST_F(ConvertDialog, ReopeningAfterAConversionShowsTheCopysCount) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  convertTo(openConvertDialog(), 20);
  CConvertDialog* again = openConvertDialog();
  EXPECT_EQ(text(again, kIdCurrentVertexCount), "49");
  EXPECT_EQ(text(again, kIdTargetVertexCount), "49");
  EXPECT_EQ(text(again, kIdCurrentL2), "0");
  EXPECT_EQ(text(again, kIdTargetL2), "0");
}

TEST_F(ConvertDialog, TwoDialogsShareTheMode) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  CConvertDialog* a = openConvertDialog();
  CConvertDialog* b = openConvertDialog();
  ASSERT_NE(a, b);
  a->button(kIdVertexRadio)->click();
  // This click in the second dialog moves the shared mode from 1 to 2, which also changes what the
  // first dialog's buttons do.
  b->button(kIdL2Radio)->click();
  EXPECT_TRUE(a->button(kIdL2Radio)->isChecked()) << "every dialog shows the shared mode";
  EXPECT_FALSE(a->button(kIdVertexRadio)->isChecked());
  a->edit(kIdTargetVertexCount)->setText("10");
  a->button(kIdVertexOk)->click();
  EXPECT_TRUE(prompts.messages.isEmpty()) << "the shared mode is 2 now";
  a->edit(kIdTargetL2)->setText("100");
  // The same dialog now converts through its L2 group, although its own last radio click chose the
  // vertex group.
  a->button(kIdL2Ok)->click();
  EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
}

TEST_F(ConvertDialog, ResetRestoresTheCopyAndASecondResetDoesNothing) {
  PpdPtr grid = makeGrid(6, 0.3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  convertTo(d, 30);
  // The second conversion replaces the copy with the mesh it started from, which is the result of
  // the first. Reset can therefore go back one conversion, not to the mesh as loaded.
  convertTo(d, 15);
  Ppd* firstResult = state().originalPpd.get();
  const int firstResultCount = firstResult->vertexCount;
  d->button(kIdReset)->click();
  // The address is compared, not just the contents: Reset makes the copy itself the current mesh,
  // which leaves originalPpd empty.
  EXPECT_EQ(state().currentPpd.get(), firstResult) << "back to the first conversion's result";
  EXPECT_EQ(state().displayedPpd, firstResult);
  EXPECT_FALSE(state().originalPpd);
  EXPECT_EQ(text(d, kIdCurrentVertexCount), formatCount(firstResultCount));
  EXPECT_EQ(text(d, kIdTargetVertexCount), formatCount(firstResultCount));
  EXPECT_EQ(text(d, kIdCurrentL2), "0");
  EXPECT_EQ(text(d, kIdTargetL2), "0");
  // The 9 is a marker. A Reset that still acted would overwrite it with 0, as the first one did.
  d->edit(kIdTargetL2)->setText("9");
  d->button(kIdReset)->click();
  EXPECT_EQ(state().currentPpd.get(), firstResult);
  EXPECT_EQ(text(d, kIdTargetL2), "9") << "a second Reset changes nothing";
}

TEST_F(ConvertDialog, EscAndTheCloseBoxOnlyEmptyTheVertexFieldInVertexMode) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  // A QPointer turns null when its object is destroyed, so it can be tested even if the dialog is
  // gone, which a plain pointer cannot.
  QPointer<CConvertDialog> alive(d);
  for (int mode : {0, 2, 1}) {
    state().convertMode = mode;
    d->edit(kIdTargetVertexCount)->setText("7");
    d->edit(kIdTargetL2)->setText("1");
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_EQ(text(d, kIdTargetVertexCount).isEmpty(), mode == 1) << mode;
    // Esc empties the field in mode 1, so it is filled again to let the close box be judged
    // separately.
    d->edit(kIdTargetVertexCount)->setText("7");
    d->close();
    // Work queued by close() gets a chance to run before the pointer is checked.
    processEvents();
    ASSERT_TRUE(alive) << "the dialog stays open";
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(text(d, kIdTargetVertexCount).isEmpty(), mode == 1) << mode;
    EXPECT_EQ(text(d, kIdTargetL2), "1");
  }
}

TEST_F(ConvertDialog, CloseDestroysOnlyThatDialog) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  // Both dialogs are watched through QPointer, because a plain pointer would say nothing about
  // which of them still exists.
  QPointer<CConvertDialog> a(openConvertDialog());
  QPointer<CConvertDialog> b(openConvertDialog());
  a->button(kIdClose)->click();
  processEvents();
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
}

TEST_F(ConvertDialog, MeshOpenedMeanwhileIsWhatTheNextOkConverts) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  CConvertDialog* d = openConvertDialog();
  PpdPtr bigger = makeGrid(6, 0.3);
  runOpen(kCmdOpenPpd, writePpdFile("bigger.ppd", bigger.get()));
  EXPECT_EQ(text(d, kIdCurrentVertexCount), "16") << "the fields keep what was written";
  // The target of 30 lies between the old mesh's 16 vertices and the new one's 49, and the copy's
  // count of 49 below shows which mesh was converted.
  convertTo(d, 30);
  ASSERT_TRUE(state().originalPpd);
  EXPECT_EQ(state().originalPpd->vertexCount, 49);
}

TEST_F(ConvertDialog, DisplayedLevelStaysAsBuiltThroughAConversion) {
  PpdPtr grid = makeGrid(4, 0.2);
  loadSubdivisionSurface(grid.get());
  run(kCmdSubdivisionDown);
  // The displayed mesh is here a subdivision level, not the control mesh that gets converted. The
  // conversion must leave both the display pointer and the level's vertices alone.
  Ppd* level = state().displayedPpd;
  const int levelVertices = level->vertexCount;
  convertTo(openConvertDialog(), 12);
  EXPECT_EQ(state().displayedPpd, level);
  EXPECT_EQ(level->vertexCount, levelVertices);
}

// A conversion that runs past the delay shows a modal progress dialog; its
// Cancel stops the conversion and brings back the mesh as it was before OK.
TEST_F(ConvertDialog, ProgressCancelRestoresTheMeshWithoutTheSuccessMessage) {
  PpdPtr sphere = makeSphere(40, 60);
  loadPpd(sphere.get());
  run(kCmdSubdivisionDown);  // refused: not a subdivision surface yet
  prompts.messages.clear();
  CConvertDialog* d = openConvertDialog();
  convertTo(d, 1000);  // a first conversion, so there is an earlier copy and kind 3
  ASSERT_EQ(prompts.messages.size(), 1);
  prompts.messages.clear();
  // The same command is accepted this time, because the first conversion has set kind 3.
  run(kCmdSubdivisionDown);
  Ppd* level = state().currentPpd->child;
  ASSERT_NE(level, nullptr);
  run(kCmdSubdivisionUp);  // the control mesh is displayed again, with its level cached
  // The boundary setting is on when the conversion starts, and the restored mesh is expected to
  // have every edge marked as a patch boundary.
  state().subdivisionBoundary = 1;

  Ppd* before = state().currentPpd.get();
  const int count = before->vertexCount;
  // Positions are stored by value, since the conversion changes the mesh in place and pointers to
  // its vertices could not serve for comparison.
  std::vector<Vector3> positions;
  for (Vertex* v : vertexList(before)) positions.push_back(v->position);
  Ppd* earlierCopy = state().originalPpd.get();
  const double l2 = before->l2Percent;

  // With no delay the progress dialog appears at the first opportunity, so the outcome does not
  // depend on the machine's speed.
  CConvertDialog::setProgressDelayMs(0);
  bool sawModalDialog = false;
  // The timer has to be set before convertTo, which returns only when the conversion is over. It
  // fires from the events processed while the progress dialog is up, and so can press Cancel in
  // the middle of the run.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* progress = qobject_cast<QProgressDialog*>(w); progress && progress->isVisible()) {
        sawModalDialog = progress->isModal() && progress->windowModality() == Qt::ApplicationModal;
        progress->cancel();
      }
    }
  });
  convertTo(d, 10);
  EXPECT_TRUE(sawModalDialog);
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();

  Ppd* restored = state().currentPpd.get();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->vertexCount, count);
  std::size_t i = 0;
  // The walk follows the mesh's own vertex order, so the order must be restored along with the
  // positions. The comparison is exact, with no tolerance for rounding.
  for (Vertex* v = firstVertex(restored); v; v = nextVertex(restored, v), ++i) {
    // Stops before reading past the stored positions if the walk yields more vertices than the
    // mesh had.
    ASSERT_LT(i, positions.size());
    EXPECT_EQ(v->position.x, positions[i].x);
    EXPECT_EQ(v->position.y, positions[i].y);
    EXPECT_EQ(v->position.z, positions[i].z);
  }
  EXPECT_EQ(restored->kind, 3u);
  EXPECT_EQ(restored->l2Percent, l2);
  EXPECT_EQ(state().displayedPpd, restored);
  EXPECT_EQ(state().originalPpd.get(), earlierCopy) << "the earlier copy is kept";
  EXPECT_EQ(restored->child, level) << "the levels built before stay";
  EXPECT_EQ(level->parent, restored);
  for (Edge* e : edgeList(restored)) ASSERT_TRUE(e->patchBoundary);
  EXPECT_MESH_SOUND(restored);
  EXPECT_NE(text(d, kIdTargetL2), "") << "the fields are not rewritten";
  // Drawing after the restore exercises the view with the restored mesh. Going down a level
  // afterwards must show the cached level again, not a newly built one.
  view()->repaintNow();
  run(kCmdSubdivisionDown);
  EXPECT_EQ(state().displayedPpd, level);
}

// Running out of memory part way through a conversion is no crash: the
// message says so, the mesh is the one from before OK (as after Cancel),
// and the next OK converts it.
TEST_F(ConvertDialog, OutOfMemoryPartWayRestoresTheMeshAndSaysSo) {
  PpdPtr sphere = makeSphere(20, 30);
  loadPpd(sphere.get());
  Ppd* before = state().currentPpd.get();
  const int count = before->vertexCount;
  std::vector<Vector3> positions;
  for (Vertex* v : vertexList(before)) positions.push_back(v->position);
  Ppd* original = state().originalPpd.get();
  CConvertDialog* d = openConvertDialog();

  armAllocationFault(50);  // after the 50th collapse
  convertTo(d, 100);
  // The fault is switched off before the checks, so that the second conversion below can run to
  // its end.
  armAllocationFault(0);
  ASSERT_EQ(prompts.messages.size(), 1);
  // Only the first line of the message is compared; further lines may follow it.
  EXPECT_EQ(prompts.messages[0].section('\n', 0, 0),
            QStringLiteral("Out of memory while converting %1 vertices; the mesh is as it was "
                           "before the conversion.")
                .arg(count));
  Ppd* restored = state().currentPpd.get();
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(restored->vertexCount, count);
  std::size_t i = 0;
  for (Vertex* v = firstVertex(restored); v; v = nextVertex(restored, v), ++i) {
    ASSERT_LT(i, positions.size());
    EXPECT_EQ(v->position.x, positions[i].x);
    EXPECT_EQ(v->position.y, positions[i].y);
    EXPECT_EQ(v->position.z, positions[i].z);
  }
  EXPECT_EQ(state().displayedPpd, restored);
  EXPECT_EQ(state().originalPpd.get(), original);
  // A flag left set after the failure would claim that a conversion is still running.
  EXPECT_FALSE(state().converting);
  EXPECT_MESH_SOUND(restored);
  view()->repaintNow();

  prompts.messages.clear();
  // The same request now succeeds, which shows that the failed attempt left the mesh and the
  // dialog usable.
  convertTo(d, 100);
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_TRUE(prompts.messages[0].startsWith("Conversion successfully finished."));
  EXPECT_EQ(state().currentPpd->vertexCount, 100);
}

// A real long conversion: the dialog appears after half a second with the
// collapses done of the number expected, and Cancel ends it early.
TEST_F(ConvertDialog, LongConversionShowsItsProgressAndCancels) {
  // The delay is short beside the conversion (a few tenths of a second on a
  // fast machine), so the dialog shows whatever the machine's speed.
  constexpr int kDelayMs = 40;
  CConvertDialog::setProgressDelayMs(kDelayMs);
  runOpen(kCmdOpenSmf, dataPath("meshes/bunny00.smf"));
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  const int count = state().currentPpd->vertexCount;
  CConvertDialog* d = openConvertDialog();
  QString label;
  // The values -1 cannot come from a visible progress dialog here, so the checks below fail if
  // none was found.
  int value = -1, maximum = -1;
  QElapsedTimer clock;
  qint64 shownAfter = -1;
  QTimer::singleShot(0, [&] {
    // The clock is started further down, but before convertTo. This body cannot run earlier, since
    // no events are processed in between.
    shownAfter = clock.elapsed();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* progress = qobject_cast<QProgressDialog*>(w); progress && progress->isVisible()) {
        label = progress->labelText();
        value = progress->value();
        maximum = progress->maximum();
        progress->cancel();
      }
    }
  });
  clock.start();
  convertTo(d, 1000);
  // Events wait until the progress dialog appears, so the moment this timer fires shows that the
  // delay was kept.
  EXPECT_GE(shownAfter, kDelayMs);
  EXPECT_TRUE(label.startsWith("Converting: ")) << label.toStdString();
  EXPECT_TRUE(label.endsWith(" collapses done")) << label.toStdString();
  EXPECT_GT(value, 0);
  // Each collapse removes one vertex, so reaching 1000 vertices takes count - 1000 collapses.
  EXPECT_EQ(maximum, count - 1000);
  EXPECT_TRUE(prompts.messages.isEmpty());
  EXPECT_EQ(state().currentPpd->vertexCount, count);
  // No conversion was completed before this one, so after the cancel there must be no copy for
  // Reset to use.
  EXPECT_FALSE(state().originalPpd);
}

// Before the delay nothing but the conversion runs: no event is processed,
// so no other part of the user interface can react.
TEST_F(ConvertDialog, EventsWaitUntilTheProgressDialogAppears) {
  PpdPtr sphere = makeSphere(30, 40);
  const struct {
    int delayMs;
    bool eventDuringConversion;
  } cases[] = {{1000000, false}, {0, true}};
  for (const auto& c : cases) {
    // The mesh is loaded anew for each case, because the previous conversion has reduced it.
    loadPpd(sphere.get());
    CConvertDialog* d = openConvertDialog();
    CConvertDialog::setProgressDelayMs(c.delayMs);
    bool fired = false;
    bool firedWhileConverting = false;
    QTimer::singleShot(0, [&] {
      fired = true;
      // The flag is sampled at the moment the timer fires; after convertTo has returned it could
      // no longer tell when that was.
      firedWhileConverting = state().converting;
    });
    convertTo(d, 100);
    // In the first case the timer is still waiting when convertTo returns and fires only here,
    // with converting already false.
    processEvents();
    EXPECT_TRUE(fired);
    EXPECT_EQ(firedWhileConverting, c.eventDuringConversion) << c.delayMs;
    EXPECT_EQ(prompts.messages.size(), 1) << "the conversion ran to its end";
    prompts.messages.clear();
    d->button(kIdClose)->click();
  }
}

}  // namespace
}  // namespace quorvel::test
