// The main window and the menu commands: flows A to D of the open, save and
// subdivision commands, the display switches and their check marks, and the
// status bar's prompts.
#include "app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QSaveFile>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/keyboard_indicators.h"
#include "app/mesh_statistics_window.h"
#include "app/quorvel_app.h"
#include "app/quorvel_doc.h"
#include "app/quorvel_view.h"
#include "app/status_pane.h"
#include "app/ui_prompts.h"
#include "fit/fit.h"
#include "formats/common_formats.h"
#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "formats/vrml_file.h"
#include "model/alloc_fault.h"
#include "model/safe_file.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "viewer/drawing_frame.h"
#include "viewer/view_file.h"

namespace quorvel {

namespace {

// One row of the command table: the menu text (the shortcut is shown by Qt
// after a tab), the accelerator, and the stored status-bar prompt whose text
// after the line break is a tooltip that nothing shows.
struct CommandEntry {
  int id;
  const char* text;
  const char* shortcut;
  const char* prompt;
  // The drawing window's key for the same thing, shown beside the item
  // only: the key itself is handled by the drawing window, not the menu.
  const char* viewKey = nullptr;
};

constexpr CommandEntry kCommands[] = {
    {kCmdOpenVrml, "VRML(wrl)", "Ctrl+F", "Open VRML File"},
    {kCmdOpenEvrmlPolygon, "Ext. VRML Poly.(wrl)", nullptr, nullptr},
    {kCmdOpenEvrmlSubdivision, "Ext. VRML Sub. Surf.(wrl)", nullptr, nullptr},
    {kCmdOpenPpd, "PPD (.ppd)", "Ctrl+O", "Open PPD\n Open PPD"},
    {kCmdOpenSmf, "SMF (smf)", nullptr, "Open SMF file"},
    {kCmdOpenOtherMesh, "Other Mesh (obj, ply, off, stl, gltf, glb)", nullptr,
     "Open OBJ, PLY, OFF or STL file"},
    {kCmdOpenView, "View (vw)", "Ctrl+V", "Open VW File."},
    {kCmdSaveEvrmlPolygon, "Ext. VRML Poly.(wrl)", nullptr, "Save VRML As a Polygon"},
    {kCmdSaveEvrmlSubdivision, "Ext. VRML Sub. Surf. (wrl)", nullptr,
     "Save VRML As a Subdivision Surface"},
    {kCmdSavePpdPolygon, "PPD Poly (ppd)", nullptr, "Save PPD Poly File"},
    {kCmdSavePpdSubdivision, "PPD Sub. Surf (.ppd)", nullptr, "Save PPD Sub. Surf File"},
    {kCmdSaveSmfPolygon, "SMF Poly (smf)", nullptr, "Save SMF Poly. File"},
    {kCmdSaveSmfSubdivision, "SMF Sub. Surf (smf)", nullptr, "Save SMF Sub. Surf. File"},
    {kCmdSaveOtherMeshPolygon, "Other Mesh Poly (obj, ply, off, stl, gltf, glb)", nullptr,
     "Save OBJ, PLY, OFF or STL Poly. File"},
    {kCmdSaveOtherMeshSubdivision, "Other Mesh Sub. Surf (obj, ply, off, stl, gltf, glb)", nullptr,
     "Save OBJ, PLY, OFF or STL Sub. Surf. File"},
    {kCmdSaveView, "View (vw)", nullptr, "Save View File."},
    {kCmdExit, "Exit(&X)", "Ctrl+Q", "Exit Quorvel\nExit"},
    {kCmdConvert, "Convert ...", nullptr, "Convert to Subdiv. Surface"},
    {kCmdRepairBeforeConverting, "Repair Before Converting", nullptr,
     "Repair the mesh before each conversion"},
    {kCmdFillHolesBeforeConverting, "Fill Holes Before Converting", nullptr,
     "Repair the mesh and close its holes of up to 64 edges before each conversion"},
    {kCmdBestFit, "Best Fit", nullptr,
     "Repair, convert with the rules for scans and refit the surface"},
    {kCmdFeatureAngle, "Feature Angle...", nullptr,
     "Keep the edges where the faces meet at more than an angle sharp in conversions"},
    {kCmdShading, "Shading", nullptr, nullptr, "Z"},
    {kCmdWireframe, "Wireframe", nullptr, nullptr, "X"},
    {kCmdSubdivisionBoundary, "Subdivision Boundary", nullptr, "Subdivision Boundary"},
    {kCmdSubdivisionUp, "Up", nullptr, "Subdivion 1-level up", "M"},
    {kCmdSubdivisionDown, "Down", nullptr, "Subdivion 1-level down", "N"},
    {kCmdOriginalMesh, "Original Mesh", nullptr, "Display Original Mesh"},
    {kCmdBackgroundColor, "Background Color ...", nullptr, "Edit Background Color"},
    {kCmdGradientBackground, "Gradient Background", nullptr, "Gradient background"},
    {kCmdAbout, "Versions(Quorvel) (&A)...", nullptr, "Version Information"},
    {kCmdFitModel, "Fit Model", nullptr, "Fit the model into the view\nFit Model", "F"},
    {kCmdShowPoints, "Points", nullptr, "Show every vertex as a point\nPoints", "C"},
    {kCmdDeviationColours, "Deviation Colours", nullptr,
     "Colour the surface by its distance to the mesh before the conversion\nDeviation Colours"},
    {kCmdCompare, "Compare", nullptr,
     "Show the mesh before the conversion beside the displayed one\nCompare"},
    {kCmdSmoothShading, "Smooth Shading", nullptr,
     "Shade refined levels smoothly, lit from the eye\nSmooth Shading"},
    {kCmdSaveImage, "Save Image...", nullptr, "Save the view as a PNG image\nSave Image"},
    {kCmdUndo, "Undo", "Ctrl+Z", "Undo the last conversion or Reset\nUndo"},
    {kCmdRedo, "Redo", "Ctrl+Y", "Redo what Undo took back\nRedo"},
    {kCmdClose, "Close", nullptr, "Close the model\nClose"},
    {kCmdMeshStatistics, "Mesh Statistics", nullptr,
     "Show the counts and defects of the displayed mesh\nMesh Statistics"},
    {kCmdRecentFile1, "", nullptr, "Open this file"},
    {kCmdRecentFile1 + 1, "", nullptr, "Open this file"},
    {kCmdRecentFile1 + 2, "", nullptr, "Open this file"},
    {kCmdRecentFile4, "", nullptr, "Open this file"},
};

const CommandEntry* findCommand(int id) {
  for (const CommandEntry& entry : kCommands)
    if (entry.id == id) return &entry;
  return nullptr;
}

// The switch a checkable command is bound to.
int* commandSwitch(AppState& state, int id) {
  switch (id) {
    case kCmdShading: return &state.shading;
    case kCmdWireframe: return &state.wireframe;
    case kCmdSubdivisionBoundary: return &state.subdivisionBoundary;
    case kCmdOriginalMesh: return &state.showOriginal;
    case kCmdGradientBackground: return &state.gradientBackground;
    case kCmdRepairBeforeConverting:
      return &state.repairBeforeConverting;
    case kCmdBestFit: return &state.bestFit;
    case kCmdFillHolesBeforeConverting: return &state.fillHolesBeforeConverting;
    case kCmdShowPoints: return &state.showPoints;
    case kCmdDeviationColours: return &state.deviationColours;
    case kCmdCompare: return &state.compare;
    case kCmdSmoothShading: return &state.smoothShading;
    default: return nullptr;
  }
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A refusal's detail goes on its own line after the fixed text.
QString withDetail(const QString& text, const std::string& detail) {
  if (detail.empty()) return text;
  return text + QLatin1Char('\n') + QString::fromStdString(detail);
}

// The level below `parent` could not be made; the display stays as it was.
QString refinementOutOfMemoryText(const Ppd* parent) {
  return QStringLiteral("Out of memory while refining level %1 (about %2 GB needed).")
      .arg(parent->level + 1)
      .arg(refinedLevelBytes(parent) / 1e9, 0, 'f', 1);
}

// What an import left out, for one message box after a successful open: the
// first ten notes and the count of the rest.
QString importWarningsText(const std::string& warning) {
  constexpr int kListed = 10;
  const QStringList notes = QString::fromStdString(warning).split(QLatin1Char('\n'));
  QString text = QStringLiteral("The file was opened, but not all of it could be read:");
  for (int i = 0; i < notes.size() && i < kListed; ++i) text += QLatin1Char('\n') + notes[i];
  if (notes.size() > kListed)
    text += QStringLiteral("\n... and %1 more.").arg(notes.size() - kListed);
  return text;
}

const char* wrongKindMessage(int kind) {
  switch (kind) {
    case kSniffPlainVrml: return "This file is not a VRML file.";
    case kSniffEvrmlPolygon: return "This file is not a Extended VRML Polygon file.";
    default: return "This file is not a Extended VRML Subdiv. file.";
  }
}

// A local file carried by a drag, or empty.
QString droppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return url.toLocalFile();
  return {};
}

// Where Repair Before Converting, Fill Holes Before Converting and Best Fit
// are kept, beside the toolkit's recent-file list; off when never set.
const char* const kRepairSettingKey = "Settings/RepairBeforeConverting";
const char* const kFillHolesSettingKey = "Settings/FillHolesBeforeConverting";
const char* const kBestFitSettingKey = "Settings/BestFit";
const char* const kFeatureAngleSettingKey = "Settings/FeatureAngle";

// The feature angle kept in the settings: 0 (off) when never set or not an
// angle below 180 degrees.
double loadFeatureAngle() {
  const QSettings settings(QString::fromLatin1(kSettingsOrganization),
                           QString::fromLatin1(kApplicationName));
  bool ok = false;
  const double angle = settings.value(QString::fromLatin1(kFeatureAngleSettingKey), 0.0).toDouble(&ok);
  return ok && angle > 0.0 && angle < 180.0 ? angle : 0.0;
}

int loadSwitchSetting(const char* key) {
  const QSettings settings(QString::fromLatin1(kSettingsOrganization),
                           QString::fromLatin1(kApplicationName));
  return settings.value(QString::fromLatin1(key), 0).toInt() != 0 ? 1 : 0;
}

void saveSwitchSetting(const char* key, int value) {
  QSettings settings(QString::fromLatin1(kSettingsOrganization),
                     QString::fromLatin1(kApplicationName));
  settings.setValue(QString::fromLatin1(key), value);
}

int busyDelay = 500;  // half a second: shorter work shows nothing

// The width a fit fills: one half of the split view (the narrower one, when
// the width is odd), otherwise the whole view.
int fittedWidth(const ViewState& view) {
  return CMainFrame::splitViewShown() ? view.screenWidth / 2 : view.screenWidth;
}

void viewAboutToFree(void* context, const Ppd* mesh) {
  static_cast<CQuorvelView*>(context)->forgetMesh(mesh);
}

void viewMeshChanged(void* context, const Ppd* mesh) {
  static_cast<CQuorvelView*>(context)->meshChanged(mesh);
}

}  // namespace

CMainFrame::CMainFrame(CQuorvelDoc* document, QWidget* parent)
    : QMainWindow(parent), document_(document) {
  AppState& state = createAppState();
  state.repairBeforeConverting = loadSwitchSetting(kRepairSettingKey);
  state.fillHolesBeforeConverting = loadSwitchSetting(kFillHolesSettingKey);
  state.bestFit = loadSwitchSetting(kBestFitSettingKey);
  state.featureAngle = loadFeatureAngle();
  if (document_ && !document_->parent()) document_->setParent(this);
  resize(state.frameWidth, state.frameHeight);
  buildStatusBar();
  // A busy indicator (no known end) beside the message pane, shown only
  // while runWhileBusy waits.
  busyBar_ = new QProgressBar(this);
  busyBar_->setObjectName(QStringLiteral("busyBar"));
  busyBar_->setRange(0, 0);
  busyBar_->setTextVisible(false);
  busyBar_->setMaximumWidth(160);
  statusBar()->addWidget(busyBar_);
  busyBar_->hide();
  buildMenus();
  view_ = new CQuorvelView(this, this);
  setCentralWidget(view_);
  state.observer.aboutToFree = &viewAboutToFree;
  state.observer.changedInPlace = &viewMeshChanged;
  state.observer.context = view_;
  view_->setFocus();
  // A file dropped anywhere on the window opens as File > Open would.
  setAcceptDrops(true);
  qApp->installEventFilter(this);
}

CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  // A measurement still running posts to this window: it ends first.
  for (auto& worker : fitWorkers_) worker.second.join();
  // Owned windows go first, then the drawing window (its OpenGL state with
  // it), and only then the record and its meshes.
  for (CConvertDialog* dialog : findChildren<CConvertDialog*>()) delete dialog;
  if (hasAppState()) appState().observer = MeshObserver{};
  delete view_;
  view_ = nullptr;
  releaseAppState();
}

