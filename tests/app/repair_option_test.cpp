// Edit > Repair Before Converting through the real main window: an unchecked
// switch with its prompt, kept in the settings, and used by both OK buttons
// of the Convert dialog.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <vector>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_app.h"
#include "app_fixture.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

// Every test starts and ends with the switch off in the settings, so that
// no other test converts with a repair.
class RepairBeforeConverting : public AppTest {
 public:
  void SetUp() override {
    clearSetting();
    AppTest::SetUp();
  }
  void TearDown() override {
    AppTest::TearDown();
    clearSetting();
  }
  static void clearSetting() {
    QSettings settings(QString::fromLatin1(kSettingsOrganization),
                       QString::fromLatin1(kApplicationName));
    settings.remove(QStringLiteral("Settings/RepairBeforeConverting"));
  }
  [[nodiscard]] QAction* item() const { return frame()->actionById(kCmdRepairBeforeConverting); }
};

const char* const kRepairText =
    "repair: 0 non-manifold vertices split, 1 component reoriented, 1 degenerate face removed, 0 "
    "holes closed";

TEST_F(RepairBeforeConverting, IsAnUncheckedEditItemWithItsPrompt) {
  ASSERT_NE(item(), nullptr);
  EXPECT_TRUE(item()->isCheckable());
  EXPECT_FALSE(item()->isChecked());
  EXPECT_EQ(state().repairBeforeConverting, 0);
  item()->hover();
  EXPECT_EQ(frame()->messagePane()->text(), "Repair the mesh before each conversion");
}

TEST_F(RepairBeforeConverting, IsKeptInTheSettingsForTheNextWindow) {
  item()->trigger();
  EXPECT_TRUE(item()->isChecked());
  EXPECT_EQ(state().repairBeforeConverting, 1);
  delete frame_.data();
  ASSERT_TRUE(CQuorvelApp::instance()->initInstance());
  frame_ = CQuorvelApp::instance()->mainFrame();
  EXPECT_EQ(state().repairBeforeConverting, 1);
  EXPECT_TRUE(item()->isChecked());
  item()->trigger();
  EXPECT_FALSE(item()->isChecked());
  QSettings settings(QString::fromLatin1(kSettingsOrganization),
                     QString::fromLatin1(kApplicationName));
  EXPECT_EQ(settings.value(QStringLiteral("Settings/RepairBeforeConverting")).toInt(), 0);
}

TEST_F(RepairBeforeConverting, BothOkButtonsRepairFirstAndKeepTheUnrepairedCopy) {
  item()->trigger();
  for (bool byVertexCount : {true, false}) {
    SCOPED_TRACE(byVertexCount ? "vertex count" : "L2");
    PpdPtr damaged = makeDamagedSphere();
    loadPpd(damaged.get());
    CConvertDialog* dialog = openConvertDialog();
    prompts.messages.clear();
    if (byVertexCount) {
      convertTo(dialog, 50);
    } else {
      dialog->button(kIdL2Radio)->click();
      dialog->edit(kIdTargetL2)->setText(QStringLiteral("5"));
      dialog->button(kIdL2Ok)->click();
    }
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].startsWith(
        QStringLiteral("Conversion successfully finished.\n") + QString::fromLatin1(kRepairText)))
        << prompts.messages[0].toStdString();
    if (byVertexCount) {
      EXPECT_EQ(state().currentPpd->vertexCount, 50);
    }
    // The copy for Reset and Original Mesh is the mesh as it was loaded.
    ASSERT_TRUE(state().originalPpd);
    EXPECT_EQ(state().originalPpd->faceCount, 353);
    dialog->close();
    processEvents();
  }
}

TEST_F(RepairBeforeConverting, OffLeavesTheMeshAndTheMessageAsTheyWere) {
  PpdPtr damaged = makeDamagedSphere();
  loadPpd(damaged.get());
  CConvertDialog* dialog = openConvertDialog();
  prompts.messages.clear();
  convertTo(dialog, 50);
  EXPECT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
}

// Edit > Best Fit: an unchecked switch beside Repair Before Converting,
// kept in the settings, with which both OK buttons repair first, convert by
// the scan rules and refit: a sphere stretched into slivers, which the
// classic rules freeze, reaches its target.
TEST_F(AppTest, BestFitIsAnEditSwitchKeptInTheSettingsThatConvertsByTheScanRules) {
  QAction* bestFit = frame()->actionById(kCmdBestFit);
  ASSERT_NE(bestFit, nullptr);
  EXPECT_TRUE(bestFit->isCheckable());
  EXPECT_FALSE(bestFit->isChecked());
  bestFit->hover();
  EXPECT_EQ(frame()->messagePane()->text(),
            "Repair, convert with the rules for scans and refit the surface");

  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "Best Fit" : "classic");
    if (on) bestFit->trigger();
    PpdPtr slivers = makeSliverSphere();
    loadPpd(slivers.get());
    const int before = state().currentPpd->vertexCount;
    CConvertDialog* dialog = openConvertDialog();
    prompts.messages.clear();
    convertTo(dialog, 40);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].startsWith("Conversion successfully finished."));
    if (on) {
      EXPECT_EQ(state().currentPpd->vertexCount, 40);
      EXPECT_NE(prompts.messages[0].indexOf("\nrefit: 5 iterations, rms "), -1)
          << prompts.messages[0].toStdString();
    } else {
      EXPECT_GT(state().currentPpd->vertexCount, before / 2);
    }
    dialog->close();
    processEvents();
  }

  // The next window finds it on; the settings keep it.
  restart(QStringList{});
  EXPECT_EQ(state().bestFit, 1);
  EXPECT_TRUE(frame()->actionById(kCmdBestFit)->isChecked());
  QSettings settings(QString::fromLatin1(kSettingsOrganization),
                     QString::fromLatin1(kApplicationName));
  EXPECT_EQ(settings.value(QStringLiteral("Settings/BestFit")).toInt(), 1);
}

}  // namespace
}  // namespace quorvel::test
