// The Convert dialog's layout (dialog units of template 172), its handlers,
// and the conversion run with its progress dialog and Cancel.
#include "app/convert_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/app_state.h"
#include "app/dialog_units.h"
#include "app/main_frame.h"
#include "app/quorvel_view.h"
#include "app/ui_prompts.h"
#include "convert/convert.h"
#include "model/topology.h"
#include "refit/refit.h"
#include "repair/repair.h"
#include "subdiv/subdivision.h"

namespace quorvel {

namespace {

int progressDelay = 500;  // half a second

// Progress of one conversion, shared with the observer callback.
struct ConversionProgress {
  QWidget* parent = nullptr;
  QElapsedTimer clock;
  std::unique_ptr<QProgressDialog> dialog;
};

// Called by the conversion between collapses, on this thread. The modal
// progress dialog keeps every other window from reacting while events are
// processed for it.
bool onConversionProgress(void* context, std::int64_t done, std::int64_t expected) {
  auto* progress = static_cast<ConversionProgress*>(context);
  if (!progress->dialog) {
    if (progress->clock.elapsed() < progressDelay) return true;
    auto dialog = std::make_unique<QProgressDialog>(progress->parent);
    dialog->setWindowTitle(QString::fromLatin1(kMessageCaption));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setMinimum(0);
    progress->dialog = std::move(dialog);
    progress->dialog->show();
  }
  QProgressDialog& dialog = *progress->dialog;
  const int maximum = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(expected, 1), INT_MAX));
  const int value = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(done, 0), maximum));
  dialog.setMaximum(maximum);
  dialog.setLabelText(QStringLiteral("Converting: %1 of %2 collapses done").arg(done).arg(expected));
  dialog.setValue(value);
  QCoreApplication::processEvents();
  return !dialog.wasCanceled();
}

// A mesh restored after a cancelled conversion draws its control edges as
// before: its copy carries the marks over (copyControlMarks).

// Back to what a fresh copy holds: no control-mesh marks.
void clearControlMarks(Ppd* mesh) {
  for (Vertex* v : vertexList(mesh)) {
    v->patchBoundary = 0;
    v->isVertexPoint = 1;
  }
  for (Edge* e : edgeList(mesh)) e->patchBoundary = 0;
}

// A cancelled conversion left the current mesh part-converted: the copy
// taken before it takes its place, with its kind, material and the levels
// built from it (they still match the copy's geometry).
void restoreFromCopy(AppState& state, PpdPtr copy) {
  Ppd* converted = state.currentPpd.get();
  copy->kind = converted->kind;
  std::memcpy(copy->material, converted->material, sizeof copy->material);
  copy->child = converted->child;
  if (copy->child) copy->child->parent = copy.get();
  converted->child = nullptr;
  const bool displayedConverted = state.displayedPpd == converted;
  if (displayedConverted) state.displayedPpd = nullptr;
  releaseMesh(state, state.currentPpd);
  state.currentPpd = std::move(copy);
  if (displayedConverted) setDisplayedPpd(state, state.currentPpd.get());
}

// Repair Before Converting: the repaired mesh takes the current mesh's
// place; levels refined from the old geometry go with it. False with
// `error` set when the repair failed (the current mesh stays).
bool repairCurrent(AppState& state, const RepairParams& params, RepairReport& report,
                   std::string& error) {
  PpdPtr repaired;
  if (!repairMesh(state.currentPpd.get(), params, report, repaired, &error)) return false;
  if (!repaired) return true;
  Ppd* old = state.currentPpd.get();
  bool displayedOld = false;
  for (const Ppd* level = old; level; level = level->child)
    displayedOld |= state.displayedPpd == level;
  if (displayedOld) state.displayedPpd = nullptr;
  releaseMesh(state, state.currentPpd);
  state.currentPpd = std::move(repaired);
  // The repair builds its mesh afresh, without the control-mesh marks that
  // the mesh it replaces had from its open.
  markControlMesh(state.currentPpd.get());
  if (displayedOld) setDisplayedPpd(state, state.currentPpd.get());
  return true;
}

}  // namespace

