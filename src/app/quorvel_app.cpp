// Start-up and exit of the program.
#include "app/quorvel_app.h"

#include <QSettings>
#include <QSurfaceFormat>
#include <clocale>

#include "app/about_dialog.h"
#include "app/app_icon.h"
#include "app/main_frame.h"
#include "app/quit_dialog.h"
#include "app/quorvel_doc.h"
#include "app/ui_prompts.h"

namespace quorvel {

namespace {
constexpr const char* kRecentFileGroup = "Recent File List";
}  // namespace

void setDefaultSurfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setVersion(2, 1);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  // 24 colour bits and no alpha: the frame clears with alpha 0, which must
  // not make the window see-through.
  format.setAlphaBufferSize(0);
  format.setDepthBufferSize(16);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  QSurfaceFormat::setDefaultFormat(format);
}

CQuorvelApp::CQuorvelApp(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt takes the user's locale for the C library; the "%g" fields, the view
  // files and the typed targets use the C locale's decimal point.
  std::setlocale(LC_NUMERIC, "C");
  setOrganizationName(QString::fromLatin1(kSettingsOrganization));
  setApplicationName(QString::fromLatin1(kApplicationName));
  setDesktopFileName(QStringLiteral("quorvel"));
  setWindowIcon(appIcon());
  connect(this, &QCoreApplication::aboutToQuit, this, &CQuorvelApp::exitInstance);
}

CQuorvelApp::~CQuorvelApp() {
  delete mainFrame_.data();
  exitInstance();
}

CQuorvelApp* CQuorvelApp::instance() { return qobject_cast<CQuorvelApp*>(QCoreApplication::instance()); }

void CQuorvelApp::loadStdProfileSettings(int maxRecentFiles) {
  maxRecentFiles_ = maxRecentFiles;
  settings_ = std::make_unique<QSettings>(QString::fromLatin1(kSettingsOrganization),
                                          QString::fromLatin1(kApplicationName));
  recentFiles_.clear();
  settings_->beginGroup(QString::fromLatin1(kRecentFileGroup));
  for (int i = 1; i <= maxRecentFiles_; ++i) {
    const QString file = settings_->value(QStringLiteral("File%1").arg(i)).toString();
    if (!file.isEmpty()) recentFiles_.append(file);
  }
  settings_->endGroup();
}

void CQuorvelApp::exitInstance() {
  if (!settings_) return;
  settings_->beginGroup(QString::fromLatin1(kRecentFileGroup));
  for (int i = 1; i <= maxRecentFiles_; ++i) {
    const QString key = QStringLiteral("File%1").arg(i);
    if (i <= recentFiles_.size())
      settings_->setValue(key, recentFiles_.at(i - 1));
    else
      settings_->remove(key);
  }
  settings_->endGroup();
  settings_->sync();
}

QString commandLineFile(const QStringList& arguments) {
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (!argument.isEmpty() && !argument.startsWith(QLatin1Char('-'))) return argument;
  }
  return {};
}

void CQuorvelApp::addRecentFile(const QString& path) {
  if (path.isEmpty()) return;
  recentFiles_.removeAll(path);
  recentFiles_.prepend(path);
  while (recentFiles_.size() > maxRecentFiles_) recentFiles_.removeLast();
}

bool CQuorvelApp::initInstance() { return initInstance(arguments()); }

bool CQuorvelApp::initInstance(const QStringList& arguments) {
  loadStdProfileSettings(kRecentFileCount);

  // The one document type; the document holds nothing but its flag.
  auto* document = new CQuorvelDoc;
  delete mainFrame_.data();
  auto* frame = new CMainFrame(document);
  if (!frame->statusBar()) {
    delete frame;
    return false;
  }
  frame->setAttribute(Qt::WA_DeleteOnClose);
  mainFrame_ = frame;

  frame->setWindowTitle(QString::fromLatin1(kMainCaption));
  frame->show();
  frame->activateWindow();
  frame->raise();
  frame->takeFocus();
  frame->repaint();
  processShellCommand(arguments);
  return true;
}

// A file on the command line opens in the shown window, so that its
// messages have their parent and a fit knows the view's size. A file that
// cannot be opened leaves the program running, empty, after its message.
void CQuorvelApp::processShellCommand(const QStringList& arguments) {
  const QString file = commandLineFile(arguments);
  if (file.isEmpty() || !mainFrame_) return;
  mainFrame_->openPath(file);
  mainFrame_->updateCommandUi();
}

void CQuorvelApp::onAppAbout() {
  CAboutDialog about(mainFrame_);
  uiPrompts().execDialog(about);
}

void CQuorvelApp::onAppExit() {
  if (!mainFrame_) return;
  CQuitDialog quit(mainFrame_);
  if (uiPrompts().execDialog(quit) == QDialog::Accepted) mainFrame_->close();
}

}  // namespace quorvel
