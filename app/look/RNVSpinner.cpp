/*
 * Draws twelve spokes around the widget's centre and fades them by age. A running timer advances
 * m_step and asks for a repaint, and paintEvent works out each spoke's opacity from that step.
 */
#include "app/look/RNVSpinner.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int kSpokes = 12;
}  // namespace

RNVSpinner::RNVSpinner(QWidget* parent) : QWidget(parent) {
    // Twelve steps of 80 ms make a full turn in about a second.
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void RNVSpinner::startAnimation() { m_timer.start(); }
void RNVSpinner::stopAnimation() { m_timer.stop(); }

void RNVSpinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

void RNVSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(m_color, std::max(1.5, side / 9.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        QColor c = m_color;
        // Adding kSpokes keeps the remainder from going negative: at step 0, spoke 3 has age 9.
        // Age 0 is opaque, age 11 has alpha 0.25.
        int age = (m_step - i + kSpokes) % kSpokes;
        c.setAlphaF(static_cast<float>(1.0 - 0.75 * age / (kSpokes - 1)));
        pen.setColor(c);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.44));
        painter.rotate(360.0 / kSpokes);
    }
}
