// Edit > Repair Before Converting through the real main window: an unchecked
// switch with its prompt, kept in the settings, and used by both OK buttons
// of the Convert dialog.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <cmath>
#include <optional>
#include <vector>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_app.h"
#include "app_fixture.h"
#include "crease_shapes.h"
#include "repair/mesh_statistics.h"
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

// A repair that cannot be done (here: faces with more than three corners)
// leaves the mesh as it is, and the message says so instead of passing the
// conversion off as one of a repaired mesh.
TEST_F(RepairBeforeConverting, RepairThatCannotBeDoneIsToldInTheMessage) {
  item()->trigger();
  // A 6 x 6 grid of quads, lifted in the middle so that it is not flat.
  std::vector<Vector3> points;
  for (int j = 0; j <= 6; ++j)
    for (int i = 0; i <= 6; ++i)
      points.push_back({double(i), double(j), (i - 3.0) * (i - 3.0) * 0.1 + (j - 3.0) * 0.05});
  std::vector<std::vector<int>> faces;
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i)
      faces.push_back({j * 7 + i, j * 7 + i + 1, (j + 1) * 7 + i + 1, (j + 1) * 7 + i});
  PpdPtr quads = makeMesh(points, faces);
  loadPpd(quads.get());
  CConvertDialog* dialog = openConvertDialog();
  prompts.messages.clear();
  convertTo(dialog, 40);
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_TRUE(prompts.messages[0].contains(QStringLiteral("\nrepair not done (")))
      << prompts.messages[0].toStdString();
  EXPECT_TRUE(prompts.messages[0].contains(QStringLiteral("the mesh was converted as it is")))
      << prompts.messages[0].toStdString();
}

// A closed sphere (178 vertices) with the two faces of one quad taken out:
// a hole of four boundary edges.
PpdPtr makeSphereWithSmallHole() {
  PpdPtr sphere = makeSphere(12, 16);
  std::vector<std::vector<int>> faces = faceCorners(sphere.get());
  // After the 16 faces around the north pole, the first quad of the next ring.
  faces.erase(faces.begin() + 16, faces.begin() + 18);
  return makeMesh(vertexPositions(sphere.get()), faces);
}

// Edit > Fill Holes Before Converting: an unchecked switch under Repair
// Before Converting with its prompt, kept in the settings for the next
// window.
TEST_F(AppTest, FillHolesBeforeConvertingIsAnEditSwitchKeptForTheNextWindow) {
  QAction* item = frame()->actionById(kCmdFillHolesBeforeConverting);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(state().fillHolesBeforeConverting, 0);
  item->hover();
  EXPECT_EQ(frame()->messagePane()->text(),
            "Repair the mesh and close its holes of up to 64 edges before each conversion");
  item->trigger();
  EXPECT_EQ(state().fillHolesBeforeConverting, 1);

  restart(QStringList{});
  item = frame()->actionById(kCmdFillHolesBeforeConverting);
  EXPECT_EQ(state().fillHolesBeforeConverting, 1);
  EXPECT_TRUE(item->isChecked());
  QSettings settings(QString::fromLatin1(kSettingsOrganization),
                     QString::fromLatin1(kApplicationName));
  EXPECT_EQ(settings.value(QStringLiteral("Settings/FillHolesBeforeConverting")).toInt(), 1);
  item->trigger();
  EXPECT_EQ(settings.value(QStringLiteral("Settings/FillHolesBeforeConverting")).toInt(), 0);
  // The other repair switches are left as they were.
  EXPECT_EQ(state().repairBeforeConverting, 0);
  EXPECT_EQ(state().bestFit, 0);
}