QAction* CMainFrame::actionById(int id) const { return actions_.value(id, nullptr); }

QString CMainFrame::promptText(int id) {
  const CommandEntry* entry = findCommand(id);
  if (!entry || !entry->prompt) return {};
  return QString::fromLatin1(entry->prompt).section(QLatin1Char('\n'), 0, 0);
}

QAction* CMainFrame::addCommand(QMenu* menu, int id) {
  const CommandEntry* entry = findCommand(id);
  auto* action = new QAction(QString::fromLatin1(entry->text), this);
  action->setData(id);
  if (entry->shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(entry->shortcut)));
  if (entry->viewKey) {
    // Shown in the menu's shortcut column, but bound to no widget that ever
    // has the focus, so the key still goes to the drawing window.
    action->setShortcut(QKeySequence(QString::fromLatin1(entry->viewKey)));
    action->setShortcutContext(Qt::WidgetShortcut);
  }
  const QString prompt = promptText(id);
  action->setStatusTip(prompt);
  if (commandSwitch(appState(), id)) action->setCheckable(true);
  connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
  connect(action, &QAction::hovered, this, [this, prompt] { messagePane_->setText(prompt); });
  menu->addAction(action);
  actions_.insert(id, action);
  return action;
}

void CMainFrame::buildMenus() {
  QMenuBar* bar = menuBar();
  auto addTop = [this, bar](int index, const char* title) {
    QMenu* menu = bar->addMenu(QString::fromLatin1(title));
    topMenus_.insert(index, menu);
    return menu;
  };
  auto addSub = [this](QMenu* parent, const char* title) {
    QMenu* menu = parent->addMenu(QString::fromLatin1(title));
    connect(menu->menuAction(), &QAction::hovered, this, [this] { messagePane_->clear(); });
    return menu;
  };

  QMenu* file = addTop(0, "File(&F)");
  fileMenu_ = file;
  QMenu* open = addSub(file, "Open...");
  addCommand(open, kCmdOpenVrml);
  addCommand(open, kCmdOpenEvrmlPolygon);
  addCommand(open, kCmdOpenEvrmlSubdivision);
  open->addSeparator();
  addCommand(open, kCmdOpenPpd);
  addCommand(open, kCmdOpenSmf);
  addCommand(open, kCmdOpenOtherMesh);
  open->addSeparator();
  addCommand(open, kCmdOpenView);
  QMenu* save = addSub(file, "Save...");
  addCommand(save, kCmdSaveEvrmlPolygon);
  addCommand(save, kCmdSaveEvrmlSubdivision);
  save->addSeparator();
  addCommand(save, kCmdSavePpdPolygon);
  addCommand(save, kCmdSavePpdSubdivision);
  addCommand(save, kCmdSaveSmfPolygon);
  addCommand(save, kCmdSaveSmfSubdivision);
  addCommand(save, kCmdSaveOtherMeshPolygon);
  addCommand(save, kCmdSaveOtherMeshSubdivision);
  save->addSeparator();
  addCommand(save, kCmdSaveView);
  addCommand(file, kCmdSaveImage);
  addCommand(file, kCmdClose);
  file->addSeparator();
  // The recent-file entries go between this separator and Exit.
  exitAction_ = addCommand(file, kCmdExit);

  QMenu* edit = addTop(1, "Edit(&E)");
  addCommand(edit, kCmdConvert);
  addCommand(edit, kCmdRepairBeforeConverting);
  addCommand(edit, kCmdFillHolesBeforeConverting);
  addCommand(edit, kCmdBestFit);
  addCommand(edit, kCmdFeatureAngle);
  edit->addSeparator();
  addCommand(edit, kCmdUndo);
  addCommand(edit, kCmdRedo);

  QMenu* display = addTop(2, "Display(&V)");
  addCommand(display, kCmdShading);
  addCommand(display, kCmdWireframe);
  addCommand(display, kCmdSubdivisionBoundary);
  QMenu* subdivision = addSub(display, "Subdivision");
  addCommand(subdivision, kCmdSubdivisionUp);
  addCommand(subdivision, kCmdSubdivisionDown);
  addCommand(display, kCmdOriginalMesh);
  addCommand(display, kCmdFitModel);
  addCommand(display, kCmdShowPoints);
  addCommand(display, kCmdDeviationColours);
  addCommand(display, kCmdCompare);
  addCommand(display, kCmdSmoothShading);
  display->addSeparator();
  addCommand(display, kCmdBackgroundColor);
  addCommand(display, kCmdGradientBackground);
  display->addSeparator();
  addCommand(display, kCmdMeshStatistics);

  QMenu* help = addTop(3, "Help(&H)");
  addCommand(help, kCmdAbout);

  for (QMenu* menu : topMenus_) {
    connect(menu->menuAction(), &QAction::hovered, this, [this] { messagePane_->clear(); });
    // The command-update pass runs each time a menu opens.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::updateCommandUi);
    // Back to "Ready" once no menu is open any more (a submenu closing while
    // its parent stays open keeps the prompt pane).
    connect(menu, &QMenu::aboutToHide, this, [this] {
      QTimer::singleShot(0, this, [this] {
        if (!QApplication::activePopupWidget()) showIdleText();
      });
    });
  }
  refreshRecentFiles();
  updateCommandUi();
}

