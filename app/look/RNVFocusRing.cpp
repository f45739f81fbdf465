/*
 * Decides from the focus reason whether a ring is due, and strokes it with the caller's painter,
 * whose state is restored afterwards.
 */
#include "app/look/RNVFocusRing.h"

#include <QPen>

#include <algorithm>

namespace RNVFocusRing {

bool cameFromKeyboard(Qt::FocusReason reason, bool shown) {
    switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason: return true;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason: return shown;
        default: return false;
    }
}

void paint(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.color(QPalette::Highlight), kWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so an inset of half of kWidth keeps the stroke inside the
    // rectangle. The radius shrinks equally, from 4 to 3 for example.
    const QRectF ring = rect.adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2);
    const qreal r = std::clamp(radius - kWidth / 2, 0.0, std::min(ring.width(), ring.height()) / 2);
    painter.drawRoundedRect(ring, r, r);
    painter.restore();
}

}  // namespace RNVFocusRing
