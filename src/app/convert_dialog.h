// The modeless Convert dialog: a vertex-count target and an L2-distance
// target, each with OK and Cancel, and Reset to the mesh before the last
// conversion. Several may be open at once; they share AppState's convertMode.
#pragma once

#include <QDialog>
#include <QMap>
#include <optional>

#include "convert/convert.h"

class QAbstractButton;
class QButtonGroup;
class QKeyEvent;
class QLineEdit;
class QRadioButton;

namespace quorvel {

class CMainFrame;

// Control ids of the dialog template.
enum ConvertControl : int {
  kIdVertexOk = 1,
  kIdVertexCancel = 2,
  kIdL2Ok = 3,
  kIdL2Cancel = 4,
  kIdClose = 8,
  kIdCurrentVertexCount = 1120,
  kIdTargetVertexCount = 1121,
  kIdCurrentL2 = 1122,
  kIdTargetL2 = 1123,
  kIdVertexRadio = 1124,
  kIdL2Radio = 1125,
  kIdReset = 1126,
};

// The leading number of a typed target, as the C conversions read it:
// leading blanks skipped, reading stops at the first character that does
// not fit, no number reads as 0. Integers beyond int saturate.
[[nodiscard]] int leadingInteger(const QString& text);
[[nodiscard]] double leadingDouble(const QString& text);
// A typed target as the dialog accepts it: blanks around it are fine,
// nothing else is. A vertex target is a whole number of 1 or more (values
// beyond int saturate); an L2 target a finite number of 0 or more, which may
// carry a "%" or "percent" after it. Nothing when the text is not one.
[[nodiscard]] std::optional<int> parseVertexTarget(const QString& text);
[[nodiscard]] std::optional<double> parseL2Target(const QString& text);
inline constexpr const char* kBadVertexTargetMessage =
    "Simplified Vertex Num. must be a whole number of 1 or more.";
inline constexpr const char* kBadL2TargetMessage =
    "Simplified L2-Norm(%) must be a number of 0 or more "
    "(a percentage of the bounding-box diagonal).";
// The status-bar hint of an OK pressed while no target kind is chosen.
inline constexpr const char* kChooseTargetKindHint =
    "Choose \"The Num. of Vertices\" or \"L2-Norm Distance\" first.";

// "%d" and "%g" as C formats them.
[[nodiscard]] QString formatCount(int value);
[[nodiscard]] QString formatPercent(double value);

class CConvertDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CConvertDialog(CMainFrame* frame);

  [[nodiscard]] QLineEdit* edit(int id) const { return edits_.value(id, nullptr); }
  [[nodiscard]] QAbstractButton* button(int id) const { return buttons_.value(id, nullptr); }

  // Handlers of the controls, callable directly.
  void selectVertexMode();
  void selectL2Mode();
  void convertToVertexTarget();
  void convertToL2Target();
  void cancelVertexTarget();  // also Esc and the caption's close box
  void cancelL2Target();
  void resetConversion();
  void closeDialog();
  // Undo or Redo changed the meshes: the current count follows them.
  void showDocument();

  // The radio buttons show AppState's shared mode (none checked for 0);
  // every open dialog follows a change made in any of them.
  void showMode(int mode);

  // How long a conversion runs before the progress dialog appears.
  static void setProgressDelayMs(int milliseconds);
  [[nodiscard]] static int progressDelayMs();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  // Enter presses the OK of the group whose field has the focus.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void initialise();
  // Runs one conversion of the current mesh; false when it was cancelled
  // (the mesh is then as it was before OK).
  bool runConversion(bool toVertexCount, int count, double percent);
  void repaintAtOnce();
  void showModeEverywhere();

  // The lines after "Conversion successfully finished.": why the last
  // conversion stopped above its target (the line quorvel-convert prints),
  // then what the repair and the refit before and after it did. Empty when
  // the target was reached and neither ran.
  [[nodiscard]] QString conversionNote(bool toVertexCount, int count) const;
  // OK pressed before a radio button was chosen: the status bar says so.
  void askForTargetKind();

  CMainFrame* frame_;
  void refitToOriginal(Ppd* mesh, const Ppd* original);

  QString repairNote_;
  QString refitNote_;
  StopReason lastStop_ = StopReason::kTarget;  // why the last conversion ended
  QMap<int, QLineEdit*> edits_;
  QMap<int, QAbstractButton*> buttons_;
  QButtonGroup* radios_ = nullptr;
};

}  // namespace quorvel