void CMainFrame::refreshRecentFiles() {
  if (!fileMenu_ || !exitAction_) return;
  for (QAction* action : recentActions_) {
    fileMenu_->removeAction(action);
    if (action->data().isValid()) actions_.remove(action->data().toInt());
    action->deleteLater();
  }
  recentActions_.clear();
  CQuorvelApp* app = CQuorvelApp::instance();
  const QStringList files = app ? app->recentFiles() : QStringList();
  for (int i = 0; i < files.size() && i < kRecentFileCount; ++i) {
    const int id = kCmdRecentFile1 + i;
    const QString prompt = promptText(id);
    // "&1 path": the digit is the entry's mnemonic, an '&' in the path is shown as it is.
    QString shown = QDir::toNativeSeparators(files[i]);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), this);
    action->setData(id);
    action->setStatusTip(prompt);
    connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
    connect(action, &QAction::hovered, this, [this, prompt] { messagePane_->setText(prompt); });
    fileMenu_->insertAction(exitAction_, action);
    actions_.insert(id, action);
    recentActions_.append(action);
  }
  if (!recentActions_.isEmpty()) recentActions_.append(fileMenu_->insertSeparator(exitAction_));
}

void CMainFrame::buildStatusBar() {
  QStatusBar* bar = statusBar();
  messagePane_ = new QLabel(this);
  // The message pane takes the room the others leave (a long prompt is cut
  // at its end) rather than squeezing the figures beside it.
  messagePane_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(messagePane_, 1);
  // The readout of the displayed mesh sits left of the lock-key indicators;
  // when the window is narrow its file name gives way before its figures.
  readout_ = new StatusPane(this);
  readout_->setObjectName(QStringLiteral("readout"));
  bar->addPermanentWidget(readout_);
  fitPane_ = new StatusPane(this);
  fitPane_->setObjectName(QStringLiteral("fitReadout"));
  bar->addPermanentWidget(fitPane_);
  // The KANA indicator has no meaning on these keyboards and is left out.
  const char* names[3] = {"CAP", "NUM", "SCRL"};
  for (int i = 0; i < 3; ++i) {
    indicators_[i] = new QLabel(QString::fromLatin1(names[i]), this);
    indicators_[i]->setAlignment(Qt::AlignCenter);
    indicators_[i]->setFrameShape(QFrame::Panel);
    indicators_[i]->setFrameShadow(QFrame::Sunken);
    indicators_[i]->setMinimumWidth(indicators_[i]->sizeHint().width() + 8);
    bar->addPermanentWidget(indicators_[i]);
  }
  showIdleText();
  refreshIndicators();
}

