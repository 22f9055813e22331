// The modeless Convert dialog: a vertex-count target and an L2-distance
// target, each with OK and Cancel, and Reset to the mesh before the last
// conversion. Several may be open at once; they share AppState's convertMode.
#pragma once

#include <QDialog>
#include <QMap>

class QAbstractButton;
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

  // How long a conversion runs before the progress dialog appears.
  static void setProgressDelayMs(int milliseconds);
  [[nodiscard]] static int progressDelayMs();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void initialise();
  // Runs one conversion of the current mesh; false when it was cancelled
  // (the mesh is then as it was before OK).
  bool runConversion(bool toVertexCount, int count, double percent);
  void repaintAtOnce();

  // What the repair before the last conversion did, and why it stopped
  // above its target; empty when Repair Before Converting is off.
  [[nodiscard]] QString conversionNote(bool toVertexCount, int count) const;

  CMainFrame* frame_;
  QString repairNote_;
  QMap<int, QLineEdit*> edits_;
  QMap<int, QAbstractButton*> buttons_;
};

}  // namespace quorvel
