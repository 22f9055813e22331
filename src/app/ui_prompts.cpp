// The Qt dialogs behind the prompt seam.
#include "app/ui_prompts.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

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

QString UiPrompts::saveFile(QWidget* parent, const QString& filter) {
  QFileDialog dialog(parent, QStringLiteral("Save As"), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // No default suffix: a name typed without an extension is used as typed.
  // Qt asks before overwriting unless told not to.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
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