void CMainFrame::showIdleText() { messagePane_->setText(QString::fromLatin1(kIdleStatusText)); }

void CMainFrame::refreshIndicators() {
  LockKeys keys;
  const bool known = readLockKeys(keys);
  const bool on[3] = {keys.capsLock, keys.numLock, keys.scrollLock};
  for (int i = 0; i < 3; ++i) {
    // A pane whose key is off shows no text, as keyboard indicators do; when
    // the platform does not tell, the names stay greyed.
    indicators_[i]->setEnabled(known);
    QPalette palette = QApplication::palette();
    if (known && !on[i]) palette.setColor(QPalette::WindowText, Qt::transparent);
    indicators_[i]->setPalette(palette);
  }
}

bool CMainFrame::event(QEvent* event) {
  // The prompts are shown by the actions' hovered signals; Qt's own status
  // tips would overwrite "Ready" with an empty message.
  if (event->type() == QEvent::StatusTip) return true;
  if (event->type() == QEvent::WindowActivate) refreshIndicators();
  if (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) fitOuterFrame();
  return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock)
      refreshIndicators();
  }
  // A dialog going away hands the keyboard back: without a window manager
  // nobody else does, and keys would reach no window.
  if (event->type() == QEvent::Hide) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog && dialog->isWindow()) {
      QPointer<QWidget> owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
      if (qobject_cast<CConvertDialog*>(dialog)) owner = this;
      QTimer::singleShot(0, this, [this, owner] { afterDialogClosed(owner); });
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::afterDialogClosed(QWidget* owner) {
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
  // A message of a Convert dialog gives the keys back to that dialog.
  if (owner && owner != this && owner->isVisible() && qobject_cast<CConvertDialog*>(owner)) {
    owner->activateWindow();
    return;
  }
  takeFocus();
}

void CMainFrame::takeFocus() {
  if (!isVisible() || !view_) return;
  activateWindow();
  view_->setFocus(Qt::ActiveWindowFocusReason);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QString path = droppedFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  if (!hasAppState() || appState().converting) return;
  openPath(path);
  updateCommandUi();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A running conversion holds the current mesh mid-rewrite.
  if (hasAppState() && appState().converting) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  QTimer::singleShot(0, this, &CMainFrame::fitOuterFrame);
  // Once the window is mapped: keys work without clicking into the view.
  QTimer::singleShot(0, this, &CMainFrame::takeFocus);
}

// frameWidth x frameHeight is the outer size; the decorations are known only
// once the window manager has framed the window, which may be some events
// after the window was shown. Done once.
void CMainFrame::fitOuterFrame() {
  if (sizedOuterFrame_ || !hasAppState() || !isVisible()) return;
  const QSize decorations = frameGeometry().size() - geometry().size();
  if (decorations.width() <= 0 && decorations.height() <= 0) return;
  sizedOuterFrame_ = true;
  const AppState& state = appState();
  resize(state.frameWidth - decorations.width(), state.frameHeight - decorations.height());
}

void CMainFrame::updateCommandUi() {
  AppState& state = appState();
  for (auto it = actions_.begin(); it != actions_.end(); ++it) {
    if (int* value = commandSwitch(state, it.key())) it.value()->setChecked(*value != 0);
  }
  // Without a mesh from before a conversion there is nothing to compare.
  const bool before = state.originalPpd != nullptr;
  for (int id : {kCmdDeviationColours, kCmdCompare}) {
    if (QAction* action = actionById(id)) {
      action->setEnabled(before);
      if (!before) action->setChecked(false);
    }
  }
}

void CMainFrame::requestRepaint() {
  update();
  view_->requestRepaint();
}

void CMainFrame::message(const QString& text) { uiPrompts().message(this, text); }

void CMainFrame::setBusyDelayMs(int milliseconds) { busyDelay = milliseconds; }

int CMainFrame::busyDelayMs() { return busyDelay; }

void CMainFrame::runWhileBusy(const std::function<void()>& work) {
  AppState& state = appState();
  const bool held = state.converting;
  state.converting = true;
  // An allocation fault armed on this thread (a test's out-of-memory run)
  // is armed on the worker instead, and what is left of it comes back.
  int faultCountdown = allocationFaultCountdown;
  const FaultSite faultSite = allocationFaultSite;
  std::packaged_task<void()> task([&] {
    allocationFaultCountdown = faultCountdown;
    allocationFaultSite = faultSite;
    try {
      work();
    } catch (...) {
      faultCountdown = allocationFaultCountdown;
      throw;
    }
    faultCountdown = allocationFaultCountdown;
  });
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(std::chrono::milliseconds(busyDelay)) != std::future_status::ready) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    busyBar_->show();
    // Paints and timers only: input waits in the queue until the work is
    // done. The bar and the cursor are put on screen at least once.
    do {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    } while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
    busyBar_->hide();
    QApplication::restoreOverrideCursor();
  }
  worker.join();
  allocationFaultCountdown = faultCountdown;
  state.converting = held;
  done.get();  // what the work threw, it throws here
}

