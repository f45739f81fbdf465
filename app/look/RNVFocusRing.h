#pragma once

#include <QPainter>
#include <QPalette>
#include <QRectF>

// Keyboard focus on the controls we paint ourselves (flat buttons, the search field, the list's
// rows), shown as the style shows it on its own controls: a ring in the palette's highlight.
namespace RNVFocusRing {

constexpr qreal kWidth = 2;

// Whether focus that arrives for this reason is drawn: it is when it came from the keyboard (Tab,
// Backtab, a shortcut), not when it came from a click or from the program. A window or pop-up
// giving the focus back keeps what was shown before (`shown`).
bool cameFromKeyboard(Qt::FocusReason reason, bool shown);

// Draws the ring just inside the rectangle, its corners rounded by the radius.
void paint(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& palette);

}  // namespace RNVFocusRing
