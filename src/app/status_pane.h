// A status-bar pane whose figures stay readable at the window's default
// size: when it is narrower than its text, a leading file name gives way
// first (elided in the middle), then the wording (a shorter form the owner
// gives); the whole text is the pane's tooltip and always its text().
#pragma once

#include <QLabel>
#include <QString>

namespace quorvel {

class StatusPane : public QLabel {
 public:
  explicit StatusPane(QWidget* parent = nullptr);

  // The text, of which the first `elidableLength` characters (a file name;
  // 0 for none) may be elided when the pane is narrower than the text, and
  // the same figures in shorter words (empty: none), with the same name.
  void setPaneText(const QString& text, int elidableLength = 0,
                   const QString& shortText = QString());
  // What the pane paints at its current width.
  [[nodiscard]] QString shownText() const;
  [[nodiscard]] QString shownText(int width) const;

  // The whole text; at least the shortest form's figures, with the name
  // down to one "…".
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  [[nodiscard]] int textArea(int paneWidth) const;
  [[nodiscard]] QString shortest() const;  // the shortest form, the name elided
  int elidable_ = 0;
  QString short_;
};

}  // namespace quorvel