void CMainFrame::showStatusHint(const QString& text) { messagePane_->setText(text); }

void CMainFrame::clearStatusHint(const QString& text) {
  if (messagePane_->text() == text) showIdleText();
}

void CMainFrame::runCommand(int id) {
  if (!hasAppState() || appState().converting) return;
  switch (id) {
    case kCmdOpenVrml: openVrml(kSniffPlainVrml); break;
    case kCmdOpenEvrmlPolygon: openVrml(kSniffEvrmlPolygon); break;
    case kCmdOpenEvrmlSubdivision: openVrml(kSniffEvrmlSubdivision); break;
    case kCmdOpenPpd:
    case kCmdOpenSmf:
    case kCmdOpenOtherMesh: openMeshFile(id); break;
    case kCmdOpenView: openView(); break;
    case kCmdSaveEvrmlPolygon:
    case kCmdSaveEvrmlSubdivision:
    case kCmdSavePpdPolygon:
    case kCmdSavePpdSubdivision:
    case kCmdSaveSmfPolygon:
    case kCmdSaveSmfSubdivision:
    case kCmdSaveOtherMeshPolygon:
    case kCmdSaveOtherMeshSubdivision: saveMesh(id); break;
    case kCmdSaveView: saveView(); break;
    case kCmdExit:
      if (CQuorvelApp* app = CQuorvelApp::instance()) app->onAppExit();
      break;
    case kCmdAbout:
      if (CQuorvelApp* app = CQuorvelApp::instance()) app->onAppAbout();
      break;
    case kCmdConvert: convert(); break;
    case kCmdShading:
    case kCmdWireframe:
    case kCmdSubdivisionBoundary:
    case kCmdGradientBackground:
    case kCmdShowPoints:
    case kCmdDeviationColours:
    case kCmdCompare:
    case kCmdSmoothShading: toggleCommandSwitch(id); break;
    case kCmdOriginalMesh: toggleOriginal(); break;
    case kCmdRepairBeforeConverting:
      toggleSwitch(appState().repairBeforeConverting);
      saveSwitchSetting(kRepairSettingKey, appState().repairBeforeConverting);
      break;
    case kCmdFillHolesBeforeConverting:
      toggleSwitch(appState().fillHolesBeforeConverting);
      saveSwitchSetting(kFillHolesSettingKey, appState().fillHolesBeforeConverting);
      break;
    case kCmdBestFit:
      toggleSwitch(appState().bestFit);
      saveSwitchSetting(kBestFitSettingKey, appState().bestFit);
      break;
    case kCmdFeatureAngle:
      if (const std::optional<double> angle = uiPrompts().chooseFeatureAngle(this, appState().featureAngle)) {
        appState().featureAngle = *angle;
        QSettings settings(QString::fromLatin1(kSettingsOrganization),
                           QString::fromLatin1(kApplicationName));
        settings.setValue(QString::fromLatin1(kFeatureAngleSettingKey), *angle);
      }
      break;
    case kCmdSubdivisionUp: stepSubdivision(false); break;
    case kCmdSubdivisionDown: stepSubdivision(true); break;
    case kCmdBackgroundColor: chooseBackground(); break;
    case kCmdFitModel:
      fitModel();
      break;
    case kCmdClose:
      closeModel();
      break;
    case kCmdSaveImage: saveImage(); break;
    case kCmdMeshStatistics: showStatistics(); break;
    case kCmdUndo:
    case kCmdRedo: stepHistory(id == kCmdUndo); break;
    default:
      if (id >= kCmdRecentFile1 && id <= kCmdRecentFile4) openRecentFile(id - kCmdRecentFile1);
      break;
  }
  followSplitLayout();
  updateCommandUi();
  refreshReadout();
}

// Opening a world: any VRML97 world (kind 1), extended VRML polygon (2) or
// subdivision-surface file (3), accepted only into an empty document.
void CMainFrame::openVrml(int expectedKind) {
  AppState& state = appState();
  if (state.currentPpd) {
    message(QString::fromUtf8(kAlreadyOpenedMessage));
    return;
  }
  const QString path = uiPrompts().openFile(this, QString::fromLatin1(kVrmlFilter));
  if (path.isEmpty()) return;
  openVrmlPath(expectedKind, path);
}