int leadingInteger(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  errno = 0;
  const long value = std::strtol(bytes.constData(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

double leadingDouble(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  return std::strtod(bytes.constData(), nullptr);
}

namespace {
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString trimBlanks(const QString& text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && isBlank(text.at(begin))) ++begin;
  while (end > begin && isBlank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}
}  // namespace

std::optional<int> parseVertexTarget(const QString& text) {
  const QString t = trimBlanks(text);
  qsizetype i = t.startsWith(QLatin1Char('+')) ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (qsizetype k = i; k < t.size(); ++k)
    if (t.at(k) < QLatin1Char('0') || t.at(k) > QLatin1Char('9')) return std::nullopt;
  // Digits only: the C conversion reads all of it (and saturates).
  const int value = leadingInteger(t);
  if (value < 1) return std::nullopt;
  return value;
}

std::optional<double> parseL2Target(const QString& text) {
  QString t = trimBlanks(text);
  for (const char* unit : {"percent", "%"}) {
    if (t.endsWith(QLatin1String(unit), Qt::CaseInsensitive)) {
      t = trimBlanks(t.left(t.size() - static_cast<qsizetype>(std::strlen(unit))));
      break;
    }
  }
  if (t.isEmpty()) return std::nullopt;
  const QByteArray bytes = t.toLatin1();
  if (bytes.contains(' ') || bytes.contains('\t')) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(bytes.constData(), &end);
  if (end != bytes.constData() + bytes.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  return value;
}

QString formatCount(int value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return QString::fromLatin1(buffer);
}

QString formatPercent(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return QString::fromLatin1(buffer);
}

void CConvertDialog::setProgressDelayMs(int milliseconds) { progressDelay = milliseconds; }

int CConvertDialog::progressDelayMs() { return progressDelay; }

CConvertDialog::CConvertDialog(CMainFrame* frame) : QDialog(frame), frame_(frame) {
  setWindowTitle(QStringLiteral("Convert Subdivision Surfaces"));
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose, false);
  const DialogUnits du = setUpDialogFont(this);
  setFixedSize(du.size(177, 231));

  auto group = [this, &du](int x, int y, int w, int h) {
    auto* box = new QGroupBox(this);
    box->setGeometry(du.rect(x, y, w, h));
  };
  auto label = [this, &du](const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setGeometry(du.rect(x, y, w, h));
  };
  auto edit = [this, &du](int id, bool readOnly, int x, int y, int w, int h) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QStringLiteral("control%1").arg(id));
    e->setReadOnly(readOnly);
    e->setGeometry(du.rect(x, y, w, h));
    edits_.insert(id, e);
  };
  auto push = [this, &du](int id, const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QStringLiteral("control%1").arg(id));
    b->setGeometry(du.rect(x, y, w, h));
    buttons_.insert(id, b);
    return b;
  };
  auto radio = [this, &du](int id, const char* text, int x, int y, int w, int h) {
    auto* r = new QRadioButton(QString::fromLatin1(text), this);
    r->setObjectName(QStringLiteral("control%1").arg(id));
    QRect area = du.rect(x, y, w, h);
    // The template's width is measured for its own font; never clip the text.
    area.setWidth(std::max(area.width(), r->sizeHint().width()));
    r->setGeometry(area);
    buttons_.insert(id, r);
    return r;
  };

  // Group boxes first, so the controls lie above them.
  group(7, 4, 163, 93);
  group(7, 95, 163, 90);
  group(7, 183, 163, 27);

  QRadioButton* vertexRadio = radio(kIdVertexRadio, "The Num. of Vertices", 15, 16, 77, 14);
  label("Current Vertex Num.", 14, 33, 75, 16);
  edit(kIdCurrentVertexCount, true, 95, 34, 62, 15);
  label("Simplified Vertex Num.", 15, 53, 75, 16);
  edit(kIdTargetVertexCount, false, 95, 54, 62, 15);
  QPushButton* vertexOk = push(kIdVertexOk, "OK", 31, 76, 50, 14);
  vertexOk->setDefault(true);
  QPushButton* vertexCancel = push(kIdVertexCancel, "Cancel", 99, 76, 50, 14);

  QRadioButton* l2Radio = radio(kIdL2Radio, "L2-Norm Distance", 15, 107, 68, 14);
  label("Current L2-Norm(%)", 15, 121, 75, 16);
  edit(kIdCurrentL2, true, 96, 123, 62, 15);
  label("Simplified L2-Norm(%)", 15, 143, 75, 16);
  edit(kIdTargetL2, false, 96, 143, 62, 15);
  QPushButton* l2Ok = push(kIdL2Ok, "OK", 31, 163, 50, 14);
  QPushButton* l2Cancel = push(kIdL2Cancel, "Cancel", 99, 163, 50, 14);

  QPushButton* reset = push(kIdReset, "Reset", 12, 192, 58, 14);
  QPushButton* close = push(kIdClose, "Close", 120, 210, 50, 14);

  // One group: choosing one radio button clears the other; none is chosen
  // when the dialog opens.
  auto* radios = new QButtonGroup(this);
  radios->setExclusive(true);
  radios->addButton(vertexRadio);
  radios->addButton(l2Radio);
  radios_ = radios;

  connect(vertexRadio, &QRadioButton::clicked, this, &CConvertDialog::selectVertexMode);
  connect(l2Radio, &QRadioButton::clicked, this, &CConvertDialog::selectL2Mode);
  connect(vertexOk, &QPushButton::clicked, this, &CConvertDialog::convertToVertexTarget);
  connect(vertexCancel, &QPushButton::clicked, this, &CConvertDialog::cancelVertexTarget);
  connect(l2Ok, &QPushButton::clicked, this, &CConvertDialog::convertToL2Target);
  connect(l2Cancel, &QPushButton::clicked, this, &CConvertDialog::cancelL2Target);
  connect(reset, &QPushButton::clicked, this, &CConvertDialog::resetConversion);
  connect(close, &QPushButton::clicked, this, &CConvertDialog::closeDialog);

  initialise();
}