// With Fill Holes Before Converting both OK buttons repair and then close
// the holes as quorvel-convert --fill-holes does: a small hole comes out
// closed, a sheet's rim (its component's outer rim) stays open, and the
// message says what was closed and skipped. Best Fit alone repairs without
// filling; with both on the holes are filled too.
TEST_F(AppTest, FillHolesBeforeConvertingClosesSmallHolesAndKeepsOuterRims) {
  struct Case {
    const char* name;
    PpdPtr (*mesh)();
    bool fillHoles;
    bool bestFit;
    bool byVertexCount;
    bool closed;             // no boundary edge left after the conversion
    const char* repairLine;  // the message's repair line starts so; null: no repair line
  };
  const Case cases[] = {
      {"a small hole, no switch", &makeSphereWithSmallHole, false, false, true, false, nullptr},
      {"a small hole, filled", &makeSphereWithSmallHole, true, false, true, true,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 0 degenerate faces "
       "removed, 1 hole closed"},
      {"a small hole, filled, to an L2 target", &makeSphereWithSmallHole, true, false, false, true,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 0 degenerate "
       "faces removed, 1 hole closed"},
      {"a small hole, Best Fit alone", &makeSphereWithSmallHole, false, true, true, false,
       "repair: nothing to repair (1 boundary loop left open: hole filling off)"},
      {"a small hole, Best Fit and filled", &makeSphereWithSmallHole, true, true, true, true,
       "repair: 0 non-manifold vertices split, 0 components reoriented, 0 degenerate faces "
       "removed, 1 hole closed"},
      {"a sheet's rim, filling on", [] { return makeGrid(8, 0.3); }, true, false, true, false,
       "repair: nothing to repair (1 outer rim skipped)"},
  };
  QAction* fill = frame()->actionById(kCmdFillHolesBeforeConverting);
  QAction* bestFit = frame()->actionById(kCmdBestFit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fill->isChecked() != c.fillHoles) fill->trigger();
    if (bestFit->isChecked() != c.bestFit) bestFit->trigger();
    PpdPtr mesh = c.mesh();
    loadPpd(mesh.get());
    ASSERT_GT(meshStatistics(state().currentPpd.get()).boundaryEdges, 0);
    CConvertDialog* dialog = openConvertDialog();
    prompts.messages.clear();
    if (c.byVertexCount) {
      convertTo(dialog, 40);
    } else {
      dialog->button(kIdL2Radio)->click();
      dialog->edit(kIdTargetL2)->setText(QStringLiteral("2"));
      dialog->button(kIdL2Ok)->click();
    }
    ASSERT_EQ(prompts.messages.size(), 1);
    const QStringList lines = prompts.messages[0].split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], "Conversion successfully finished.");
    const MeshStatistics after = meshStatistics(state().currentPpd.get());
    if (c.closed) {
      EXPECT_EQ(after.boundaryEdges, 0);
      EXPECT_EQ(after.holes, 0);
    } else {
      EXPECT_GT(after.boundaryEdges, 0);
      EXPECT_EQ(after.holes, 1);
    }
    if (c.repairLine) {
      ASSERT_GE(lines.size(), 2) << prompts.messages[0].toStdString();
      EXPECT_TRUE(lines[1].startsWith(QString::fromLatin1(c.repairLine)))
          << prompts.messages[0].toStdString();
    } else {
      EXPECT_EQ(lines.size(), 1) << prompts.messages[0].toStdString();
    }
    // Reset and Original Mesh bring back the mesh with its hole.
    ASSERT_TRUE(state().originalPpd);
    EXPECT_GT(meshStatistics(state().originalPpd.get()).boundaryEdges, 0);
    dialog->close();
    processEvents();
  }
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

int cubeCorners(const Ppd* mesh) {
  int corners = 0;
  for (const Vertex* v : vertexList(mesh))
    corners += std::fabs(std::fabs(v->position.x) - 1) < 1e-12 &&
                       std::fabs(std::fabs(v->position.y) - 1) < 1e-12 &&
                       std::fabs(std::fabs(v->position.z) - 1) < 1e-12
                   ? 1
                   : 0;
  return corners;
}

// Edit > Feature Angle...: the angle asked for is kept in the settings and
// used by the conversions, which then keep a cube's corners; cancelling the
// prompt changes nothing, and 0 turns it off.
TEST_F(AppTest, FeatureAngleIsAskedKeptInTheSettingsAndKeepsACubesCorners) {
  QAction* item = frame()->actionById(kCmdFeatureAngle);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isCheckable());
  const double before = state().featureAngle;
  struct Case {
    std::optional<double> answer;
    double angle;
    bool keepsCorners;  // all eight (without the angle a conversion rounds most away)
  };
  const Case cases[] = {{40.0, 40.0, true}, {std::nullopt, 40.0, true}, {0.0, 0.0, false}};
  for (const Case& c : cases) {
    prompts.angleAnswer = c.answer;
    run(kCmdFeatureAngle);
    EXPECT_EQ(state().featureAngle, c.angle);
    const QSettings settings(QString::fromLatin1(kSettingsOrganization),
                             QString::fromLatin1(kApplicationName));
    EXPECT_EQ(settings.value(QStringLiteral("Settings/FeatureAngle")).toDouble(), c.angle);
    PpdPtr cube = makeGridCube(6);
    loadPpd(cube.get());
    CConvertDialog* dialog = openConvertDialog();
    convertTo(dialog, 30);
    if (c.keepsCorners) {
      EXPECT_EQ(cubeCorners(state().currentPpd.get()), 8) << c.angle;
    } else {
      EXPECT_LT(cubeCorners(state().currentPpd.get()), 8) << c.angle;
    }
  }
  prompts.angleAnswer = before;
  run(kCmdFeatureAngle);
}

}  // namespace quorvel::test
