// Dialog units from the dialog font's metrics.
#include "app/dialog_units.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>
#include <cmath>

namespace quorvel {

QRect DialogUnits::rect(int left, int top, int width, int height) const {
  return {static_cast<int>(std::lround(left * x)), static_cast<int>(std::lround(top * y)),
          static_cast<int>(std::lround(width * x)), static_cast<int>(std::lround(height * y))};
}

QSize DialogUnits::size(int width, int height) const {
  return {static_cast<int>(std::lround(width * x)), static_cast<int>(std::lround(height * y))};
}

DialogUnits setUpDialogFont(QWidget* dialog) {
  QFont font = dialog->font();
  font.setPointSize(kDialogFontPoints);
  dialog->setFont(font);
  const QFontMetrics metrics(font);
  // The average width is taken over the 52 Latin letters, as the templates'
  // toolkit measures it.
  static const QString letters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  DialogUnits units;
  const double average = metrics.horizontalAdvance(letters) / 52.0;
  if (average > 0) units.x = average / 4.0;
  if (metrics.height() > 0) units.y = metrics.height() / 8.0;
  return units;
}

}  // namespace quorvel