bool CMainFrame::openVrmlPath(int expectedKind, const QString& path) {
  AppState& state = appState();
  if (state.currentPpd) {
    message(QString::fromUtf8(kAlreadyOpenedMessage));
    return false;
  }
  if (sniffVrmlKind(localPath(path)) != expectedKind) {
    message(QString::fromLatin1(wrongKindMessage(expectedKind)));
    return false;
  }
  std::string error;
  std::string warning;
  PpdPtr mesh = whileBusy([&] { return importVrml(localPath(path), &error, &warning); });
  if (mesh && mesh->vertexCount == 0 && mesh->faceCount == 0) {
    mesh.reset();
    error = localPath(path) + ": holds no vertices or faces";
  }
  if (!mesh) {
    message(withDetail(QStringLiteral("Can't open %1.").arg(path), error));
    return false;
  }
  mesh->kind = static_cast<std::uint32_t>(expectedKind);
  installLoadedMesh(state, std::move(mesh), QFileInfo(path).fileName().toStdString());
  meshOpened(path);
  if (!warning.empty()) message(importWarningsText(warning));
  return true;
}

// Opening a mesh file: PPD, SMF and the common formats replace whatever is
// loaded.
void CMainFrame::openMeshFile(int id) {
  const char* filter = id == kCmdOpenPpd   ? kPpdFilter
                       : id == kCmdOpenSmf ? kSmfFilter
                                           : kOtherMeshFilter;
  const QString path = uiPrompts().openFile(this, QString::fromLatin1(filter));
  if (path.isEmpty()) return;
  openMeshPath(id, path);
}

bool CMainFrame::openMeshPath(int id, const QString& path) {
  std::string error, warning;
  PpdPtr mesh = whileBusy([&] {
    return id == kCmdOpenPpd   ? readPpd(localPath(path), &error)
           : id == kCmdOpenSmf ? readSmf(localPath(path), &error)
                               : readCommonMesh(localPath(path), &error, &warning);
  });
  // A file that yields nothing at all (empty, garbage, another format) is
  // no model: the current mesh must not give way to an empty one.
  if (mesh && mesh->vertexCount == 0 && mesh->faceCount == 0) {
    mesh.reset();
    error = localPath(path) + ": holds no vertices or faces";
  }
  if (!mesh) {
    message(withDetail(QStringLiteral("Filename was bad!"), error));
    return false;
  }
  installLoadedMesh(appState(), std::move(mesh), QFileInfo(path).fileName().toStdString());
  meshOpened(path);
  // What the reader did not keep (texture coordinates, normals, colours).
  if (!warning.empty()) message(importWarningsText(warning));
  return true;
}

// Every successful mesh open: a model that could not be seen under the
// current camera is fitted (otherwise the camera stays, so that models
// can be compared under one view), the file joins the recent list.
void CMainFrame::meshOpened(const QString& path) {
  AppState& state = appState();
  view_->syncScreenSize();
  const Box3 box = meshBox(state.displayedPpd);
  if (needsAutomaticFit(state.view, box)) fitView(state.view, box, fittedWidth(state.view));
  rememberFile(path);
  forgetFit();
  refreshReadout();
  requestRepaint();
}

void CMainFrame::rememberFile(const QString& path) {
  if (CQuorvelApp* app = CQuorvelApp::instance()) {
    app->addRecentFile(QFileInfo(path).absoluteFilePath());
    refreshRecentFiles();
  }
}

void CMainFrame::openView() {
  const QString path = uiPrompts().openFile(this, QString::fromLatin1(kViewFilter));
  if (path.isEmpty()) return;
  openViewPath(path);
}

bool CMainFrame::openViewPath(const QString& path) {
  // A view file that cannot be opened changes nothing and says nothing,
  // unless it is no regular file (a FIFO, a device): that is refused aloud.
  std::string error;
  const bool read = readViewFile(localPath(path), appState().view, &error);
  if (read) rememberFile(path);
  if (!error.empty()) message(withDetail(QStringLiteral("Can't open %1.").arg(path), error));
  requestRepaint();
  return read;
}

bool CMainFrame::openPath(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("wrl")) {
    // The item of the file's kind; one that is no VRML at all gets the
    // plain VRML item's refusal.
    const int kind = sniffVrmlKind(localPath(path));
    return openVrmlPath(
        kind == kSniffEvrmlPolygon || kind == kSniffEvrmlSubdivision ? kind : kSniffPlainVrml,
        path);
  }
  if (suffix == QLatin1String("ppd")) return openMeshPath(kCmdOpenPpd, path);
  if (suffix == QLatin1String("smf")) return openMeshPath(kCmdOpenSmf, path);
  if (suffix == QLatin1String("obj") || suffix == QLatin1String("ply") ||
      suffix == QLatin1String("off") || suffix == QLatin1String("stl"))
    return openMeshPath(kCmdOpenOtherMesh, path);
  if (suffix == QLatin1String("vw")) return openViewPath(path);
  message(withDetail(QStringLiteral("Can't open %1.").arg(path),
                     localPath(path) + ": not a kind of file Quorvel opens "
                                       "(wrl, ppd, smf, obj, ply, off, stl or vw)"));
  return false;
}

void CMainFrame::openRecentFile(int index) {
  CQuorvelApp* app = CQuorvelApp::instance();
  if (!app || index < 0 || index >= app->recentFiles().size()) return;
  openPath(app->recentFiles().at(index));
}

// File > Close: back to the state at start-up, so that another VRML world
// can be opened. The camera and the display switches stay.
void CMainFrame::closeModel() {
  closeDocument(appState());
  forgetFit();
  refreshReadout();
  requestRepaint();
}

bool CMainFrame::splitViewShown() {
  const AppState& state = appState();
  return state.compare != 0 && state.originalPpd != nullptr;
}

