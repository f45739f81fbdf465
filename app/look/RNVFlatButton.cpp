/*
 * Paints a push button without the style's help and derives its size from the icon, title and
 * padding. The setters store a value and request a repaint; setPadding also notifies the layout,
 * because the size hint depends on it. Focus and mouse events maintain one flag, whether focus
 * came from the keyboard, which paintEvent reads through showsFocusRing.
 */
#include "app/look/RNVFlatButton.h"

#include "app/look/RNVFocusRing.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

RNVFlatButton::RNVFlatButton(const QString& title, QWidget* parent) : QPushButton(title, parent) { setFlat(true); }

void RNVFlatButton::setBox(const QColor& background, int cornerRadius, const QColor& pressed) {
    m_background = background;
    m_radius = cornerRadius;
    m_pressed = pressed;
    update();
}

void RNVFlatButton::setTextColor(const QColor& color) {
    m_text = color;
    update();
}

void RNVFlatButton::setPadding(const QMargins& padding) {
    m_padding = padding;
    updateGeometry();
    update();
}

QSize RNVFlatButton::sizeHint() const {
    QSize content = icon().isNull() ? QSize() : iconSize();
    if (!text().isEmpty() || content.isEmpty()) {
        // A button with neither icon nor title is measured as if it read XXXX, so it does not
        // shrink to its bare padding.
        const QSize title =
            fontMetrics().size(Qt::TextShowMnemonic, text().isEmpty() ? QStringLiteral("XXXX") : text());
        content = content.isEmpty()
                      ? title
                      : QSize(content.width() + title.width(), std::max(content.height(), title.height()));
    }
    return content.grownBy(m_padding);
}

void RNVFlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without a valid pressed colour the box looks the same while held.
    const QColor box = isDown() && m_pressed.isValid() ? m_pressed : m_background;
    if (box.alpha() > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(shape, box);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    const QRect inside = rect().marginsRemoved(m_padding);
    if (!icon().isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        QRect place(QPoint(), iconSize());
        place.moveCenter(inside.center());
        icon().paint(&painter, place, Qt::AlignCenter, mode);
    }
    if (!text().isEmpty()) {
        painter.setPen(m_text);
        painter.drawText(inside, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
    // A box without corners gets a slightly rounded ring all the same.
    if (showsFocusRing()) RNVFocusRing::paint(painter, QRectF(rect()), std::max(m_radius, 4), palette());
}

void RNVFlatButton::focusInEvent(QFocusEvent* event) {
    // The old flag goes in because focus handed back by a window or pop-up must keep it. Losing
    // focus does not clear the flag, so it still holds the earlier answer here.
    m_keyboardFocus = RNVFocusRing::cameFromKeyboard(event->reason(), m_keyboardFocus);
    QPushButton::focusInEvent(event);
}

void RNVFlatButton::mousePressEvent(QMouseEvent* event) {
    // A click hides the ring, also on a button that had focus already.
    if (m_keyboardFocus) {
        m_keyboardFocus = false;
        update();
    }
    QPushButton::mousePressEvent(event);
}
