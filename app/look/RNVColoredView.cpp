/*
 * Stores a colour and fills the whole widget with it; an invalid colour, the initial state, paints
 * nothing.
 */
#include "app/look/RNVColoredView.h"

#include <QPainter>

RNVColoredView::RNVColoredView(QWidget* parent) : QWidget(parent) {}

void RNVColoredView::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    update();
}

void RNVColoredView::paintEvent(QPaintEvent*) {
    if (!m_backgroundColor.isValid()) return;
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
}
