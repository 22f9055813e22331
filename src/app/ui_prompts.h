// The one seam between the commands and the modal things that wait for the
// user: message boxes, file dialogs, the colour chooser and the program's own
// modal dialogs. Tests install their own UiPrompts to answer them and read
// their texts without a modal loop.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <optional>

class QDialog;
class QWidget;

namespace quorvel {

// File-dialog filters in Qt's form.
inline constexpr const char* kVrmlFilter = "VRML Files (*.wrl);;All Files (*)";
inline constexpr const char* kPpdFilter = "PPD Files (*.ppd);;All Files (*)";
inline constexpr const char* kSmfFilter = "SMF Files (*.smf);;All Files (*)";
inline constexpr const char* kViewFilter = "VW Files (*.vw)";
inline constexpr const char* kOtherMeshFilter =
    "Mesh Files (*.obj *.ply *.off *.stl *.gltf *.glb);;All Files (*)";
inline constexpr const char* kImageFilter = "PNG Images (*.png)";
// The multiples of the view's size that File > Save Image... offers.
inline constexpr int kImageScales[] = {1, 2, 4};

// The caption of every message box.
inline constexpr const char* kMessageCaption = "Quorvel";

// The defaults show the real Qt dialogs.
class UiPrompts {
 public:
  virtual ~UiPrompts() = default;
  // A modal message box captioned "Quorvel" with one OK button.
  virtual void message(QWidget* parent, const QString& text);
  // An open-file dialog with no file name; empty when cancelled.
  virtual QString openFile(QWidget* parent, const QString& filter);
  // A save-file dialog that asks before overwriting; a name typed without
  // an extension gets the chosen filter's. Empty when cancelled.
  virtual QString saveFile(QWidget* parent, const QString& filter);
  // The size of a saved image: one of kImageScales times the view's
  // `viewSize` in pixels; nothing when cancelled.
  virtual std::optional<int> chooseImageScale(QWidget* parent, QSize viewSize);
  // The angle above which conversions keep edges sharp, in degrees from 0
  // (off) to below 180, starting at `current`; nothing when cancelled.
  virtual std::optional<double> chooseFeatureAngle(QWidget* parent, double current);
  // The colour chooser; nothing when cancelled.
  virtual std::optional<QColor> chooseColor(QWidget* parent);
  // Runs one of the program's own modal dialogs ("Really Quit?", About) and
  // yields its QDialog result code.
  virtual int execDialog(QDialog& dialog);
};

// The prompts in use; the defaults unless a test installed its own.
[[nodiscard]] UiPrompts& uiPrompts();
// Installs prompts (not owned); null brings back the defaults.
void setUiPrompts(UiPrompts* prompts);

}  // namespace quorvel
