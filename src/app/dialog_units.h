// Placing controls in dialog units, the layout unit of the dialog templates:
// a quarter of the dialog font's average character width across, an eighth
// of its height down.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace quorvel {

inline constexpr int kDialogFontPoints = 9;

struct DialogUnits {
  double x = 1.5;  // pixels per horizontal unit
  double y = 1.75; // pixels per vertical unit
  [[nodiscard]] QRect rect(int left, int top, int width, int height) const;
  [[nodiscard]] QSize size(int width, int height) const;
};

// Gives the dialog its 9-point font and yields the units of that font.
DialogUnits setUpDialogFont(QWidget* dialog);

}  // namespace quorvel
