// The main window: menus and accelerators built from the command table, the
// status bar, the drawing window, and every menu command's handler.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QProgressBar;

namespace quorvel {

class CQuorvelDoc;
class CQuorvelView;
struct Ppd;

inline constexpr const char* kIdleStatusText = "Ready";
// A world opened into a loaded window: the refusal, then how to go on
// (UTF-8: the menu path is written with a single right-pointing angle).
inline constexpr const char* kAlreadyOpenedMessage =
    "A file has already opened.\nUse File \xE2\x80\xBA Close first.";

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  // Creates AppState (which the window's size is read from), the status
  // bar and the drawing window.
  explicit CMainFrame(CQuorvelDoc* document = nullptr, QWidget* parent = nullptr);
  // Destroys the Convert dialogs and the drawing window (releasing its
  // OpenGL state), then AppState with its meshes.
  ~CMainFrame() override;

  // The action of a command id, or null.
  [[nodiscard]] QAction* actionById(int id) const;
  // Carries out a command as if its menu item had been chosen.
  void runCommand(int id);
  // The command-update pass: check marks from the switches.
  void updateCommandUi();

  [[nodiscard]] CQuorvelView* view() const { return view_; }
  [[nodiscard]] CQuorvelDoc* document() const { return document_; }
  [[nodiscard]] QLabel* messagePane() const { return messagePane_; }
  [[nodiscard]] QLabel* indicatorPane(int i) const { return indicators_[i]; }  // CAP, NUM, SCRL
  [[nodiscard]] QMenu* topMenu(int i) const { return topMenus_.value(i); }   // File, Edit, Display, Help

  // Subdivision > Down/Up, shared with the keys n and m of the drawing window.
  void stepSubdivision(bool down);
  // Display > Fit Model, shared with the key f: the displayed mesh fills
  // the view, the rotation stays. While Compare splits the view it fills
  // one half (both halves share the camera).
  void fitModel();
  // Compare splits the view exactly when it is on and there is a mesh from
  // before a conversion. When that changes (Compare turned on or off, a
  // conversion or Reset made or took that mesh), the displayed mesh is
  // fitted again to the half or to the whole view. Every command and the
  // Convert dialog call it after their work.
  void followSplitLayout();
  [[nodiscard]] static bool splitViewShown();
  // Opens a file through the flow of the menu item for its type (by its
  // extension; a .wrl by its sniffed kind): the command line, a dropped
  // file and the recent-file entries come here. False when nothing opened.
  bool openPath(const QString& path);
  // The status-bar readout of the displayed mesh: vertices, faces, level
  // and file name, and "the mesh has no area" when no face of it has any;
  // empty with nothing displayed.
  void refreshReadout();
  [[nodiscard]] QLabel* readoutPane() const { return readout_; }
  [[nodiscard]] static QString readoutText();
  // The fit of the current control mesh to the mesh before its conversion
  // (RMS and Hausdorff distance of its three-level Loop surface, in percent
  // of the bbox diagonal): measured on copies in a thread of its own after
  // every conversion, shown beside the readout once ready and while the
  // current mesh or one of its levels is displayed; forgotten when the
  // current mesh is replaced.
  void measureFitInBackground();
  void forgetFit();
  [[nodiscard]] QLabel* fitPane() const { return fitPane_; }
  // The recent-file entries of the File menu follow the application's list.
  void refreshRecentFiles();
  // The main window becomes the active one and the drawing window takes the
  // keyboard focus (also where no window manager hands it over).
  void takeFocus();
  // Invalidates the main window and the drawing window without erasing.
  void requestRepaint();
  // A hint in the message pane, which keeps it until the pane next changes
  // (a menu prompt, "Ready"); clearStatusHint brings back "Ready" if the
  // pane still shows that hint.
  void showStatusHint(const QString& text);
  void clearStatusHint(const QString& text);
  // Runs `work` (an open's reader, a refinement) on a thread of its own
  // while this one waits. Past busyDelayMs the busy cursor and the status
  // bar's progress bar show until it ends, and the window repaints, but
  // takes no input: the meshes are held (AppState::converting) meanwhile.
  void runWhileBusy(const std::function<void()>& work);
  template <typename Work>
  auto whileBusy(Work work) -> decltype(work()) {
    decltype(work()) result{};
    runWhileBusy([&] { result = work(); });
    return result;
  }
  [[nodiscard]] QProgressBar* busyBar() const { return busyBar_; }
  static void setBusyDelayMs(int milliseconds);
  [[nodiscard]] static int busyDelayMs();

  // The status-bar text of a command: its stored prompt up to the line break.
  [[nodiscard]] static QString promptText(int id);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Follows the lock keys for the indicator panes.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void buildStatusBar();
  QAction* addCommand(QMenu* menu, int id);
  void showIdleText();
  void fitOuterFrame();
  void refreshIndicators();

  void openVrml(int expectedKind);
  void openMeshFile(int id);
  void openView();
  bool openVrmlPath(int expectedKind, const QString& path);
  bool openMeshPath(int id, const QString& path);
  bool openViewPath(const QString& path);
  void meshOpened(const QString& path);
  void rememberFile(const QString& path);
  void openRecentFile(int index);
  void closeModel();
  void afterDialogClosed(QWidget* owner);
  void saveMesh(int id);
  void saveView();
  void saveImage();
  void stepHistory(bool back);
  void convert();
  void showStatistics();
  void toggleCommandSwitch(int id);
  void toggleOriginal();
  void chooseBackground();

  void message(const QString& text);
  void fitMeasured(int serial, const QString& text);

  CQuorvelDoc* document_;
  CQuorvelView* view_ = nullptr;
  QLabel* messagePane_ = nullptr;
  QLabel* readout_ = nullptr;
  QLabel* fitPane_ = nullptr;
  QProgressBar* busyBar_ = nullptr;
  QString fitText_;
  int fitSerial_ = 0;  // of the latest measurement; older ones are dropped
  std::vector<std::pair<int, std::thread>> fitWorkers_;
  QMenu* fileMenu_ = nullptr;
  QAction* exitAction_ = nullptr;
  QList<QAction*> recentActions_;  // the entries and their separator
  QLabel* indicators_[3] = {nullptr, nullptr, nullptr};
  QMap<int, QAction*> actions_;
  QMap<int, QMenu*> topMenus_;
  bool sizedOuterFrame_ = false;
  bool splitShown_ = false;  // the layout followSplitLayout last fitted to
};

}  // namespace quorvel
