// The Qt dialogs behind the prompt seam.
#include "app/ui_prompts.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QStringList>
#include <QMessageBox>
#include <QRegularExpression>

namespace quorvel {

namespace {
UiPrompts defaultPrompts;
UiPrompts* installedPrompts = nullptr;
}  // namespace

void UiPrompts::message(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kMessageCaption), text, QMessageBox::Ok,
                  parent);
  box.exec();
}

QString UiPrompts::openFile(QWidget* parent, const QString& filter) {
  QFileDialog dialog(parent, QStringLiteral("Open"), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

namespace {

// The first extension of a name filter such as "PPD Files (*.ppd)", or
// empty for one that takes any name ("All Files (*)").
QString filterExtension(const QString& nameFilter) {
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9]+)")).match(nameFilter);
  return match.hasMatch() ? match.captured(1) : QString();
}

// A save dialog that gives a name typed without an extension the one of the
// chosen filter. It is set as Qt's default suffix just before Qt reads the
// name, so the overwrite question is asked about the name that is used.
class SaveFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  void accept() override {
    setDefaultSuffix(filterExtension(selectedNameFilter()));
    QFileDialog::accept();
  }
};

}  // namespace

QString UiPrompts::saveFile(QWidget* parent, const QString& filter) {
  SaveFileDialog dialog(parent, QStringLiteral("Save As"), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A name typed without an extension gets the chosen filter's (see
  // SaveFileDialog); Qt asks before overwriting unless told not to.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

std::optional<int> UiPrompts::chooseImageScale(QWidget* parent, QSize viewSize) {
  QStringList items;
  for (int scale : kImageScales)
    items << QStringLiteral("%1\u00D7  (%2 \u00D7 %3 pixels)")
                 .arg(scale)
                 .arg(viewSize.width() * scale)
                 .arg(viewSize.height() * scale);
  bool chosen = false;
  const QString item = QInputDialog::getItem(parent, QString::fromLatin1(kMessageCaption),
                                             QStringLiteral("Image size:"), items, 0, false,
                                             &chosen);
  const qsizetype index = items.indexOf(item);
  if (!chosen || index < 0) return std::nullopt;
  return kImageScales[index];
}

std::optional<double> UiPrompts::chooseFeatureAngle(QWidget* parent, double current) {
  bool chosen = false;
  const double angle = QInputDialog::getDouble(
      parent, QString::fromLatin1(kMessageCaption),
      QStringLiteral("Keep edges sharp where their faces meet at more than (degrees, 0: off):"),
      current, 0.0, 179.9, 1, &chosen);
  if (!chosen) return std::nullopt;
  return angle;
}

std::optional<QColor> UiPrompts::chooseColor(QWidget* parent) {
  // Opened without a preset colour: the chooser starts at black.
  const QColor color = QColorDialog::getColor(Qt::black, parent);
  if (!color.isValid()) return std::nullopt;
  return color;
}

int UiPrompts::execDialog(QDialog& dialog) { return dialog.exec(); }

UiPrompts& uiPrompts() { return installedPrompts ? *installedPrompts : defaultPrompts; }

void setUiPrompts(UiPrompts* prompts) { installedPrompts = prompts; }

}  // namespace quorvel
