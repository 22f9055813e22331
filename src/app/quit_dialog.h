// "Really Quit?": the modal confirmation that File > Exit shows.
#pragma once

#include <QDialog>

class QPushButton;

namespace quorvel {

class CQuitDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CQuitDialog(QWidget* parent = nullptr);
  [[nodiscard]] QPushButton* okButton() const { return ok_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

 private:
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace quorvel
