// The About box laid out in dialog units (219 x 55).
#include "app/about_dialog.h"

#include <QLabel>
#include <algorithm>
#include <QPushButton>

#include "app/app_icon.h"
#include "app/dialog_units.h"

namespace quorvel {

// Builds the whole dialog in its constructor. setUpDialogFont has to run first, because the
// DialogUnits it returns place every rectangle below, and each child gets this dialog as parent,
// so Qt deletes them together.
CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Version Information"));
  setModal(true);
  const DialogUnits du = setUpDialogFont(this);
  setFixedSize(du.size(219, 55));

  const QRect iconRect = du.rect(12, 10, 18, 21);
  icon_ = new QLabel(this);
  icon_->setGeometry(iconRect);
  // The icon is square, so the shorter side fits it inside the label uncropped.
  const int side = std::min(iconRect.width(), iconRect.height());
  icon_->setPixmap(QPixmap::fromImage(appIconImage(side)));
  icon_->setAlignment(Qt::AlignCenter);

  version_ = new QLabel(QString::fromLatin1(kVersionText), this);
  // The extra 4 is in pixels and moves only the bottom edge down.
  version_->setGeometry(du.rect(40, 12, 83, 8).adjusted(0, 0, 0, 4));
  notice_ = new QLabel(QString::fromLatin1(kAboutNotice), this);
  notice_->setGeometry(du.rect(40, 31, 160, 8).adjusted(0, 0, 0, 4));

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setGeometry(du.rect(180, 7, 32, 14));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quorvel