void CMainFrame::fitModel() {
  AppState& state = appState();
  splitShown_ = splitViewShown();
  if (!state.displayedPpd) return;
  view_->syncScreenSize();
  fitView(state.view, meshBox(state.displayedPpd), fittedWidth(state.view));
  view_->requestRepaint();
}

void CMainFrame::followSplitLayout() {
  if (!hasAppState() || splitViewShown() == splitShown_) return;
  fitModel();
}

namespace {

// The readout in full words, or in the short ones a narrow status bar shows
// (the full text is the pane's tooltip).
QString readoutOf(const AppState& state, bool shortWords) {
  const Ppd* shown = state.displayedPpd;
  if (!shown) return {};
  QStringList parts;
  const QString name = QString::fromStdString(displayedSource(state));
  if (!name.isEmpty()) parts << name;
  parts << QString::fromLatin1(shortWords ? "%1 v" : "%1 vertices").arg(shown->vertexCount)
        << QString::fromLatin1(shortWords ? "%1 f" : "%1 faces").arg(shown->faceCount)
        << QStringLiteral("level %1").arg(shown->level);
  // Otherwise a mesh whose faces are all flat (or that has none) opens
  // without a word and shows nothing.
  if (!meshHasArea(shown))
    parts << QString::fromLatin1(shortWords ? "no area" : "the mesh has no area");
  return parts.join(QStringLiteral("  "));
}

// "fit rms R %  Hausdorff H %" as "rms R %  max H %".
QString shortFitText(QString text) {
  if (!text.startsWith(QStringLiteral("fit rms "))) return {};
  return text.replace(QStringLiteral("fit rms "), QStringLiteral("rms "))
      .replace(QStringLiteral("Hausdorff "), QStringLiteral("max "));
}

}  // namespace

QString CMainFrame::readoutText() {
  if (!hasAppState()) return {};
  return readoutOf(appState(), false);
}

void CMainFrame::refreshReadout() {
  // Every change of the displayed mesh ends here, and so does the
  // statistics window's refresh.
  if (auto* statistics = findChild<CMeshStatisticsWindow*>()) statistics->refresh();
  if (readout_) {
    // The file name leads the readout and is what may be elided.
    const bool shown = hasAppState() && appState().displayedPpd;
    const int nameLength =
        shown ? static_cast<int>(QString::fromStdString(displayedSource(appState())).size()) : 0;
    static_cast<StatusPane*>(readout_)->setPaneText(
        readoutText(), nameLength, shown ? readoutOf(appState(), true) : QString());
  }
  if (!fitPane_) return;
  const bool current = hasAppState() && appState().displayedPpd &&
                       rootOf(appState().displayedPpd) == appState().currentPpd.get();
  static_cast<StatusPane*>(fitPane_)->setPaneText(current ? fitText_ : QString(), 0,
                                                  current ? shortFitText(fitText_) : QString());
}

void CMainFrame::forgetFit() {
  // The current mesh was replaced or rewritten: its statistics are counted again.
  if (auto* statistics = findChild<CMeshStatisticsWindow*>()) statistics->markChanged();
  ++fitSerial_;
  fitText_.clear();
  if (fitPane_) static_cast<StatusPane*>(fitPane_)->setPaneText(QString());
}

void CMainFrame::measureFitInBackground() {
  forgetFit();
  AppState& state = appState();
  if (!state.originalPpd || !state.currentPpd) return;
  // The copies are taken here, on this thread; the measurement touches
  // nothing else. One core is left to the window.
  FitSettings settings;
  settings.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  std::string error;
  FitReferencePtr reference = makeFitReference(state.originalPpd.get(), settings, &error);
  PpdPtr control(copyPpd(state.currentPpd.get()));
  if (!reference || !control) return;
  const int serial = fitSerial_;
  fitText_ = QStringLiteral("fit: measuring");
  refreshReadout();
  fitWorkers_.emplace_back(
      serial, std::thread([this, serial, reference = std::move(reference),
                           control = std::move(control)]() mutable {
        QString text;
        try {
          Ppd* surface = loopSurface(control.get(), kFitLevels);
          FitResult fit;
          std::string why;
          if (surface && measureFit(*reference, surface, &fit, &why))
            text = QStringLiteral("fit rms %1 %  Hausdorff %2 %")
                       .arg(fit.rms, 0, 'g', 3)
                       .arg(fit.hausdorff, 0, 'g', 3);
        } catch (const std::bad_alloc&) {
          text.clear();
        }
        reference.reset();
        control.reset();
        QMetaObject::invokeMethod(
            this, [this, serial, text] { fitMeasured(serial, text); }, Qt::QueuedConnection);
      }));
}

void CMainFrame::fitMeasured(int serial, const QString& text) {
  for (auto it = fitWorkers_.begin(); it != fitWorkers_.end(); ++it) {
    if (it->first != serial) continue;
    it->second.join();
    fitWorkers_.erase(it);
    break;
  }
  if (serial != fitSerial_) return;
  fitText_ = text;
  refreshReadout();
}

// Saving: the "Poly" items save the displayed mesh, the "Sub. Surf" items
// the current (control) mesh. A failed write is reported: the user must not
// believe the file was saved.
void CMainFrame::saveMesh(int id) {
  AppState& state = appState();
  const bool displayed = id == kCmdSaveEvrmlPolygon || id == kCmdSavePpdPolygon ||
                         id == kCmdSaveSmfPolygon || id == kCmdSaveOtherMeshPolygon;
  Ppd* mesh = displayed ? state.displayedPpd : state.currentPpd.get();
  if (!mesh) return;
  const char* filter = kOtherMeshFilter;
  if (id == kCmdSaveEvrmlPolygon || id == kCmdSaveEvrmlSubdivision) filter = kVrmlFilter;
  if (id == kCmdSavePpdPolygon || id == kCmdSavePpdSubdivision) filter = kPpdFilter;
  if (id == kCmdSaveSmfPolygon || id == kCmdSaveSmfSubdivision) filter = kSmfFilter;
  const QString path = uiPrompts().saveFile(this, QString::fromLatin1(filter));
  if (path.isEmpty()) return;
  const std::string file = localPath(path);
  std::string error;
  bool written = false;
  // The VRML writer gives only true or false: its writer keeps the reason.
  clearSafeFileError();
  switch (id) {
    case kCmdSaveEvrmlPolygon: written = writeEvrml(file, mesh, true); break;
    case kCmdSaveEvrmlSubdivision: written = writeEvrml(file, mesh, false); break;
    case kCmdSavePpdPolygon:
    case kCmdSavePpdSubdivision: written = writePpd(file, mesh, &error); break;
    case kCmdSaveSmfPolygon:
    case kCmdSaveSmfSubdivision: written = writeSmf(file, mesh, &error); break;
    default: written = writeCommonMesh(file, mesh, &error); break;
  }
  if (!written && error.empty()) error = lastSafeFileError();
  if (!written) message(withDetail(QStringLiteral("Can't write %1.").arg(path), error));
}

