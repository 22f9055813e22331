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

// A closed sphere (178 vertices, 352 faces) with its second face written the
// other way and its first face written twice.
PpdPtr makeDamagedSphere() {
  PpdPtr sphere = makeSphere(12, 16);
  std::vector<std::vector<int>> faces = faceCorners(sphere.get());
  std::swap(faces[1][1], faces[1][2]);
  faces.push_back(faces[0]);
  return makeMesh(vertexPositions(sphere.get()), faces);
}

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

}  // namespace
}  // namespace quorvel::test
