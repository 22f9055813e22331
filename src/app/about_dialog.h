// "Version Information": the modal About box of Help > Versions.
#pragma once

#include <QDialog>

// Declares a fixed dialog whose child widgets are reachable through plain accessors; forward
// declarations are enough because only pointers to them appear here.
class QLabel;
class QPushButton;

namespace quorvel {

inline constexpr const char* kVersionText = "Quorvel Version 1.0.3";
inline constexpr const char* kAboutNotice = "Loop subdivision surfaces from meshes";

class CAboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDialog(QWidget* parent = nullptr);
  [[nodiscard]] QLabel* iconLabel() const { return icon_; }
  [[nodiscard]] QLabel* versionLabel() const { return version_; }
  [[nodiscard]] QLabel* noticeLabel() const { return notice_; }
  [[nodiscard]] QPushButton* okButton() const { return ok_; }

 private:
  // Set once in the constructor and owned by Qt through the parent, never deleted here.
  QLabel* icon_;
  QLabel* version_;
  QLabel* notice_;
  QPushButton* ok_;
};

}  // namespace quorvel