void CMainFrame::saveView() {
  const QString path = uiPrompts().saveFile(this, QString::fromLatin1(kViewFilter));
  if (path.isEmpty()) return;
  requestRepaint();
  clearSafeFileError();
  if (!view_->writeViewFile(localPath(path)))
    message(withDetail(QStringLiteral("Can't write %1.").arg(path), lastSafeFileError()));
}

// File > Save Image...: the view as a PNG at its own size or a multiple of
// it, drawn by the same paint as the window.
void CMainFrame::saveImage() {
  const qreal ratio = view_->devicePixelRatioF();
  const QSize size(static_cast<int>(std::lround(view_->width() * ratio)),
                   static_cast<int>(std::lround(view_->height() * ratio)));
  const std::optional<int> scale = uiPrompts().chooseImageScale(this, size);
  if (!scale) return;
  const QString path = uiPrompts().saveFile(this, QString::fromLatin1(kImageFilter));
  if (path.isEmpty()) return;
  const QImage image = view_->renderImage(*scale);
  if (image.isNull()) {
    message(withDetail(QStringLiteral("Can't write %1.").arg(path),
                       QStringLiteral("the view could not be drawn at %1 x %2 pixels")
                           .arg(size.width() * *scale)
                           .arg(size.height() * *scale)
                           .toStdString()));
    return;
  }
  // Written aside and renamed into place: a failed write leaves no half image.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
    message(withDetail(QStringLiteral("Can't write %1.").arg(path), file.errorString().toStdString()));
}

// Edit > Undo and Redo: the meshes before (after) the last conversion or
// Reset come back; the display shows the current mesh, or the copy while
// "Original Mesh" is checked.
void CMainFrame::stepHistory(bool back) {
  AppState& state = appState();
  if (!(back ? state.history.undo(state) : state.history.redo(state))) return;
  forgetFit();
  refreshReadout();
  requestRepaint();
  for (CConvertDialog* dialog : findChildren<CConvertDialog*>()) dialog->showDocument();
}

// Display > Mesh Statistics: the one window, shown and raised.
void CMainFrame::showStatistics() {
  auto* statistics = findChild<CMeshStatisticsWindow*>();
  if (!statistics) statistics = new CMeshStatisticsWindow(this);
  statistics->show();
  statistics->raise();
  statistics->activateWindow();
}

void CMainFrame::convert() {
  if (!appState().currentPpd) {
    message(QStringLiteral("vrml is not open."));
    return;
  }
  auto* dialog = new CConvertDialog(this);
  dialog->show();
}

void CMainFrame::toggleCommandSwitch(int id) {
  toggleSwitch(*commandSwitch(appState(), id));
  requestRepaint();
}

void CMainFrame::toggleOriginal() {
  toggleOriginalMesh(appState());
  requestRepaint();
}

// Stepping levels: the level operations yield the mesh to display; only a change of
// mesh is repainted.
void CMainFrame::stepSubdivision(bool down) {
  AppState& state = appState();
  if (state.converting) return;
  // A level cut off by a conversion shows the mesh as it was; a step from
  // it goes to the next level of the converted mesh, never to the old ones.
  const int retired = retiredLevelOnScreen(state);
  if (retired >= 0 && state.currentPpd) {
    const int target = std::clamp(retired + (down ? 1 : -1), 0, kMaxSubdivisionLevel);
    Ppd* mesh = state.currentPpd.get();
    for (int level = 0; level < target; ++level) {
      const LevelResult step = whileBusy([&] { return subdivideDown(mesh); });
      if (step.step == LevelStep::kNotSubdivisionSurface) {
        message(
            QStringLiteral("Subdivision can be executed only for a Extended VRML Subdiv. File"));
        return;
      }
      if (step.step == LevelStep::kOutOfMemory) {
        message(refinementOutOfMemoryText(mesh));
        return;
      }
      if (step.step != LevelStep::kChanged) break;
      mesh = step.mesh;
    }
    setDisplayedPpd(state, mesh);
    view_->requestRepaint();
    refreshReadout();
    return;
  }
  // Only a step down may have a level to build.
  Ppd* shown = state.displayedPpd;
  const LevelResult result =
      down ? whileBusy([&] { return subdivideDown(shown); }) : subdivideUp(shown);
  switch (result.step) {
    case LevelStep::kNotSubdivisionSurface:
      message(QStringLiteral("Subdivision can be executed only for a Extended VRML Subdiv. File"));
      break;
    case LevelStep::kChanged:
      setDisplayedPpd(state, result.mesh);
      view_->requestRepaint();
      refreshReadout();
      break;
    case LevelStep::kOutOfMemory: message(refinementOutOfMemoryText(state.displayedPpd)); break;
    case LevelStep::kUnchanged: break;
  }
}

void CMainFrame::chooseBackground() {
  const std::optional<QColor> color = uiPrompts().chooseColor(this);
  if (!color) return;
  float* background = appState().view.backgroundColor;
  background[0] = static_cast<float>(color->red()) / 255.0f;
  background[1] = static_cast<float>(color->green()) / 255.0f;
  background[2] = static_cast<float>(color->blue()) / 255.0f;
  requestRepaint();
}

}  // namespace quorvel
