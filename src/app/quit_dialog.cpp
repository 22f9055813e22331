// The exit confirmation laid out in dialog units (129 x 43).
#include "app/quit_dialog.h"

#include <QPushButton>

#include "app/dialog_units.h"

namespace quorvel {

// Both buttons only end the dialog with a result; the caller closes the main window when that
// result is Accepted.
CQuitDialog::CQuitDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Really Quit?"));
  setModal(true);
  const DialogUnits du = setUpDialogFont(this);
  setFixedSize(du.size(129, 43));
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setGeometry(du.rect(24, 15, 32, 14));
  // Enter confirms the exit unless Cancel has the focus; Escape rejects through QDialog itself.
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  // Cancel ends at 73 + 32 = 105 of 129 units, leaving the same 24-unit margin that OK has on the
  // left.
  cancel_->setGeometry(du.rect(73, 15, 32, 14));
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace quorvel
