// The program's icon, drawn in code (no image plugin needed): a triangle
// split into four, the first step of Loop subdivision, on a blue tile. The
// installed SVG (resources/quorvel.svg) draws the same figure.
#pragma once

#include <QIcon>
#include <QImage>

namespace quorvel {

[[nodiscard]] QImage appIconImage(int size);
[[nodiscard]] QIcon appIcon();

}  // namespace quorvel
