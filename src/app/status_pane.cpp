// The status-bar pane that elides its leading file name before its figures.
#include "app/status_pane.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <algorithm>

namespace quorvel {

namespace {
// Paints a label's text in the fullest form that fits the pane. setPaneText() stores the whole
// text, how much of its start may be elided and an optional shorter wording. At paint time
// shownText() tries the forms in that order and falls back on shortest(), which also sets the
// minimum width.
const QString kEllipsis = QStringLiteral("\u2026");
}

StatusPane::StatusPane(QWidget* parent) : QLabel(parent) {}

void StatusPane::setPaneText(const QString& text, int elidableLength, const QString& shortText) {
  // Out-of-range lengths are clamped: 15 for a text of 10 characters becomes 10, a negative one 0.
  elidable_ = std::clamp(elidableLength, 0, static_cast<int>(text.size()));
  short_ = shortText;
  setText(text);
  setToolTip(text);
  updateGeometry();
  update();
}

int StatusPane::textArea(int paneWidth) const {
  // What QLabel leaves for the text: the frame and the margins.
  return paneWidth - (width() - contentsRect().width()) - 2 * margin();
}

QString StatusPane::shortest() const {
  const QString form = short_.isEmpty() ? text() : short_;
  return elidable_ ? kEllipsis + form.mid(std::min(elidable_, static_cast<int>(form.size())))
                   : form;
}

QString StatusPane::shownText(int width) const {
  const QFontMetrics metrics(font());
  QStringList forms{text()};
  if (!short_.isEmpty()) forms << short_;
  for (const QString& form : forms) {
    if (metrics.horizontalAdvance(form) <= width) return form;
    if (elidable_ == 0) continue;
    // The name gives way before the wording does.
    const int length = std::min(elidable_, static_cast<int>(form.size()));
    const QString figures = form.mid(length);
    // With figures 70 wide and an ellipsis of 10, a width of 100 leaves the name 30; a width of 75
    // leaves 5, so the shorter wording is tried.
    const int room = width - metrics.horizontalAdvance(figures);
    if (room < metrics.horizontalAdvance(kEllipsis)) continue;
    QString name = metrics.elidedText(form.left(length), Qt::ElideMiddle, room);
    // Too narrow for a letter of the name: one ellipsis says it is there.
    if (name.isEmpty()) name = kEllipsis;
    return name + figures;
  }
  return shortest();
}

QString StatusPane::shownText() const { return shownText(textArea(width())); }

QSize StatusPane::sizeHint() const { return QLabel::sizeHint(); }

QSize StatusPane::minimumSizeHint() const {
  QSize size = QLabel::sizeHint();
  const QFontMetrics metrics(font());
  // Swapping only the text's share keeps frame and margins: a hint of 210 with text 200 and
  // shortest form 80 gives 90.
  size.setWidth(size.width() - metrics.horizontalAdvance(text()) +
                metrics.horizontalAdvance(shortest()));
  return size;
}

void StatusPane::paintEvent(QPaintEvent* event) {
  if (elidable_ == 0 && short_.isEmpty()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  // This is as wide as textArea(width()), so shownText() reports what is painted here.
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), shownText(area.width()), foregroundRole());
}

}  // namespace quorvel
