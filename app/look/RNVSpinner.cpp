#include "app/look/RNVSpinner.h"

#include "app/look/RNVStrokes.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int kSpokes = 12;
// The spokes' directions, a twelfth of a turn apart clockwise from straight up: fixed numbers,
// not a rotation, which would compute sines in the maths library.
constexpr double kHalfRoot3 = 0.86602540378443865;
constexpr QPointF kDirections[kSpokes] = {
    {0, -1}, {0.5, -kHalfRoot3}, {kHalfRoot3, -0.5}, {1, 0},  {kHalfRoot3, 0.5},   {0.5, kHalfRoot3},
    {0, 1},  {-0.5, kHalfRoot3}, {-kHalfRoot3, 0.5}, {-1, 0}, {-kHalfRoot3, -0.5}, {-0.5, -kHalfRoot3}};
}  // namespace

RNVSpinner::RNVSpinner(QWidget* parent) : QWidget(parent) {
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
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double thickness = std::max(1.5, side / 9.0);
    for (int i = 0; i < kSpokes; ++i) {
        QColor c = m_color;
        int age = (m_step - i + kSpokes) % kSpokes;
        c.setAlphaF(static_cast<float>(1.0 - 0.75 * age / (kSpokes - 1)));
        const QPointF direction = kDirections[i];
        painter.fillPath(
            RNVStrokes::roundLine(centre + side * 0.22 * direction, centre + side * 0.44 * direction, thickness), c);
    }
}
