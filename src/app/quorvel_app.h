// The application object: start-up in its fixed order, the settings area
// with the recent-file list, the About box and the exit confirmation.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "app/main_frame.h"

class QSettings;

namespace quorvel {

// The file a command line names: its first argument after the program that
// is not an option (options start with '-'); empty when there is none.
[[nodiscard]] QString commandLineFile(const QStringList& arguments);

// Where the toolkit's per-user settings live, and the one caption.
inline constexpr const char* kSettingsOrganization = "Local AppWizard-Generated Applications";
inline constexpr const char* kApplicationName = "Quorvel";
inline constexpr const char* kMainCaption = "Quorvel Version 1.0.3";
inline constexpr int kRecentFileCount = 4;

// Must run before the QApplication exists: a compatibility-profile OpenGL
// 2.1 context, RGBA with 24 colour bits, double-buffered, with at least 16
// depth bits (a core profile has no fixed-function pipeline and draws
// nothing).
void setDefaultSurfaceFormat();

class CQuorvelApp : public QApplication {
  Q_OBJECT
 public:
  CQuorvelApp(int& argc, char** argv);
  ~CQuorvelApp() override;

  [[nodiscard]] static CQuorvelApp* instance();

  // Start-up: settings, document, main window (with AppState, status bar and
  // drawing window), caption, show. False when the window cannot be made.
  bool initInstance();
  // The same with the command line given: a file named there opens once the
  // window is shown, through the flow of its type's menu item.
  bool initInstance(const QStringList& arguments);
  // Writes the recent-file list back; runs when the event loop ends.
  void exitInstance();

  // Help > Versions: the modal About box.
  void onAppAbout();
  // File > Exit: "Really Quit?"; OK closes the main window as its close
  // box does.
  void onAppExit();

  [[nodiscard]] CMainFrame* mainFrame() const { return mainFrame_; }
  [[nodiscard]] QStringList recentFiles() const { return recentFiles_; }
  // A file that was opened goes to the top of the list (once), which keeps
  // its four newest entries.
  void addRecentFile(const QString& path);

 private:
  void loadStdProfileSettings(int maxRecentFiles);
  void processShellCommand(const QStringList& arguments);

  std::unique_ptr<QSettings> settings_;
  QStringList recentFiles_;
  int maxRecentFiles_ = kRecentFileCount;
  QPointer<CMainFrame> mainFrame_;
};

}  // namespace quorvel
