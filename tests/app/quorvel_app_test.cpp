// Start-up and exit: the caption, the window's size, the settings area, the
// About box and "Really Quit?".
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "app/about_dialog.h"
#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quit_dialog.h"
#include "app/quorvel_app.h"
#include "app/quorvel_doc.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

using StartUp = AppTest;
using Exit = AppTest;

// A start without a file: the frame is up and visible, but no mesh is loaded and the document is
// unmodified. The sizes come from frameGeometry, which counts the title bar and borders; geometry
// would give the client area alone.
TEST_F(StartUp, ShowsTheCaptionedEmptyWindowAtItsOuterSize) {
  EXPECT_EQ(frame()->windowTitle(), "Quorvel Version 1.0.3");
  EXPECT_TRUE(frame()->isVisible());
  EXPECT_FALSE(state().currentPpd);
  EXPECT_EQ(frame()->frameGeometry().width(), 612);
  EXPECT_EQ(frame()->frameGeometry().height(), 669);
  EXPECT_EQ(frame()->centralWidget(), view());
  EXPECT_FALSE(frame()->document()->isModified());
}

TEST_F(StartUp, FirstResizeGivesTheCameraTheRealClientSize) {
  // Queued events are run first, so that a resize still waiting has reached the view before the
  // sizes are compared.
  processEvents();
  // The camera counts device pixels while width() and height() are logical: at a ratio of 1.5 a
  // view 400 wide must give 600.
  const qreal ratio = view()->devicePixelRatioF();
  EXPECT_EQ(state().view.screenWidth, qRound(view()->width() * ratio));
  EXPECT_EQ(state().view.screenHeight, qRound(view()->height() * ratio));
}

TEST_F(StartUp, SettingsAreaKeepsOnlyARecentFileListOfFour) {
  {
    // Six entries go in so that File5 and File6 have to be dropped. The scope destroys the
    // QSettings object before the application starts again.
    QSettings settings("Local AppWizard-Generated Applications", "Quorvel");
    for (int i = 1; i <= 6; ++i) settings.setValue(QStringLiteral("Recent File List/File%1").arg(i), QStringLiteral("/m%1.ppd").arg(i));
  }
  // Deleting the window and calling initInstance again stands for a second start within one
  // process; frame_ then has to be pointed at the new window.
  delete frame_.data();
  ASSERT_TRUE(CQuorvelApp::instance()->initInstance());
  frame_ = CQuorvelApp::instance()->mainFrame();
  EXPECT_EQ(CQuorvelApp::instance()->recentFiles(),
            (QStringList{"/m1.ppd", "/m2.ppd", "/m3.ppd", "/m4.ppd"}));
  EXPECT_EQ(QCoreApplication::organizationName(), "Local AppWizard-Generated Applications");
}

TEST_F(StartUp, AboutBoxShowsTheVersionANoticeAndTheIcon) {
  QString version, notice;
  bool hasIcon = false;
  // The handler answers in the user's place, and its return value is the dialog's result. The
  // texts are copied to locals for the checks after the run; as hasIcon starts false, a handler
  // that never ran fails there too.
  prompts.onDialog = [&](QDialog& dialog) {
    auto& about = dynamic_cast<CAboutDialog&>(dialog);
    version = about.versionLabel()->text();
    notice = about.noticeLabel()->text();
    hasIcon = !about.iconLabel()->pixmap().isNull();
    EXPECT_EQ(about.okButton()->text(), "OK");
    EXPECT_TRUE(about.okButton()->isDefault());
    about.show();
    EXPECT_TRUE(about.grab().save(QString::fromStdString(outputPath("app-about-box.png"))));
    return QDialog::Accepted;
  };
  run(kCmdAbout);
  EXPECT_EQ(prompts.dialogTitles, QStringList{"Version Information"});
  EXPECT_EQ(version, "Quorvel Version 1.0.3");
  EXPECT_FALSE(notice.isEmpty());
  EXPECT_TRUE(hasIcon);
  EXPECT_TRUE(frame_);
}

TEST_F(Exit, CancelLeavesEverythingAsItWas) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  // A QPointer turns null when its dialog is destroyed, so the check at the end can tell a
  // surviving dialog from a deleted one.
  QPointer<CConvertDialog> dialog(openConvertDialog());
  state().view.zoom = 2.0f;
  Ppd* mesh = state().currentPpd.get();
  prompts.onDialog = [](QDialog& d) {
    auto& quit = dynamic_cast<CQuitDialog&>(d);
    EXPECT_EQ(quit.okButton()->text(), "OK");
    EXPECT_TRUE(quit.okButton()->isDefault());
    EXPECT_EQ(quit.cancelButton()->text(), "Cancel");
    EXPECT_TRUE(quit.isModal());
    return QDialog::Rejected;
  };
  // Accelerators belong to the main window: it must be the active one, not
  // the Convert dialog that just opened beside it.
  frame()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
  QTest::keyClick(frame(), Qt::Key_Q, Qt::ControlModifier);
  processEvents();
  // The list holds this one title: the Convert dialog opened earlier is not counted in it.
  EXPECT_EQ(prompts.dialogTitles, QStringList{"Really Quit?"});
  ASSERT_TRUE(frame_);
  EXPECT_EQ(state().currentPpd.get(), mesh);
  EXPECT_EQ(state().view.zoom, 2.0f);
  EXPECT_TRUE(dialog);
  EXPECT_TRUE(frame()->isVisible());
}

TEST_F(Exit, OkClosesTheWindowAndReleasesTheDocument) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  QPointer<CConvertDialog> dialog(openConvertDialog());
  prompts.onDialog = [](QDialog&) { return QDialog::Accepted; };
  run(kCmdExit);
  // Objects handed to deleteLater go only when events are run, so the pointers are checked after
  // this.
  processEvents();
  EXPECT_FALSE(frame_);
  EXPECT_FALSE(dialog);
  EXPECT_FALSE(hasAppState());
}

TEST_F(Exit, ClosingTheWindowDirectlyAsksNothing) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  QPointer<CConvertDialog> dialog(openConvertDialog());
  // This goes to the window itself and not through kCmdExit, the path that asks.
  frame()->close();
  processEvents();
  EXPECT_TRUE(prompts.dialogTitles.isEmpty());
  EXPECT_FALSE(frame_);
  EXPECT_FALSE(dialog);
  EXPECT_FALSE(hasAppState());
}

}  // namespace
}  // namespace quorvel::test
