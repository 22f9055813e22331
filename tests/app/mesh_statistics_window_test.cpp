// Display > Mesh Statistics through the real main window: one modeless
// window with the figures of the displayed mesh, counted again after a
// conversion, a step down, an Undo and a Close.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/mesh_statistics_window.h"
#include "app_fixture.h"
#include "repair/mesh_statistics.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

class MeshStatisticsWindow : public AppTest {
 public:
  [[nodiscard]] CMeshStatisticsWindow* window() const {
    return frame()->findChild<CMeshStatisticsWindow*>();
  }
  CMeshStatisticsWindow* openWindow() {
    run(kCmdMeshStatistics);
    processEvents();
    return window();
  }
  // Every figure the window shows is the one counted from the displayed mesh.
  void expectShowsDisplayedMesh() const {
    ASSERT_NE(state().displayedPpd, nullptr);
    for (const StatisticsRow& row : statisticsRows(meshStatistics(state().displayedPpd)))
      EXPECT_EQ(window()->figure(QString::fromStdString(row.key)).toStdString(), row.value)
          << row.key;
  }
};

TEST_F(MeshStatisticsWindow, IsADisplayItemThatOpensOneModelessWindowOfTheFigures) {
  QAction* item = frame()->actionById(kCmdMeshStatistics);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isCheckable());
  EXPECT_TRUE(frame()->topMenu(2)->actions().contains(item));
  item->hover();
  EXPECT_EQ(frame()->messagePane()->text(), "Show the counts and defects of the displayed mesh");

  // The sphere with a face written twice and one turned over.
  PpdPtr damaged = makeDamagedSphere();
  loadPpd(damaged.get());
  CMeshStatisticsWindow* shown = openWindow();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(shown->isModal());
  EXPECT_EQ(shown->windowTitle(), "Mesh Statistics");
  EXPECT_TRUE(shown->subject().endsWith(QStringLiteral("loaded.ppd, level 0")))
      << shown->subject().toStdString();
  EXPECT_EQ(shown->figure(QStringLiteral("vertices")), "178");
  EXPECT_EQ(shown->figure(QStringLiteral("faces")), "353");
  EXPECT_NE(shown->figure(QStringLiteral("non_manifold_edges")), "0");
  expectShowsDisplayedMesh();

  // Choosing the item again raises the same window; the main window keeps
  // taking commands meanwhile.
  EXPECT_EQ(openWindow(), shown);
  EXPECT_EQ(frame()->findChildren<CMeshStatisticsWindow*>().size(), 1);
  run(kCmdWireframe);
  EXPECT_EQ(state().wireframe, 1);
  EXPECT_TRUE(shown->isVisible());
}

TEST_F(MeshStatisticsWindow, CountsAgainAfterAConversionAStepDownAnUndoAndAClose) {
  PpdPtr sphere = makeSphere(12, 16);
  loadSubdivisionSurface(sphere.get());
  CMeshStatisticsWindow* shown = openWindow();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->figure(QStringLiteral("vertices")), "178");
  EXPECT_EQ(shown->figure(QStringLiteral("euler_characteristic")), "2");

  CConvertDialog* dialog = openConvertDialog();
  ASSERT_NE(dialog, nullptr);
  convertTo(dialog, 50);
  processEvents();
  ASSERT_EQ(state().currentPpd->vertexCount, 50);
  EXPECT_EQ(shown->figure(QStringLiteral("vertices")), "50");
  EXPECT_EQ(shown->figure(QStringLiteral("faces")), "96");
  expectShowsDisplayedMesh();

  run(kCmdSubdivisionDown);
  ASSERT_EQ(state().displayedPpd->level, 1);
  EXPECT_TRUE(shown->subject().endsWith(QStringLiteral("loaded-subdiv.wrl, level 1")))
      << shown->subject().toStdString();
  EXPECT_EQ(shown->figure(QStringLiteral("faces")), "384");
  expectShowsDisplayedMesh();

  run(kCmdUndo);
  EXPECT_EQ(shown->figure(QStringLiteral("vertices")), "178");
  expectShowsDisplayedMesh();

  // Closed, it counts nothing; shown again, it has caught up.
  shown->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
  EXPECT_FALSE(shown->isVisible());
  run(kCmdRedo);
  EXPECT_EQ(shown->figure(QStringLiteral("vertices")), "178");
  EXPECT_EQ(openWindow(), shown);
  EXPECT_EQ(shown->figure(QStringLiteral("vertices")), "50");

  run(kCmdClose);
  EXPECT_EQ(shown->subject().toStdString(), "No mesh is displayed.");
  EXPECT_EQ(shown->figure(QStringLiteral("vertices")), "");
}

}  // namespace
}  // namespace quorvel::test