void CConvertDialog::showMode(int mode) {
  // An exclusive group cannot uncheck its last button.
  radios_->setExclusive(false);
  button(kIdVertexRadio)->setChecked(mode == kConvertModeVertexCount);
  button(kIdL2Radio)->setChecked(mode == kConvertModeL2);
  radios_->setExclusive(true);
}

void CConvertDialog::showModeEverywhere() {
  const int mode = appState().convertMode;
  for (CConvertDialog* dialog : frame_->findChildren<CConvertDialog*>()) dialog->showMode(mode);
}

void CConvertDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  QWidget* focus = focusWidget();
  if (enter && event->modifiers() == Qt::NoModifier) {
    // The L2 group's field or radio button: its OK, not the dialog's default.
    if (focus == edit(kIdTargetL2) || focus == edit(kIdCurrentL2) || focus == button(kIdL2Radio)) {
      button(kIdL2Ok)->click();
      return;
    }
    if (focus == edit(kIdTargetVertexCount) || focus == edit(kIdCurrentVertexCount) ||
        focus == button(kIdVertexRadio)) {
      button(kIdVertexOk)->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void CConvertDialog::initialise() {
  AppState& state = appState();
  state.convertMode = kConvertModeNone;
  // The mode went back to none for the dialogs already open too.
  if (frame_) showModeEverywhere();
  // The count of the mesh before the last conversion, when there was one.
  const Ppd* mesh = state.originalPpd ? state.originalPpd.get() : state.currentPpd.get();
  const QString count = mesh ? formatCount(mesh->vertexCount) : QString();
  edit(kIdCurrentVertexCount)->setText(count);
  edit(kIdTargetVertexCount)->setText(count);
  edit(kIdCurrentL2)->setText(QStringLiteral("0"));
  edit(kIdTargetL2)->setText(QStringLiteral("0"));
}

void CConvertDialog::selectVertexMode() {
  if (appState().converting) return;
  appState().convertMode = kConvertModeVertexCount;
  showModeEverywhere();
  frame_->clearStatusHint(QString::fromLatin1(kChooseTargetKindHint));
}

void CConvertDialog::selectL2Mode() {
  if (appState().converting) return;
  appState().convertMode = kConvertModeL2;
  showModeEverywhere();
  frame_->clearStatusHint(QString::fromLatin1(kChooseTargetKindHint));
}

void CConvertDialog::convertToVertexTarget() {
  AppState& state = appState();
  if (state.converting) return;
  // Every new dialog sets the shared mode back to none, so an OK that
  // seems to do nothing says what it waits for; nothing else changes.
  if (state.convertMode == kConvertModeNone) {
    askForTargetKind();
    return;
  }
  if (state.convertMode != kConvertModeVertexCount || !state.currentPpd) return;
  // "1e9" would read as 1 and "abc" as 0: either collapses the mesh to a
  // tetrahedron. Such a field is refused and nothing is converted.
  const std::optional<int> target = parseVertexTarget(edit(kIdTargetVertexCount)->text());
  if (!target) {
    uiPrompts().message(this, QString::fromLatin1(kBadVertexTargetMessage));
    return;
  }
  if (!runConversion(true, *target, 0.0)) return;
  uiPrompts().message(
      this, QStringLiteral("Conversion successfully finished.") + conversionNote(true, *target));
  Ppd* converted = state.currentPpd.get();
  edit(kIdTargetL2)->setText(formatPercent(converted->l2Percent));
  converted->kind = kKindSubdivisionSurface;
  repaintAtOnce();
}

void CConvertDialog::convertToL2Target() {
  AppState& state = appState();
  if (state.converting) return;
  if (state.convertMode == kConvertModeNone) {
    askForTargetKind();
    return;
  }
  if (state.convertMode != kConvertModeL2 || !state.currentPpd) return;
  const std::optional<double> target = parseL2Target(edit(kIdTargetL2)->text());
  if (!target) {
    uiPrompts().message(this, QString::fromLatin1(kBadL2TargetMessage));
    return;
  }
  if (!runConversion(false, 0, *target)) return;
  uiPrompts().message(
      this, QStringLiteral("Conversion successfully finished.") + conversionNote(false, 0));
  Ppd* converted = state.currentPpd.get();
  edit(kIdTargetVertexCount)->setText(formatCount(converted->vertexCount));
  converted->kind = kKindSubdivisionSurface;
  repaintAtOnce();
}

bool CConvertDialog::runConversion(bool toVertexCount, int count, double percent) {
  AppState& state = appState();
  frame_->forgetFit();
  // Best Fit repairs (without filling holes) and converts by the scan rules;
  // Fill Holes Before Converting repairs and then closes the holes as
  // quorvel-convert --fill-holes does (up to the repair's default number of
  // edges; a component's outer rim stays open), with Best Fit or without.
  const bool fillingHoles = state.fillHolesBeforeConverting != 0;
  const bool repairing = state.repairBeforeConverting != 0 || state.bestFit != 0 || fillingHoles;
  RepairParams repairParams;
  repairParams.fillHoles = fillingHoles;
  state.convertParams = convertParamsFor(repairing);
  if (state.bestFit) state.convertParams = withScanRules(state.convertParams);
  state.convertParams.featureAngle = state.featureAngle;
  Ppd* mesh = state.currentPpd.get();
  // The undo step of this conversion: the meshes as they are before OK,
  // kept only if the conversion finishes. Without the memory for it the
  // conversion still runs, it just cannot be undone.
  DocumentSnapshot undoStep;
  const bool undoable = captureDocument(state, undoStep);
  PpdPtr copy(copyPpd(mesh));
  if (!copy) {
    uiPrompts().message(this, QStringLiteral("Out of memory: the conversion could not start."));
    return false;
  }
  copyDefaultMaterial(copy.get());
  // Only needed if the user cancels; cleared again when the copy becomes
  // the original, which carries no marks.
  copyControlMarks(mesh, copy.get());

  // The copy above is the mesh as it was, so Reset and Cancel bring back
  // the unrepaired mesh.
  repairNote_.clear();
  if (repairing) {
    RepairReport report;
    std::string repairError;
    if (repairCurrent(state, repairParams, report, repairError)) {
      repairNote_ = QString::fromStdString(repairSummary(report, repairParams));
      mesh = state.currentPpd.get();
    } else {
      // The conversion goes on with the mesh as it is; the message must not
      // let it pass for a repaired one.
      repairNote_ = QStringLiteral("repair not done (%1): the mesh was converted as it is")
                        .arg(QString::fromStdString(repairError));
    }
  }

  ConversionProgress progress;
  progress.parent = frame_;
  progress.clock.start();
  ConvertObserver observer;
  observer.progress = &onConversionProgress;
  observer.context = &progress;
  lastStop_ = StopReason::kTarget;
  observer.stopReason = &lastStop_;

  state.converting = true;
  const int before = mesh->vertexCount;
  const ConvertOutcome outcome =
      toVertexCount ? convertToVertexCount(mesh, count, state.convertParams, &observer)
                    : convertToL2Percent(mesh, percent, state.convertParams, &observer);
  const bool finished = outcome == ConvertOutcome::kFinished;
  const bool outOfMemory = outcome == ConvertOutcome::kOutOfMemory;
  state.converting = false;
  progress.dialog.reset();
  // The mesh was rewritten in place: the drawing window rebuilds from it.
  if (state.observer.changedInPlace) state.observer.changedInPlace(state.observer.context, mesh);

  // Cancelled, or out of memory part way: the mesh as it was before OK.
  if (!finished) {
    restoreFromCopy(state, std::move(copy));
    repaintAtOnce();
    if (outOfMemory)
      uiPrompts().message(this, QStringLiteral("Out of memory while converting %1 vertices; the "
                                               "mesh is as it was before the conversion.")
                                    .arg(before));
    return false;
  }
  clearControlMarks(copy.get());
  // The levels below the rewritten mesh refine the mesh before it: they go
  // (one on screen stays until the display moves), so the next Down
  // refines the control mesh.
  discardLevels(state, mesh);
  refitNote_.clear();
  if (state.bestFit) refitToOriginal(mesh, copy.get());
  replaceOriginal(state, std::move(copy));
  if (undoable) state.history.push(std::move(undoStep));
  frame_->measureFitInBackground();
  return true;
}

// Best Fit's last step: the control vertices moved so that the 3-level
// surface fits the mesh as it was before OK; a refit that cannot run leaves
// the converted mesh as it is and says why.
void CConvertDialog::refitToOriginal(Ppd* mesh, const Ppd* original) {
  AppState& state = appState();
  RefitReport report;
  std::string error;
  if (mesh->child || !refitControlMesh(mesh, original, RefitSettings{}, &report, &error)) {
    refitNote_ = QStringLiteral("refit: %1").arg(QString::fromStdString(
                     mesh->child ? std::string("the mesh has refined levels") : error));
    return;
  }
  refitNote_ = QStringLiteral("refit: %1 iterations, rms %2 -> %3 %")
                   .arg(report.iterations)
                   .arg(report.rmsBefore, 0, 'g', 4)
                   .arg(report.rmsAfter, 0, 'g', 4);
  if (state.observer.changedInPlace) state.observer.changedInPlace(state.observer.context, mesh);
}

QString CConvertDialog::conversionNote(bool toVertexCount, int count) const {
  const AppState& state = appState();
  QString note;
  // A stop above the target is told whatever the switches: otherwise the
  // message reads as if the target had been reached.
  const Ppd* mesh = state.currentPpd.get();
  if (lastStop_ == StopReason::kTailCost && mesh) {
    note += QLatin1Char('\n') + QString::fromStdString(tailStopText(
                                     mesh->vertexCount, state.convertParams.tailCostRatio));
  } else if (toVertexCount && mesh && mesh->vertexCount > count) {
    const MeshDefects defects = countMeshDefects(mesh, state.convertParams.minTriangleQuality);
    note += QLatin1Char('\n') + QString::fromStdString(stopReason(mesh->vertexCount, defects));
  }
  // Both are empty unless their switch was on for this conversion.
  if (!repairNote_.isEmpty()) note += QLatin1Char('\n') + repairNote_;
  if (!refitNote_.isEmpty()) note += QLatin1Char('\n') + refitNote_;
  return note;
}

void CConvertDialog::askForTargetKind() {
  frame_->showStatusHint(QString::fromLatin1(kChooseTargetKindHint));
}

void CConvertDialog::cancelVertexTarget() {
  if (appState().converting || appState().convertMode != kConvertModeVertexCount) return;
  edit(kIdTargetVertexCount)->clear();
}

void CConvertDialog::cancelL2Target() {
  if (appState().converting || appState().convertMode != kConvertModeL2) return;
  edit(kIdTargetL2)->clear();
}

void CConvertDialog::resetConversion() {
  AppState& state = appState();
  if (state.converting || !state.originalPpd) return;
  DocumentSnapshot before;
  const bool undoable = captureDocument(state, before);
  if (!resetToOriginal(state)) return;
  if (undoable) state.history.push(std::move(before));
  frame_->forgetFit();
  edit(kIdCurrentVertexCount)->setText(formatCount(state.currentPpd->vertexCount));
  edit(kIdTargetVertexCount)->setText(formatCount(state.currentPpd->vertexCount));
  edit(kIdCurrentL2)->setText(QStringLiteral("0"));
  edit(kIdTargetL2)->setText(QStringLiteral("0"));
  repaintAtOnce();
}

void CConvertDialog::showDocument() {
  const AppState& state = appState();
  const Ppd* mesh = state.originalPpd ? state.originalPpd.get() : state.currentPpd.get();
  edit(kIdCurrentVertexCount)->setText(mesh ? formatCount(mesh->vertexCount) : QString());
}

void CConvertDialog::closeDialog() {
  if (appState().converting) return;
  hide();
  deleteLater();
}

// Esc: the dialog stays open and only the vertex field may be emptied.
void CConvertDialog::reject() { cancelVertexTarget(); }

void CConvertDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  cancelVertexTarget();
}

void CConvertDialog::repaintAtOnce() {
  // A conversion or Reset may start or end the split view of Compare.
  frame_->followSplitLayout();
  frame_->refreshReadout();
  frame_->update();
  frame_->view()->repaintNow();
}

}  // namespace quorvel
